# Call-vector stubs as the BIOS installs them at 0xA0/0xB0/0xC0.
        .set noreorder
        .set noat
        .text
        .globl _start
_start:
# +0x00: lui/addiu/jr/nop -> 0xBFC09234 (negative low half)
        lui   $t0, 0xbfc1
        addiu $t0, $t0, -0x6dcc
        jr    $t0
        nop
# +0x10: addiu t0,zero / jr / nop / nop -> 0x5A0
        addiu $t0, $zero, 0x5a0
        jr    $t0
        nop
        nop
# +0x20: the first form with a non-zero fourth word
        lui   $t0, 0xbfc1
        addiu $t0, $t0, -0x6dcc
        jr    $t0
        addiu $t1, $zero, 1
# +0x30: veneers the unknown-address path follows
        lui   $t3, 0x8001          # +0x30: lui/ori/jr -> 0x80012340
        ori   $t3, $t3, 0x2340
        jr    $t3
        nop
        lui   $t3, 0x8001          # +0x40: lui/addiu/jr -> 0x8000FFF0
        addiu $t3, $t3, -0x10
        jr    $t3
        nop
        lui   $t3, 0x8000          # +0x50: table jump through 0x80004000 + 4*a0 + 8
        addiu $t3, $t3, 0x4000
        sll   $t4, $a0, 2
        addu  $t3, $t3, $t4
        lw    $t3, 8($t3)
        nop
        jr    $t3
        nop
        jr    $a1                  # +0x70: jr rs
        nop
        lui   $t3, 0x8001          # +0x78: jr through another register: no pattern
        ori   $t3, $t3, 0x2340
        jr    $t4
        nop
