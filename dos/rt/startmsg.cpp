// What the start-up says when the machine cannot run the program, in
// CP866 and ended by '$' for DOS function 09h (start.S prints them before
// any 386 instruction runs).
#include "cp866literal.h"

extern "C" {
extern const char* const zkNeed386 = "Нужен процессор 386 или новее\r\n$"_866;
extern const char* const zkNeedFpu = "Нужен математический сопроцессор (387 или 486DX)\r\n$"_866;
extern const char* const zkNeedMemory = "Недостаточно памяти: программе нужен блок 64 КБ\r\n$"_866;
}
