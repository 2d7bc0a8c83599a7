// SPDX-License-Identifier: GPL-2.0-or-later
// uuencode: outgoing file attaches of gated netmail (see uuencode.h).
#include "scan/uuencode.h"

#include <array>

#include "driver/gateway.h"
#include "support/platform.h"

namespace kestra {

namespace {

// A 6-bit value as a character; 0 is the backquote, as the standard uuencode writes it.
char uu_char(unsigned value) {
    // The mask keeps the result between '!' (1) and '_' (63), apart from the backquote.
    value &= 0x3F;
    return value == 0 ? '`' : static_cast<char>(value + 0x20);
}

// Without a slash the whole path is the name; a path that ends in a slash gives an empty one.
std::string file_name_part(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string uuencode_line(std::string_view bytes) {
    std::string line;
    // Length character, line feed and four characters for each started group of three: 62 for a
    // full line of 45 bytes.
    line.reserve(2 + (bytes.size() + 2) / 3 * 4);
    // 45 bytes give 'M', 3 give '#'. The count lets a decoder drop the padding of the last group.
    line += static_cast<char>(bytes.size() + 0x20);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        unsigned b0 = static_cast<unsigned char>(bytes[i]);
        // Bytes past the end count as zero, so a lone "a" becomes "!80``".
        unsigned b1 = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        unsigned b2 = i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0;
        // Three bytes are cut into four 6-bit values: "Cat" (43 61 74 hex) gives 16, 54, 5, 52,
        // written "0V%T".
        line += uu_char(b0 >> 2);
        line += uu_char(((b0 << 4) & 0x30) | (b1 >> 4));
        line += uu_char(((b1 << 2) & 0x3C) | (b2 >> 6));
        line += uu_char(b2 & 0x3F);
    }
    line += '\n';
    return line;
}

int uuencode_file(const std::string& path, std::FILE* out, int& err) {
    // Opened before anything is written, so a file that cannot be opened leaves no half block in
    // the mail.
    FilePtr in = platform_open_regular(path, true);
    if (!in) {
        err = platform_errno();
        return -1;
    }
    std::fprintf(out, "\nbegin 644 %s\n", file_name_part(path).c_str());
    std::array<char, kUuLineBytes> buffer;
    size_t got;
    // 45 is a multiple of three, so full pieces need no padding.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) {
        std::string line = uuencode_line(std::string_view(buffer.data(), got));
        std::fwrite(line.data(), 1, line.size(), out);
    }
    // The lone backquote is a line of length zero, which ends the data.
    std::fputs("`\nend\n", out);
    return 0;
}

std::vector<SentAttachment> uuencode_attachments(const StringList& attachments, std::FILE* out) {
    std::vector<SentAttachment> sent;
    for (const std::string& entry : attachments) {
        log_notify(0, "UUencoding %.*s", log_cut(entry), entry.c_str());
        char marker = 0;
        std::string path = entry;
        // The marker is not part of the file's name and must go before the open.
        if (!path.empty() && (path[0] == '#' || path[0] == '^')) {
            marker = path[0];
            path.erase(0, 1);
        }
        int err = 0;
        if (uuencode_file(path, out, err) != 0) {
            log_line(5, "Could not open %s, errno=%d (%s)", path.c_str(), err,
                     platform_strerror(err).c_str());
            log_notify(4, "Problem while uuencoding");
            // A file that failed is never listed in sent, so uuencode_release cannot erase or
            // empty it.
            continue;
        }
        if (marker) sent.push_back({marker, path});
    }
    return sent;
}

void uuencode_release(const std::vector<SentAttachment>& sent) {
    if (!cfg.killFiles) return;
    for (const SentAttachment& file : sent) {
        if (file.marker == '^') {
            log_line(0, "Erase %s", file.path.c_str());
            (void)platform_remove(file.path);
        } else {
            // Opening with "wb" is what empties the file; nothing is written, and its name stays.
            FilePtr emptied = platform_fopen(file.path, "wb");
            if (!emptied) {
                log_line(3, "Could not open %s for truncate", file.path.c_str());
                continue;
            }
            log_line(0, "Truncate %s", file.path.c_str());
        }
    }
}

}  // namespace kestra
