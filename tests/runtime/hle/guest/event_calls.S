# Kernel calls of the event probe, each through its table's RAM vector
# (function number in t1), the way libraries call them.
        .set    noreorder
        .text

#include "bios_call.inc"

        BIOS_CALL k_printf, 0xA0, 0x3F
        BIOS_CALL k_deliver_event, 0xB0, 0x07
        BIOS_CALL k_open_event, 0xB0, 0x08
        BIOS_CALL k_close_event, 0xB0, 0x09
        BIOS_CALL k_test_event, 0xB0, 0x0B
        BIOS_CALL k_enable_event, 0xB0, 0x0C
        BIOS_CALL k_disable_event, 0xB0, 0x0D
