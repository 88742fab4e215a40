# ROM fixture with a kernel copy: the reset code copies 96 bytes from ROM
# offset 0x1000 to RAM 0x500 and calls them there. The copied code calls a
# second kernel function and returns to the ROM, which stores the result at
# 0x80010000 and stops in a loop.
        .set    noreorder
        .set    noat
        .section .text.reset, "ax", @progbits
        .globl  _start
_start:
        lui     $t0, 0xBFC0
        ori     $t0, $t0, 0x1000
        li      $t1, 0x80000500
        li      $t2, 0x80000560
1:      lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        sw      $t3, 0($t1)
        addiu   $t1, $t1, 4
        bne     $t1, $t2, 1b
        nop
        li      $a0, 5
        li      $t0, 0x500
        jalr    $t0
        nop
        lui     $t1, 0x8001
        sw      $v0, 0($t1)
stop:   j       stop
        nop

        # Kernel code, run at RAM 0x500: v0 = sum of ksub(i) for i = a0..1.
        .org    0x1000
        move    $t7, $ra
        li      $v0, 0
2:      .word   0x0C000150              # jal 0x540 (ksub)
        nop
        addu    $v0, $v0, $v1
        addiu   $a0, $a0, -1
        bgtz    $a0, 2b
        nop
        jr      $t7
        nop
        # ksub at RAM 0x540: v1 = 2 * a0 + 1
        .org    0x1040
        sll     $v1, $a0, 1
        jr      $ra
        addiu   $v1, $v1, 1
        .org    0x1060
