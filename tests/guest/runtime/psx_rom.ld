/* Layout of ROM images: code and constants at the reset vector 0xBFC00000,
 * initialised data stored in the ROM after them and copied to RAM by the
 * start code (VMA __psx_data_addr, default 0xA0010000), .bss in RAM after
 * the data. Start code symbols: __data_load (ROM copy), __data_start,
 * __data_end, __bss_start, __bss_end, _gp, __psx_stack_top. */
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
        *(.text.unlikely .text.unlikely.*)
        *(.text.hot .text.hot.*)
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.* .rodata1)
        . = ALIGN(4);
    }
    __data_load = .;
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

    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note .note.*)
        *(.gnu.attributes) *(.eh_frame .eh_frame_hdr) *(.gcc_except_table*)
        *(.mdebug.*) *(.MIPS.options)
    }
}
