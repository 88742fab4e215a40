# A call to a function whose first return has another return in its delay
# slot; entered with ra = 0.
        .set    noreorder
        .set    noat

        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        move    $s6, $ra
        jal     slot_callee
        li      $v0, 1
        jr      $s6
        nop

        .globl  slot_callee
        .type   slot_callee, @function
slot_callee:
        jr      $ra
        jr      $ra
        nop
        .size   slot_callee, . - slot_callee
