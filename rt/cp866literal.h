// Code page 866 glyphs and the "..."_866 literal. No C++ library header
// that brings in <cstdio> is included: the run time's printf stays the only one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cp866 {

// The glyph of every byte as the display shows it, control range included.
// clang-format off
inline constexpr char16_t kGlyphs[256] = {
    u' ', u'☺', u'☻', u'♥', u'♦', u'♣', u'♠', u'•', u'◘', u'○', u'◙', u'♂', u'♀', u'♪', u'♫', u'☼',
    u'►', u'◄', u'↕', u'‼', u'¶', u'§', u'▬', u'↨', u'↑', u'↓', u'→', u'←', u'∟', u'↔', u'▲', u'▼',
    u' ', u'!', u'"', u'#', u'$', u'%', u'&', u'\'', u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7', u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    u'@', u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W', u'X', u'Y', u'Z', u'[', u'\\', u']', u'^', u'_',
    u'`', u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w', u'x', u'y', u'z', u'{', u'|', u'}', u'~', u'⌂',
    u'А', u'Б', u'В', u'Г', u'Д', u'Е', u'Ж', u'З', u'И', u'Й', u'К', u'Л', u'М', u'Н', u'О', u'П',
    u'Р', u'С', u'Т', u'У', u'Ф', u'Х', u'Ц', u'Ч', u'Ш', u'Щ', u'Ъ', u'Ы', u'Ь', u'Э', u'Ю', u'Я',
    u'а', u'б', u'в', u'г', u'д', u'е', u'ж', u'з', u'и', u'й', u'к', u'л', u'м', u'н', u'о', u'п',
    u'░', u'▒', u'▓', u'│', u'┤', u'╡', u'╢', u'╖', u'╕', u'╣', u'║', u'╗', u'╝', u'╜', u'╛', u'┐',
    u'└', u'┴', u'┬', u'├', u'─', u'┼', u'╞', u'╟', u'╚', u'╔', u'╩', u'╦', u'╠', u'═', u'╬', u'╧',
    u'╨', u'╤', u'╥', u'╙', u'╘', u'╒', u'╓', u'╫', u'╪', u'┘', u'┌', u'█', u'▄', u'▌', u'▐', u'▀',
    u'р', u'с', u'т', u'у', u'ф', u'х', u'ц', u'ч', u'ш', u'щ', u'ъ', u'ы', u'ь', u'э', u'ю', u'я',
    u'Ё', u'ё', u'Є', u'є', u'Ї', u'ї', u'Ў', u'ў', u'°', u'∙', u'·', u'√', u'№', u'¤', u'■', u'\u00A0',
};
// clang-format on

// Compile-time conversion of a UTF-8 literal to CP866 bytes.
template <size_t N>
struct Utf8Literal {
    char bytes[N];
    constexpr Utf8Literal(const char (&text)[N]) {
        for (size_t i = 0; i < N; i++) bytes[i] = text[i];
    }
};

// Not constexpr: a literal whose conversion reaches it does not compile.
// (No throw here: the DOS build has no exceptions.)
inline void CharacterHasNoCp866Code() {}

constexpr char FromCodePoint(char32_t point) {
    if (point < 0x80) return static_cast<char>(point);
    for (int i = 0x80; i < 256; i++) {
        if (kGlyphs[i] == point) return static_cast<char>(i);
    }
    CharacterHasNoCp866Code();  // a compile-time error in a literal
    return '?';
}

template <Utf8Literal S>
struct Encoded {
    static constexpr size_t length() {
        size_t n = 0;
        for (size_t i = 0; i + 1 < sizeof S.bytes; i++) {
            if ((static_cast<unsigned char>(S.bytes[i]) & 0xC0) != 0x80) n++;
        }
        return n;
    }
    struct Text {
        char bytes[length() + 1];
    };
    static constexpr Text make() {
        Text out{};
        size_t n = 0;
        for (size_t i = 0; i + 1 < sizeof S.bytes;) {
            unsigned char lead = static_cast<unsigned char>(S.bytes[i]);
            char32_t point;
            size_t size;
            if (lead < 0x80) {
                point = lead, size = 1;
            } else if ((lead & 0xE0) == 0xC0) {
                point = lead & 0x1F, size = 2;
            } else if ((lead & 0xF0) == 0xE0) {
                point = lead & 0x0F, size = 3;
            } else {
                point = lead & 0x07, size = 4;
            }
            for (size_t k = 1; k < size; k++) point = (point << 6) | (S.bytes[i + k] & 0x3F);
            out.bytes[n++] = FromCodePoint(point);
            i += size;
        }
        out.bytes[n] = 0;
        return out;
    }
    static constexpr Text value = make();
};

}  // namespace cp866

// "Текст"_866: the literal's CP866 bytes, zero-terminated, in static storage.
template <cp866::Utf8Literal S>
constexpr const char* operator""_866() {
    return cp866::Encoded<S>::value.bytes;
}
