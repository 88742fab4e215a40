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
