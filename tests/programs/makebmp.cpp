// Writes a test picture as an 8-bit BMP: makebmp FILE [WIDTH HEIGHT].
#include <cstdio>
#include <cstdlib>

#include "bmpwrite.h"

// Checks the arguments, builds a picture in memory and writes it out, 320x200 unless a size is
// given. Text that atoi can't read becomes 0 and fails the range check. Status 2 means bad
// arguments, 1 a failed write.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: makebmp FILE [WIDTH HEIGHT]\n");
        return 2;
    }
    int width = argc == 4 ? std::atoi(argv[2]) : 320;
    int height = argc == 4 ? std::atoi(argv[3]) : 200;
    if (width < 1 || height < 1 || width > 320 || height > 200) {
        std::fprintf(stderr, "makebmp: the size must be from 1x1 to 320x200\n");
        return 2;
    }
    if (!WriteBmp8(argv[1], MakeTestPicture(width, height))) {
        std::fprintf(stderr, "makebmp: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
