// SPDX-License-Identifier: GPL-2.0-or-later
// xface: the X-Face picture as an XBM file (see xface.h and attach.h).
#include "toss/xface.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "driver/gateway.h"
#include "support/lists.h"
#include "support/platform.h"
#include "toss/attach.h"
#include "toss/charset.h"
#include "toss/rfcmsg.h"

// The library's header defines short macros (WIDTH, P, WORD, ...): included here only, last.
extern "C" {
#include <compface.h>
}

namespace kestra {

namespace {

constexpr int kFaceRows = 48;
constexpr int kFaceWords = 3;

// Reads "0x" and four hexadecimal digits and a comma at pos.
bool read_word(std::string_view line, size_t& pos, unsigned& value) {
    if (line.size() < pos + 7 || line[pos] != '0' || (line[pos + 1] != 'x' && line[pos + 1] != 'X'))
        return false;
    value = 0;
    for (size_t k = 2; k < 6; ++k) {
        int d = hex_digit_value(line[pos + k]);
        if (d < 0) return false;
        value = value << 4 | unsigned(d);
    }
    if (line[pos + 6] != ',') return false;
    pos += 7;
    return true;
}

unsigned reverse_bits(unsigned byte) {
    unsigned out = 0;
    for (int i = 0; i < 8; ++i) out |= ((byte >> i) & 1u) << (7 - i);
    return out;
}

// "0x" and two lower-case hexadecimal digits and a comma.
void append_byte(std::string& out, unsigned byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "0x";
    out += kDigits[(byte >> 4) & 0xF];
    out += kDigits[byte & 0xF];
    out += ',';
}

}  // namespace

FaceDecode xface_decode(std::string_view value) {
    // The decoder writes its whole output into the buffer it reads from.
    std::vector<char> buffer(std::max(value.size() + 1, kFaceTextSize + 1), '\0');
    std::copy(value.begin(), value.end(), buffer.begin());
    compface_xbitmap = 0;
    FaceDecode result;
    result.status = uncompface(buffer.data());
    if (result.status == 0 || result.status == 1) result.text = buffer.data();
    return result;
}

std::string xface_xbm_text(std::string_view decoded, int* rows) {
    std::string out =
        "#define faces_width 48\n"
        "#define faces_height 48\n"
        "static char faces_bits[]={\n";
    int written = 0;
    while (!decoded.empty()) {
        size_t nl = decoded.find('\n');
        std::string_view line = decoded.substr(0, nl);
        decoded.remove_prefix(nl == std::string_view::npos ? decoded.size() : nl + 1);
        if (line.empty()) continue;
        std::array<unsigned, kFaceWords> words{};
        size_t pos = 0;
        bool good = written < kFaceRows;
        for (unsigned& w : words) good = good && read_word(line, pos, w);
        if (!good) {
            log_line(4, "Error parsing X-Face line '%.*s'", log_cut(line), line.data());
            continue;
        }
        // XBM keeps the leftmost pixel in the lowest bit of the first byte.
        for (unsigned w : words) {
            append_byte(out, reverse_bits(w >> 8));
            append_byte(out, reverse_bits(w & 0xFF));
        }
        ++written;
        // The first row stands alone; then two rows to a line; the last one ends the list.
        if (written % 2 == 1 && written < kFaceRows) out += '\n';
    }
    out += "\n};\n";
    if (rows) *rows = written;
    return out;
}

std::string xface_file_name(std::string_view address) {
    std::string name(address);
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    if (!name.empty() && name.front() == '.') name.front() = '_';
    return name + ".xbm";
}

void write_face_file(const std::string& senderAddress, const RfcMessage& msg) {
    std::optional<std::string_view> value = rfc_header_value(msg.headers, "X-Face:");
    if (!value || cfg.FaceDir.empty() || senderAddress.empty()) return;
    FaceDecode face = xface_decode(*value);
    if (face.status == -1) {
        log_line(4, "uncompface insufficient or invalid data");
        return;
    }
    if (face.status == -2 || face.status < -2 || face.status > 1) {
        log_line(4, "uncompface internal error");
        return;
    }
    if (face.status == 1) log_line(2, "uncompface excess data ignored");
    if (face.text.empty()) return;
    std::string dir = cfg.FaceDir;
    ensure_trailing(dir, '/');
    const std::string name = xface_file_name(senderAddress);
    const std::string path = dir + name;
    log_line(0, "Decoding %ld byte of X-Face to %s%.*s", long(face.text.size()), dir.c_str(),
             log_cut(name), name.c_str());
    int rows = 0;
    std::string xbm = xface_xbm_text(face.text, &rows);
    FilePtr fp = platform_fopen(path, "wb");
    if (!fp) {
        log_line(4, "Could not open %s%.*s for write", dir.c_str(), log_cut(name), name.c_str());
        return;
    }
    bool ok = std::fwrite(xbm.data(), 1, xbm.size(), fp.get()) == xbm.size();
    ok = std::fclose(fp.release()) == 0 && ok;
    if (!ok) {
        log_line(4, "Could not write %s%.*s", dir.c_str(), log_cut(name), name.c_str());
        (void)platform_remove(path);
        return;
    }
    log_line(0, "%d face line%s", 4 + rows, plural_suffix(4 + rows).c_str());
}

}  // namespace kestra
