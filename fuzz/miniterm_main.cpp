// miniterm itself, its main renamed so that the fuzz target can run it.
#define main MinitermMain
#include "../programs/miniterm.cpp"
