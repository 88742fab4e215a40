# Guest sites of the widescreen interpreter tests: each labelled instruction
# is configured as a site in the test's game.toml (addresses taken from the
# disassembly); the test sets the input registers and reads the results.
    .set noreorder
    .set noat
    .text
site_slti:                  # $2 = $4 < 160 (screen-x cull)
    slti    $2, $4, 160
site_angle:                 # $3 = the half-angle of the view cone (Q12)
    addiu   $3, $0, 256
site_clip_zero:             # $10 = the left clip edge (word 0 at $9)
    lw      $10, 0($9)
site_clip_width:            # $11 = the right clip edge (word 320 at $9 + 4)
    lw      $11, 4($9)
    nop
site_cone:                  # $13 = 1 culls the object at $5 ($6, $7, $12: x, z, y)
    slti    $13, $14, 100
site_clamp:                 # $15 = the draw distance in $16
    addu    $15, $16, $0
site_wrong_word:            # a keep site whose expected word is another one
    slti    $17, $4, 160
    jr      $0
    nop
