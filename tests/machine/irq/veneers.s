# Small guest code sequences at addresses without translated code.
        .set noreorder
        .set noat
        .text
        .globl _start
_start:
# +0x00: BIOS call veneer: li t2,0xB0 ; jr t2 ; li t1,0x3D
        li    $t2, 0xb0
        jr    $t2
        li    $t1, 0x3d
        nop
# +0x10: j 0x0012340 (encoded by hand: no relocation in a flat image)
        .word 0x080048d0
        nop
        nop
        nop
# +0x20: lui/addiu/jr with a negative low half -> 0x8000FFF0
        lui   $t3, 0x8001
        addiu $t3, $t3, -0x10
        jr    $t3
        nop
# +0x30: jr a1
        jr    $a1
        nop
        nop
        nop
# +0x40: ordinary code: no pattern
        addiu $sp, $sp, -24
        sw    $ra, 16($sp)
        jal   0
        nop
# +0x50: lui/ori, then a jump through another register: no pattern
        lui   $t3, 0x8001
        ori   $t3, $t3, 0x2340
        jr    $t4
        nop
