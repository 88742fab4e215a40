# Kernel calls of the programs in this folder (sdk.h).
        .set    noreorder
        .set    noat
        .text

#include "bios_call.inc"

        BIOS_CALL bios_printf, 0xA0, 0x3F
        BIOS_CALL load_test, 0xA0, 0x41
        BIOS_CALL load, 0xA0, 0x42
        BIOS_CALL exec, 0xA0, 0x43
        BIOS_CALL flush_cache, 0xA0, 0x44
        BIOS_CALL load_exec, 0xA0, 0x51
        BIOS_CALL bios_getchar, 0xA0, 0x3B
        BIOS_CALL bios_ioctl, 0xA0, 0x05
        BIOS_CALL bios_unserved_9e, 0xA0, 0x9E
        BIOS_CALL open_event, 0xB0, 0x08
        BIOS_CALL enable_event, 0xB0, 0x0C

        .globl  read_sp
        .ent    read_sp
read_sp:
        jr      $ra
        move    $v0, $sp
        .end    read_sp

        .globl  read_sr
        .ent    read_sr
read_sr:
        mfc0    $v0, $12
        jr      $ra
        nop
        .end    read_sr

        .globl  write_sr
        .ent    write_sr
write_sr:
        mtc0    $a0, $12
        nop
        jr      $ra
        nop
        .end    write_sr
