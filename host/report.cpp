/*
 * Makes text fit for a terminal and uses it for both ways the host side speaks: Say() prints a
 * message and returns, while End() hands it to the machine together with an exit status. Both
 * escape the message themselves, so a caller passes raw text; text already escaped would have its
 * backslashes doubled again.
 */
#include "report.h"

#include <cstdio>

#include "machine.h"

namespace host {

namespace {

// The length of the UTF-8 sequence at `at` that encodes a printable code
// point (not C1), or 0.
size_t PrintableSequence(std::string_view text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                                                   : 0;
    if (length == 0 || at + length > text.size()) return 0;
    // Keeps the lead byte's payload: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E2
    // 84 96, 0xE2 gives 2, then 0x84, then 0x2116.
    uint32_t code = lead & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    static const uint32_t kLeast[5] = {0, 0, 0xA0, 0x800, 0x10000};  // shortest forms only; C1 is out
    if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            // Doubled so that a typed \x1B cannot be mistaken for an escaped control byte.
            if (c == '\\') out += '\\';
            out += static_cast<char>(c);
            i++;
        } else if (size_t length = c >= 0x80 ? PrintableSequence(text, i) : 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            // Only one byte is consumed, so a valid sequence right after a broken one is still
            // recognised.
            i++;
        }
    }
    return out;
}

void Say(const std::string& message) { std::fprintf(stderr, "zarnik: %s\n", Printable(message).c_str()); }

void End(pc::Machine& machine, int status, const std::string& message) {
    machine.terminate(status, "zarnik: " + Printable(message));
}

}  // namespace host
