# Program start for guest executables.
#
# The loader (BIOS Exec or a test harness) jumps here with ra holding the
# address to return to. _start saves the caller's sp, gp and ra on the
# program's own stack, clears .bss, sets gp and calls main(a0, a1). When
# main returns, the caller's registers are restored and _start returns its
# value in v0. A program entered with ra = 0 therefore ends the run by
# returning to address 0, which the runner treats as "guest ended".

        .set    noreorder
        .set    noat

        .section .text.start, "ax", @progbits
        .globl  _start
        .ent    _start
        .type   _start, @function
_start:
        la      $t0, __psx_stack_top
        addiu   $t0, $t0, -32           # 16 bytes argument area for main + save slots
        sw      $ra, 16($t0)
        sw      $sp, 20($t0)
        sw      $gp, 24($t0)
        move    $sp, $t0
        la      $gp, _gp

        # Clear .bss one word at a time (the linker script aligns both ends).
        la      $t1, __bss_start
        la      $t2, __bss_end
        beq     $t1, $t2, 2f
        nop
1:      sw      $zero, 0($t1)
        addiu   $t1, $t1, 4
        bne     $t1, $t2, 1b
        nop
2:
        jal     main
        nop

        lw      $ra, 16($sp)
        lw      $gp, 24($sp)
        lw      $sp, 20($sp)
        jr      $ra
        nop
        .end    _start
        .size   _start, . - _start
