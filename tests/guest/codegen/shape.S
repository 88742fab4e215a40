# Small fixture whose translation is compared with expected snippets: a
# conditional branch (its not-taken check point is the address after the
# delay slot) and a call whose delay slot reads the return address.
        .set    noreorder
        .set    noat
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        move    $s0, $ra
        li      $t0, 3
1:      addiu   $t0, $t0, -1
        bne     $t0, $zero, 1b
        addiu   $t1, $t1, 1             # delay slot
        jal     leaf
        move    $t2, $ra                # delay slot sees ra = return address
        jr      $s0
        nop

        .globl  leaf
leaf:
        jr      $ra
        addiu   $v0, $v0, 1

# A register-restoring jump (the guest library's longjmp): reloads ra and
# sp from the buffer in a0 and returns through the restored ra.
        .globl  guest_longjmp
        .type   guest_longjmp, @function
guest_longjmp:
        lw      $ra, 0($a0)
        lw      $sp, 4($a0)
        jr      $ra
        move    $v0, $a1
