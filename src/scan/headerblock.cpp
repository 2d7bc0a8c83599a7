// SPDX-License-Identifier: GPL-2.0-or-later
// headerblock: the header block of a Fido message and the writing of header lines (see
// headerblock.h).
#include "scan/headerblock.h"

#include <algorithm>

#include "driver/gateway.h"
#include "support/iconvert.h"
#include "toss/charset.h"
#include "toss/rfcaddr.h"

namespace kestra {

namespace {

// Header names a Fido text may not set: the gateway writes them itself, they would grant
// rights (control messages, moderation) or forge the transport, or they would describe a
// body that the gateway converts and labels itself.
constexpr std::string_view kRejectedNames[] = {
    "From",   "Date",  "Received",    "Message-ID",   "Control",      "Approved",
    "Sender", "Path",  "Supersedes",  "Also-Control", "Cancel-Key",   "Cancel-Lock",
    "Xref",   "Lines", "Return-Path", "MIME-Version", "Content-Type", "Content-Transfer-Encoding",
};
// Matched from the start of the name, so "Injection-Date" and "NNTP-Posting-Host" are both refused
// without being listed above.
constexpr std::string_view kRejectedPrefixes[] = {"Injection-", "NNTP-"};

// RFC 5322 section 3.6 and RFC 5536 section 3: at most one of each per message.
constexpr std::string_view kOnceOnly[] = {
    "Date",
    "From",
    "Sender",
    "Reply-To",
    "To",
    "Cc",
    "Bcc",
    "Message-ID",
    "In-Reply-To",
    "References",
    "Subject",
    "Newsgroups",
    "Path",
    "Followup-To",
    "Expires",
    "Control",
    "Distribution",
    "Summary",
    "Approved",
    "Lines",
    "Organization",
    "Keywords",
    "Supersedes",
    "Xref",
    "User-Agent",
    "Archive",
    "Injection-Date",
    "Injection-Info",
    "MIME-Version",
    "Content-Type",
    "Content-Transfer-Encoding",
    "Mail-Followup-To",
    "Mail-Reply-To",
};

// Address lists: their repeated lines are joined, their display names encoded.
constexpr std::string_view kAddressHeaders[] = {
    "To",
    "Cc",
    "Bcc",
    "Reply-To",
    "Sender",
    "From",
    "Resent-To",
    "Resent-Cc",
    "Resent-Bcc",
    "Resent-From",
    "Mail-Followup-To",
    "Mail-Reply-To",
    "Errors-To",
    "Return-Receipt-To",
    "Disposition-Notification-To",
};

// Structured values that take no encoded words: 8-bit text there cannot be written.
constexpr std::string_view kStructuredHeaders[] = {
    "References",   "In-Reply-To", "Message-ID", "Newsgroups", "Followup-To",
    "Distribution", "Expires",     "Supersedes", "Date",       "Path",
};

// N is deduced from the table, so a name can be added to a list without touching a count. The
// match ignores case, as header names do.
template <size_t N>
bool name_in(std::string_view name, const std::string_view (&names)[N]) {
    for (std::string_view n : names)
        if (equals_nocase(name, n)) return true;
    return false;
}

// Spelled out as ASCII ranges, so neither the locale nor the sign of an 8-bit char can change the
// answer.
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A colon that is not the first character, with only letters and "-" before it.
bool header_like(std::string_view line) {
    // Digits and blanks before the colon fail the test: "Reply-To: x" passes, "See this: x" does
    // not. One failing line makes read_header_block treat the whole first paragraph as ordinary
    // text.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i)
        if (!is_letter(line[i]) && line[i] != '-') return false;
    return true;
}

bool rejected_name(std::string_view name) {
    if (name_in(name, kRejectedNames)) return true;
    for (std::string_view p : kRejectedPrefixes)
        if (starts_with_nocase(name, p)) return true;
    return false;
}

// Control bytes (tabs and line ends included) become blanks.
std::string safe_value(std::string_view text) {
    // The length stays the same, one blank for one control byte. The unsigned copy matters,
    // because 8-bit characters would compare as below 0x20 where char is signed.
    std::string out(text);
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

// The flags may be fewer than the body lines; a line without a flag counts as the start of a new
// line.
bool continues_previous(const FidoMessage& msg, size_t i) {
    return i < msg.continues.size() && msg.continues[i];
}

std::string trimmed(std::string_view text) {
    return std::string(trim_blanks(text));
}

// Q encoding keeps letters, digits and "!*+-/" (the set a phrase allows); a blank is "_".
bool q_keeps(char c) {
    // "=", "?" and "_" have a meaning of their own inside an encoded word and so must stay out of
    // this set; encode_words writes them as "=XX".
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!*+-/").find(c) != std::string_view::npos;
}

// Indexed by half a byte. Both Q encoding and quoted-printable call for upper-case digits.
constexpr char kHex[] = "0123456789ABCDEF";

// The display name of a mailbox, written for a header.
std::string phrase_out(std::string_view name, std::string_view source) {
    // A harmless ASCII name goes out bare, other ASCII such as "Doe, John" goes out as a quoted
    // string, and 8-bit text becomes encoded words. ASCII that already looks like an encoded word
    // is encoded too, so that the reader sees it as it was typed.
    if (is_ascii(name) && !looks_encoded(name)) {
        bool plain = std::all_of(name.begin(), name.end(), [](char c) {
            return q_keeps(c) || c == ' ' || c == '.' || c == '\'' || c == '_';
        });
        if (plain) return std::string(name);
        std::string quoted = "\"";
        for (char c : name) {
            // Only the quote and the backslash need an escape inside a quoted string; unescaped, a
            // quote in the name would end it early and the rest would be read as address text.
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return quoted + "\"";
    }
    return encode_words(name, source, 0);
}

// An address-list value with the display names of 8-bit mailboxes encoded; none when an
// address itself holds 8-bit text.
std::optional<std::string> address_list_out(std::string_view value, std::string_view source) {
    // A pure ASCII list is passed through as it stands, with its comments, quoting and spacing;
    // only a list with 8-bit text is taken apart and rebuilt.
    if (is_ascii(value)) return std::string(value);
    auto mailbox = [&source](const std::string& text) -> std::optional<std::string> {
        if (is_ascii(text)) return text;
        RfcAddress a = parse_rfc_address(text);
        // An address cannot be carried in encoded words, so one with 8-bit text, or none found at
        // all, makes the whole list fail, not just this mailbox.
        if (a.address.empty() || !is_ascii(a.address)) return std::nullopt;
        if (!a.name) return a.address;
        return phrase_out(*a.name, source) + " <" + a.address + ">";
    };
    std::string out;
    for (const ListedAddress& item : split_address_list(value)) {
        if (!out.empty()) out += ", ";
        if (!item.isGroup) {
            std::optional<std::string> m = mailbox(item.text);
            if (!m) return std::nullopt;
            out += *m;
            continue;
        }
        // A group is rebuilt as "Name: a@x, b@y;", and one without members as "Name:;".
        out += phrase_out(trimmed(item.groupName), source) + ":";
        for (size_t i = 0; i < item.members.size(); ++i) {
            std::optional<std::string> m = mailbox(item.members[i]);
            if (!m) return std::nullopt;
            out += (i == 0 ? " " : ", ") + *m;
        }
        out += ";";
    }
    return out;
}

}  // namespace

// Scans once, character by character, and cuts only at separators that stand outside quotes,
// comments, literals and angle brackets. '"Doe, J" <j@x>, b@y' gives two items; "Team: a@x, b@y;"
// gives one group item named "Team" with two members.
std::vector<ListedAddress> split_address_list(std::string_view value) {
    std::vector<ListedAddress> items;
    ListedAddress item;
    std::string current;  // the text of the current mailbox
    bool inGroup = false;
    size_t itemStart = 0;
    auto end_mailbox = [&] {
        // Empty pieces are dropped, so "a@x,,b@y" yields two mailboxes.
        std::string text = trimmed(current);
        if (!text.empty()) item.members.push_back(text);
        current.clear();
    };
    // end: the index after the item's text; next: where the next item begins.
    auto end_item = [&](size_t end, size_t next) {
        // The last mailbox must be stored first, because the test below looks at the members. A
        // group is kept even with no members. The comma after "Team: a@x;" leaves an empty text
        // and so adds no item.
        end_mailbox();
        item.text = trimmed(value.substr(itemStart, std::min(end, value.size()) - itemStart));
        if (!item.text.empty() && (item.isGroup || !item.members.empty()))
            items.push_back(std::move(item));
        item = ListedAddress{};
        itemStart = std::min(next, value.size());
    };
    // Comments nest, so they need a depth; the other three states are plain flags.
    int comment = 0;
    bool quoted = false, angle = false, literal = false;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // The escaped character is copied here, before the state tests, so a \" does not close a
        // quoted string and a \) does not close a comment. Outside those contexts a backslash is
        // an ordinary character.
        if ((quoted || comment > 0 || literal) && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value[++i];
            continue;
        }
        if (quoted) {
            quoted = c != '"';
        } else if (comment > 0) {
            if (c == '(') ++comment;
            if (c == ')') --comment;
        } else if (literal) {
            literal = c != ']';
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            comment = 1;
        } else if (c == '[') {
            literal = true;
        } else if (angle) {
            // Tested after the quote, comment and literal openers, so that a ">" inside
            // '<"a>b"@x>' does not end the address. Commas and colons inside the brackets, as in a
            // source route, do not separate either.
            angle = c != '>';
        } else if (c == '<') {
            angle = true;
        } else if (c == ':' && !inGroup) {
            // A group: the text so far is its display name.
            item.isGroup = true;
            // The name is taken from the text gathered so far, which is then cleared so that it
            // does not become part of the first member.
            item.groupName = trimmed(current);
            current.clear();
            inGroup = true;
            continue;
        } else if (c == ';' && inGroup) {
            inGroup = false;
            // Both indexes lie behind the ";", so the item's text keeps it.
            end_item(i + 1, i + 1);
            continue;
        } else if (c == ',') {
            if (inGroup) {
                // Inside a group a comma ends only the mailbox; the item runs on to the ";".
                end_mailbox();
            } else {
                end_item(i, i + 1);
            }
            continue;
        }
        current += c;
    }
    // Closes what is still open, so the last mailbox is kept, and so is a group or a quoted string
    // that was not ended.
    end_item(value.size(), value.size());
    return items;
}

// Group names are lost here and their members stand in line with the single mailboxes, in the
// order of the text.
std::vector<std::string> address_list_mailboxes(std::string_view value) {
    std::vector<std::string> out;
    for (ListedAddress& item : split_address_list(value))
        for (std::string& m : item.members) out.push_back(std::move(m));
    return out;
}

bool once_only_header(std::string_view name) {
    return name_in(name, kOnceOnly);
}

// Without a colon the whole line is the name. This and header_value return views into the caller's
// line, which must outlive them.
std::string_view header_name(std::string_view line) {
    return line.substr(0, line.find(':'));
}

std::string_view header_value(std::string_view line) {
    size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view{}
                                           : skip_blanks_view(line.substr(colon + 1));
}

// A header with an empty value counts as absent. The pointer refers into the list and holds only
// until the list is changed.
const std::string* find_header(const StringList& accepted, std::string_view name) {
    for (const std::string& line : accepted)
        if (equals_nocase(header_name(line), name) && !header_value(line).empty()) return &line;
    return nullptr;
}

std::optional<std::string> take_header(StringList& accepted, std::string_view name) {
    for (auto it = accepted.begin(); it != accepted.end(); ++it) {
        if (!equals_nocase(header_name(*it), name) || header_value(*it).empty()) continue;
        // Copied before the erase, since header_value is a view into the line that goes away.
        std::string value(header_value(*it));
        accepted.erase(it);
        return value;
    }
    return std::nullopt;
}

// Works in three passes: join the wrapped lines of the first paragraph, group them into fields,
// then sort the fields into recipient and accepted headers. Nothing is accepted until every line
// has passed as a header or a continuation, so a paragraph of prose yields at most its leading
// "To:" line.
HeaderBlock read_header_block(const FidoMessage& msg, bool takeHeaders) {
    HeaderBlock block;
    const MessageLines& body = msg.bodyLines;

    // The lines of the first paragraph, the pieces of a wrapped line joined again; end[i] is
    // the index of the body line after line i.
    std::vector<std::string> lines;
    std::vector<size_t> ends;
    size_t at = 0;
    // Only the first paragraph can be a header block; a message that begins with an empty line has
    // none.
    while (at < body.size() && !body[at].empty()) {
        std::string line(body[at++]);
        while (at < body.size() && continues_previous(msg, at)) line += body[at++];
        lines.push_back(std::move(line));
        ends.push_back(at);
    }
    if (lines.empty()) return block;
    const bool firstIsTo = starts_with_nocase(lines[0], "To:");
    // Set before the other lines are judged, so the recipient survives when the rest turns out to
    // be text. A bare "To:" gives an empty recipient, which is not the same as no recipient.
    if (firstIsTo) block.recipient = trimmed(safe_value(std::string_view(lines[0]).substr(3)));

    // Header fields: a header-like line and the lines beginning with a blank below it.
    std::vector<std::string> fields;
    for (const std::string& line : lines) {
        // line[0] exists because the loop above takes no empty line as the start of a line. The
        // leading blank is kept and separates the joined pieces.
        if (!fields.empty() && is_blank(line[0])) {
            fields.back() += line;
            continue;
        }
        if (!header_like(line)) {
            // Ordinary text that happens to hold a colon: only a leading "To:" line is taken.
            block.bodyStart = firstIsTo && takeHeaders ? ends[0] : 0;
            return block;
        }
        fields.push_back(line);
    }

    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& line = fields[i];
        const std::string_view name = header_name(line);
        // The first field, if it is a "To:", was already taken above; adding it here again would
        // double its addresses.
        if (equals_nocase(name, "To")) {
            // A second To line adds its addresses to the first one's.
            if (i > 0) {
                std::string more = trimmed(safe_value(header_value(line)));
                if (block.recipient && !block.recipient->empty() && !more.empty())
                    *block.recipient += ", " + more;
                else if (!more.empty())
                    block.recipient = more;
            }
            continue;
        }
        // With takeHeaders false, every field but "To" ends here, and bodyStart is left alone so
        // that the block stays in the text.
        if (!takeHeaders || rejected_name(name)) {
            log_line(2, "rfc header '%.*s' rejected", log_cut(line), line.c_str());
            continue;
        }
        std::string value = trimmed(safe_value(header_value(line)));
        std::string kept = std::string(name) + ": " + value;
        auto earlier = std::find_if(
            block.accepted.begin(), block.accepted.end(),
            [name](const std::string& l) { return equals_nocase(header_name(l), name); });
        // Headers that may repeat, such as "Errors-To" or an "X-" line, are kept as separate
        // lines. For the others, "Cc: a@x" and "Cc: b@y" become "Cc: a@x, b@y", while a second
        // "Subject" replaces the first in its place.
        if (earlier == block.accepted.end() || !once_only_header(name)) {
            block.accepted.push_back(std::move(kept));
        } else if (name_in(name, kAddressHeaders)) {
            std::string before(header_value(*earlier));
            if (!before.empty() && !value.empty())
                *earlier += ", " + value;
            else if (!value.empty())
                *earlier = std::move(kept);
        } else {
            *earlier = std::move(kept);
        }
    }
    if (takeHeaders) {
        // The last end is the index just behind the paragraph; the empty lines after it are
        // skipped so that the body starts with text.
        size_t end = ends.back();
        while (end < body.size() && body[end].empty()) ++end;
        block.bodyStart = end;
    }
    return block;
}

bool looks_encoded(std::string_view text) {
    // The search for the end begins behind the opening "=?", so that "=?=" does not pass by
    // sharing its question mark. The test is loose on purpose of safety: charset and encoding are
    // not examined.
    size_t open = text.find("=?");
    return open != std::string_view::npos && text.find("?=", open + 2) != std::string_view::npos;
}

// Writes text as Q-encoded words; used is the number of columns already taken on the first line by
// the header's name.
std::string encode_words(std::string_view text, std::string_view source, size_t used) {
    std::string charset = "us-ascii";
    std::string bytes(text);
    if (!is_ascii(text)) {
        charset = internet_charset();
        bytes = recode(text, source, charset).text;
        // The conversion can leave pure ASCII, and the label has to follow the bytes.
        if (is_ascii(bytes)) charset = "us-ascii";
    }
    const bool utf8 = equals_nocase(charset, "UTF-8");
    const std::string open = "=?" + charset + "?Q?";
    constexpr size_t kWordMax = 75;
    // After "Subject: " (9 columns) a word of 75 would pass column 76, so the first word gets 76 -
    // 9 = 67; later ones get the full 75. With a very long name the lower bound still leaves 6
    // characters of content, two "=XX" groups.
    constexpr size_t kLineMax = 76;

    std::vector<std::string> words;
    std::string word;
    // The first word shares its line with the header's name.
    size_t limit = used + kWordMax <= kLineMax
                       ? kWordMax
                       : std::max<size_t>(kLineMax - std::min(used, kLineMax), open.size() + 8);
    for (size_t i = 0; i < bytes.size();) {
        size_t n = 1;
        // Each encoded word must decode by itself, so the bytes of one UTF-8 character stay in one
        // piece, its length read from the lead byte. The minimum below guards against a sequence
        // cut off at the end of the text.
        if (utf8) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            n = std::min(n, bytes.size() - i);
        }
        std::string piece;
        for (size_t k = i; k < i + n; ++k) {
            unsigned char u = static_cast<unsigned char>(bytes[k]);
            if (u == ' ') {
                piece += '_';
            } else if (q_keeps(static_cast<char>(u))) {
                piece += static_cast<char>(u);
            } else {
                piece += '=';
                piece += kHex[u >> 4];
                piece += kHex[u & 0x0F];
            }
        }
        // The 2 is for the closing "?=". An empty word takes its piece whatever the width, so each
        // pass moves on.
        if (!word.empty() && open.size() + word.size() + piece.size() + 2 > limit) {
            words.push_back(open + word + "?=");
            word.clear();
            limit = kWordMax;
        }
        word += piece;
        i += n;
    }
    // Empty text still gives one word, so the list handed on is not empty.
    if (!word.empty() || words.empty()) words.push_back(open + word + "?=");
    return fold_encoded_words(words, used);
}

// Only inserts line ends before blanks that are already there, so removing them gives the line
// back. Line ends already present, such as those between encoded words, are kept and each part is
// folded by itself.
std::string fold_header(std::string_view line) {
    const size_t nameEnd = line.find(':') == std::string_view::npos ? 0 : line.find(':') + 1;
    std::string out;
    size_t start = 0;  // start of the current output line within line
    while (start < line.size()) {
        size_t nl = line.find('\n', start);
        size_t end = nl == std::string_view::npos ? line.size() : nl;
        // Fold this physical line as often as it needs.
        while (end - start > kRfcFoldWidth) {
            // A break goes before a blank that has text after it, never inside the name.
            auto can_break = [&](size_t i) {
                // Breaking only at a single blank between two words avoids continuation lines made
                // of blanks alone. The nameEnd test also rules out the blank right after the
                // colon, which would leave the first line with nothing but the name.
                return i > start && i > nameEnd && i + 1 < end && is_blank(line[i]) &&
                       !is_blank(line[i + 1]) && !is_blank(line[i - 1]);
            };
            size_t cut = std::string_view::npos;
            // Backwards from the limit, to find the last break that still fits.
            for (size_t i = start + kRfcFoldWidth; i > start; --i) {
                if (can_break(i)) {
                    cut = i;
                    break;
                }
            }
            if (cut == std::string_view::npos) {
                // No break fits, so the first one behind the overlong word is taken, and the line
                // is as short as it can be.
                for (size_t i = start + kRfcFoldWidth + 1; i < end; ++i) {
                    if (can_break(i)) {
                        cut = i;
                        break;
                    }
                }
            }
            // A word without any later break is left too long; header_field measures the result
            // and decides.
            if (cut == std::string_view::npos) break;
            out.append(line.substr(start, cut - start));
            out += '\n';
            // The blank at the cut begins the next line, which marks it as a continuation. The cut
            // lies behind start, so the loop ends.
            start = cut;
        }
        out.append(line.substr(start, end - start));
        if (nl == std::string_view::npos) break;
        out += '\n';
        start = nl + 1;
    }
    return out;
}

// Counts bytes without the line end; empty text gives 0.
size_t longest_line(std::string_view text) {
    size_t longest = 0;
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        longest = std::max(longest, end - start);
        if (nl == std::string_view::npos) return longest;
        start = nl + 1;
    }
}

// The name decides the treatment: address lists get only their display names encoded, structured
// values must be ASCII, and other text is encoded as needed. No value means that the field cannot
// be written within these rules or the line limit.
std::optional<std::string> header_field(std::string_view name, std::string_view value,
                                        std::string_view source) {
    const std::string prefix = std::string(name) + ": ";
    std::string text = trimmed(safe_value(value));
    if (name_in(name, kAddressHeaders)) {
        std::optional<std::string> list = address_list_out(text, source);
        if (!list) return std::nullopt;
        text = *list;
    } else if (name_in(name, kStructuredHeaders)) {
        if (!is_ascii(text)) return std::nullopt;
    } else if (!is_ascii(text)) {
        text = encode_header_words(text, source, prefix.size());
    } else if (looks_encoded(text)) {
        text = encode_words(text, source, prefix.size());
    }
    std::string line = fold_header(prefix + text);
    if (longest_line(line) <= kRfcLineMax) return line;
    // A word too long for any line: unstructured text goes as encoded words, which break
    // anywhere.
    if (name_in(name, kAddressHeaders) || name_in(name, kStructuredHeaders)) return std::nullopt;
    // Starts again from the original value, because text may already hold encoded words and would
    // be encoded twice.
    line = fold_header(prefix + encode_words(trimmed(safe_value(value)), source, prefix.size()));
    if (longest_line(line) <= kRfcLineMax) return line;
    return std::nullopt;
}

// Takes one line without its line end and returns it with one; an empty line gives just "\n".
std::string quoted_printable_line(std::string_view line) {
    constexpr size_t kQpWidth = 76;  // with the "=" of a soft break
    std::string out;
    size_t column = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char u = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        std::string piece;
        // A blank at the end of the line may be stripped on the way, so the last one falls through
        // to "=20" or "=09". Elsewhere it may stand, since even at a soft break the "=" follows
        // it.
        if ((u == ' ' || u == '\t') && !last) {
            piece = std::string(1, static_cast<char>(u));
        } else if (u >= 0x21 && u <= 0x7E && u != '=') {
            piece = std::string(1, static_cast<char>(u));
        } else {
            // "=" becomes "=3D" and the byte 0xE9 becomes "=E9".
            piece = {'=', kHex[u >> 4], kHex[u & 0x0F]};
        }
        // Room for the soft break's "=" unless this piece ends the line.
        size_t room = last ? kQpWidth : kQpWidth - 1;
        // 76 plain characters fit on one line; with 77, the break comes after 75 and its "=" fills
        // column 76. The piece moves as a whole, so an "=XX" is not split.
        if (column + piece.size() > room) {
            out += "=\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    out += '\n';
    return out;
}

}  // namespace kestra
