# Guest program: uploads a two-block looped square wave to sound RAM (first
# block by the transfer FIFO, second by DMA channel 4), sets up voice 0 and
# keys it on, then stops with BREAK. The host lets one second of guest time
# pass and listens to the output ring.
        .set noreorder
        .set noat
        .text
        .globl _start
_start:
        lui     $t0, 0x1F80
        ori     $t0, $t0, 0x1C00        # SPU registers
        sh      $zero, 0x1AA($t0)       # control: off while loading
        ori     $t1, $zero, 0x0200      # transfer address 0x1000 / 8
        sh      $t1, 0x1A6($t0)
        lui     $t2, %hi(block_a)
        addiu   $t2, $t2, %lo(block_a)
        ori     $t3, $zero, 8           # 8 halfwords through the FIFO
1:      lhu     $t4, 0($t2)
        sh      $t4, 0x1A8($t0)
        addiu   $t2, $t2, 2
        addiu   $t3, $t3, -1
        bne     $t3, $zero, 1b
        nop
        # Block B by DMA channel 4 (the transfer address has moved on to 0x1010).
        lui     $t5, 0x1F80
        lw      $t6, 0x10F0($t5)        # DPCR: enable channel 4
        lui     $t7, 0x0008
        or      $t6, $t6, $t7
        sw      $t6, 0x10F0($t5)
        lui     $t2, %hi(block_b)
        addiu   $t2, $t2, %lo(block_b)
        sw      $t2, 0x10C0($t5)        # MADR
        lui     $t6, 0x0001
        ori     $t6, $t6, 0x0004        # one block of four words
        sw      $t6, 0x10C4($t5)        # BCR
        lui     $t6, 0x0100
        ori     $t6, $t6, 0x0201        # start, block mode, RAM to device
        sw      $t6, 0x10C8($t5)        # CHCR
        # Voice 0: volumes 0x3FFF, pitch 0x1000, start 0x1000, ADSR 0x00FF / 0x1FC0.
        ori     $t1, $zero, 0x3FFF
        sh      $t1, 0x000($t0)
        sh      $t1, 0x002($t0)
        ori     $t1, $zero, 0x1000
        sh      $t1, 0x004($t0)
        ori     $t1, $zero, 0x0200
        sh      $t1, 0x006($t0)
        ori     $t1, $zero, 0x00FF
        sh      $t1, 0x008($t0)
        ori     $t1, $zero, 0x1FC0
        sh      $t1, 0x00A($t0)
        ori     $t1, $zero, 0x3FFF      # main volume
        sh      $t1, 0x180($t0)
        sh      $t1, 0x182($t0)
        ori     $t1, $zero, 0x8000      # SPU on
        sh      $t1, 0x1AA($t0)
        ori     $t1, $zero, 1           # key on voice 0
        sh      $t1, 0x188($t0)
        break   0
        nop

        .align  4
block_a:                                # +2048 x 28, loop start
        .byte   0x02, 0x04
        .byte   0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22
        .byte   0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22
block_b:                                # -2048 x 28, end + repeat
        .byte   0x02, 0x03
        .byte   0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE
        .byte   0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE
