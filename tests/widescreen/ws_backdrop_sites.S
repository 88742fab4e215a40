# Guest backdrop code of the widescreen interpreter tests: the parallax
# column computation (camera x at 0x1F800176 divided by 80, then the left
# and right load columns) and a halfword store of a backdrop x. The test
# configures the store as a site from the disassembly.
    .set noreorder
    .set noat
    .text
parallax:
    lui     $8, 0x1F80
    lh      $9, 0x176($8)       # camera x
    lui     $10, 0x6666
    ori     $10, $10, 0x6667
    nop
    mult    $9, $10
    nop
    mfhi    $11
    sra     $12, $11, 5         # camera x / 80
site_left:
    addiu   $13, $12, 100       # the left load column
site_right:
    addiu   $14, $12, 140       # the right load column (40 further)
site_store:
    sh      $5, 0($4)           # the backdrop x
    jr      $0
    nop
