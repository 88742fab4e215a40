# Kernel calls of the service probes (pads, root counters, CD, cards).
        .set    noreorder
        .text

#include "bios_call.inc"

        BIOS_CALL bios_printf, 0xA0, 0x3F
        BIOS_CALL bios_open, 0xA0, 0x00
        BIOS_CALL bios_lseek, 0xA0, 0x01
        BIOS_CALL bios_read, 0xA0, 0x02
        BIOS_CALL bios_write, 0xA0, 0x03
        BIOS_CALL bios_close, 0xA0, 0x04
        BIOS_CALL cd_async_seek, 0xA0, 0x78
        BIOS_CALL cd_async_get_status, 0xA0, 0x7C
        BIOS_CALL cd_async_read, 0xA0, 0x7E
        BIOS_CALL cd_async_set_mode, 0xA0, 0x81
        BIOS_CALL cd_get_lbn, 0xA0, 0xA4
        BIOS_CALL cd_read_sector, 0xA0, 0xA5
        BIOS_CALL cd_get_status, 0xA0, 0xA6
        BIOS_CALL set_rcnt, 0xB0, 0x02
        BIOS_CALL get_rcnt, 0xB0, 0x03
        BIOS_CALL start_rcnt, 0xB0, 0x04
        BIOS_CALL stop_rcnt, 0xB0, 0x05
        BIOS_CALL reset_rcnt, 0xB0, 0x06
        BIOS_CALL open_event, 0xB0, 0x08
        BIOS_CALL close_event, 0xB0, 0x09
        BIOS_CALL wait_event, 0xB0, 0x0A
        BIOS_CALL test_event, 0xB0, 0x0B
        BIOS_CALL enable_event, 0xB0, 0x0C
        BIOS_CALL init_pad, 0xB0, 0x12
        BIOS_CALL start_pad, 0xB0, 0x13
        BIOS_CALL stop_pad, 0xB0, 0x14
        BIOS_CALL old_pad_init, 0xB0, 0x15
        BIOS_CALL old_pad_buttons, 0xB0, 0x16
        BIOS_CALL bu_format, 0xB0, 0x41
        BIOS_CALL firstfile, 0xB0, 0x42
        BIOS_CALL nextfile, 0xB0, 0x43
        BIOS_CALL bu_rename, 0xB0, 0x44
        BIOS_CALL bu_erase, 0xB0, 0x45
        BIOS_CALL init_card, 0xB0, 0x4A
        BIOS_CALL start_card, 0xB0, 0x4B
        BIOS_CALL card_info, 0xB0, 0x4D
