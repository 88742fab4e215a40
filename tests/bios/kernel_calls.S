# BIOS calls and the critical-section system calls of the kernel probe.
        .set    noreorder
        .text

#include "bios_call.inc"

        BIOS_CALL bios_printf, 0xA0, 0x3F
        BIOS_CALL bios_strcmp, 0xA0, 0x17
        BIOS_CALL bios_malloc, 0xA0, 0x33
        BIOS_CALL bios_free, 0xA0, 0x34
        BIOS_CALL bios_init_heap, 0xA0, 0x39
        BIOS_CALL bios_unserved, 0xA0, 0x9E
        BIOS_CALL bios_open, 0xA0, 0x00
        BIOS_CALL bios_lseek, 0xA0, 0x01
        BIOS_CALL bios_read, 0xA0, 0x02
        BIOS_CALL bios_close, 0xA0, 0x04
        BIOS_CALL bios_open_event, 0xB0, 0x08
        BIOS_CALL bios_close_event, 0xB0, 0x09
        BIOS_CALL bios_wait_event, 0xB0, 0x0A
        BIOS_CALL bios_test_event, 0xB0, 0x0B
        BIOS_CALL bios_enable_event, 0xB0, 0x0C
        BIOS_CALL bios_open_thread, 0xB0, 0x0E
        BIOS_CALL bios_close_thread, 0xB0, 0x0F
        BIOS_CALL bios_change_thread, 0xB0, 0x10
        BIOS_CALL bios_start_card, 0xB0, 0x4B
        BIOS_CALL bios_write_card_sector, 0xB0, 0x4E
        BIOS_CALL bios_read_card_sector, 0xB0, 0x4F

        .globl  enter_critical
        .ent    enter_critical
enter_critical:
        li      $a0, 1
        syscall 0
        jr      $ra
        nop
        .end    enter_critical

        .globl  exit_critical
        .ent    exit_critical
exit_critical:
        li      $a0, 2
        syscall 0
        jr      $ra
        nop
        .end    exit_critical
