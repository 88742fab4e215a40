/* rtpt_cube: a cube of flat faces (a 4 x 4 grid of quads a face, two
 * triangles each) projected by the GTE with RTPT under a camera that slides
 * sideways and moves in and out, one step a frame. Each frame is drawn into
 * the buffer the display is not showing (y 0 or 240), then the display
 * moves to it at the next VBlank (polled in I_STAT). The cube stands still
 * in the world, so from frame to frame the camera's motion is one rigid
 * motion of every vertex. */
#include <stdint.h>

#define GP0 (*(volatile uint32_t *)0x1F801810)
#define GP1 (*(volatile uint32_t *)0x1F801814)
#define I_STAT (*(volatile uint32_t *)0x1F801070)

#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r : : "r"(v))
#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r : : "r"(v))
#define MFC2(v, r) __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v))

static void gte_rtpt(void) { __asm__ volatile("nop\n\tnop\n\tcop2 0x0280030"); }
static void gte_nclip(void) { __asm__ volatile("nop\n\tnop\n\tcop2 0x1400006"); }

static void gpu_wait(void)
{
    for (int i = 0; i < 100000 && !(GP1 & 0x04000000u); ++i) {
    }
}

/* The cube's fixed orientation: 0.6 rad about y, as 4.12 fixed point. */
#define C06 3381
#define S06 2313

static void set_camera(int f)
{
    CTC2((uint32_t)(C06 & 0xFFFF), 0);                     /* R11 R12 */
    CTC2((uint32_t)(S06 & 0xFFFF), 1);                     /* R13 R21 */
    CTC2((uint32_t)(0x1000 & 0xFFFF), 2);                  /* R22 R23 */
    CTC2((uint32_t)((-S06) & 0xFFFF), 3);                  /* R31 R32 */
    CTC2((uint32_t)(C06 & 0xFFFF), 4);                     /* R33 */
    /* A triangle wave of 64 frames: slides 3 units a frame, moves 40 in
     * or out. */
    const int t = f & 63, w = t < 32 ? t : 64 - t;
    CTC2((uint32_t)(60 - 3 * w), 5);
    CTC2((uint32_t)-40, 6);
    CTC2((uint32_t)(3000 + 40 * w), 7);
}

static uint32_t pack(int x, int y) { return ((uint32_t)y << 16) | ((uint32_t)x & 0xFFFF); }

/* Corner (i, j) of a face: axis 0..2, side -1 or +1. */
static uint32_t corner_xy(int axis, int side, int i, int j)
{
    const int u = -400 + 200 * i, v = -400 + 200 * j, s = 400 * side;
    if (axis == 0)
        return pack(s, u);
    if (axis == 1)
        return pack(u, s);
    return pack(u, v);
}
static uint32_t corner_z(int axis, int side, int j)
{
    const int v = -400 + 200 * j, s = 400 * side;
    return (uint32_t)(axis == 2 ? s : v) & 0xFFFF;
}

static const uint32_t s_colours[6] = {0x0000C0u, 0x00C000u, 0xC00000u, 0x00C0C0u, 0xC000C0u, 0xC0C000u};

static void triangle(int axis, int side, const int ij[3][2], uint32_t colour)
{
    MTC2(corner_xy(axis, side, ij[0][0], ij[0][1]), 0);
    MTC2(corner_z(axis, side, ij[0][1]), 1);
    MTC2(corner_xy(axis, side, ij[1][0], ij[1][1]), 2);
    MTC2(corner_z(axis, side, ij[1][1]), 3);
    MTC2(corner_xy(axis, side, ij[2][0], ij[2][1]), 4);
    MTC2(corner_z(axis, side, ij[2][1]), 5);
    gte_rtpt();
    gte_nclip();
    int32_t nclip;
    uint32_t s0, s1, s2;
    MFC2(nclip, 24);
    MFC2(s0, 12);
    MFC2(s1, 13);
    MFC2(s2, 14);
    if (nclip >= 0)
        return;
    gpu_wait();
    GP0 = 0x20000000u | colour;
    GP0 = s0;
    GP0 = s1;
    GP0 = s2;
}

static void draw(int f, int by)
{
    gpu_wait();
    GP0 = 0xE3000000u | ((uint32_t)by << 10);
    GP0 = 0xE4000000u | ((uint32_t)(by + 239) << 10) | 319u;
    GP0 = 0xE5000000u | ((uint32_t)by << 11);
    GP0 = 0x02404040u; /* the background */
    GP0 = (uint32_t)by << 16;
    GP0 = 0x00F00140u;
    set_camera(f);
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2, side = (face & 1) ? 1 : -1;
        /* Outward winding: the grid's own order faces +x, -y or +z. */
        const int flip = axis == 1 ? side > 0 : side < 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const int q[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
                for (int t = 0; t < 2; ++t) {
                    int ij[3][2] = {{q[0][0], q[0][1]}, {q[1 + t][0], q[1 + t][1]}, {q[2 + t][0], q[2 + t][1]}};
                    if (flip) {
                        const int a = ij[1][0], b = ij[1][1];
                        ij[1][0] = ij[2][0];
                        ij[1][1] = ij[2][1];
                        ij[2][0] = a;
                        ij[2][1] = b;
                    }
                    triangle(axis, side, (const int(*)[2])ij, s_colours[face]);
                }
            }
    }
}

int main(void)
{
    GP1 = 0x00000000;
    GP1 = 0x08000001; /* 320 wide, 240 lines, NTSC, 15-bit */
    GP1 = 0x05000000;
    GP1 = 0x06C60260;
    GP1 = 0x07040010;
    GP1 = 0x03000000;
    CTC2(160u << 16, 24); /* OFX */
    CTC2(120u << 16, 25); /* OFY */
    CTC2(600, 26);        /* H */
    for (int f = 0;; ++f) {
        const int by = (f & 1) ? 240 : 0;
        draw(f, by);
        I_STAT = ~1u;
        while (!(I_STAT & 1u))
            ;
        GP1 = 0x05000000u | ((uint32_t)by << 10);
    }
    return 0;
}
