# sum: a position-dependent snippet for tests that load flat code. It adds
# the words of the table below into v0 and returns through ra.

        .set    noreorder
        .text
        .globl  sum_entry
sum_entry:
        la      $t0, table
        li      $t1, 4
        move    $v0, $zero
1:      lw      $t2, 0($t0)
        addiu   $t1, $t1, -1
        addu    $v0, $v0, $t2
        bnez    $t1, 1b
        addiu   $t0, $t0, 4
        jr      $ra
        nop

        .data
table:  .word   1, 20, 300, 4000
