/* hud: every frame builds an ordering table in RAM and sends it through the
 * GPU's linked-list DMA: a dark backdrop quad across the display and a green
 * world triangle in the back level, and in the front level three HUD
 * rectangles (red at the top left, blue at the top centre, white at the top
 * right). Then it waits for the VBlank interrupt flag and starts again. */
#include <stdint.h>

void bios_putchar(int c);

#define GP0 (*(volatile uint32_t *)0x1F801810)
#define GP1 (*(volatile uint32_t *)0x1F801814)
#define I_STAT (*(volatile uint32_t *)0x1F801070)
#define DPCR (*(volatile uint32_t *)0x1F8010F0)
#define D2_MADR (*(volatile uint32_t *)0x1F8010A0)
#define D2_BCR (*(volatile uint32_t *)0x1F8010A4)
#define D2_CHCR (*(volatile uint32_t *)0x1F8010A8)

#define OT ((volatile uint32_t *)0x80100000)

static uint32_t xy(int x, int y) { return ((uint32_t)y & 0x7FF) << 16 | ((uint32_t)x & 0x7FF); }

static int s_at;
/* Appends one node of n words; returns its first word's index. */
static int node(int n)
{
    const int at = s_at;
    const uint32_t next = 0x100000u + 4u * (uint32_t)(at + n + 1);
    OT[at] = (uint32_t)n << 24 | (next & 0xFFFFFFu);
    s_at += n + 1;
    return at + 1;
}

static void rect(int x, int y, int w, int h, uint32_t colour)
{
    const int p = node(3);
    OT[p] = 0x60000000u | colour;
    OT[p + 1] = xy(x, y);
    OT[p + 2] = (uint32_t)h << 16 | (uint32_t)w;
}

static void build(void)
{
    s_at = 0;
    node(0); /* level 0 */
    int p = node(5);
    OT[p] = 0x28201010u; /* backdrop quad, dark blue */
    OT[p + 1] = xy(0, 0);
    OT[p + 2] = xy(320, 0);
    OT[p + 3] = xy(0, 240);
    OT[p + 4] = xy(320, 240);
    p = node(4);
    OT[p] = 0x2000C000u; /* world triangle, green */
    OT[p + 1] = xy(140, 120);
    OT[p + 2] = xy(180, 120);
    OT[p + 3] = xy(160, 160);
    node(0); /* level 1: the HUD */
    rect(4, 4, 20, 10, 0x0000F8u);
    rect(150, 4, 20, 10, 0xF80000u);
    rect(296, 4, 20, 10, 0xF8F8F8u);
    OT[s_at - 4] |= 0xFFFFFFu; /* the last node ends the list */
}

int main(void)
{
    static const char msg[] = "hud: drawing\n";
    GP1 = 0x00000000;
    GP1 = 0x08000001; /* 320 wide, 240 lines, NTSC, 15-bit */
    GP1 = 0x05000000;
    GP1 = 0x06C60260;
    GP1 = 0x07040010;
    GP1 = 0x03000000;
    GP1 = 0x04000002; /* DMA to GP0 */
    DPCR |= 0x800u;   /* channel 2 on */
    for (const char *q = msg; *q; ++q)
        bios_putchar(*q);
    for (;;) {
        GP0 = 0xE3000000u;
        GP0 = 0xE4000000u | (239u << 10) | 319u;
        GP0 = 0xE5000000u;
        GP0 = 0x02000000u; /* clear to black */
        GP0 = 0x00000000u;
        GP0 = 0x00F00140u;
        build();
        D2_MADR = 0x100000u;
        D2_BCR = 0;
        D2_CHCR = 0x01000401u;
        while (D2_CHCR & 0x01000000u)
            ;
        I_STAT = ~1u;
        while (!(I_STAT & 1u))
            ;
    }
    return 0;
}
