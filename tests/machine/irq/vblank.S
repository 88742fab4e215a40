# VBLANK counting program. Installs its handler through the vector words at
# 0x80000080, enables VBLANK in I_MASK and interrupts in SR, and loops until
# the handler has counted three VBLANKs; then spins a little longer (far
# less than a video period), disables interrupts and returns the number of
# loop iterations in v0.
#
# Data words (absolute, below the program):
#   0x80001000 VBLANKs counted by the handler
#   0x80001004 handler entries while the handler was already running
#   0x80001008 1 while the handler runs
#   0x8000100C the loop counter as last stored by the main loop
#   0x80001010 handler register save area

        .set    noreorder
        .set    noat
        .text
        .globl  vblank_entry
vblank_entry:
        move    $s7, $ra
        # Vector: lui k0,%hi(handler) ; addiu k0,k0,%lo(handler)
        la      $t0, handler
        ori     $t3, $zero, 0x8000
        addu    $t1, $t0, $t3
        srl     $t1, $t1, 16
        lui     $t2, 0x3C1A
        or      $t1, $t1, $t2
        andi    $t4, $t0, 0xFFFF
        lui     $t2, 0x275A
        or      $t2, $t4, $t2
        lui     $t3, 0x8000
        sw      $t1, 0x80($t3)
        sw      $t2, 0x84($t3)
        # Clear the counters.
        lui     $s6, 0x8000
        sw      $zero, 0x1000($s6)
        sw      $zero, 0x1004($s6)
        sw      $zero, 0x1008($s6)
        sw      $zero, 0x100C($s6)
        # Acknowledge everything, enable VBLANK only.
        lui     $t0, 0x1F80
        sw      $zero, 0x1070($t0)
        li      $t1, 1
        sw      $t1, 0x1074($t0)
        # SR: IEc and IM2.
        mfc0    $t2, $12
        nop
        ori     $t2, $t2, 0x401
        mtc0    $t2, $12
        nop
        move    $s0, $zero
wait3:
        addiu   $s0, $s0, 1
        sw      $s0, 0x100C($s6)
        lw      $t4, 0x1000($s6)
        nop
        sltiu   $t5, $t4, 3
        bnez    $t5, wait3
        nop
        li      $t6, 2000
spin:
        addiu   $s0, $s0, 1
        sw      $s0, 0x100C($s6)
        addiu   $t6, $t6, -1
        bnez    $t6, spin
        nop
        # Interrupts off again.
        mfc0    $t2, $12
        li      $t1, -0x402
        and     $t2, $t2, $t1
        mtc0    $t2, $12
        nop
        move    $v0, $s0
        jr      $s7
        nop

handler:
        lui     $k1, 0x8000
        sw      $t0, 0x1010($k1)
        sw      $t1, 0x1014($k1)
        sw      $t2, 0x1018($k1)
        # Nesting check.
        lw      $t0, 0x1008($k1)
        nop
        beqz    $t0, 1f
        nop
        lw      $t1, 0x1004($k1)
        nop
        addiu   $t1, $t1, 1
        sw      $t1, 0x1004($k1)
1:      li      $t0, 1
        sw      $t0, 0x1008($k1)
        # Count and acknowledge the VBLANK.
        lw      $t1, 0x1000($k1)
        nop
        addiu   $t1, $t1, 1
        sw      $t1, 0x1000($k1)
        lui     $t0, 0x1F80
        li      $t1, -2
        sw      $t1, 0x1070($t0)
        # Some work inside the handler.
        li      $t2, 300
2:      addiu   $t2, $t2, -1
        bnez    $t2, 2b
        nop
        sw      $zero, 0x1008($k1)
        lw      $t0, 0x1010($k1)
        lw      $t1, 0x1014($k1)
        lw      $t2, 0x1018($k1)
        mfc0    $k0, $14
        nop
        jr      $k0
        rfe

