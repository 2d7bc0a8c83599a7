// SPDX-License-Identifier: GPL-2.0-or-later
// rfcheaders: the header-name tables and the stored-header lookup (see rfcheaders.h).
#include "toss/rfcheaders.h"

#include <array>

namespace kestra {

const std::vector<std::string_view> storedHeaderNames = {
    "From:",
    "To:",
    "Date:",
    "Subject:",
    "Message-Id:",
    "CC:",
    "BCC:",
    "Mime-Version:",
    "Content-Type:",
    "Content-Transfer-Encoding:",
    "Content-Length:",
    "Content-Disposition",
    "Reply-To:",
    "Priority:",
    "Errors-To:",
    "In-Reply-To:",
    "References:",
    "Sender:",
    "Precedence:",
    "Newsgroups:",
    "Organization:",
    "Followup-To:",
    "Return-Receipt-To:",
    "X-Face:",
    // Mailing lists name themselves here (RFC 2919); the list lookup by header reads it.
    "List-Id:",
};

const std::vector<std::string_view> ignoredHeaderNames = {
    "Received:",
    "Path:",
    "Lines:",
    "Xref:",
    "NNTP-Posting-Host:",
    "NNTP-Posting-User:",
    "CC:",
    "BCC:",
    "Apparently-To:",
    "Summary:",
    "Approved:",
    "Control:",
    "Distribution:",
    "Keywords:",
    "Encoding:",
    "Original-From:",
    "Originator:",
    "Posted-Date:",
    "Supersedes:",
    "Received-Date:",
    "Content-ID:",
    "Envelope-From:",
    "Expires:",
    "Comments:",
    "Return-Path:",
    "Content-Disposition:",
    "Content-MD5:",
    "MMDF-Warning:",
    "Status:",
    "NNTP-Posting-Date:",
    "Cache-Post-Path:",
    "Disclaimer:",
    "NNTP-Proxy-Relay:",
    "Ident-User:",
    "Comment:",
};

const std::vector<std::string_view> rfcKludgeHeaderNames = {
    "From:",
    "To:",
    "CC:",
    "BCC:",
    "Message-Id: ",
    "In-Reply-To: ",
    "Mime-Version:",
    "Reply-To:",
    "Priority:",
    "Expires:",
    "Errors-To:",
    "Content-Type:",
    "Content-Transfer-Encoding:",
    "Content-Length:",
    "Content-Base:",
    "Organization:",
    "Followup-To:",
    "Encoding:",
    "Return-Receipt-To:",
    "Key-Fingerprint:",
    "Date:",
    "X-FTN-",
};

const std::vector<std::string_view> gatewayKludgeNames = {"INTL", "FMPT", "TOPT"};

namespace {

// The slot of a name's first letter: one for each letter of the alphabet; any other byte
// shares one with a letter, as the names are compared in full anyway.
constexpr size_t kFirstSlots = 32;
size_t first_slot(std::string_view text) {
    return fold_ascii(text.front()) & (kFirstSlots - 1);
}

}  // namespace

bool is_rfc_kludge_header(std::string_view line) {
    // The names by their first letter (folded), so that a line is compared only with the
    // names that begin as it does; an empty name would match every line.
    struct Index {
        std::array<std::vector<std::string_view>, kFirstSlots> byFirst;
        bool anyEmpty = false;
    };
    static const Index index = [] {
        Index built;
        for (std::string_view name : rfcKludgeHeaderNames) {
            if (name.empty())
                built.anyEmpty = true;
            else
                built.byFirst[first_slot(name)].push_back(name);
        }
        return built;
    }();
    if (index.anyEmpty) return true;
    return !line.empty() && starts_with_any_nocase(line, index.byFirst[first_slot(line)]);
}

std::optional<std::string_view> rfc_header_value(const StringList& headers, std::string_view name) {
    while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
    if (!name.empty() && name.back() == ':') name.remove_suffix(1);
    for (const std::string& h : headers) {
        std::string_view v(h);
        if (v.size() <= name.size() || v[name.size()] != ':') continue;
        if (!starts_with_nocase(v, name)) continue;
        return skip_blanks_view(v.substr(name.size() + 1));
    }
    return std::nullopt;
}

}  // namespace kestra
