// Console output.
#include <cstdio>
#include <cstring>

#include "cp866.h"
#include "dosrt.h"
#include "machine.h"

int printf(PCSTR text) {
    pc::Entry entry;
    size_t length = std::strlen(text);
    std::string utf8 = cp866::TextToUtf8(text, length);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
    return static_cast<int>(length);
}

void putch(int ch) {
    pc::Entry entry;
    char byte = static_cast<char>(ch);
    std::string utf8 = cp866::TextToUtf8(&byte, 1);
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
}

void gotoxy(int, int) { pc::Entry entry; }
