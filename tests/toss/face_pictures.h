// SPDX-License-Identifier: GPL-2.0-or-later
// face_pictures: a test picture in the text form of the compface tools, and the pixels of that
// form and of an XBM file, for judging the X-Face files the gateway writes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kestra::test {

// A 48x48 picture in the tools' text form: 48 rows of three words.
inline std::string face_picture() {
    std::string text;
    for (int r = 0; r < 48; ++r) {
        for (int w = 0; w < 3; ++w) {
            unsigned v = 0;
            for (int b = 0; b < 16; ++b) {
                int x = w * 16 + b, dx = x - 20, dy = r - 24;
                bool on = (dx * dx + dy * dy < 300 && dx * dx + dy * dy > 80) || x == r ||
                          (x > 40 && r < 6);
                v = v << 1 | (on ? 1u : 0u);
            }
            char word[8];
            std::snprintf(word, sizeof word, "0x%04X,", v);
            text += word;
        }
        text += "\n";
    }
    return text;
}

// Pixels (row-major, 48x48) of the tools' text form.
inline std::vector<bool> face_pixels_of_words(const std::string& text) {
    std::vector<bool> px;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.size() < 21) continue;
        for (int w = 0; w < 3; ++w) {
            unsigned v = unsigned(std::stoul(line.substr(size_t(w) * 7 + 2, 4), nullptr, 16));
            for (int b = 15; b >= 0; --b) px.push_back((v >> b) & 1);
        }
    }
    return px;
}

// Pixels of an XBM file (leftmost pixel in the lowest bit).
inline std::vector<bool> face_pixels_of_xbm(const std::string& xbm) {
    std::vector<bool> px;
    size_t pos = xbm.find('{');
    while (pos != std::string::npos && (pos = xbm.find("0x", pos)) != std::string::npos) {
        unsigned v = unsigned(std::stoul(xbm.substr(pos + 2, 2), nullptr, 16));
        for (int b = 0; b < 8; ++b) px.push_back((v >> b) & 1);
        pos += 4;
    }
    return px;
}

}  // namespace kestra::test
