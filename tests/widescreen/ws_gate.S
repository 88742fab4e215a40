# Guest code over two pages for the page gate of the interpreter sites: the
# near page calls the far page three times, then runs its own SLTI. The test
# configures sites on either page, both or none.
    .set noreorder
    .set noat
    .text
near:
    addiu   $21, $0, 3
call_far:
    bal     site_far
    nop
    addiu   $21, $21, -1
    bne     $21, $0, call_far
    nop
site_near:                  # $2 = $4 < 160
    slti    $2, $4, 160
    jr      $0
    nop

    .org    0x1000
site_far:                   # $3 = $4 < 160
    slti    $3, $4, 160
site_far_clamp:             # $15 = the draw distance in $16
    addu    $15, $16, $0
    jr      $31
    nop
