/* pgxpdma: a fan of flat triangles at depths 2000..5000, projected by the
 * GTE with RTPT. The three screen coordinates go from SXY0..SXY2 straight
 * into a display-list packet with SWC2, and the list reaches the GPU by
 * linked-list DMA on channel 2, so that each vertex word in the packet is
 * the very word the GTE wrote. Draws 90 frames, one at each VBlank
 * (polled in I_STAT), then returns. */
#include "psx_gte_dma.h"

#define TRIS 8

/* One packet a triangle: tag, colour command, three vertices. */
static uint32_t list[TRIS][5];

static void store_sxy(uint32_t *dst)
{
    __asm__ volatile("swc2 $12, 0(%0)\n\tswc2 $13, 4(%0)\n\tswc2 $14, 8(%0)" : : "r"(dst) : "memory");
}

int main(void)
{
    gpu_start_320x240();
    gte_identity_view(600u);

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
        send_list_and_wait_vblank(list[0]);
    }
    return 0;
}
