# reenter_via_putchar(entry, c): prints c through the BIOS putchar call
# with entry as its return address, so that the BIOS returns into entry.
# reenter_exit(ra, sp, gp): returns 0 to a loader's ra with its sp and gp.
        .set    noreorder
        .text
        .globl  reenter_via_putchar
        .ent    reenter_via_putchar
        .type   reenter_via_putchar, @function
reenter_via_putchar:
        move    $ra, $a0
        move    $a0, $a1
        li      $t2, 0xA0
        jr      $t2
        li      $t1, 0x3C               # A(3Ch) putchar(char)
        .end    reenter_via_putchar
        .size   reenter_via_putchar, . - reenter_via_putchar

        .globl  reenter_exit
        .ent    reenter_exit
        .type   reenter_exit, @function
reenter_exit:
        move    $sp, $a1
        move    $gp, $a2
        jr      $a0
        move    $v0, $zero
        .end    reenter_exit
        .size   reenter_exit, . - reenter_exit
