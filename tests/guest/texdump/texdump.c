/* texdump: textures for the dump writer, in steps that a debug client sets
 * through RAM. Ready, it writes 0xD0 to DONE and shows plain frames. When
 * STEP reads 1 it uploads a 16 x 16 direct-colour texture at 640,0 and
 * draws it as a sprite for four frames (DONE 0xD1); when STEP reads 2 it
 * uploads other texels over the same place (DONE 0xD2). Between and after
 * the steps no frame draws a texture, so nothing but the steps themselves
 * reaches a texture pack's dump tracking. */
#include "psx_gte_dma.h"

#define STEP REG32(0x800F0000)
#define DONE REG32(0x800F0004)

static void wait_vblank(void)
{
    I_STAT = ~1u;
    for (int i = 0; i < 2000000 && !(I_STAT & 1u); ++i) {
    }
}

static void upload_texture(uint32_t seed)
{
    gpu_wait();
    GP0 = 0xA0000000u;
    GP0 = 0u << 16 | 640u;        /* at 640,0 */
    GP0 = 16u << 16 | 16u;        /* 16 x 16 */
    for (uint32_t i = 0; i < 16u * 16u / 2u; ++i) {
        const uint32_t a = (i * 7u + seed) & 0x7FFFu, b = (i * 13u + seed * 3u + 1u) & 0x7FFFu;
        GP0 = (a | 1u) | (b | 1u) << 16; /* never 0: every texel opaque */
    }
}

static void draw_sprite(void)
{
    gpu_wait();
    GP0 = 0xE1000400u | 10u | 2u << 7; /* page 640,0, 15-bit */
    GP0 = 0x65808080u;                 /* textured sprite, raw texels */
    GP0 = 40u << 16 | 40u;             /* at 40,40 */
    GP0 = 0u;                          /* u 0, v 0 */
    GP0 = 16u << 16 | 16u;             /* 16 x 16 */
}

int main(void)
{
    gpu_start_320x240();
    STEP = 0;
    DONE = 0xD0u;
    uint32_t done = 0;
    for (;;) {
        const uint32_t step = STEP;
        if (step == 1 && done == 0) {
            upload_texture(5);
            for (int f = 0; f < 4; ++f) {
                draw_sprite();
                wait_vblank();
            }
            done = 1;
            DONE = 0xD1u;
        } else if (step == 2 && done == 1) {
            upload_texture(9);
            done = 2;
            DONE = 0xD2u;
        }
        wait_vblank();
    }
    return 0;
}
