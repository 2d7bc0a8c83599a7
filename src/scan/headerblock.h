// SPDX-License-Identifier: GPL-2.0-or-later
// headerblock: the RFC header lines a Fido user writes at the top of a message, and the rules
// by which the scan side writes any header line for the Internet.
//
// DESCRIPTION
//   read_header_block reads the first paragraph of a message's text. Pieces that wrapping
//   cut from one text line are joined again first, so a line of any length is one header, and
//   a line that begins with a blank continues the header above it. When every line of the
//   paragraph is header-like ("Name:" with letters and "-" in the name), the paragraph is the
//   header block: a leading "To:" gives the recipient, forbidden names are rejected, and a
//   header that may appear only once (Subject, Organization, Reply-To, References, ...) keeps
//   one line -- the address lists of repeated To, Cc and Bcc lines are joined, other repeats
//   replace the earlier value. split_address_list splits an address list as RFC 5322 does:
//   commas inside quoted strings, comments, angle brackets and domain literals do not
//   separate, and a group ("friends: a@x, b@y;", "undisclosed-recipients:;") lists its
//   mailboxes. header_field makes one header line ready to write: 8-bit text converted from
//   the message's charset into RFC 2047 encoded words (display names of addresses only;
//   unstructured values whole), a value that only looks like an encoded word encoded itself,
//   and the line folded at blanks to 78 columns where it can be.
//   body_needs_quoted_printable and quoted_printable_line keep a body within 998 octets a line.
//
// DIAGNOSTICS
//   read_header_block logs "rfc header '%s' rejected" (level 2) for each line it refuses.
//   header_field gives none when a line cannot be written within 998 octets or a structured
//   value holds 8-bit text; the caller logs it.
//
// SECURITY
//   Everything here comes from a Fido message. Values have their control bytes made blanks
//   before they are kept; header lines that grant rights, forge the transport or mislabel the
//   body (Control, Approved, Path, Content-Type, ...) are rejected. The address splitter
//   walks the text once, keeps nesting depth in a counter and takes unbalanced quotes,
//   comments and brackets to the end of the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/pktread.h"
#include "support/lists.h"

namespace kestra {

// No line of a message may be longer (RFC 5322, without the line end).
inline constexpr size_t kRfcLineMax = 998;
// Header lines are folded to this width where they can be.
inline constexpr size_t kRfcFoldWidth = 78;

// One item of an address list: a mailbox, or a group with the mailboxes it lists.
struct ListedAddress {
    std::string text;  // the item as written, blanks around it cut
    bool isGroup = false;
    std::string groupName;             // the display name before the group's colon
    std::vector<std::string> members;  // the mailboxes: the item itself, or the group's
};

[[nodiscard]] std::vector<ListedAddress> split_address_list(std::string_view value);

// The mailboxes of an address list, in order, groups opened.
[[nodiscard]] std::vector<std::string> address_list_mailboxes(std::string_view value);

// The RFC header block at the top of the text and what it yields.
struct HeaderBlock {
    std::optional<std::string> recipient;  // the value of the leading "To:" line(s)
    StringList accepted;                   // "Name: value", one line per header
    size_t bodyStart = 0;                  // the first body line of the RFC body
};

// takeHeaders: the block's lines may go into the header (netmail, or EchomailHeaderlines).
[[nodiscard]] HeaderBlock read_header_block(const FidoMessage& msg, bool takeHeaders);

// True for the header names RFC 5322 and RFC 5536 allow once in a message.
[[nodiscard]] bool once_only_header(std::string_view name);

// The name of a header line (the text before its colon), and its value (after the colon
// and any blanks).
[[nodiscard]] std::string_view header_name(std::string_view line);
[[nodiscard]] std::string_view header_value(std::string_view line);

// The value behind the first accepted line named name (ignoring case) that has one; the line
// leaves the list.
[[nodiscard]] std::optional<std::string> take_header(StringList& accepted, std::string_view name);
// The first accepted line named name that has a value, or null.
[[nodiscard]] const std::string* find_header(const StringList& accepted, std::string_view name);

// "Name: value" ready to write (without the final line feed): the value converted from the
// converter charset source and encoded as the header's kind asks, the line folded. None
// when it cannot be written cleanly.
[[nodiscard]] std::optional<std::string> header_field(std::string_view name, std::string_view value,
                                                      std::string_view source);

// The text as RFC 2047 Q-encoded words, converted from source first when it is not plain
// ASCII; used is the room the header's name takes on the first line.
[[nodiscard]] std::string encode_words(std::string_view text, std::string_view source, size_t used);

// True when the text holds something a reader would decode as an encoded word.
[[nodiscard]] bool looks_encoded(std::string_view text);

// A header line folded before blanks so that no line passes 78 columns where a blank allows.
[[nodiscard]] std::string fold_header(std::string_view line);

// The length of the longest line of a text of lines separated by line feeds.
[[nodiscard]] size_t longest_line(std::string_view text);

// One body line in quoted-printable, soft line breaks at 76 columns, ending with a line feed.
[[nodiscard]] std::string quoted_printable_line(std::string_view line);

}  // namespace kestra
