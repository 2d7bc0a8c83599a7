// mimeinfo: the MIME facts of a mail from its top-level headers.
#include "toss/mimeinfo.h"

#include <vector>

#include "driver/gateway.h"
#include "toss/rfcheaders.h"

namespace kestra {

namespace {

constexpr int kLogCut = static_cast<int>(kLogTextCut);

}  // namespace

std::optional<std::string> mime_parameter(const std::vector<std::string>& fields,
                                          std::string_view key) {
    for (size_t i = 1; i < fields.size(); ++i) {
        if (!starts_with_nocase(fields[i], key)) continue;
        std::string_view value = std::string_view(fields[i]).substr(key.size());
        if (!value.empty() && value.front() == '"') value.remove_prefix(1);
        if (!value.empty() && value.back() == '"') value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

MimeInfo read_mime_info(const StringList& headers) {
    MimeInfo info;
    if (auto value = rfc_header_value(headers, "Content-Type:"); value && !value->empty()) {
        std::vector<std::string> fields = split_fields_plain(*value, ';', true);
        const std::string type = fields.empty() ? std::string() : fields.front();
        log_line(0, "Found Content-Type: %.*s", kLogCut, type.c_str());
        std::optional<std::string> boundary = mime_parameter(fields, "boundary=");
        if (starts_with_nocase(type, "multipart") && boundary) {
            info.boundary = boundary;
            log_line(0, "boundary='%.*s'", kLogCut, boundary->c_str());
        } else if (starts_with_nocase(type, "application")) {
            info.application = true;
        } else if (!starts_with_nocase(type, "text")) {
            log_line(5, "Unhandled Content-Type: %.*s", kLogCut, type.c_str());
        }
        if ((info.charset = mime_parameter(fields, "charset=")))
            log_line(0, "charset='%.*s'", kLogCut, info.charset->c_str());
        if ((info.name = mime_parameter(fields, "name=")))
            log_line(0, "name='%.*s'", kLogCut, info.name->c_str());
    }
    if (auto value = rfc_header_value(headers, "Content-Transfer-Encoding:")) {
        if (starts_with_nocase(*value, "quoted-printable"))
            info.quotedPrintable = true;
        else if (starts_with_nocase(*value, "base64"))
            info.base64 = true;
    }
    return info;
}

std::string_view mime_charset_name(const MimeInfo& info) {
    return info.charset && equals_nocase(*info.charset, "iso-8859-1") ? "Latin-1" : "IBMPC";
}

}  // namespace kestra
