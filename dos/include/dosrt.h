// The DOS C run time that programs and the library use, on DOS itself:
// console, keyboard, heap, files, numbers, through INT 21h and the x87.
#pragma once

#include "cp866literal.h"
#include "platform.h"
#include "zarnik.h"

#define O_RDONLY 0
#define O_BINARY 0  // files are always read as bytes
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

// Formatted console output of CP866 text (rt/format.h lists the
// conversions), to standard output (so it can be redirected); a line end
// goes out as CR LF. sprintf has no bound: snprintf is the safe form.
int printf(PCSTR format, ...);
int sprintf(PSTR buffer, PCSTR format, ...);
int snprintf(PSTR buffer, DWORD size, PCSTR format, ...);
int puts(PCSTR text);
void putch(int ch);
void gotoxy(int x, int y);

// DOS functions 0Bh and 07h.
int kbhit(void);
int getch(void);

// Time and sound, as dos.h gives them: delay keeps time by counter 0 of
// the 8254 (whatever rate the program set); sound starts the speaker at
// `frequency` Hz through counter 2 (0 silences it), nosound stops it.
void delay(unsigned milliseconds);
void sound(unsigned frequency);
void nosound(void);

// Files, through DOS handles.
int open(PCSTR name, int flags);
int read(int file, void* dest, WORD count);
long lseek(int file, long offset, int whence);
int close(int file);

// See zkdos::HeapRequest: (PSTR)malloc(n) is a DOS block, (T*)malloc(n)
// near memory of the program's segment.
inline zkdos::HeapRequest malloc(DWORD bytes) { return zkdos::HeapRequest{bytes}; }
void free(void* p);
inline void free(PSTR p) { zkdos::FreeBlock(p.Linear()); }  // a block of (PSTR)malloc, or 0

long atol(PCSTR text);
double sin(double x);
double cos(double x);

extern "C" [[noreturn]] void exit(int status);
extern "C" int atexit(void (*function)(void));
