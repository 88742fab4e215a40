# Exceptions in delay slots: the program's own exception handler and the
# cases it is tried on.
        .set    noreorder
        .set    noat
        .text

# slotexc_vector: the four words copied to the exception vector 0x80000080.
        .globl  slotexc_vector
        .type   slotexc_vector, @object
slotexc_vector:
        lui     $k0, %hi(slotexc_handler)
        addiu   $k0, $k0, %lo(slotexc_handler)
        jr      $k0
        nop
        .size   slotexc_vector, . - slotexc_vector

# slotexc_handler: counts the exception and keeps CAUSE, EPC and BadVaddr.
# Mode 0 (skip) resumes past the instruction that raised it: EPC + 4, or
# EPC + 8 when CAUSE.BD says EPC names the transfer whose slot raised it
# (the transfer and its slot are skipped). Mode 1 (retry, once) puts the
# fix word into a1 and resumes at EPC itself: with BD set the transfer runs
# again, and its slot with it.
        .globl  slotexc_handler
        .ent    slotexc_handler
        .type   slotexc_handler, @function
slotexc_handler:
        lui     $k0, %hi(slotexc_rec)
        addiu   $k0, $k0, %lo(slotexc_rec)
        lw      $k1, 0($k0)
        nop
        addiu   $k1, $k1, 1
        sw      $k1, 0($k0)
        mfc0    $k1, $13
        nop
        sw      $k1, 4($k0)
        mfc0    $k1, $8
        nop
        sw      $k1, 12($k0)
        mfc0    $k1, $14
        nop
        sw      $k1, 8($k0)
        lw      $k0, 16($k0)
        nop
        bne     $k0, $zero, 2f
        nop
        mfc0    $k0, $13
        nop
        bltz    $k0, 1f
        addiu   $k1, $k1, 4
        jr      $k1
        rfe
1:      addiu   $k1, $k1, 4
        jr      $k1
        rfe
2:      lui     $k0, %hi(slotexc_rec)
        addiu   $k0, $k0, %lo(slotexc_rec)
        lw      $a1, 20($k0)
        sw      $zero, 16($k0)
        jr      $k1
        rfe
        .end    slotexc_handler
        .size   slotexc_handler, . - slotexc_handler

# The cases: slotexc_cN(a0 = the address it runs at, a1, a2, a3) answers
# v0: 0x222 when execution went on after the delay slot (the handler
# skipped the transfer), 0x333 (or the slot's result) at the transfer's
# target. slotexc_cN_at is the transfer (or the instruction) that EPC must
# name. The code is position independent but for J and JAL, whose targets
# the copy moves.
        .globl  slotexc_cases_begin
slotexc_cases_begin:

# 0: SYSCALL(0) in the slot of a taken BEQ.
        .globl  slotexc_c0, slotexc_c0_at
        .type   slotexc_c0, @function
slotexc_c0:
        li      $v0, 0x111
        li      $a0, 0
slotexc_c0_at:
        beq     $zero, $zero, 1f
        syscall
        jr      $ra
        li      $v0, 0x222
1:      jr      $ra
        li      $v0, 0x333

# 1: BREAK in the slot of J.
        .globl  slotexc_c1, slotexc_c1_at
        .type   slotexc_c1, @function
slotexc_c1:
        li      $v0, 0x111
slotexc_c1_at:
        j       1f
        break   0x2A
        jr      $ra
        li      $v0, 0x222
1:      jr      $ra
        li      $v0, 0x333

# 2: LW from a1 in the slot of JR.
        .globl  slotexc_c2, slotexc_c2_at
        .type   slotexc_c2, @function
slotexc_c2:
        li      $v0, 0x111
        addiu   $t0, $a0, slotexc_c2_t - slotexc_c2
slotexc_c2_at:
        jr      $t0
        lw      $t1, 0($a1)
        jr      $ra
        li      $v0, 0x222
slotexc_c2_t:
        jr      $ra
        li      $v0, 0x333

# 3: SW to a1 in the slot of a taken BNE (a2 != 0).
        .globl  slotexc_c3, slotexc_c3_at
        .type   slotexc_c3, @function
slotexc_c3:
        li      $v0, 0x111
slotexc_c3_at:
        bne     $a2, $zero, 1f
        sw      $a2, 0($a1)
        jr      $ra
        li      $v0, 0x222
1:      jr      $ra
        li      $v0, 0x333

# 4: LH from a1 in the slot of a BLTZ not taken (a2 >= 0).
        .globl  slotexc_c4, slotexc_c4_at
        .type   slotexc_c4, @function
slotexc_c4:
        li      $v0, 0x111
slotexc_c4_at:
        bltz    $a2, 1f
        lh      $t1, 0($a1)
        jr      $ra
        li      $v0, 0x222
1:      jr      $ra
        li      $v0, 0x333

# 5: ADD a1 + a1 in the slot of a taken BGEZ.
        .globl  slotexc_c5, slotexc_c5_at
        .type   slotexc_c5, @function
slotexc_c5:
        li      $v0, 0x111
slotexc_c5_at:
        bgez    $zero, 1f
        add     $t1, $a1, $a1
        jr      $ra
        li      $v0, 0x222
1:      jr      $ra
        li      $v0, 0x333

# 6: ADDI a1 + 1 in the slot of JAL.
        .globl  slotexc_c6, slotexc_c6_at
        .type   slotexc_c6, @function
slotexc_c6:
        move    $t9, $ra
        li      $v0, 0x111
slotexc_c6_at:
        jal     1f
        addi    $t1, $a1, 1
        jr      $t9
        li      $v0, 0x222
1:      jr      $t9
        li      $v0, 0x333

# 7: SUB a1 - a3 in the slot of JALR.
        .globl  slotexc_c7, slotexc_c7_at
        .type   slotexc_c7, @function
slotexc_c7:
        move    $t9, $ra
        li      $v0, 0x111
        addiu   $t0, $a0, slotexc_c7_t - slotexc_c7
slotexc_c7_at:
        jalr    $t0
        sub     $t1, $a1, $a3
        jr      $t9
        li      $v0, 0x222
slotexc_c7_t:
        jr      $t9
        li      $v0, 0x333

# 8: LW from a1 in the slot of a taken BEQ; answers the word loaded.
        .globl  slotexc_c8, slotexc_c8_at
        .type   slotexc_c8, @function
slotexc_c8:
        li      $v0, 0x111
        li      $t1, 0
slotexc_c8_at:
        beq     $zero, $zero, 1f
        lw      $t1, 0($a1)
        jr      $ra
        li      $v0, 0x222
1:      jr      $ra
        move    $v0, $t1

# 9: ADD a1 + a1 in the slot of a taken BNE (a2 != 0); answers the sum.
        .globl  slotexc_c9, slotexc_c9_at
        .type   slotexc_c9, @function
slotexc_c9:
        li      $v0, 0x111
        li      $t1, 0
slotexc_c9_at:
        bne     $a2, $zero, 1f
        add     $t1, $a1, $a1
        jr      $ra
        li      $v0, 0x222
1:      jr      $ra
        move    $v0, $t1

# 10: BREAK outside a delay slot.
        .globl  slotexc_c10, slotexc_c10_at
        .type   slotexc_c10, @function
slotexc_c10:
        li      $v0, 0x111
slotexc_c10_at:
        break   0x15
        jr      $ra
        li      $v0, 0x222

# 11: ADD a1 + a1 outside a delay slot; t1 keeps its old value.
        .globl  slotexc_c11, slotexc_c11_at
        .type   slotexc_c11, @function
slotexc_c11:
        li      $t1, 0x222
slotexc_c11_at:
        add     $t1, $a1, $a1
        jr      $ra
        move    $v0, $t1

# 12: SH to a1 outside a delay slot.
        .globl  slotexc_c12, slotexc_c12_at
        .type   slotexc_c12, @function
slotexc_c12:
        li      $v0, 0x111
slotexc_c12_at:
        sh      $a2, 0($a1)
        jr      $ra
        li      $v0, 0x222

# Transfers in the delay slots of transfers (no exception): the instruction
# where the first transfer goes runs as the second one's delay slot, then
# the second transfer goes to its target. Each answers the bits of the
# instructions that ran.

# 13: JR in the slot of JR.
        .globl  slotexc_c13, slotexc_c13_at
        .type   slotexc_c13, @function
slotexc_c13:
        li      $v0, 0
        addiu   $t0, $a0, slotexc_c13_2 - slotexc_c13
        addiu   $t1, $a0, slotexc_c13_3 - slotexc_c13
slotexc_c13_at:
        jr      $t1
        jr      $t0
        ori     $v0, $v0, 0x1
        jr      $ra
        nop
slotexc_c13_3:
        ori     $v0, $v0, 0x10
        ori     $v0, $v0, 0x20
slotexc_c13_2:
        jr      $ra
        ori     $v0, $v0, 0x100

# 14: a taken BEQ in the slot of J.
        .globl  slotexc_c14, slotexc_c14_at
        .type   slotexc_c14, @function
slotexc_c14:
        li      $v0, 0
slotexc_c14_at:
        j       3f
        beq     $zero, $zero, 2f
        ori     $v0, $v0, 0x1
        jr      $ra
        nop
3:      ori     $v0, $v0, 0x10
        ori     $v0, $v0, 0x20
2:      jr      $ra
        ori     $v0, $v0, 0x100

# 15: J in the slot of a BNE not taken: its slot is the word after it.
        .globl  slotexc_c15, slotexc_c15_at
        .type   slotexc_c15, @function
slotexc_c15:
        li      $v0, 0
slotexc_c15_at:
        bne     $zero, $zero, 3f
        j       2f
        ori     $v0, $v0, 0x1
        ori     $v0, $v0, 0x2
        jr      $ra
        nop
3:      ori     $v0, $v0, 0x10
2:      jr      $ra
        ori     $v0, $v0, 0x100

# 16: JAL in the slot of a taken BEQ: it links the word after its own slot
# position, where the callee's return comes back.
        .globl  slotexc_c16, slotexc_c16_at
        .type   slotexc_c16, @function
slotexc_c16:
        move    $t9, $ra
        li      $v0, 0
slotexc_c16_at:
        beq     $zero, $zero, 3f
        jal     2f
        ori     $v0, $v0, 0x1
        ori     $v0, $v0, 0x2
        jr      $t9
        nop
3:      ori     $v0, $v0, 0x10
        ori     $v0, $v0, 0x20
2:      jr      $ra
        ori     $v0, $v0, 0x100

# 17: an exception in the slot of the second transfer: the SW at the first
# transfer's target raises AdES with EPC at the second transfer (BD set).
        .globl  slotexc_c17, slotexc_c17_at
        .type   slotexc_c17, @function
slotexc_c17:
        li      $v0, 0x111
        addiu   $t0, $a0, slotexc_c17_2 - slotexc_c17
        addiu   $t1, $a0, slotexc_c17_3 - slotexc_c17
        jr      $t1
slotexc_c17_at:
        jr      $t0
        li      $v0, 0x555
        jr      $ra
        li      $v0, 0x222
slotexc_c17_3:
        sw      $a2, 0($a1)
        jr      $ra
        li      $v0, 0x444
slotexc_c17_2:
        jr      $ra
        li      $v0, 0x333

        .globl  slotexc_cases_end
slotexc_cases_end:

# slotexc_sr(value): writes the status register and answers its old value.
        .globl  slotexc_sr
        .ent    slotexc_sr
        .type   slotexc_sr, @function
slotexc_sr:
        mfc0    $v0, $12
        nop
        mtc0    $a0, $12
        jr      $ra
        nop
        .end    slotexc_sr
        .size   slotexc_sr, . - slotexc_sr

        .data
        .globl  slotexc_rec
slotexc_rec:
        .word   0, 0, 0, 0, 0, 0   # count, cause, EPC, BadVaddr, mode, fix
