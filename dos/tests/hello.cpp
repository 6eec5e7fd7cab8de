// The smallest program: two lines through the run time's printf.
#include "dosrt.h"

int main(void) {
    printf("Hello from real mode\n");
    printf("Привет\n"_866);
    return 0;
}
