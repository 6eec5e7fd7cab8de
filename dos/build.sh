#!/usr/bin/env bash
# Builds the DOS .COM programs of zarnik (the three programs, the keys
# example and the DOS test programs) into OUTDIR, with CMake, the host's g++
# (-m16) and ld: dos/CMakeLists.txt with dos/toolchain.cmake.
#   dos/build.sh OUTDIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: dos/build.sh OUTDIR}
cmake -S "$top/dos" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$top/dos/toolchain.cmake" -DCMAKE_BUILD_TYPE= >/dev/null
cmake --build "$out" -j"$(nproc 2>/dev/null || echo 2)"
