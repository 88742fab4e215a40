# BIOS calls used by the demo: A-table calls jump to 0xA0 and B-table calls
# to 0xB0 with the function number in t1.
        .set    noreorder
        .text

#include "bios_call.inc"

        BIOS_CALL bios_printf, 0xA0, 0x3F
        BIOS_CALL bios_open_event, 0xB0, 0x08
        BIOS_CALL bios_wait_event, 0xB0, 0x0A
        BIOS_CALL bios_test_event, 0xB0, 0x0B
        BIOS_CALL bios_enable_event, 0xB0, 0x0C
        BIOS_CALL bios_init_pad, 0xB0, 0x12
        BIOS_CALL bios_start_pad, 0xB0, 0x13
