# Entry of every .COM. DOS enters at CS:0100h with CS = DS = ES = SS = the
# PSP's segment; the program's C++ code is 32-bit-operand code that takes
# ESP and 32-bit near calls for granted.
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    cli
    mov     %cs, %ax
    mov     %ax, %ds
    mov     %ax, %es
    mov     %ax, %ss
    movl    $0xFFFC, %esp           # top of the segment, high half clear
    sti
    cld

    # Keep one 64 KB block and give the rest back, so that function 48h
    # can hand out further blocks.
    mov     $0x4A00, %ax
    mov     $0x1000, %bx
    int     $0x21

    # Zero .bss.
    mov     $__bss_start, %di
    mov     $__bss_end, %cx
    sub     %di, %cx
    xor     %al, %al
    rep stosb

    # Constructors of globals.
    mov     $__init_array_start, %si
1:  cmp     $__init_array_end, %si
    jae     2f
    movl    (%si), %eax
    calll   *%eax
    add     $4, %si
    jmp     1b
2:
    calll   zkDosArguments          # argc in EAX, argv in zkDosArgv
    pushl   zkDosArgv
    pushl   %eax
    calll   main
    add     $8, %sp
    pushl   %eax
    calll   exit                    # never returns

# The stubs that hardware interrupts enter. Each one saves the interrupted
# code's registers, switches to our segment and a private stack, and makes
# a 32-bit near call to the C++ handler in its slot. Handlers run with
# interrupts off, so one stack serves them all.
    .macro  STUB n
    .globl  zkIntStub\n
zkIntStub\n:
    pushal
    push    %ds
    push    %es
    push    %fs
    push    %gs
    mov     %cs, %ax
    mov     %ax, %ds
    mov     %ax, %es
    mov     %ss, zkIntSavedSs
    movl    %esp, zkIntSavedEsp
    mov     %ax, %ss
    movl    $zkIntStackTop, %esp
    cld
    calll   *zkIntSlots + 4 * \n
    mov     zkIntSavedSs, %ss
    movl    zkIntSavedEsp, %esp
    pop     %gs
    pop     %fs
    pop     %es
    pop     %ds
    popal
    iret
    .endm

    STUB 0
    STUB 1
    STUB 2
    STUB 3

    .section .bss
    .align 4
    .globl zkIntSlots
zkIntSlots:     .space 16
zkIntSavedEsp:  .space 4
zkIntSavedSs:   .space 2
    .align 16
zkIntStack:     .space 2048
zkIntStackTop:

    .section .note.GNU-stack, "", @progbits
