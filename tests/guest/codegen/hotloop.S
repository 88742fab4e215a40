# Loops that call nothing while they go round, interrupted: root counter 0
# interrupts every 700 cycles while two loops run. `spin` is one block
# (a byte load, a byte store, a counter); `pair` is two blocks that jump
# into each other. The handler records, for each of the first 24
# interrupts, the EPC, t7 (iterations so far) and the counter's value (the
# cycle within its period) at 0x1000 (three words each) and counts the
# interrupts at 0xFF0. Whatever shortcut the translated loops take, those
# records must be the ones the full charging path gives.
        .set    noreorder
        .set    noat
#include "timer0_irq.inc"
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        move    $s6, $ra
        sw      $zero, 0xFF0($zero)
        timer0_irq_start 700
        move    $t7, $zero
        move    $t9, $zero
        lui     $s0, 0x8010             # data above the low 64 KiB, whose
                                        # stores always take the full path
        li      $t6, 600
        .globl  spin
spin:
        addu    $t1, $s0, $t9
        lbu     $t0, 0($t1)
        addiu   $t9, $t9, 1
        andi    $t9, $t9, 0xFF
        sb      $t0, 0x101($t1)
        addiu   $t7, $t7, 1
        bne     $t7, $t6, spin
        addiu   $t8, $t8, 3
        li      $t6, 6000
        move    $t5, $zero
        move    $t4, $zero
        .globl  pair
pair:
        andi    $t0, $t7, 3
        bne     $t0, $zero, pair_odd
        addiu   $t7, $t7, 1
        addiu   $t5, $t5, 1
        bne     $t7, $t6, pair
        sw      $t5, 0x200($s0)
        b       done
        nop
pair_odd:
        addiu   $t4, $t4, 1
        bne     $t7, $t6, pair
        sw      $t4, 0x204($s0)
done:
        sw      $t8, 0xFF4($zero)
        timer0_irq_stop
        jr      $s6
        nop

        .globl  handler
        .type   handler, @function
handler:
        lw      $k1, 0xFF0($zero)
        sltiu   $k0, $k1, 24
        beq     $k0, $zero, 1f
        sll     $k0, $k1, 3
        sll     $k1, $k1, 2
        addu    $k1, $k1, $k0           # 12 bytes a record
        mfc0    $k0, $14
        sw      $k0, 0x1000($k1)
        sw      $t7, 0x1004($k1)
        lui     $k0, 0x1F80
        lw      $k0, 0x1100($k0)        # counter 0's value
        sw      $k0, 0x1008($k1)
1:      lw      $k1, 0xFF0($zero)
        addiu   $k1, $k1, 1
        sw      $k1, 0xFF0($zero)
        lui     $k1, 0x1F80
        addiu   $k0, $zero, -17
        sw      $k0, 0x1070($k1)        # acknowledge counter 0
        mfc0    $k0, $14
        jr      $k0
        rfe
