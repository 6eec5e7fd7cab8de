// The DOS C run time that programs and the library use: console, keyboard,
// heap, files, numbers. On Linux it runs on the emulated machine and libc.
#pragma once

#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include "cp866literal.h"
#include "platform.h"
#include "zarnik.h"

#ifndef O_BINARY
#define O_BINARY 0  // POSIX files have no text translation
#endif

// Console output of CP866 text with no format directives. Before the
// program uses the text screen it goes to standard output as UTF-8.
int printf(PCSTR text);
void putch(int ch);
void gotoxy(int x, int y);

// The keyboard, as DOS functions 0Bh and 07h: kbhit is non-zero while a
// key waits; getch takes it without echo, an extended key as 0 then its scan code.
int kbhit(void);
int getch(void);
