# The demo's guest drawing routine: clears the 320 x 240 display and draws a
# 32 x 32 square at the x position held in the word at a0.
    .set noreorder
    .set noat
    .text
    .globl draw_square
draw_square:
    lui   $t0, 0x1f80          # I/O base; GP0 at +0x1810
    lw    $t2, 0($a0)          # x
    lui   $t3, 0x0220          # fill rectangle, dark blue
    ori   $t3, $t3, 0x1008
    sw    $t3, 0x1810($t0)
    sw    $zero, 0x1810($t0)   # at (0, 0)
    lui   $t3, 240
    ori   $t3, $t3, 320
    sw    $t3, 0x1810($t0)     # 320 x 240
    lui   $t3, 0x6000          # monochrome rectangle, yellow
    ori   $t3, $t3, 0xf0f0
    sw    $t3, 0x1810($t0)
    lui   $t3, 104             # y 104
    or    $t3, $t3, $t2
    sw    $t3, 0x1810($t0)
    lui   $t3, 32
    ori   $t3, $t3, 32
    sw    $t3, 0x1810($t0)     # 32 x 32
    jr    $ra
    nop
