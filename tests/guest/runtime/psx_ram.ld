/* Layout of guest programs that run from main RAM (PS-X EXEs and flat
 * snippets). The load address comes from the command line as
 * --defsym=__psx_load_addr=ADDR. Only .text, .rodata and .data are loaded;
 * .bss follows them and is cleared by the program's start code. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

PROVIDE(__psx_stack_top = 0x801FFF00);

SECTIONS
{
    . = __psx_load_addr;
    __psx_image_start = .;

    .text : {
        KEEP(*(.text.start))
        *(.text.unlikely .text.unlikely.*)
        *(.text.hot .text.hot.*)
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.* .rodata1)
    }
    .data : {
        *(.data .data.* .data1)
        *(.sdata .sdata.* .lit8 .lit4)
        . = ALIGN(4);
    }
    __psx_image_end = .;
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

    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note .note.*)
        *(.gnu.attributes) *(.eh_frame .eh_frame_hdr) *(.gcc_except_table*)
        *(.mdebug.*) *(.MIPS.options)
    }
}
