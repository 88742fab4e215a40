/* The built-in demo: a textured, gouraud-shaded cube projected by the GTE,
 * turning once a frame (VBLANK through a kernel event), steered by pad 1,
 * with a square-wave tone on SPU voice 0 and a few TTY lines. */
#include <stdint.h>

int bios_printf(const char *fmt, ...);
uint32_t bios_open_event(uint32_t cls, uint32_t spec, uint32_t mode, uint32_t func);
int bios_wait_event(uint32_t ev);
int bios_test_event(uint32_t ev);
int bios_enable_event(uint32_t ev);
int bios_init_pad(void *b1, int s1, void *b2, int s2);
int bios_start_pad(void);

#define REG16(a) (*(volatile uint16_t *)(a))
#define REG32(a) (*(volatile uint32_t *)(a))
#define GP0 REG32(0xBF801810)
#define GP1 REG32(0xBF801814)
#define SPU(o) REG16(0xBF801C00 + (o))

/* The frame whose TTY note marks the first second of play; a build-time
 * choice, so that a variant of this program with otherwise identical code
 * can be built. */
#ifndef DEMO_NOTE_FRAME
#define DEMO_NOTE_FRAME 60
#endif

/* Byte 0 is the status (0 means valid data); bytes 2 and 3 hold the buttons, low byte first. */
static uint8_t s_pad1[34], s_pad2[34];

/* ---- GTE ------------------------------------------------------------------- */

#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r : : "r"(v))
#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r : : "r"(v))
/* The nop fills the load delay slot, as the mfc2 result is not ready for the very next
   instruction. */
#define MFC2(v, r) __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v))

/* The nops let preceding register writes reach the GTE before the command starts. */
static void gte_rtpt(void) { __asm__ volatile("nop\n\tnop\n\tcop2 0x0280030"); }
static void gte_nclip(void) { __asm__ volatile("nop\n\tnop\n\tcop2 0x1400006"); }

/* sin in 4.12 fixed point, angle 4096 = full turn (parabolic fit). */
static int isin(int a)
{
    /* The mask also wraps negative angles: -24 becomes 4072. */
    a &= 4095;
    int s = 1;
    if (a >= 2048) {
        a -= 2048;
        s = -1;
    }
    /* parabola through 0, 1 and 0 over the half turn */
    int y = (4 * a * (2048 - a)) >> 10;          /* 0..4096 */
    /* At a = 1024 this gives 4 * 1024 * 1024 >> 10 = 4096, or 1.0; the product peaks there and
       fits an int. */
    return s * y;
}
static int icos(int a) { return isin(a + 1024); }

static void set_rotation(int ax, int ay)
{
    int sx = isin(ax), cx = icos(ax), sy = isin(ay), cy = icos(ay);
    /* R = Rx * Ry */
    int m[9] = {
        cy, 0, sy,
        (sx * sy) >> 12, cx, -((sx * cy) >> 12),
        -((cx * sy) >> 12), sx, (cx * cy) >> 12,
    };
    /* Two 16-bit elements share a register. The low one is masked, or the sign bits of a negative
       value would overwrite its neighbour. */
    CTC2((uint32_t)((m[0] & 0xFFFF) | (m[1] << 16)), 0);
    CTC2((uint32_t)((m[2] & 0xFFFF) | (m[3] << 16)), 1);
    CTC2((uint32_t)((m[4] & 0xFFFF) | (m[5] << 16)), 2);
    CTC2((uint32_t)((m[6] & 0xFFFF) | (m[7] << 16)), 3);
    CTC2((uint32_t)(m[8] & 0xFFFF), 4);
}

/* ---- GPU -------------------------------------------------------------------- */

static void gpu_wait(void)
{
    /* Polls the ready-for-command bit; the bound lets the program go on even if the bit never
       sets. */
    for (int i = 0; i < 100000 && !(GP1 & 0x04000000u); ++i) {
    }
}

static void gpu_setup(void)
{
    GP1 = 0x00000000;
    GP1 = 0x08000001;  /* 320x240 NTSC 15-bit */
    GP1 = 0x05000000;
    GP1 = 0x06C60260;
    GP1 = 0x07040010;
    GP0 = 0xE1000400;
    GP0 = 0xE3000000;
    GP0 = 0xE403BD3F;  /* drawing area 319,239 */
    GP0 = 0xE5000000;
    GP1 = 0x03000000;
    /* 16x16 checker texture at VRAM (640, 0), 15-bit direct colour. */
    GP0 = 0xA0000000;
    GP0 = 0x00000280;
    GP0 = 0x00100010;
    /* Sends 16 * 8 = 128 words, two pixels each. The count must match the size given above, or the
       GPU would take later commands as pixels. */
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; x += 2) {
            uint16_t a = ((x >> 2) ^ (y >> 2)) & 1 ? 0x7FFF : 0x4210;
            uint16_t b = (((x + 1) >> 2) ^ (y >> 2)) & 1 ? 0x7FFF : 0x4210;
            GP0 = (uint32_t)a | ((uint32_t)b << 16);
        }
}

static void fill(int x, int y, int w, int h, uint32_t bgr)
{
    gpu_wait();
    GP0 = 0x02000000u | bgr;
    GP0 = ((uint32_t)y << 16) | (uint32_t)x;
    GP0 = ((uint32_t)h << 16) | (uint32_t)w;
}

/* ---- Cube ------------------------------------------------------------------- */

static const int16_t s_vtx[8][3] = {
    {-64, -64, -64}, {64, -64, -64}, {64, 64, -64}, {-64, 64, -64},
    {-64, -64, 64},  {64, -64, 64},  {64, 64, 64},  {-64, 64, 64},
};
/* Corners run around each face in the order that makes nclip positive when it faces the viewer;
   reversing one would hide that face. */
static const uint8_t s_faces[6][4] = {
    {0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {4, 5, 1, 0}, {3, 2, 6, 7},
};
static const uint32_t s_colors[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF};

/* Colours must fit 24 bits, because c0 shares its word with the command byte. */
static void tri(uint32_t c0, uint32_t p0, uint32_t uv0, uint32_t c1, uint32_t p1, uint32_t uv1,
                uint32_t c2, uint32_t p2, uint32_t uv2)
{
    gpu_wait();
    GP0 = 0x34000000u | c0;
    GP0 = p0;
    GP0 = uv0;
    GP0 = c1;
    GP0 = p1;
    /* The low four bits of 0x10A are 10, and 10 * 64 = 640. */
    GP0 = (0x10Au << 16) | uv1;  /* texture page (640,0), 15-bit */
    GP0 = c2;
    GP0 = p2;
    GP0 = uv2;
}

/* Needs the translation, screen offset and projection distance that main sets once. Faces are not
   depth-sorted: the cube is convex, so dropping those turned away is enough. */
static void draw_cube(int ax, int ay, uint32_t tint)
{
    set_rotation(ax, ay);
    for (int f = 0; f < 6; ++f) {
        const uint8_t *q = s_faces[f];
        uint32_t sxy[4];
        /* first three corners, then the fourth with two repeats */
        MTC2((uint32_t)((s_vtx[q[0]][0] & 0xFFFF) | (s_vtx[q[0]][1] << 16)), 0);
        MTC2((uint32_t)s_vtx[q[0]][2], 1);
        MTC2((uint32_t)((s_vtx[q[1]][0] & 0xFFFF) | (s_vtx[q[1]][1] << 16)), 2);
        MTC2((uint32_t)s_vtx[q[1]][2], 3);
        MTC2((uint32_t)((s_vtx[q[2]][0] & 0xFFFF) | (s_vtx[q[2]][1] << 16)), 4);
        MTC2((uint32_t)s_vtx[q[2]][2], 5);
        gte_rtpt();
        /* Works on the three screen points that gte_rtpt has just left in registers 12 to 14. */
        gte_nclip();
        int32_t nclip;
        MFC2(nclip, 24);
        MFC2(sxy[0], 12);
        MFC2(sxy[1], 13);
        MFC2(sxy[2], 14);
        /* Negative means turned away and zero edge-on, so neither needs the fourth corner. */
        if (nclip <= 0)
            continue;
        MTC2((uint32_t)((s_vtx[q[3]][0] & 0xFFFF) | (s_vtx[q[3]][1] << 16)), 0);
        MTC2((uint32_t)s_vtx[q[3]][2], 1);
        MTC2((uint32_t)((s_vtx[q[3]][0] & 0xFFFF) | (s_vtx[q[3]][1] << 16)), 2);
        MTC2((uint32_t)s_vtx[q[3]][2], 3);
        MTC2((uint32_t)((s_vtx[q[3]][0] & 0xFFFF) | (s_vtx[q[3]][1] << 16)), 4);
        MTC2((uint32_t)s_vtx[q[3]][2], 5);
        /* Overwrites the three screen points, which is why they were read out first. */
        gte_rtpt();
        MFC2(sxy[3], 14);
        uint32_t c[4];
        for (int k = 0; k < 4; ++k)
            c[k] = s_colors[(k + f) & 3] & tint;
        /* The two triangles share the edge from corner 0 to corner 2. Texture u is the low byte
           and v the high one, so 0x000F is (15, 0). */
        tri(c[0], sxy[0], 0x0000, c[1], sxy[1], 0x000F, c[2], sxy[2], 0x0F0F);
        tri(c[0], sxy[0], 0x0000, c[2], sxy[2], 0x0F0F, c[3], sxy[3], 0x0F00);
    }
}

/* ---- Tone ------------------------------------------------------------------- */

static const uint8_t s_wave[32] = {
    0x02, 0x04, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
    0x02, 0x03, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
};

static void tone_start(void)
{
    SPU(0x1AA) = 0;
    /* The register counts in units of 8 bytes: 0x0200 * 8 = 0x1000. The voice's start address
       below uses the same value and must change with it. */
    SPU(0x1A6) = 0x0200;  /* sound RAM 0x1000 */
    for (int i = 0; i < 32; i += 2)
        SPU(0x1A8) = (uint16_t)(s_wave[i] | (s_wave[i + 1] << 8));
    SPU(0x000) = 0x1800;
    SPU(0x002) = 0x1800;
    SPU(0x004) = 0x0800;  /* pitch: 0x800 = half rate */
    SPU(0x006) = 0x0200;
    SPU(0x008) = 0x00FF;
    SPU(0x00A) = 0x1FC0;
    SPU(0x180) = 0x3FFF;
    SPU(0x182) = 0x3FFF;
    SPU(0x1AA) = 0x8000;
    /* Bit 0 keys on voice 0; this comes last so that the voice starts with the settings above. */
    SPU(0x188) = 1;
}

int main(void)
{
    bios_printf("demo: korvantel built-in demo\n");
    gpu_setup();
    tone_start();
    bios_init_pad(s_pad1, 34, s_pad2, 34);
    bios_start_pad();
    const uint32_t vsync = bios_open_event(0xF2000003u, 2, 0x2000, 0);
    bios_enable_event(vsync);
    CTC2(0, 5);
    CTC2(0, 6);
    CTC2(400, 7);
    /* The offsets are 16.16 fixed point and put the origin at the screen centre (160, 120). With
       depth 400 and projection distance 300, an unrotated corner at x = 64, z = -64 lands 64 * 300
       / 336 = 57 pixels to the right. */
    CTC2(160 << 16, 24);
    CTC2(120 << 16, 25);
    CTC2(300, 26);
    bios_printf("demo: vsync event %08x, tone on\n", vsync);

    int ax = 300, ay = 0, dir = 1;
    /* No 16-bit button value can equal this, so the first frame prints the pad state. */
    uint32_t last_buttons = 0xFFFFFFFFu;
    for (uint32_t frame = 0;; ++frame) {
        bios_wait_event(vsync);
        /* Without valid pad data all buttons count as released, since they are active low. Cross
           alone gives byte 3 = 0xBF, so buttons = 0xBFFF. */
        uint32_t buttons = s_pad1[0] == 0 ? (uint32_t)(s_pad1[2] | (s_pad1[3] << 8)) : 0xFFFFu;
        if (buttons != last_buttons) {
            bios_printf("demo: pad 1 %04x\n", buttons);
            last_buttons = buttons;
        }
        /* Cross (bit 14, active low) turns the cube the other way and tints it. */
        uint32_t tint = 0xFFFFFF;
        if (!(buttons & 0x4000)) {
            dir = -1;
            /* The mask halves blue only: 0xFF0000 becomes 0x800000. */
            tint = 0x80FFFF;
        }
        /* Clears the previous cube right after the vertical blank; drawing goes straight into the
           displayed area, with no second buffer. */
        fill(0, 0, 320, 240, 0x402010);
        draw_cube(ax, ay, tint);
        /* A full turn of 4096 takes about 171 frames at 24 a frame; the angle may go negative,
           which isin wraps. */
        ay += 24 * dir;
        ax += 8;
        if (frame == DEMO_NOTE_FRAME)
            bios_printf("demo: %u frames\n", (unsigned)frame);
    }
    return 0;
}
