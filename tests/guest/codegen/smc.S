# Self-modifying fixture: calls `patched`, rewrites its first instruction
# (li v0,1 becomes li v0,2), calls it again. Translated code for `patched`
# no longer matches the text, so the second call must run interpreted.
        .set    noreorder
        .set    noat
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        move    $s6, $ra
        la      $s7, results
        jal     patched
        nop
        sw      $v0, 0($s7)
        la      $t0, patched
        lw      $t1, 0($t0)
        addiu   $t1, $t1, 1             # immediate 1 -> 2
        sw      $t1, 0($t0)
        jal     patched
        nop
        sw      $v0, 4($s7)
        jr      $s6
        nop

        .globl  patched
        .type   patched, @function
patched:
        li      $v0, 1
        jr      $ra
        nop

        .data
        .globl  results
results: .space 16
