/* GP1(09h) and the GP1 words the console ignores: GPUSTAT bit 15 follows
 * GP0(E1h) bit 11, and a textured polygon's page bit 11, only while
 * GP1(09h) bit 0 allows it, and GP1(0Ah)-(0Fh) and GP1(20h)-(3Fh) change
 * nothing. Each step prints one line. */
#include "calls.h"

/* GPUSTAT without the bits that move by themselves (13 and 31: the field). */
static uint32_t stat(void) { return GP1 & 0x7FFFDFFFu; }

static int disable_bit(uint32_t e1)
{
    GP0 = 0xE1000000u | e1;
    return (int)((GP1 >> 15) & 1u);
}

/* E1h e1, then a flat textured triangle whose page attribute is page; the
 * drawing-mode bits of GPUSTAT (0-10, and 15 for E1h bit 11). */
static uint32_t page_bits(uint32_t e1, uint32_t page)
{
    GP0 = 0xE1000000u | e1;
    GP0 = 0x24808080u;
    GP0 = 0x00000000u;
    GP0 = 0x00000000u;
    GP0 = 0x00000000u;
    GP0 = page << 16;
    GP0 = 0x00000000u;
    GP0 = 0x00000000u;
    return GP1 & 0x87FFu;
}

int main(void)
{
    bios_printf("gp1: start\n");
    bios_printf("gp1: before 09h %d\n", disable_bit(0x800u));
    GP1 = 0x09000001u;
    bios_printf("gp1: allowed %d\n", disable_bit(0x800u));
    bios_printf("gp1: allowed, bit clear %d\n", disable_bit(0x000u));
    disable_bit(0x805u);
    const uint32_t before = stat();
    static const uint32_t ignored[] = {0x0A000001u, 0x0B00FFFFu, 0x0C000000u, 0x0D123456u, 0x0E000001u,
                                       0x0F000001u, 0x20000504u, 0x2A000001u, 0x3F000000u, 0x4A000001u};
    int changed = 0;
    for (unsigned i = 0; i < sizeof ignored / sizeof ignored[0]; ++i) {
        GP1 = ignored[i];
        if (stat() != before)
            ++changed;
    }
    bios_printf("gp1: ignored words changed %d (stat %08x)\n", changed, before);
    GP1 = 0x09000000u;
    bios_printf("gp1: refused %d\n", disable_bit(0x800u));
    /* A textured polygon's page attribute: bits 0-8 and, while allowed,
     * bit 11 go to the drawing mode; bits 9 and 10 stay E1h's. */
    GP1 = 0x09000001u;
    bios_printf("gp1: page FFFF after E1 000 %04x\n", page_bits(0x000u, 0xFFFFu));
    bios_printf("gp1: page 0000 after E1 FFF %04x\n", page_bits(0xFFFu, 0x0000u));
    GP1 = 0x09000000u;
    bios_printf("gp1: page FFFF refused %04x\n", page_bits(0x000u, 0xFFFFu));
    bios_printf("gp1: done\n");
    idle_forever();
    return 0;
}
