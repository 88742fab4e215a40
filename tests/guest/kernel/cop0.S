# Coprocessor-0 words that are not MFC0/MTC0/RFE: 0x43E00000 (COP0 with the
# CO bit set and function 0) and TLBP (function 08h), which the R3000 runs
# as operations of its coprocessor 0; this console's has no TLB and does
# nothing for them. The program prints before and after, then idles; a run
# of it must complete its frames.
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
        li      $s0, 0x1234
        .word   0x43E00000
        addiu   $s0, $s0, 1
        .word   0x42000008
        addiu   $s0, $s0, 1
        la      $a0, after
        jal     bios_printf
        move    $a1, $s0
1:      b       1b
        nop
        .end    main
        .size   main, . - main

        .section .rodata
before: .asciz  "kcop0: before\n"
after:  .asciz  "kcop0: after %x\n"
