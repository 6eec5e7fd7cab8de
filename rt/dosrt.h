// The DOS C run time that programs and the library use: console, keyboard,
// heap, files, numbers. On Linux it runs on the emulated machine and libc.
#pragma once

#include <fcntl.h>
#include <math.h>
#include <cstdio>
#include <stdlib.h>
#include <unistd.h>

#include "cp866literal.h"
#include "platform.h"
#include "zarnik.h"

#ifndef O_BINARY
#define O_BINARY 0  // POSIX files have no text translation
#endif

// Files, as the DOS calls: a file opened read-only is read ahead in large
// blocks and its small reads are served from them. The library's own
// open, read, lseek and close calls are these (ZARNIK_BUFFERED_FILES is
// set for its sources); everything else keeps the POSIX calls.
int DosOpen(PCSTR name, int flags);
int DosRead(int file, void* dest, WORD count);
long DosSeek(int file, long offset, int whence);
int DosClose(int file);
#ifdef ZARNIK_BUFFERED_FILES
#define open(name, flags) DosOpen(name, flags)
#define read(file, dest, count) DosRead(file, dest, count)
#define lseek(file, offset, whence) DosSeek(file, offset, whence)
#define close(file) DosClose(file)
#endif

// Formatted console output of CP866 text, as the DOS compilers' run times
// have it (rt/format.h lists the conversions). Before the program uses the
// text screen it goes to standard output as UTF-8; after, onto the screen.
// These take over the names printf, sprintf and puts from here on: the C
// library's <cstdio> is included above, so that including it (or
// <stdio.h>) again after this header changes nothing, and a program that
// includes both gets these. fprintf, snprintf and the rest stay the C
// library's. sprintf has no bound, as on DOS: snprintf is the safe form.
int DosPrintf(PCSTR format, ...);
int DosSprintf(PSTR buffer, PCSTR format, ...);
int DosPuts(PCSTR text);
#define printf DosPrintf
#define sprintf DosSprintf
#define puts DosPuts
void putch(int ch);
void gotoxy(int x, int y);

// The keyboard, as DOS functions 0Bh and 07h: kbhit is non-zero while a
// key waits; getch takes it without echo, an extended key as 0 then its scan code.
int kbhit(void);
int getch(void);

// Time and sound, as dos.h gives them: delay waits `milliseconds` of the
// machine's clock (interrupts go on meanwhile); sound starts the speaker
// at `frequency` Hz (counter 2 in mode 3 at 1,193,182 / frequency, the
// speaker on through port 61h bits 0 and 1; 0 silences it); nosound stops it.
void delay(unsigned milliseconds);
void sound(unsigned frequency);
void nosound(void);
