# Guest routines for the C shard back end, loaded at 0x80100000.
# mix(a0 = words, a1 = count): walks the words with every load width,
# stores a running sum back, multiplies, divides, shifts and compares;
# returns the mix in v0 and the quotient in v1. twice(a0) at +0x100 is a
# leaf with a signed branch.
        .set noreorder
        .text
mix:
        addiu   $sp, $sp, -16
        sw      $ra, 12($sp)
        sw      $s0, 8($sp)
        move    $s0, $zero
        beq     $a1, $zero, 3f
        move    $t3, $a0
1:      lw      $t0, 0($t3)
        lh      $t1, 0($t3)
        lbu     $t2, 3($t3)
        addu    $s0, $s0, $t0
        xor     $s0, $s0, $t1
        subu    $s0, $s0, $t2
        sw      $s0, 0($t3)
        sh      $t1, 4($t3)
        sb      $t2, 6($t3)
        mult    $s0, $t0
        mflo    $t4
        mfhi    $t5
        addu    $s0, $s0, $t4
        srl     $t5, $t5, 3
        sll     $t6, $t0, 7
        sra     $t7, $t1, 2
        or      $s0, $s0, $t5
        andi    $t6, $t6, 0xff0
        slt     $t8, $t7, $s0
        sltiu   $t9, $t6, 0x100
        addu    $s0, $s0, $t8
        addu    $s0, $s0, $t9
        lwl     $t0, 5($t3)
        lwr     $t0, 2($t3)
        addu    $s0, $s0, $t0
        addiu   $a1, $a1, -1
        bgtz    $a1, 1b
        addiu   $t3, $t3, 8
3:      move    $a0, $s0
        addu    $v0, $a0, $a0
        nop
        addiu   $t0, $zero, 7
        divu    $v0, $t0
        mflo    $v1
        mfhi    $t1
        addu    $v0, $v0, $t1
        lw      $s0, 8($sp)
        lw      $ra, 12($sp)
        jr      $ra
        addiu   $sp, $sp, 16

        .org    0x100
twice:
        sll     $v0, $a0, 1
        bltz    $a0, 1f
        nop
        addiu   $v0, $v0, 1
1:      jr      $ra
        nop
        .org    0x140
