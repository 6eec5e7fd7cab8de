#!/usr/bin/env bash
# Builds the DOS .COM programs of zarnik with the host's g++ (-m16) and ld.
#   dos/build.sh OUTDIR [NAME=source.cpp ...]
# Without names it builds the DOS tests, the three programs and the keys
# example. Every .COM
# is one tiny-model image: the startup, the DOS run time, the library, the
# program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: dos/build.sh OUTDIR [NAME=source.cpp ...]}
shift
mkdir -p "$out/obj"

CXX=${CXX_DOS:-g++}
LD=${LD_DOS:-ld}
OBJCOPY=${OBJCOPY_DOS:-objcopy}
flags=(-m16 -march=i386 -std=c++20 -Os -DZARNIK_DOS
       -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie -nostdlib
       -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-stack-protector
       -fno-builtin -fno-delete-null-pointer-checks -fno-tree-loop-distribute-patterns
       --param=min-pagesize=0 -ffunction-sections -fdata-sections
       -D__restrict=
       -Wall -Wextra -Wno-unused-parameter
       -nostdinc++ -isystem "$top/dos/include/shim"
       -I "$top/dos/include" -I "$top/lib" -I "$top/rt")

compile() {  # source object
    "$CXX" "${flags[@]}" -c "$1" -o "$2"
}

# The parts every program links.
common=()
"$CXX" -m16 -march=i386 -c "$top/dos/start.S" -o "$out/obj/start.o"
for source in "$top"/dos/rt/*.cpp "$top"/lib/*.cpp; do
    object="$out/obj/$(basename "$(dirname "$source")")_$(basename "${source%.cpp}").o"
    compile "$source" "$object"
    common+=("$object")
done

link() {  # NAME source
    local object="$out/obj/prog_$1.o"
    compile "$2" "$object"
    # Linked as ELF, where unused sections can be dropped, then cut to the
    # bare image.
    "$LD" -m elf_i386 -nostdlib --gc-sections --no-warn-rwx-segments --oformat elf32-i386 \
        -T "$top/dos/com.ld" -Map="$out/obj/$1.map" -o "$out/obj/$1.elf" \
        "$out/obj/start.o" "$object" "${common[@]}"
    "$OBJCOPY" -O binary "$out/obj/$1.elf" "$out/$1.COM"
    # Code, data and .bss end below the 8 KB stack under FFFCh; what is
    # between is the near heap. Keep at least 4 KB of it.
    local end
    end=$(nm "$out/obj/$1.elf" | awk '$3 == "__bss_end" { print $1 }')
    if [ $((0x$end)) -gt $((0xFFFC - 0x2000 - 0x1000)) ]; then
        echo "$1.COM: code and data end at $end: no room left for the near heap and the stack" >&2
        return 1
    fi
}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(HELLO="$top/dos/tests/hello.cpp")
    targets+=(ZKTEST="$top/dos/tests/zktest.cpp" RTTEST="$top/dos/tests/rttest.cpp" SCRDUMP="$top/dos/tests/scrdump.cpp")
    targets+=(ZK3DMATH="$top/programs/zk3dmath.cpp" SPRITEDM="$top/programs/spritedemo.cpp"
              MINITERM="$top/programs/miniterm.cpp" KEYS="$top/examples/keys.cpp")
fi
for target in "${targets[@]}"; do
    link "${target%%=*}" "${target#*=}"
done
