// Code page 866, the machine's character set, and Unicode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cp866literal.h"

namespace cp866 {

// The UTF-8 of one CP866 byte's glyph. Text output keeps 0x20-0x7E as ASCII;
// the control range is for the screen, where every byte is a glyph.
std::string GlyphUtf8(uint8_t byte);
// Text as a Linux terminal expects it: CP866 to UTF-8, controls kept.
std::string TextToUtf8(const char* text, size_t length);

}  // namespace cp866
