// SPDX-License-Identifier: GPL-2.0-or-later
// recordkey: record keys of gated mail and news (see recordkey.h).
#include "toss/recordkey.h"

#include "support/gatedlog.h"
#include "toss/rfcheaders.h"

namespace kestra {

std::string mail_record_name(const StringList& headers, const BodyLines& body) {
    if (std::optional<std::string_view> id = rfc_header_value(headers, "Message-Id")) {
        std::string_view value = trim_blanks(*id);
        if (!value.empty()) return "id " + std::string(value);
    }
    GatedDigest digest;
    for (const std::string& line : headers) digest.add(line);
    digest.add("");  // the blank line between header and text
    // Read through a cursor: a large body lies in its spill file.
    BodyCursor lines = body.cursor();
    std::string_view line;
    while (lines.next(line)) digest.add(line);
    return "text " + digest.key();
}

std::string mail_record_key(std::string_view name, std::string_view recipient) {
    return gated_key({"rfc-mail", name, recipient});
}

std::string news_record_key(std::string_view messageId, std::string_view area) {
    return gated_key({"rfc-news", trim_blanks(messageId), area});
}

}  // namespace kestra
