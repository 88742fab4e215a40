# Reset entry of ROM images built without start code of their own: set up
# the stack and gp, copy initialised data from ROM to RAM, clear .bss and
# call main. If main returns, spin.

        .set    noreorder
        .set    noat

        .section .text.reset, "ax", @progbits
        .globl  _start
        .ent    _start
        .type   _start, @function
_start:
        la      $sp, __psx_stack_top
        addiu   $sp, $sp, -16
        la      $gp, _gp

        la      $t0, __data_load
        la      $t1, __data_start
        la      $t2, __data_end
        beq     $t1, $t2, 2f
        nop
1:      lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        sw      $t3, 0($t1)
        addiu   $t1, $t1, 4
        bne     $t1, $t2, 1b
        nop
2:
        la      $t1, __bss_start
        la      $t2, __bss_end
        beq     $t1, $t2, 4f
        nop
3:      sw      $zero, 0($t1)
        addiu   $t1, $t1, 4
        bne     $t1, $t2, 3b
        nop
4:
        jal     main
        nop
5:      j       5b
        nop
        .end    _start
        .size   _start, . - _start
