/* projhud: every frame the GTE projects (RTPT) two triangles at depth 1000
 * whose outer vertices lie 3000 units left and right of the centre, far
 * beyond the screen edges, so that their screen x saturates at -1024 and
 * 1023. SWC2 stores the screen coordinates straight into the display list,
 * which reaches the GPU by linked-list DMA:
 *   - a red flat triangle over rows 30..120 (apex at the screen centre);
 *   - a raw-textured triangle from row 150 down, sampling a blue 64 x 64
 *     15-bit texture at VRAM x 640, whose apex lies far below the screen
 *     (its screen y saturates at 1023 too).
 * On the console both are too wide to draw (their x extent is 2047). Then
 * it waits for the VBlank interrupt flag and starts again. */
#include <stdint.h>

#define REG32(a) (*(volatile uint32_t *)(a))
#define GP0 REG32(0x1F801810)
#define GP1 REG32(0x1F801814)
#define I_STAT REG32(0x1F801070)
#define DPCR REG32(0x1F8010F0)
#define D2_MADR REG32(0x1F8010A0)
#define D2_BCR REG32(0x1F8010A4)
#define D2_CHCR REG32(0x1F8010A8)

#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r : : "r"(v))
#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r : : "r"(v))

static void gte_rtpt(void) { __asm__ volatile("nop\n\tnop\n\tcop2 0x0280030"); }

/* Flat triangle: tag, colour command, three vertices. Textured triangle:
 * tag, command, then vertex and texture word three times. */
static uint32_t flat[5];
static uint32_t tex[8];

static uint32_t xy16(int x, int y) { return ((uint32_t)x & 0xFFFFu) | ((uint32_t)y & 0xFFFFu) << 16; }

static void project(int y_side, int y_apex)
{
    MTC2(xy16(-3000, y_side), 0);
    MTC2(1000u, 1);
    MTC2(xy16(3000, y_side), 2);
    MTC2(1000u, 3);
    MTC2(xy16(0, y_apex), 4);
    MTC2(1000u, 5);
    gte_rtpt();
}

static void gpu_wait(void)
{
    for (int i = 0; i < 100000 && !(GP1 & 0x04000000u); ++i) {
    }
}

int main(void)
{
    GP1 = 0x00000000u;                      /* reset */
    GP1 = 0x08000001u;                      /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06000000u | 3168u << 12 | 608u; /* horizontal range */
    GP1 = 0x07000000u | 256u << 10 | 16u;   /* vertical range */
    GP1 = 0x05000000u;                      /* display area at 0,0 */
    gpu_wait();
    GP0 = 0xE1000400u;                      /* drawing to the display allowed */
    GP0 = 0xE3000000u;                      /* drawing area 0,0 .. */
    GP0 = 0xE4000000u | 239u << 10 | 319u;  /* .. 319,239 */
    GP0 = 0xE5000000u;                      /* offset 0,0 */
    GP0 = 0x02F80000u;                      /* the blue texture: fill at 640,0, 64 x 64 */
    GP0 = 0x00000280u;
    GP0 = 0x00400040u;
    GP1 = 0x03000000u;                      /* display on */
    GP1 = 0x04000002u;                      /* DMA: CPU to GP0 */
    DPCR = DPCR | 0x800u;                   /* channel 2 on */

    CTC2(0x1000u, 0); /* identity rotation, no translation */
    CTC2(0u, 1);
    CTC2(0x1000u, 2);
    CTC2(0u, 3);
    CTC2(0x1000u, 4);
    CTC2(0u, 5);
    CTC2(0u, 6);
    CTC2(0u, 7);
    CTC2(160u << 16, 24); /* screen centre */
    CTC2(120u << 16, 25);
    CTC2(600u, 26); /* projection plane: 0.6 pixels a unit at depth 1000 */

    for (;;) {
        gpu_wait();
        GP0 = 0x02000000u; /* clear the picture to black */
        GP0 = 0x00000000u;
        GP0 = 0x00F00140u;

        project(-150, 0); /* rows 30 (sides) .. 120 (apex) */
        flat[0] = 4u << 24 | ((uint32_t)(uintptr_t)tex & 0xFFFFFFu);
        flat[1] = 0x200000F8u; /* red */
        __asm__ volatile("swc2 $12, 0(%0)\n\tswc2 $13, 4(%0)\n\tswc2 $14, 8(%0)" : : "r"(&flat[2]) : "memory");

        project(50, 3000); /* row 150 (sides) down to y 1920, saturated at 1023 (apex) */
        tex[0] = 7u << 24 | 0xFFFFFFu;
        tex[1] = 0x25808080u;                  /* raw-textured triangle */
        tex[3] = 0u << 16 | 0x0000u;           /* CLUT (unused for 15-bit), u 0, v 0 */
        tex[5] = (10u | 2u << 7) << 16 | 63u; /* page x 640, 15-bit; u 63, v 0 */
        tex[7] = 63u << 8 | 32u;               /* u 32, v 63 */
        __asm__ volatile("swc2 $12, 0(%0)\n\tswc2 $13, 8(%0)\n\tswc2 $14, 16(%0)" : : "r"(&tex[2]) : "memory");

        D2_MADR = (uint32_t)(uintptr_t)flat & 0xFFFFFFu;
        D2_BCR = 0;
        D2_CHCR = 0x01000401u; /* linked list, from RAM, start */
        for (int i = 0; i < 200000 && (D2_CHCR & 0x01000000u); ++i) {
        }
        I_STAT = ~1u;
        for (int i = 0; i < 2000000 && !(I_STAT & 1u); ++i) {
        }
    }
    return 0;
}
