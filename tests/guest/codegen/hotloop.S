# Loops that call nothing while they go round, interrupted: root counter 0
# interrupts every 700 cycles while two loops run. `spin` is one block
# (RAM loads and stores, a counter; once in 64 rounds a word load and two
# word stores go to the scratchpad instead, which leaves the loop's fast
# copy); `pair` is three blocks that jump into each other. The handler records, for each of the first 24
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
        move    $s1, $zero
        lui     $s0, 0x8010             # data above the low 64 KiB, whose
                                        # stores always take the full path
        lui     $s5, 0x9F90             # s0 ^ 0x1F800000 (the scratchpad)
        lui     $t0, 0x1F80
        sw      $zero, 0x88($t0)        # (the scratchpad outlives a run)
        li      $t6, 200
        .globl  spin
spin:
        addu    $t1, $s0, $t9
        andi    $t3, $t9, 0x3F
        sltiu   $t3, $t3, 1
        subu    $t3, $zero, $t3         # all ones once in 64 rounds
        and     $t3, $t3, $s5
        xor     $t3, $t3, $s0           # s0, or the scratchpad once in 64
        lw      $t2, 0x88($t3)          # a load that is then not plain RAM
        lbu     $t0, 0($t1)
        addu    $s1, $s1, $t2
        addiu   $t9, $t9, 1
        andi    $t9, $t9, 0xFF
        sb      $t0, 0x101($t1)
        sw      $t2, 0x84($t3)          # a store that is then not plain RAM
        addiu   $t7, $t7, 1
        addiu   $t8, $t8, 3
        bne     $t7, $t6, spin
        sw      $t7, 0x88($t3)          # the same in the delay slot
        li      $t6, 2000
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
