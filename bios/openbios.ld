/* Layout of the built-in BIOS image. ROM code and constants at the reset
 * vector 0xBFC00000; then the kernel image, linked to run in low RAM from
 * 0x500 (KUSEG, the physical addresses) and copied there by the reset code
 * (__kernel_load: its ROM copy, __kernel_start/__kernel_end: its RAM range);
 * then the ROM copy of .data (VMA __psx_data_addr, copied by the start
 * code) and .bss in RAM after the data. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

PROVIDE(__psx_stack_top = 0x801FFF00);
PROVIDE(__psx_data_addr = 0xA0010000);

SECTIONS
{
    .text 0xBFC00000 : {
        KEEP(*(.text.reset))
        KEEP(*(.text.start))
        *(EXCLUDE_FILE(*asm.S.o *kernel.c.o *libc.c.o *tty.c.o *pad.c.o *card.c.o *rcnt.c.o *cdrom.c.o) .text
          EXCLUDE_FILE(*asm.S.o *kernel.c.o *libc.c.o *tty.c.o *pad.c.o *card.c.o *rcnt.c.o *cdrom.c.o) .text.*)
    }
    .rodata : {
        *(.rodata .rodata.* .rodata1)
        . = ALIGN(4);
    }
    __kernel_load = .;
    .kernel 0x00000500 : AT(__kernel_load) {
        __kernel_start = .;
        KEEP(*(.kernel.low))
        *(.text .text.*)
        . = ALIGN(4);
        __kernel_end = .;
    }
    __data_load = __kernel_load + SIZEOF(.kernel);
    .data __psx_data_addr : AT(__data_load) {
        __data_start = .;
        *(.data .data.* .data1)
        *(.sdata .sdata.* .lit8 .lit4)
        . = ALIGN(4);
        __data_end = .;
    }
    _gp = ALIGN(16) + 0x7FF0;
    .bss (NOLOAD) : {
        . = ALIGN(4);
        __bss_start = .;
        *(.sbss .sbss.* .scommon)
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    _end = .;
    __rom_end = __data_load + SIZEOF(.data);
    ASSERT(__rom_end <= 0xBFC80000, "ROM image larger than 512 KiB")
    ASSERT(__kernel_end <= 0x6000, "kernel image runs into the kernel's data")
    ASSERT(k_c0_table == 0x674 && k_b0_table == 0x874, "call tables not at 0x674 / 0x874")

    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note .note.*)
        *(.gnu.attributes) *(.eh_frame .eh_frame_hdr) *(.gcc_except_table*)
        *(.mdebug.*) *(.MIPS.options)
    }
}
