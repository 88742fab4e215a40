# A word the runtime cannot execute, in the middle of a straight run of
# code: primary opcode 1Fh, which the R3000 does not define (the undefined
# SPECIAL functions run as no-ops here, and the coprocessor words complete
# or raise coprocessor unusable). The run must stop with the reason, not
# end as if the program had finished.
        .set    noreorder
        .set    noat
        .text

#include "bios_call.inc"

        BIOS_CALL bios_printf, 0xA0, 0x3F

        .globl  main
        .ent    main
        .type   main, @function
main:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        la      $a0, before
        jal     bios_printf
        nop
        li      $s0, 1
        addiu   $s0, $s0, 1
        .word   0x7C000000
        addiu   $s0, $s0, 1
        la      $a0, after
        jal     bios_printf
        nop
1:      b       1b
        nop
        .end    main
        .size   main, . - main

        .section .rodata
before: .asciz  "krefused: before\n"
after:  .asciz  "krefused: after\n"
