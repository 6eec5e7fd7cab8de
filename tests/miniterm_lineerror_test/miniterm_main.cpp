// miniterm itself, its main renamed, in a file of its own: the program sees
// only the run time's printf, as it does when built on its own.
#define main MinitermMain
#include "../../programs/miniterm.cpp"
