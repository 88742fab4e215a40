# BIOS calls used by the demo: A-table calls jump to 0xA0 and B-table calls
# to 0xB0 with the function number in t1.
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
        BIOS    bios_open_event, 0xB0, 0x08
        BIOS    bios_wait_event, 0xB0, 0x0A
        BIOS    bios_test_event, 0xB0, 0x0B
        BIOS    bios_enable_event, 0xB0, 0x0C
        BIOS    bios_init_pad, 0xB0, 0x12
        BIOS    bios_start_pad, 0xB0, 0x13
