# The DOS target: the host's g++ making 16-bit real-mode code for a 386 or
# later, linked by ld into tiny-model .COM images (see dos/CMakeLists.txt).
#   cmake -S dos -B build-dos -DCMAKE_TOOLCHAIN_FILE=dos/toolchain.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER g++)
# Nothing links the usual way here: the compiler checks build a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie -nostdlib \
-fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-stack-protector -fno-builtin \
-fno-delete-null-pointer-checks -fno-tree-loop-distribute-patterns --param=min-pagesize=0 \
-ffunction-sections -fdata-sections -nostdinc++")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")
