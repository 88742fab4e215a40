# Guest routines that call other routines, for the C shard back end, loaded
# at 0x80100000. Each takes a0 = words and loads, stores and computes both
# before and after its calls, so a replay that loses the code after a call
# shows in the loads, the stores, the registers and the cycle count.
#   outer (+0x000): jal leaf, then loads and a store.
#   viareg(+0x080): the same call through jalr, twice.
#   chain (+0x100): jal outer (a call that itself calls), then more loads.
#   leaf  (+0x180): v0 = 2 * a0 + words[4], a load.
#   call  (+0x1C0): calls the routine in a2 with a frame of its own, so the
#                   routine returns to a real return address (not run as a
#                   shard: nothing seeds it).
        .set noreorder
        .text
outer:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s1, 16($sp)
        move    $s1, $a0
        lw      $a0, 0($s1)
        jal     leaf
        move    $a1, $s1
        lw      $t0, 4($s1)
        lhu     $t1, 8($s1)
        addu    $v0, $v0, $t0
        xor     $v0, $v0, $t1
        sw      $v0, 12($s1)
        lbu     $t2, 13($s1)
        lw      $s1, 16($sp)
        lw      $ra, 20($sp)
        addu    $v0, $v0, $t2
        jr      $ra
        addiu   $sp, $sp, 24

        .org    0x80
viareg:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s0, 16($sp)
        sw      $s1, 12($sp)
        move    $s1, $a0
        lui     $s0, %hi(leaf)
        addiu   $s0, $s0, %lo(leaf)
        lw      $a0, 20($s1)
        jalr    $s0
        move    $a1, $s1
        sw      $v0, 24($s1)
        move    $a0, $v0
        jalr    $s0
        move    $a1, $s1
        lw      $t0, 24($s1)
        lw      $s1, 12($sp)
        lw      $s0, 16($sp)
        lw      $ra, 20($sp)
        subu    $v0, $v0, $t0
        jr      $ra
        addiu   $sp, $sp, 24

        .org    0x100
chain:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        sw      $s1, 16($sp)
        move    $s1, $a0
        jal     outer
        nop
        lw      $t0, 28($s1)
        nop
        mult    $v0, $t0
        mflo    $v0
        lh      $t1, 30($s1)
        nop
        addu    $v0, $v0, $t1
        sw      $v0, 32($s1)
        lw      $s1, 16($sp)
        lw      $ra, 20($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 24

        .org    0x180
leaf:
        lw      $t0, 16($a1)
        sll     $v0, $a0, 1
        jr      $ra
        addu    $v0, $v0, $t0

        .org    0x1C0
call:
        addiu   $sp, $sp, -8
        sw      $ra, 4($sp)
        jalr    $a2
        nop
        lw      $ra, 4($sp)
        nop
        jr      $ra
        addiu   $sp, $sp, 8
