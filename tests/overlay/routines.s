# Two guest routines loaded at 0x80100000: a leaf at +0 and one with a
# conditional branch at +0x40.
        .set noreorder
        .text
leaf:
        addiu   $v0, $a0, 1
        jr      $ra
        nop
        .org    0x40
pick:
        beq     $a0, $zero, 1f
        addiu   $v0, $zero, 5
        addiu   $v0, $zero, 7
1:      jr      $ra
        nop
        .org    0x80
