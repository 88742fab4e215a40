# GTE command words whose function the GTE does not define (1Ah, 1Fh and
# 00h), run with SR.CU2 set: on the console they raise no exception and the
# program goes on, the GTE's registers as they were. The program writes
# IR1, MAC1 and FLAG, runs the three words between counting steps, reads
# the registers back and prints them, then idles; a run of it must complete
# its frames.
        .set    noreorder
        .set    noat
        .text

#include "bios_call.inc"

        BIOS_CALL bios_printf, 0xA0, 0x3F

        .globl  main
        .ent    main
        .type   main, @function
main:
        addiu   $sp, $sp, -32
        sw      $ra, 28($sp)
        la      $a0, before
        jal     bios_printf
        nop
        mfc0    $t0, $12
        lui     $t1, 0x4000
        or      $t0, $t0, $t1
        mtc0    $t0, $12
        nop
        li      $t2, 0x0123
        mtc2    $t2, $9                 # IR1
        li      $t3, 0x00456789
        mtc2    $t3, $25                # MAC1
        lui     $t4, 0x0040
        ctc2    $t4, $31                # FLAG: IR3 saturated
        nop
        nop
        li      $s0, 0x1234
        .word   0x4A00001A
        addiu   $s0, $s0, 1
        .word   0x4A00001F
        addiu   $s0, $s0, 1
        .word   0x4A000000
        addiu   $s0, $s0, 1
        mfc2    $a2, $9
        mfc2    $a3, $25
        cfc2    $t5, $31
        nop
        sw      $t5, 16($sp)
        la      $a0, after
        jal     bios_printf
        move    $a1, $s0
1:      b       1b
        nop
        .end    main
        .size   main, . - main

        .section .rodata
before: .asciz  "kgteundef: before\n"
after:  .asciz  "kgteundef: after %x ir1 %x mac1 %x flag %x\n"
