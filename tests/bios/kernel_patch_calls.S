# BIOS calls of the kernel patch program.
        .set    noreorder
        .text

        .macro  BIOS name, vec, fn
        .globl  \name
        .ent    \name
        .type   \name, @function
\name:
        li      $t2, \vec
        jr      $t2
        li      $t1, \fn
        .end    \name
        .size   \name, . - \name
        .endm

        BIOS    bios_printf, 0xA0, 0x3F
        BIOS    bios_a0_72, 0xA0, 0x72
        BIOS    bios_get_b0_table, 0xB0, 0x57
        BIOS    bios_b0_5b, 0xB0, 0x5B
        BIOS    bios_open_event, 0xB0, 0x08
        BIOS    bios_wait_event, 0xB0, 0x0A
        BIOS    bios_enable_event, 0xB0, 0x0C
