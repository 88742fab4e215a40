# Kernel calls of the overlay host program.
        .set    noreorder
        .text

#include "bios_call.inc"

        BIOS_CALL bios_printf, 0xA0, 0x3F
        BIOS_CALL cd_get_lbn, 0xA0, 0xA4
