# A guest routine loaded at 0x80100100: ChangeThread for the TCB in a1,
# then the status word of the TCB in a2 read into v0.
        .set noreorder
        .text
yield:
        addiu   $a0, $zero, 3
        syscall
        lw      $v0, 0($a2)
        jr      $ra
        nop
