/* shadecheck: untextured shaded primitives drawn once into a cleared VRAM,
 * then VBlanks are awaited forever.
 *
 * - (0..63, 0..63): a gouraud triangle with the colour 0x0C0C0C at every
 *   vertex, drawn with dithering on (E1h bit 9). 12 plus every offset of
 *   the 4x4 matrix (-4..3) stays within 8..15, so every pixel is 1 in
 *   every 5-bit channel.
 * - (64..127, 0..63): the same as a gouraud quad.
 * - row 80, x 0..8: a shaded line from 0x070707 to 0x0F0F0F (lines are not
 *   dithered): 5-bit 0 at x = 0, 1 from x = 1 on.
 * - rows 90..92: a shaded polyline over the same colours, x 0..8 on row 90,
 *   then down to row 92.
 * - the triangle (720,220) (820,240) (760,330) with vertex colours
 *   0x0000F8, 0x00F800, 0xF80000, not dithered. */
#include <stdint.h>

#define REG32(a) (*(volatile uint32_t *)(a))
#define GP0 REG32(0x1F801810)
#define GP1 REG32(0x1F801814)
#define I_STAT REG32(0x1F801070)

static uint32_t xy(int x, int y) { return ((uint32_t)y & 0x7FF) << 16 | ((uint32_t)x & 0x7FF); }
static void put(uint32_t w) { GP0 = w; }

static void shaded(uint32_t op, const uint32_t *c, const int *p, int n)
{
    for (int i = 0; i < n; ++i) {
        put(i == 0 ? (op << 24 | c[i]) : c[i]);
        put(xy(p[i * 2], p[i * 2 + 1]));
    }
}

int main(void)
{
    GP1 = 0x00000000u; /* reset */
    GP1 = 0x08000001u; /* 320 x 240, NTSC */
    GP1 = 0x05000000u;
    GP1 = 0x03000000u;
    put(0xE3000000u);
    put(0xE4000000u | 511u << 10 | 1023u);
    put(0xE5000000u);
    put(0xE6000000u);
    put(0x02000000u);
    put(xy(0, 0));
    put(256u << 16 | 1023u);
    put(0x02000000u);
    put(xy(0, 256));
    put(256u << 16 | 1023u);

    put(0xE1000200u); /* dithering on */
    const uint32_t grey[4] = {0x0C0C0Cu, 0x0C0C0Cu, 0x0C0C0Cu, 0x0C0C0Cu};
    const int tri[6] = {0, 0, 64, 0, 0, 64};
    shaded(0x30, grey, tri, 3);
    const int quad[8] = {64, 0, 128, 0, 64, 64, 128, 64};
    shaded(0x38, grey, quad, 4);
    const uint32_t ramp[3] = {0x070707u, 0x0F0F0Fu, 0x0F0F0Fu};
    const int line[4] = {0, 80, 8, 80};
    shaded(0x50, ramp, line, 2);
    const int poly[6] = {0, 90, 8, 90, 8, 92};
    shaded(0x58, ramp, poly, 3);
    put(0x55555555u);

    put(0xE1000000u); /* dithering off */
    const uint32_t rgb[3] = {0x0000F8u, 0x00F800u, 0xF80000u};
    const int big[6] = {720, 220, 820, 240, 760, 330};
    shaded(0x30, rgb, big, 3);

    for (;;) {
        I_STAT = ~1u;
        while (!(I_STAT & 1u)) {
        }
    }
    return 0;
}
