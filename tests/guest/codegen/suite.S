# Construct suite for the translated-versus-interpreted comparison. Every
# result is stored to `results` (and most stay in registers), so the final
# registers and RAM of both runs can be compared word for word. Entered
# with ra = 0: the final jr ends the run.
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
        la      $sp, 0x801FFF00

        # Delay slots of a loop branch (taken four times, then not taken).
        li      $t0, 5
        li      $t1, 0
1:      addiu   $t0, $t0, -1
        bnez    $t0, 1b
        addiu   $t1, $t1, 3
        put     $t1
        # Branch not taken whose delay slot changes the compared register.
        li      $t0, 1
        beq     $t0, $zero, 2f
        li      $t0, 0                  # delay slot: after the compare
        li      $t3, 0x55
2:      put     $t3
        put     $t0

        # JAL: the delay slot sees ra already set.
        jal     sub_ret
        move    $t2, $ra
        put     $t2
        put     $ra                     # sub_ret's delay slot wrote ra after the jump
        # JALR through a register, and the link register form with rd != ra.
        la      $t9, sub_inc
        jalr    $t9
        li      $v0, 41
        put     $v0
        la      $t9, sub_inc2
        jalr    $s5, $t9
        li      $v0, 7
        put     $v0
        put     $s5
        # Branch-and-link, taken and not taken (both write ra).
        li      $a0, 0
        bgezal  $a0, sub_inc
        li      $v0, 100
        put     $v0
        put     $ra
        li      $a0, 1
        bltzal  $a0, sub_inc
        li      $v0, 200
        put     $v0
        put     $ra
        # A function that falls into the next one.
        li      $v1, 0
        jal     fall_a
        nop
        put     $v1

        # Unaligned loads and stores at every offset.
        la      $a0, udata
        li      $t0, 0x11223344
        lwl     $t0, 0($a0)
        put     $t0
        li      $t0, 0x11223344
        lwl     $t0, 1($a0)
        put     $t0
        li      $t0, 0x11223344
        lwl     $t0, 2($a0)
        put     $t0
        li      $t0, 0x11223344
        lwl     $t0, 3($a0)
        put     $t0
        li      $t0, 0x11223344
        lwr     $t0, 0($a0)
        put     $t0
        li      $t0, 0x11223344
        lwr     $t0, 1($a0)
        put     $t0
        li      $t0, 0x11223344
        lwr     $t0, 2($a0)
        put     $t0
        li      $t0, 0x11223344
        lwr     $t0, 3($a0)
        put     $t0
        lwl     $t1, 5($a0)             # the usual unaligned pair
        lwr     $t1, 2($a0)
        put     $t1
        la      $a1, ubuf
        li      $t0, 0xA1B2C3D4
        swl     $t0, 0($a1)
        swl     $t0, 5($a1)
        swl     $t0, 10($a1)
        swl     $t0, 15($a1)
        swr     $t0, 16($a1)
        swr     $t0, 21($a1)
        swr     $t0, 26($a1)
        swr     $t0, 31($a1)

        # Byte and halfword loads (sign and zero extension) and stores.
        la      $a0, udata
        lb      $t0, 7($a0)
        put     $t0
        lbu     $t0, 7($a0)
        put     $t0
        lh      $t0, 6($a0)
        put     $t0
        lhu     $t0, 6($a0)
        put     $t0
        lw      $zero, 0($a0)           # load into r0 is dropped
        put     $zero
        sb      $t0, 33($a1)
        sh      $t0, 34($a1)

        # Divide edges and multiplies, results read at once (stalls).
        li      $t0, 7
        div     $zero, $t0, $zero
        mflo    $t1
        mfhi    $t2
        put     $t1
        put     $t2
        li      $t0, -7
        div     $zero, $t0, $zero
        mflo    $t1
        mfhi    $t2
        put     $t1
        put     $t2
        li      $t0, 0x80000000
        li      $t3, -1
        div     $zero, $t0, $t3
        mflo    $t1
        mfhi    $t2
        put     $t1
        put     $t2
        li      $t0, -17
        li      $t3, 5
        div     $zero, $t0, $t3
        mflo    $t1
        mfhi    $t2
        put     $t1
        put     $t2
        li      $t0, 0x80000001
        divu    $zero, $t0, $zero
        mflo    $t1
        mfhi    $t2
        put     $t1
        put     $t2
        li      $t3, 7
        divu    $zero, $t0, $t3
        mflo    $t1
        mfhi    $t2
        put     $t1
        put     $t2
        li      $t0, -123456
        li      $t3, 987654
        mult    $t0, $t3
        mflo    $t1
        mfhi    $t2
        put     $t1
        put     $t2
        multu   $t0, $t3
        mfhi    $t2
        mflo    $t1
        put     $t1
        put     $t2
        li      $t0, 0x1234
        mthi    $t0
        mtlo    $t3
        mfhi    $t1
        mflo    $t2
        put     $t1
        put     $t2

        # ALU corners: ADDU wrapping (ADD, ADDI and SUB raise the overflow
        # exception instead), ADDI and SUB in range, shifts, comparisons.
        li      $t0, 0x7FFFFFFF
        li      $t3, 1
        addu    $t1, $t0, $t3
        put     $t1
        addi    $t1, $t0, -2
        put     $t1
        sub     $t1, $zero, $t0
        put     $t1
        li      $t0, 0x80000010
        sra     $t1, $t0, 4
        put     $t1
        srl     $t1, $t0, 4
        put     $t1
        li      $t3, 35
        srav    $t1, $t0, $t3
        put     $t1
        sllv    $t1, $t0, $t3
        put     $t1
        srlv    $t1, $t0, $t3
        put     $t1
        slt     $t1, $t0, $zero
        put     $t1
        sltu    $t1, $t0, $zero
        put     $t1
        slti    $t1, $t0, -1
        put     $t1
        sltiu   $t1, $t3, -1            # immediate sign-extended, compared unsigned
        put     $t1
        nor     $t1, $t0, $t3
        put     $t1
        xori    $t1, $t0, 0xFFFF
        put     $t1
        andi    $t1, $t0, 0x8010
        put     $t1

        # Coprocessor 0 and RFE: pop the mode stack.
        mfc0    $t4, $12
        li      $t0, 0x0000003C
        mtc0    $t0, $12
        nop
        rfe
        mfc0    $t1, $12
        nop
        put     $t1
        mtc0    $t4, $12
        nop

        # A local jump and a loop that runs across an instruction-cache line.
        li      $t0, 0
        li      $t1, 40
3:      addu    $t0, $t0, $t1
        addiu   $t1, $t1, -1
        sll     $t2, $t0, 1
        xor     $t0, $t0, $t2
        srl     $t2, $t0, 3
        addu    $t0, $t0, $t2
        bgtz    $t1, 3b
        nop
        j       4f
        put     $t0
        li      $t0, 0xDEAD             # skipped
4:      put     $t0

        jr      $s6
        nop

        .type   sub_ret, @function
sub_ret:
        jr      $ra
        li      $ra, 0x1234             # delay slot: the jump uses the old ra
        .type   sub_inc, @function
sub_inc:
        jr      $ra
        addiu   $v0, $v0, 1
        .type   sub_inc2, @function
sub_inc2:
        jr      $s5
        addiu   $v0, $v0, 2

        .type   fall_a, @function
fall_a:
        addiu   $v1, $v1, 10
        sll     $v1, $v1, 1
        .globl  fall_b
        .type   fall_b, @function
fall_b:
        addiu   $v1, $v1, 1
        jr      $ra
        nop

        .data
        .align  4
udata:  .word   0x44332211, 0x88776655, 0xCCBBAA99
        .align  4
ubuf:   .space  48
        .globl  results
results:
        .space  512
