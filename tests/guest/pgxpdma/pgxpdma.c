/* pgxpdma: a fan of flat triangles at depths 2000..5000, projected by the
 * GTE with RTPT. The three screen coordinates go from SXY0..SXY2 straight
 * into a display-list packet with SWC2, and the list reaches the GPU by
 * linked-list DMA on channel 2, so that each vertex word in the packet is
 * the very word the GTE wrote. Draws 90 frames, one at each VBlank
 * (polled in I_STAT), then returns. */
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

#define TRIS 8

/* One packet a triangle: tag, colour command, three vertices. */
static uint32_t list[TRIS][5];

static void store_sxy(uint32_t *dst)
{
    __asm__ volatile("swc2 $12, 0(%0)\n\tswc2 $13, 4(%0)\n\tswc2 $14, 8(%0)" : : "r"(dst) : "memory");
}

static void gpu_wait(void)
{
    for (int i = 0; i < 100000 && !(GP1 & 0x04000000u); ++i) {
    }
}

int main(void)
{
    GP1 = 0x00000000u;                       /* reset */
    GP1 = 0x08000001u;                       /* 320 x 240, NTSC */
    GP1 = 0x06000000u | 3168u << 12 | 608u;  /* horizontal range */
    GP1 = 0x07000000u | 256u << 10 | 16u;    /* vertical range */
    GP1 = 0x05000000u;                       /* display area at 0,0 */
    gpu_wait();
    GP0 = 0xE1000400u;                       /* drawing to the display allowed */
    GP0 = 0xE3000000u;                       /* drawing area 0,0 .. */
    GP0 = 0xE4000000u | 239u << 10 | 319u;   /* .. 319,239 */
    GP0 = 0xE5000000u;                       /* offset 0,0 */
    GP1 = 0x03000000u;                       /* display on */
    GP1 = 0x04000002u;                       /* DMA: CPU to GP0 */
    DPCR = DPCR | 0x800u;                    /* channel 2 on */

    CTC2(0x1000u, 0); /* identity rotation */
    CTC2(0u, 1);
    CTC2(0x1000u, 2);
    CTC2(0u, 3);
    CTC2(0x1000u, 4);
    CTC2(0u, 5);
    CTC2(0u, 6);
    CTC2(0u, 7);
    CTC2(160u << 16, 24); /* screen centre */
    CTC2(120u << 16, 25);
    CTC2(600u, 26);       /* projection plane */

    for (int frame = 0; frame < 90; ++frame) {
        for (int t = 0; t < TRIS; ++t) {
            const int32_t x = -700 + 180 * t + (frame & 15), z = 2000 + 375 * t;
            MTC2((uint32_t)(x & 0xFFFF) | (uint32_t)(-500 & 0xFFFF) << 16, 0);
            MTC2((uint32_t)z, 1);
            MTC2((uint32_t)((x + 150) & 0xFFFF) | (uint32_t)(-450 & 0xFFFF) << 16, 2);
            MTC2((uint32_t)(z + 300), 3);
            MTC2((uint32_t)((x + 40) & 0xFFFF) | (uint32_t)(500 & 0xFFFF) << 16, 4);
            MTC2((uint32_t)(z + 150), 5);
            gte_rtpt();
            uint32_t *p = list[t];
            const uint32_t next = t + 1 < TRIS ? ((uint32_t)(uintptr_t)list[t + 1] & 0xFFFFFFu) : 0xFFFFFFu;
            p[0] = 4u << 24 | next;
            p[1] = 0x20000000u | (uint32_t)(40 + 25 * t) << 16 | 0x80u << 8 | (uint32_t)(200 - 20 * t);
            store_sxy(&p[2]);
        }
        gpu_wait();
        D2_MADR = (uint32_t)(uintptr_t)list[0] & 0xFFFFFFu;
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
