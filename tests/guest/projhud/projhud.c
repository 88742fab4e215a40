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
#include "psx_gte_dma.h"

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

int main(void)
{
    gpu_start_320x240();
    gpu_wait();
    GP0 = 0x02F80000u; /* the blue texture: fill at 640,0, 64 x 64 */
    GP0 = 0x00000280u;
    GP0 = 0x00400040u;
    gte_identity_view(600u); /* 0.6 pixels a unit at depth 1000 */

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

        send_list_and_wait_vblank(flat);
    }
    return 0;
}
