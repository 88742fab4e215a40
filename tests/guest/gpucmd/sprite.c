/* An axis-aligned textured quad (GP0 2Ch) whose four corners the GTE
 * projects at sub-pixel positions (x 130.3 .. 190.3, y 102.3 .. 134.1 at depth 2000), stored
 * into the display list with SWC2 and sent by linked-list DMA, as games
 * draw sprites in 3D scenes; and beside it the same quad written with
 * whole-pixel corners by the CPU. Draws one frame at each VBlank, forever. */
#include "psx_gte_dma.h"

/* Tag, command, then vertex and texture words in turn. */
static uint32_t list[2][10];

static inline void gte_rtps(void) { __asm__ volatile("nop\n\tnop\n\tcop2 0x0180001"); }

static void corners(uint32_t *p)
{
    __asm__ volatile("swc2 $12, 0(%0)\n\tswc2 $13, 8(%0)\n\tswc2 $14, 16(%0)" : : "r"(p) : "memory");
}

static void last_corner(uint32_t *p) { __asm__ volatile("swc2 $14, 0(%0)" : : "r"(p) : "memory"); }

static void quad_words(uint32_t *p, uint32_t next)
{
    p[0] = 9u << 24 | next;
    p[1] = 0x2C808080u;
    p[3] = 0x00000000u;                  /* u 0, v 0 (CLUT 0) */
    p[5] = (2u | 2u << 7) << 16 | 32u;   /* page: 15-bit at x 128; u 32 */
    p[7] = 32u << 8;                     /* v 32 */
    p[9] = 32u << 8 | 32u;
}

int main(void)
{
    gpu_start_320x240();
    gte_identity_view(600u);
    for (;;) {
        const int32_t x0 = -99, x1 = 101, y0 = -59, y1 = 47, z = 2000;
        MTC2((uint32_t)(x0 & 0xFFFF) | (uint32_t)(y0 & 0xFFFF) << 16, 0);
        MTC2((uint32_t)z, 1);
        MTC2((uint32_t)(x1 & 0xFFFF) | (uint32_t)(y0 & 0xFFFF) << 16, 2);
        MTC2((uint32_t)z, 3);
        MTC2((uint32_t)(x0 & 0xFFFF) | (uint32_t)(y1 & 0xFFFF) << 16, 4);
        MTC2((uint32_t)z, 5);
        gte_rtpt();
        quad_words(list[0], (uint32_t)(uintptr_t)list[1] & 0xFFFFFFu);
        corners(&list[0][2]);
        MTC2((uint32_t)(x1 & 0xFFFF) | (uint32_t)(y1 & 0xFFFF) << 16, 0);
        MTC2((uint32_t)z, 1);
        gte_rtps();
        last_corner(&list[0][8]);
        /* Whole-pixel corners from the CPU. */
        quad_words(list[1], 0xFFFFFFu);
        list[1][2] = 10u | 200u << 16;
        list[1][4] = 42u | 200u << 16;
        list[1][6] = 10u | 232u << 16;
        list[1][8] = 42u | 232u << 16;
        gpu_wait();
        send_list_and_wait_vblank(list[0]);
    }
    return 0;
}
