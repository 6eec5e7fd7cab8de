# Entry of every .COM. DOS enters at CS:0100h with CS = DS = ES = SS = the
# PSP's segment; the program's C++ code is 32-bit-operand code that takes
# ESP and 32-bit near calls for granted.
    .code16
    .section .text.start, "ax"
    .globl _start
_start:
    # Up to the CPU check only 8086 instructions. Until the block is known
    # to be 64 KB, the stack is a small one inside the image: DOS's stack
    # pointer may lie past the end of a smaller block.
    cli
    mov     $.Lstart_stack_top, %sp
    sti
    pushf                           # an 8086 keeps flags 12-15 set
    pop     %ax
    and     $0x0FFF, %ax
    push    %ax
    popf
    pushf
    pop     %ax
    and     $0xF000, %ax
    cmp     $0xF000, %ax
    je      .Lno386
    mov     $0xF000, %ax            # a 286 in real mode keeps them clear
    push    %ax
    popf
    pushf
    pop     %ax
    test    $0xF000, %ax
    jz      .Lno386

    # An x87 answers FNINIT with a clear status word and control word 037Fh.
    fninit
    movw    $0x5A5A, .Lprobe
    fnstsw  .Lprobe
    cmpb    $0, .Lprobe
    jne     .Lnofpu
    fnstcw  .Lprobe
    mov     .Lprobe, %ax
    and     $0x103F, %ax
    cmp     $0x003F, %ax
    jne     .Lnofpu

    # The program's segment is one whole 64 KB block: DOS resizes ours to
    # that, giving the rest back for function 48h, or says it cannot (the
    # block ends too soon and what follows is in use). Nothing outside the
    # image is touched before.
    mov     $0x4A00, %ax
    mov     $0x1000, %bx
    int     $0x21
    jc      .Lnomemory

    cli
    mov     %cs, %ax
    mov     %ax, %ds
    mov     %ax, %es
    mov     %ax, %ss
    movl    $0xFFFC, %esp           # top of the segment, high half clear
    sti
    cld

    # Zero .bss.
    mov     $__bss_start, %di
    mov     $__bss_end, %cx
    sub     %di, %cx
    xor     %al, %al
    rep stosb

    # Ctrl+C, Ctrl+Break and a critical error's abort end the program
    # through the run time, which gives back the vectors and the serial
    # port first. DOS puts vectors 23h and 24h back itself at the end.
    mov     $0x3524, %ax
    int     $0x21
    mov     %bx, zkCriticalOld
    mov     %es, zkCriticalOld + 2
    mov     %cs, %ax
    mov     %ax, %es
    mov     $0x2523, %ax
    mov     $zkBreakEntry, %dx
    int     $0x21
    mov     $0x2524, %ax
    mov     $zkCriticalEntry, %dx
    int     $0x21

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

.Lno386:
    mov     zkNeed386, %dx
    jmp     .Lrefuse
.Lnofpu:
    mov     zkNeedFpu, %dx
    jmp     .Lrefuse
.Lnomemory:
    mov     zkNeedMemory, %dx
.Lrefuse:
    mov     $0x09, %ah
    int     $0x21
    mov     $0x4C01, %ax
    int     $0x21
.Lprobe:
    .word   0
    .balign 2
    .space  64                      # the stack of the checks above (INT 21h included)
.Lstart_stack_top:

# INT 23h, entered by DOS on Ctrl+C or Ctrl+Break with the registers of
# the interrupted DOS call, on our own stack: the program ends through
# exit(), as on any other way out.
    .globl  zkBreakEntry
zkBreakEntry:
    cli
    mov     %cs, %ax
    mov     %ax, %ds
    mov     %ax, %es
    mov     %ax, %ss
    movzwl  %sp, %esp
    sti
    cld
    pushl   $3                      # the status of a program ended by Ctrl+C
    calll   exit

# INT 24h: the handler that was there (DOS's "Abort, Retry, Ignore,
# Fail?") answers. On Abort DOS ends the program without exit(), so the
# run time gives back what the library took before the answer goes to
# DOS. DOS runs this on its own stack; only port I/O and direct vector
# writes happen here, no DOS call.
    .globl  zkCriticalEntry
zkCriticalEntry:
    pushf
    lcallw  *%cs:zkCriticalOld
    cmp     $2, %al
    jne     1f
    pushal
    push    %ds
    push    %es
    mov     %cs, %ax
    mov     %ax, %ds
    mov     %ax, %es
    mov     %ss, zkCriticalSs
    movl    %esp, zkCriticalEsp
    mov     %ax, %ss
    movl    $zkCriticalStackTop, %esp
    cld
    calll   zkDosGiveBack
    mov     zkCriticalSs, %ss
    movl    zkCriticalEsp, %esp
    pop     %es
    pop     %ds
    popal
1:  iret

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
    .globl zkCriticalOld
zkCriticalOld:  .space 4            # offset, segment
zkCriticalEsp:  .space 4
zkCriticalSs:   .space 2
    .align 16
zkCriticalStack: .space 512
zkCriticalStackTop:

    .section .note.GNU-stack, "", @progbits
