# Interrupts inside a long block: root counter 0 interrupts every ~1000
# cycles while the program calls `work` (64 increments of t7 in one block)
# over and over. The handler records the EPC and t7 of each of the first
# eight interrupts at 0x1000 (pairs of words) and counts them at 0xFF0.
# With t7 counting every increment run, an interrupt taken at the exact
# instruction inside `work` has (EPC - work) / 4 == t7 % 64.
#
# `lsfn` is a leaf function for the lockstep tests: it reads the words at
# a0 and a0 + 4, stores their sum at a1 and returns it; a1 + 4 gets the
# halfword at a0 + 2 and a1 + 8 the argument a2.
        .set    noreorder
        .set    noat
#include "timer0_irq.inc"
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        move    $s6, $ra
        sw      $zero, 0xFF0($zero)
        timer0_irq_start 1000
        move    $t7, $zero
        .globl  mainloop
mainloop:
        jal     work
        nop
        lw      $t8, 0xFF0($zero)
        sltiu   $t8, $t8, 8
        bne     $t8, $zero, mainloop
        nop
        timer0_irq_stop
        jr      $s6
        nop

        .globl  work
        .type   work, @function
work:
        .rept   64
        addiu   $t7, $t7, 1
        .endr
        jr      $ra
        nop

        .globl  lsfn
        .type   lsfn, @function
lsfn:
        lw      $v0, 0($a0)
        lw      $v1, 4($a0)
        lhu     $t0, 2($a0)
        addu    $v0, $v0, $v1
        sw      $v0, 0($a1)
        sh      $t0, 4($a1)
        sw      $a2, 8($a1)
        jr      $ra
        nop

        .globl  handler
        .type   handler, @function
handler:
        lw      $k1, 0xFF0($zero)
        sltiu   $k0, $k1, 8
        beq     $k0, $zero, 1f
        sll     $k1, $k1, 3
        mfc0    $k0, $14
        sw      $k0, 0x1000($k1)
        sw      $t7, 0x1004($k1)
1:      srl     $k1, $k1, 3
        addiu   $k1, $k1, 1
        sw      $k1, 0xFF0($zero)
        lui     $k1, 0x1F80
        addiu   $k0, $zero, -17
        sw      $k0, 0x1070($k1)        # acknowledge counter 0
        mfc0    $k0, $14
        jr      $k0
        rfe
