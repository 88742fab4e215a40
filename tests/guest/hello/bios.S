# BIOS calls used by the hello program. A-table calls jump to 0xA0 with the
# function number in t1; the BIOS returns straight to our caller through ra.

        .set    noreorder
        .text

        .globl  bios_putchar
        .ent    bios_putchar
        .type   bios_putchar, @function
bios_putchar:
        li      $t2, 0xA0
        jr      $t2
        li      $t1, 0x3C               # A(3Ch) putchar(char)
        .end    bios_putchar
        .size   bios_putchar, . - bios_putchar
