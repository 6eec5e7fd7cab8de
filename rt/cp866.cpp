/*
 * Turns CP866 bytes into UTF-8 through kGlyphs; GlyphUtf8 gives control bytes their pictures too,
 * while TextToUtf8 passes everything below 0x80 unchanged.
 */
#include "cp866.h"

namespace cp866 {

namespace {

void AppendUtf8(std::string& out, char16_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        // Cyrillic А, U+0410, becomes D0 90.
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        // Three bytes are enough, as kGlyphs holds no surrogates: █, U+2588, becomes E2 96 88.
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

}  // namespace

std::string GlyphUtf8(uint8_t byte) {
    std::string out;
    AppendUtf8(out, kGlyphs[byte]);
    return out;
}

std::string TextToUtf8(const char* text, size_t length) {
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; i++) {
        // Where char is signed, bytes from 0x80 up would otherwise be negative and pass as ASCII.
        uint8_t byte = static_cast<uint8_t>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else {
            AppendUtf8(out, kGlyphs[byte]);
        }
    }
    return out;
}

}  // namespace cp866
