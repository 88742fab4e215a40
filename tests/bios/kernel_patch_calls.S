# BIOS calls of the kernel patch program.
        .set    noreorder
        .text

#include "bios_call.inc"

        BIOS_CALL bios_printf, 0xA0, 0x3F
        BIOS_CALL bios_a0_72, 0xA0, 0x72
        BIOS_CALL bios_get_b0_table, 0xB0, 0x57
        BIOS_CALL bios_b0_5b, 0xB0, 0x5B
        BIOS_CALL bios_open_event, 0xB0, 0x08
        BIOS_CALL bios_wait_event, 0xB0, 0x0A
        BIOS_CALL bios_enable_event, 0xB0, 0x0C
