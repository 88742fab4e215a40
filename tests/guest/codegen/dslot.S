# Local loops whose branch has, in its delay slot, an instruction that
# ends a fast charging run: LWL/LWR (charged the ordinary way), a load off
# plain RAM (scratchpad, interrupt registers), MULT, MFLO, a store that
# leaves the run, a coprocessor move. The branch's own run ends at the branch
# while the delay slot runs outside it, so a back edge must not go straight
# into the destination's run as if the delay slot had left the common
# charging state. Every result is stored to `results`; entered with ra = 0.
        .set    noreorder
        .set    noat

        .macro  put reg
        sw      \reg, 0($s7)
        addiu   $s7, $s7, 4
        .endm

        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        move    $s6, $ra
        la      $s7, results
        la      $a0, udata

        # LWL in the delay slot of a backward loop; the loop head reads the
        # register the LWL wrote (the load-delay overlap of the next pass).
        li      $t0, 9
        li      $t1, 0
        li      $t2, 0
1:      addu    $t2, $t2, $t1
        addiu   $t0, $t0, -1
        sll     $t3, $t2, 3
        xor     $t2, $t2, $t3
        bnez    $t0, 1b
        lwl     $t1, 5($a0)
        put     $t2
        put     $t1

        # LWR, and a loop head that starts with a load (its run tests the
        # load gates).
        li      $t0, 7
        li      $t1, 0x01020304
        li      $t2, 0
2:      lw      $t4, 8($a0)
        addu    $t2, $t2, $t1
        addu    $t2, $t2, $t4
        addiu   $t0, $t0, -1
        bgtz    $t0, 2b
        lwr     $t1, 2($a0)
        put     $t2
        put     $t1

        # A byte load at the head (the byte gate), LWL then LWR in turns.
        li      $t0, 6
        li      $t1, 0
        li      $t2, 0
3:      lbu     $t4, 3($a0)
        addu    $t2, $t2, $t4
        addu    $t2, $t2, $t1
        andi    $t5, $t0, 1
        addiu   $t0, $t0, -1
        beqz    $t5, 4f
        lwl     $t1, 6($a0)
        bnez    $t0, 3b
        lwr     $t1, 1($a0)
4:      bnez    $t0, 3b
        nop
        put     $t2
        put     $t1

        # A load off plain RAM in the delay slot: the scratchpad, then the
        # interrupt mask register.
        li      $t6, 0x1F800000
        li      $t0, 0x31
        sw      $t0, 0($t6)
        li      $t0, 5
        li      $t2, 0
5:      addu    $t2, $t2, $t1
        sll     $t3, $t2, 1
        addu    $t2, $t2, $t3
        addiu   $t0, $t0, -1
        bnez    $t0, 5b
        lw      $t1, 0($t6)
        put     $t2
        li      $t6, 0x1F801070
        li      $t0, 4
        li      $t2, 0
6:      addiu   $t2, $t2, 3
        addiu   $t0, $t0, -1
        bnez    $t0, 6b
        lhu     $t1, 4($t6)
        put     $t2
        put     $t1

        # MULT in the delay slot, its result read at the loop head (the
        # multiplier stall), then MFLO in the delay slot.
        li      $t0, 6
        li      $t1, 1
        li      $t2, 3
        mult    $t2, $t2
7:      mflo    $t3
        addu    $t1, $t1, $t3
        addiu   $t0, $t0, -1
        bnez    $t0, 7b
        mult    $t1, $t2
        put     $t1
        li      $t0, 5
        li      $t2, 0
        li      $t4, 77
        mtlo    $t4
8:      addu    $t2, $t2, $t3
        addiu   $t0, $t0, -1
        bnez    $t0, 8b
        mflo    $t3
        put     $t2

        # SWL in the delay slot (a store outside the run), read back by the
        # next pass.
        la      $a1, ubuf
        li      $t0, 5
        li      $t2, 0
        li      $t1, 0x10203040
9:      lw      $t4, 0($a1)
        addu    $t2, $t2, $t4
        addiu   $t1, $t1, 0x111
        addiu   $t0, $t0, -1
        bnez    $t0, 9b
        swl     $t1, 1($a1)
        put     $t2

        # A coprocessor 0 move in the delay slot.
        li      $t0, 4
        li      $t2, 0
10:     addiu   $t2, $t2, 5
        addiu   $t0, $t0, -1
        bnez    $t0, 10b
        mfc0    $t1, $12
        put     $t2
        put     $t1

        # A branch not taken into a labelled fall-through with LWL in its
        # delay slot, inside a loop.
        li      $t0, 8
        li      $t2, 0
11:     addiu   $t0, $t0, -1
        andi    $t5, $t0, 3
        bnez    $t5, 12f
        lwl     $t1, 7($a0)
        addu    $t2, $t2, $t1
12:     addiu   $t2, $t2, 1
        sll     $t3, $t2, 2
        xor     $t2, $t2, $t3
        bnez    $t0, 11b
        nop
        put     $t2

        jr      $s6
        nop

        .data
        .align  4
udata:  .word   0x44332211, 0x88776655, 0xCCBBAA99, 0x01234567
        .align  4
ubuf:   .space  16
        .globl  results
results:
        .space  256
