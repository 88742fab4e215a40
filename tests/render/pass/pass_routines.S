# Guest routines run inside render passes. Each is position-independent,
# loaded at a fixed RAM address by the tests, and entered with a0 = a data
# area in RAM; routine k starts at byte 0x100 * k.

        .set    noreorder
        .text

# 0: draw-like work: stores to RAM and the scratchpad, an I_MASK store, an
# SPU store (dropped) and prints "P" on the expansion TTY port (dropped);
# returns through ra.
        .org    0x000
work:
        li      $t0, 0x11223344
        sw      $t0, 0($a0)
        sh      $t0, 6($a0)
        sb      $t0, 9($a0)
        lui     $t1, 0x1F80
        sw      $t0, 0x10($t1)
        li      $t2, 0x5
        sw      $t2, 0x1074($t1)
        li      $t2, 0x3FFF
        sh      $t2, 0x1C00($t1)
        li      $t2, 0x50
        sb      $t2, 0x2023($t1)
        addiu   $t3, $zero, 64
1:      sw      $t3, 0x20($a0)
        addiu   $t3, $t3, -1
        bnez    $t3, 1b
        addiu   $a0, $a0, 4
        jr      $ra
        nop

# 1: never returns.
        .org    0x100
spin:
        addiu   $v0, $v0, 1
        b       spin
        nop

# 2: stores to RAM, then reads an SPU register.
        .org    0x200
spu_read:
        li      $t0, 0x55AA55AA
        sw      $t0, 0($a0)
        lui     $t1, 0x1F80
        lhu     $v0, 0x1DAE($t1)
        sw      $v0, 4($a0)
        jr      $ra
        nop

# 3: prints "ok\n" on the expansion TTY port and returns.
        .org    0x300
print_ok:
        lui     $t1, 0x1F80
        li      $t2, 0x6F
        sb      $t2, 0x2023($t1)
        li      $t2, 0x6B
        sb      $t2, 0x2023($t1)
        li      $t2, 0x0A
        sb      $t2, 0x2023($t1)
        jr      $ra
        nop
        .org    0x400
