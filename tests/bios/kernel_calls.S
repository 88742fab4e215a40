# BIOS calls and the critical-section system calls of the kernel probe.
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
        BIOS    bios_strcmp, 0xA0, 0x17
        BIOS    bios_malloc, 0xA0, 0x33
        BIOS    bios_free, 0xA0, 0x34
        BIOS    bios_init_heap, 0xA0, 0x39
        BIOS    bios_unserved, 0xA0, 0x9E
        BIOS    bios_open, 0xA0, 0x00
        BIOS    bios_lseek, 0xA0, 0x01
        BIOS    bios_read, 0xA0, 0x02
        BIOS    bios_close, 0xA0, 0x04
        BIOS    bios_open_event, 0xB0, 0x08
        BIOS    bios_close_event, 0xB0, 0x09
        BIOS    bios_wait_event, 0xB0, 0x0A
        BIOS    bios_test_event, 0xB0, 0x0B
        BIOS    bios_enable_event, 0xB0, 0x0C
        BIOS    bios_open_thread, 0xB0, 0x0E
        BIOS    bios_close_thread, 0xB0, 0x0F
        BIOS    bios_change_thread, 0xB0, 0x10
        BIOS    bios_start_card, 0xB0, 0x4B
        BIOS    bios_write_card_sector, 0xB0, 0x4E
        BIOS    bios_read_card_sector, 0xB0, 0x4F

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
