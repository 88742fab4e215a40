/* rastcorpus: one small drawing per class of GPU work, sent through the GP0
 * port as a game would, for comparing the renderers. Each class starts by
 * clearing VRAM to black and ends with the marker word 0x00C0DE00 | class
 * (GP0 command 0x00 is a no-op), so that a recording of the run can be cut
 * into one picture per class; the word 0x00C0DF00 | class marks where the
 * class's set-up (backdrop, texture uploads) ends and its drawing begins. After the last class the program waits for
 * VBlanks forever.
 *
 * Classes: 1 fills, 2 flat, 3 gouraud, 4 lines, 5 textures, 6 semi-
 * transparency, 7 mask, 8 copies, 9 modulated textures, 10 sprites, 11 the
 * gouraud drawing again with dithering on (and flat pieces, which are not
 * dithered), 12 the modulated textures again with dithering on (and raw
 * ones, which are not dithered), 13 copies, an upload and a read-out whose
 * rectangles cross the right edge, the bottom edge and the corner of VRAM,
 * 14 a picture drawn off screen and then sampled by turned textured triangle
 * pairs (the faces of a cube), 15 textured quads of a skyline stretched,
 * squeezed and mirrored, 16 sprites drawn as scaled textured quads, 17 a
 * dithered gouraud plasma of small quads. */
#include <stdint.h>

#define REG32(a) (*(volatile uint32_t *)(a))
#define GP0 REG32(0x1F801810)
#define GP1 REG32(0x1F801814)
#define I_STAT REG32(0x1F801070)

enum { TEX15_X = 640, TEX8_X = 704, TEX4_X = 768, CLUT8_Y = 480, CLUT4_Y = 481 };

static uint32_t xy(int x, int y) { return ((uint32_t)y & 0x7FF) << 16 | ((uint32_t)x & 0x7FF); }
static uint32_t wh(int w, int h) { return (uint32_t)h << 16 | (uint32_t)w; }
static uint16_t rgb15(int r, int g, int b) { return (uint16_t)(r | g << 5 | b << 10); }
/* A 24-bit command colour from 5-bit channels, low bits clear. */
static uint32_t c24(int r, int g, int b) { return (uint32_t)(r << 3) | (uint32_t)(g << 3) << 8 | (uint32_t)(b << 3) << 16; }
static uint32_t tpage(int page_x, int depth, int semi) { return (uint32_t)page_x | (uint32_t)semi << 5 | (uint32_t)depth << 7; }
static uint32_t clut(int x, int y) { return (uint32_t)(x / 16) | (uint32_t)y << 6; }

static void put(uint32_t w) { GP0 = w; }

static void whole_area(void)
{
    put(0xE3000000u);
    put(0xE4000000u | 511u << 10 | 1023u);
    put(0xE5000000u);
}

static void fill(uint32_t colour, int x, int y, int w, int h)
{
    put(0x02000000u | colour);
    put(xy(x, y));
    put(wh(w, h));
}

static void clear_vram(void)
{
    GP1 = 0x01000000u; /* command buffer reset */
    put(0xE1000000u);
    put(0xE2000000u);
    put(0xE6000000u);
    whole_area();
    fill(0, 0, 0, 1023, 256);
    fill(0, 0, 256, 1023, 256);
}

static int s_class;
static void begin_drawing(void) { put(0x00C0DF00u | (uint32_t)s_class); }
static void end_class(int n) { put(0x00C0DE00u | (uint32_t)n); }

/* Upload of w x h pixels produced by a function of (x, y). */
static void upload(int x, int y, int w, int h, uint16_t (*px)(int, int))
{
    put(0xA0000000u);
    put(xy(x, y));
    put(wh(w, h));
    const int n = w * h;
    for (int i = 0; i < n; i += 2) {
        const uint16_t a = px(i % w, i / w);
        const uint16_t b = i + 1 < n ? px((i + 1) % w, (i + 1) / w) : 0;
        put((uint32_t)a | (uint32_t)b << 16);
    }
}

static int s_stp; /* STP bits in the textures */

static uint16_t tex15(int u, int v)
{
    uint16_t p = rgb15((u * 3 + v) & 31, (v * 5 + 7) & 31, (u ^ v) & 31);
    if (p == 0 || (u + v) % 11 == 0) return 0;
    if (s_stp && ((u / 2 + v / 2) & 1)) p |= 0x8000;
    return p;
}
static uint16_t tex8(int w, int v)
{
    return (uint16_t)(((w * 2 + v * 7) & 255) | ((w * 2 + 1 + v * 3) & 255) << 8);
}
static uint16_t tex4(int w, int v)
{
    uint16_t word = 0;
    for (int k = 0; k < 4; ++k) word |= (uint16_t)(((w * 4 + k + v) & 15) << (k * 4));
    return word;
}
static uint16_t clut8(int i, int y)
{
    (void)y;
    if (i == 0) return 0;
    return (uint16_t)(rgb15(i & 31, (i >> 3) & 31, 31 - (i & 31)) | (s_stp && (i & 4) ? 0x8000 : 0));
}
static uint16_t clut4(int i, int y)
{
    (void)y;
    if (i == 0) return 0;
    return (uint16_t)(rgb15(i * 2, 31 - i, i) | (s_stp && (i & 1) ? 0x8000 : 0));
}

static void textures(int stp)
{
    s_stp = stp;
    upload(TEX15_X, 0, 32, 32, tex15);
    upload(0, CLUT8_Y, 256, 1, clut8);
    upload(0, CLUT4_Y, 16, 1, clut4);
    upload(TEX8_X, 0, 32, 32, tex8);
    upload(TEX4_X, 0, 16, 32, tex4);
}

/* A backdrop of bands for blending and masking to act on. */
static void background(void)
{
    fill(c24(6, 12, 20), 0, 0, 640, 511);
    for (int i = 0; i < 8; ++i) fill(c24(i * 4, 31 - i * 4, (i * 9) & 31), 0, 200 + i * 8, 608, 8);
}

static void flat_tri(uint32_t op, uint32_t c, int x0, int y0, int x1, int y1, int x2, int y2)
{
    put(op << 24 | c);
    put(xy(x0, y0));
    put(xy(x1, y1));
    put(xy(x2, y2));
}

/* A shaded primitive of n vertices: a colour before each position. */
static void shaded(uint32_t op, const uint32_t *c, const int *p, int n)
{
    for (int i = 0; i < n; ++i) {
        put(i == 0 ? (op << 24 | c[0]) : c[i]);
        put(xy(p[i * 2], p[i * 2 + 1]));
    }
}

static void shaded_tri(uint32_t op, uint32_t c0, int x0, int y0, uint32_t c1, int x1, int y1, uint32_t c2, int x2,
                       int y2)
{
    const uint32_t c[3] = {c0, c1, c2};
    const int p[6] = {x0, y0, x1, y1, x2, y2};
    shaded(op, c, p, 3);
}

static void rect(uint32_t op, uint32_t c, int x, int y, int w, int h)
{
    put(op << 24 | c);
    put(xy(x, y));
    if ((op & 0x18) == 0) put(wh(w, h));
}

static void sprite(uint32_t op, uint32_t c, int x, int y, uint32_t clut_word, int u, int v, int w, int h)
{
    put(op << 24 | c);
    put(xy(x, y));
    put(clut_word << 16 | (uint32_t)v << 8 | (uint32_t)u);
    if ((op & 0x18) == 0) put(wh(w, h));
}

/* A textured triangle (op 0x24-0x27) or quad (0x2C-0x2F), flat colour. */
static void tex_poly(uint32_t op, uint32_t c, const int *p, uint32_t clut_word, uint32_t page)
{
    const int n = (op & 8) ? 4 : 3;
    put(op << 24 | c);
    for (int i = 0; i < n; ++i) {
        put(xy(p[i * 4], p[i * 4 + 1]));
        uint32_t hi = i == 0 ? clut_word : i == 1 ? page : 0;
        put(hi << 16 | (uint32_t)p[i * 4 + 3] << 8 | (uint32_t)p[i * 4 + 2]);
    }
}

/* A shaded textured triangle (0x34-0x37) or quad (0x3C-0x3F). */
static void shaded_tex_poly(uint32_t op, const uint32_t *c, const int *p, uint32_t clut_word, uint32_t page)
{
    const int n = (op & 8) ? 4 : 3;
    for (int i = 0; i < n; ++i) {
        put(i == 0 ? (op << 24 | c[0]) : c[i]);
        put(xy(p[i * 4], p[i * 4 + 1]));
        uint32_t hi = i == 0 ? clut_word : i == 1 ? page : 0;
        put(hi << 16 | (uint32_t)p[i * 4 + 3] << 8 | (uint32_t)p[i * 4 + 2]);
    }
}

static void class_fills(void)
{
    begin_drawing();
    fill(c24(31, 0, 16), 0, 0, 1023, 300);
    fill(c24(3, 9, 27), 16, 16, 200, 100);
    fill(c24(0, 31, 0), 1008, 500, 48, 32); /* wraps both ways */
    fill(c24(5, 5, 5), 320, 20, 16, 1);
    fill(c24(17, 22, 9), 37, 140, 21, 9); /* x and width rounded to 16 */
    fill(0x00FFFFFFu, 400, 300, 64, 64);
}

static void class_flat(void)
{
    background();
    begin_drawing();
    flat_tri(0x20, c24(31, 0, 0), 10, 10, 40, 12, 20, 50);
    flat_tri(0x20, c24(0, 31, 8), 100, 30, 70, 60, 130, 75);
    flat_tri(0x20, c24(9, 9, 31), 150, 10, 150, 40, 190, 10);
    flat_tri(0x20, c24(12, 2, 30), 20, 60, 21, 140, 60, 139); /* thin and long */
    put(0x28000000u | c24(20, 25, 3));
    put(xy(200, 10));
    put(xy(240, 14));
    put(xy(198, 45));
    put(xy(236, 50));
    rect(0x60, c24(17, 3, 29), 300, 10, 33, 20);
    rect(0x68, c24(31, 31, 31), 340, 10, 1, 1);
    rect(0x70, c24(1, 2, 3), 350, 10, 8, 8);
    rect(0x78, c24(30, 20, 10), 360, 10, 16, 16);
    /* Drawing area and offset. */
    put(0xE3000000u | 20u << 10 | 400u);
    put(0xE4000000u | 60u << 10 | 450u);
    put(0xE5000000u | 5u << 11 | 3u);
    flat_tri(0x20, c24(4, 28, 28), 390, 15, 470, 30, 400, 70);
    rect(0x60, c24(28, 4, 28), 440, 50, 30, 30);
    whole_area();
}

static void class_gouraud(void)
{
    background();
    begin_drawing();
    if (s_class == 11) put(0xE1000200u); /* dithering on, as games draw shaded primitives */
    shaded_tri(0x30, c24(31, 0, 0), 10, 10, c24(0, 31, 0), 120, 20, c24(0, 0, 31), 40, 110);
    shaded_tri(0x30, 0x102030u, 130, 10, 0xF0E0D0u, 180, 60, 0x7F7F7Fu, 135, 100);
    const uint32_t qc[4] = {c24(31, 31, 31), c24(0, 0, 0), c24(10, 20, 30), c24(30, 20, 10)};
    const int qp[8] = {200, 10, 300, 15, 205, 90, 290, 100};
    shaded(0x38, qc, qp, 4);
    shaded_tri(0x30, c24(2, 3, 4), 320, 10, c24(6, 7, 8), 420, 12, c24(4, 5, 6), 330, 60); /* gentle ramp */
    if (s_class == 11) {
        flat_tri(0x20, c24(9, 17, 25), 10, 130, 90, 135, 30, 190);
        rect(0x60, c24(20, 10, 5), 100, 130, 40, 30);
    }
}

static void class_lines(void)
{
    background();
    begin_drawing();
    static const int ends[][4] = {{10, 10, 100, 10},  {10, 20, 10, 90},  {20, 20, 90, 60},  {20, 30, 60, 90},
                                  {100, 100, 30, 40}, {120, 10, 121, 80}, {130, 80, 200, 79}, {50, 150, 50, 150},
                                  {150, 20, 200, 70}, {210, 70, 160, 20}};
    for (int i = 0; i < 10; ++i) {
        put(0x40000000u | c24((i * 7) & 31, 31 - i * 3, (i * 11) & 31));
        put(xy(ends[i][0], ends[i][1]));
        put(xy(ends[i][2], ends[i][3]));
    }
    for (int i = 0; i < 6; ++i) {
        put(0x50000000u | c24(31, i * 5, 0));
        put(xy(250 + i * 10, 10));
        put(c24(0, 31 - i * 5, 31));
        put(xy(300 + i * 17, 90 - i * 9));
    }
    /* A flat and a shaded polyline. */
    put(0x48000000u | c24(25, 25, 5));
    put(xy(20, 110));
    put(xy(80, 120));
    put(xy(60, 180));
    put(xy(10, 170));
    put(0x55555555u);
    const uint32_t lc[3] = {c24(31, 0, 31), c24(0, 31, 0), c24(31, 31, 0)};
    const int lp[6] = {120, 110, 190, 130, 150, 190};
    shaded(0x58, lc, lp, 3);
    put(0x50005000u);
}

static const struct {
    int page_x, depth, clut_y;
} k_pages[3] = {{TEX15_X, 2, 0}, {TEX8_X, 1, CLUT8_Y}, {TEX4_X, 0, CLUT4_Y}};

static void class_textures(void)
{
    background();
    textures(0);
    begin_drawing();
    for (int i = 0; i < 3; ++i) {
        const uint32_t cl = clut(0, k_pages[i].clut_y), page = tpage(k_pages[i].page_x / 64, k_pages[i].depth, 0);
        const int y = 10 + i * 40;
        put(0xE1000000u | page);
        sprite(0x65, 0, 10, y, cl, 0, 0, 32, 32);
        /* Axis-aligned raw quad and a turned one. */
        const int q[16] = {110, y, 0, 0, 140, y, 30, 0, 110, y + 30, 0, 30, 140, y + 30, 30, 30};
        tex_poly(0x2D, 0, q, cl, page);
        const int t[12] = {160, y, 0, 0, 190, y + 8, 31, 4, 166, y + 34, 3, 31};
        tex_poly(0x25, 0, t, cl, page);
        /* Texture window: mask 2 (16 texels), offset 1 (8 texels). */
        put(0xE2000000u | 2u | 2u << 5 | 1u << 10 | 1u << 15);
        put(0xE1000000u | page);
        sprite(0x65, 0, 200, y, cl, 0, 0, 32, 40);
        put(0xE2000000u);
    }
}

static void class_semi(void)
{
    background();
    textures(1);
    begin_drawing();
    for (int mode = 0; mode < 4; ++mode) {
        const uint32_t page = tpage(TEX15_X / 64, 2, mode);
        put(0xE1000000u | page);
        const int x = 20 + mode * 120;
        rect(0x62, c24(24, 12, 6), x, 190, 60, 30);
        flat_tri(0x22, c24(10, 20, 31), x + 40, 225, x + 90, 230, x + 50, 275);
        sprite(0x67, 0, x, 280, 0, 0, 0, 32, 32);
        sprite(0x66, 0x806040u, x + 40, 280, 0, 0, 0, 32, 32);
        shaded_tri(0x32, c24(31, 0, 0), x, 320, c24(0, 31, 0), x + 60, 330, c24(0, 0, 31), x + 20, 370);
        const uint32_t cl8 = clut(0, CLUT8_Y);
        put(0xE1000000u | tpage(TEX8_X / 64, 1, mode));
        sprite(0x67, 0, x + 70, 280, cl8, 0, 0, 32, 32);
    }
}

static void class_mask(void)
{
    background();
    textures(1);
    begin_drawing();
    put(0xE6000001u); /* set */
    rect(0x60, c24(31, 0, 0), 20, 190, 40, 30);
    put(0xE1000000u | tpage(TEX15_X / 64, 2, 0));
    sprite(0x65, 0, 120, 190, 0, 0, 0, 32, 32);
    put(0xE6000002u); /* check */
    rect(0x60, c24(0, 31, 0), 40, 180, 40, 30);
    flat_tri(0x20, c24(0, 0, 31), 10, 200, 70, 205, 30, 235);
    sprite(0x65, 0, 130, 200, 0, 4, 4, 32, 32);
    put(0xE6000003u); /* set and check */
    rect(0x60, c24(31, 31, 0), 35, 215, 40, 10);
    put(0xE6000000u);
    rect(0x60, c24(3, 3, 3), 60, 185, 40, 20); /* clears the mask bits it covers */
    sprite(0x65, 0, 200, 190, 0, 0, 0, 32, 32); /* texels' own STP bits stored */
    put(0xE6000002u);
    rect(0x60, c24(29, 1, 29), 0, 180, 260, 100);
    put(0xE6000000u);
}

static void copy(int sx, int sy, int dx, int dy, int w, int h)
{
    put(0x80000000u);
    put(xy(sx, sy));
    put(xy(dx, dy));
    put(wh(w, h));
}

static void class_copies(void)
{
    background();
    textures(1);
    begin_drawing();
    copy(TEX15_X, 0, 10, 10, 32, 32);    /* apart */
    copy(10, 10, 20, 10, 32, 32);         /* overlapping to the right */
    copy(10, 10, 60, 10, 32, 32);
    copy(60, 10, 54, 14, 32, 32);         /* up and to the left */
    copy(TEX15_X, 0, 100, 10, 32, 32);
    copy(100, 10, 103, 17, 32, 32);       /* down by 7 rows: rows read again */
    copy(TEX15_X, 0, 160, 10, 32, 32);
    copy(160, 10, 160, 11, 32, 32);       /* down by one row */
    copy(0, 200, 300, 180, 300, 40);      /* bands of the backdrop */
    copy(300, 180, 310, 190, 100, 40);
    put(0xE6000002u);                     /* mask check: STP texels stay */
    copy(TEX15_X, 0, 400, 10, 32, 32);
    copy(0, 200, 400, 10, 32, 32);
    put(0xE6000001u);                     /* mask set */
    copy(0, 230, 450, 10, 20, 20);
    put(0xE6000000u);
    copy(450, 10, 480, 10, 20, 20);
}

/* A pattern for the wrapping upload. */
static uint16_t edge_px(int x, int y)
{
    return (uint16_t)(rgb15((x * 5) & 31, (y * 3 + 4) & 31, (x + y) & 31) | ((x + y) % 7 == 0 ? 0x8000 : 0));
}

/* Copies and transfers that wrap at the VRAM edges (columns mod 1024, rows
 * mod 512). */
static void class_wrapping(void)
{
    background();
    textures(1);
    fill(c24(31, 20, 4), 976, 480, 48, 32);
    fill(c24(4, 26, 14), 992, 0, 32, 24);
    fill(c24(20, 4, 28), 0, 488, 48, 24);
    begin_drawing();
    copy(TEX15_X, 0, 1008, 100, 32, 32);   /* destination crosses the right edge */
    copy(1000, 100, 300, 300, 40, 32);     /* source crosses it */
    copy(TEX15_X, 0, 700, 496, 32, 32);    /* destination crosses the bottom edge */
    copy(700, 500, 360, 300, 32, 24);      /* source crosses it */
    copy(TEX15_X, 0, 1010, 505, 32, 32);   /* both edges: the corner */
    copy(1000, 490, 400, 300, 40, 40);     /* source over the corner */
    copy(990, 470, 1004, 500, 36, 30);     /* both over the corner at once */
    copy(1000, 500, 1000, 503, 30, 20);    /* down by 3 rows over the bottom edge */
    put(0xE6000002u);                      /* mask check: the wrapped STP texels stay */
    copy(0, 200, 1008, 100, 32, 32);
    put(0xE6000000u);
    upload(1016, 508, 24, 10, edge_px);    /* upload over the corner */
    /* Read-out over the corner, uploaded back inside VRAM. */
    static uint32_t words[48 * 16 / 2];
    put(0xC0000000u);
    put(xy(1000, 504));
    put(wh(48, 16));
    for (int i = 0; i < 48 * 16 / 2; ++i) words[i] = GP0;
    put(0xA0000000u);
    put(xy(460, 300));
    put(wh(48, 16));
    for (int i = 0; i < 48 * 16 / 2; ++i) put(words[i]);
}

static void class_modulated(void)
{
    background();
    textures(0);
    begin_drawing();
    const uint32_t dither = s_class == 12 ? 0x200u : 0u;
    const uint32_t cl = clut(0, CLUT8_Y);
    put(0xE1000000u | dither | tpage(TEX8_X / 64, 1, 0));
    sprite(0x64, 0x3050C0u, 10, 10, cl, 0, 0, 64, 32);
    sprite(0x64, 0xFFFFFFu, 100, 10, cl, 0, 0, 64, 32);
    sprite(0x64, 0x070F17u, 180, 10, cl, 0, 0, 64, 32);
    put(0xE1000000u | dither | tpage(TEX15_X / 64, 2, 0));
    sprite(0x64, 0x406080u, 260, 10, 0, 0, 0, 32, 32);
    sprite(0x64, 0xF0C0A0u, 300, 10, 0, 0, 0, 32, 32);
    sprite(0x64, 0x818387u, 340, 10, 0, 0, 0, 32, 32);
    const int t[12] = {10, 60, 0, 0, 70, 66, 31, 2, 20, 120, 4, 31};
    tex_poly(0x24, 0x9A5C33u, t, 0, tpage(TEX15_X / 64, 2, 0));
    const uint32_t cs[4] = {0xFF0000u, 0x00FF80u, 0x4040FFu, 0x808080u};
    const int q[16] = {100, 60, 0, 0, 160, 62, 31, 0, 98, 120, 0, 31, 162, 118, 31, 31};
    shaded_tex_poly(0x3C, cs, q, 0, tpage(TEX15_X / 64, 2, 0));
    const int t4[12] = {180, 60, 0, 0, 250, 70, 63, 5, 190, 125, 8, 31};
    shaded_tex_poly(0x34, cs, t4, clut(0, CLUT4_Y), tpage(TEX4_X / 64, 0, 0));
    if (s_class == 12) {
        const int r[12] = {10, 140, 0, 0, 70, 146, 31, 2, 20, 200, 4, 31};
        tex_poly(0x25, 0x9A5C33u, r, 0, tpage(TEX15_X / 64, 2, 0));
        const int rq[16] = {100, 140, 0, 0, 160, 142, 31, 0, 98, 200, 0, 31, 162, 198, 31, 31};
        shaded_tex_poly(0x3D, cs, rq, 0, tpage(TEX15_X / 64, 2, 0));
    }
}

static void class_sprites(void)
{
    background();
    textures(0);
    begin_drawing();
    for (int i = 0; i < 3; ++i) {
        const uint32_t cl = clut(0, k_pages[i].clut_y);
        put(0xE1000000u | tpage(k_pages[i].page_x / 64, k_pages[i].depth, 0));
        const int y = 10 + i * 50;
        sprite(0x65, 0, 10, y, cl, 0, 0, 32, 32);
        sprite(0x64, 0x808080u, 50, y, cl, 2, 3, 20, 25);
        sprite(0x7D, 0, 80, y, cl, 5, 4, 16, 16);
        sprite(0x75, 0, 100, y, cl, 9, 9, 8, 8);
        sprite(0x6D, 0, 112, y, cl, 7, 1, 1, 1);
        sprite(0x65, 0, 120, y + 1, cl, 1, 1, 13, 7);
        sprite(0x65, 0, 416, y, cl, 0, 0, 40, 20);
        sprite(0x65, 0, 850, y + 10, cl, 0, 0, 40, 40);
        sprite(0x65, 0, 560, y, cl, 3, 2, 29, 30);
    }
}

/* An off-screen picture (gouraud and flat pieces at (512, 256)), then
 * sampled as a 15-bit texture by turned triangle pairs. */
static void class_offscreen(void)
{
    background();
    begin_drawing();
    shaded_tri(0x30, 0x2040F0u, 512, 256, 0xF04020u, 576, 256, 0x20F040u, 512, 320);
    shaded_tri(0x30, 0xF04020u, 576, 256, 0x808080u, 576, 320, 0x20F040u, 512, 320);
    flat_tri(0x20, c24(31, 31, 0), 530, 270, 560, 275, 540, 300);
    rect(0x60, c24(0, 0, 31), 520, 300, 12, 12);
    const uint32_t page = tpage(8, 2, 0) | 16u; /* (512, 256) */
    static const int faces[3][8] = {{40, 60, 150, 40, 70, 170, 170, 150},
                                    {170, 150, 150, 40, 260, 60, 240, 180},
                                    {200, 260, 330, 230, 260, 360, 380, 330}};
    for (int f = 0; f < 3; ++f) {
        const int *p = faces[f];
        const int a[12] = {p[0], p[1], 0, 0, p[2], p[3], 63, 0, p[4], p[5], 0, 63};
        const int b[12] = {p[2], p[3], 63, 0, p[6], p[7], 63, 63, p[4], p[5], 0, 63};
        tex_poly(0x25, 0, a, 0, page);
        tex_poly(0x25, 0, b, 0, page);
    }
}

/* Textured quads of a skyline: the 32 x 32 texture stretched, squeezed
 * and mirrored over buildings of many sizes. */
static void class_skyline(void)
{
    background();
    textures(0);
    begin_drawing();
    const uint32_t page = tpage(TEX15_X / 64, 2, 0);
    int x = 4;
    for (int i = 0; i < 16; ++i) {
        const int w = 13 + (i * 7) % 29, h = 40 + (i * 37) % 130, y = 300 - h;
        const int mirror = i % 3 == 1;
        const int u0 = mirror ? 31 : 0, u1 = mirror ? 0 : 31, v1 = i % 4 == 0 ? 15 : 31;
        const int q[16] = {x, y, u0, 0, x + w, y, u1, 0, x, y + h, u0, v1, x + w, y + h, u1, v1};
        tex_poly(0x2D, 0, q, 0, page);
        x += w + 2;
    }
}

/* Sprites drawn as scaled textured quads (2x, 3/2, 1/2 and 3x). */
static void class_scaled_sprites(void)
{
    background();
    textures(0);
    begin_drawing();
    const uint32_t cl = clut(0, CLUT8_Y);
    static const int sizes[4][2] = {{64, 64}, {48, 48}, {16, 16}, {96, 72}};
    for (int i = 0; i < 4; ++i) {
        const int x = 10 + i * 110, w = sizes[i][0], h = sizes[i][1];
        const int q[16] = {x, 20, 0, 0, x + w, 20, 32, 0, x, 20 + h, 0, 32, x + w, 20 + h, 32, 32};
        tex_poly(0x2D, 0, q, 0, tpage(TEX15_X / 64, 2, 0));
        const int r[16] = {x, 120, 0, 0, x + w, 120, 32, 0, x, 120 + h, 0, 32, x + w, 120 + h, 32, 32};
        tex_poly(0x2C, 0x808080u, r, cl, tpage(TEX8_X / 64, 1, 0));
    }
}

/* A plasma: a grid of dithered gouraud quads whose corner colours follow
 * a smooth integer pattern. */
static uint32_t plasma(int i, int j)
{
    const int r = (i * 37 + j * 11) % 256, g = (i * 13 + j * 29 + 90) % 256, b = ((i ^ j) * 23 + 40) % 256;
    const int rr = r < 128 ? r * 2 : 511 - r * 2, gg = g < 128 ? g * 2 : 511 - g * 2, bb = b < 128 ? b * 2 : 511 - b * 2;
    return (uint32_t)rr | (uint32_t)gg << 8 | (uint32_t)bb << 16;
}
static void class_plasma(void)
{
    background();
    begin_drawing();
    put(0xE1000200u);
    for (int j = 0; j < 14; ++j)
        for (int i = 0; i < 18; ++i) {
            const uint32_t c[4] = {plasma(i, j), plasma(i + 1, j), plasma(i, j + 1), plasma(i + 1, j + 1)};
            const int p[8] = {i * 16, j * 16, i * 16 + 16, j * 16, i * 16, j * 16 + 16, i * 16 + 16, j * 16 + 16};
            shaded(0x38, c, p, 4);
        }
    put(0xE1000000u);
}

static void (*const k_classes[])(void) = {class_fills,  class_flat,   class_gouraud, class_lines,     class_textures,
                                          class_semi,   class_mask,   class_copies,  class_modulated, class_sprites,
                                          class_gouraud, class_modulated, class_wrapping,  class_offscreen,
                                          class_skyline, class_scaled_sprites, class_plasma};

int main(void)
{
    GP1 = 0x00000000u;                      /* reset */
    GP1 = 0x08000001u;                      /* 320 x 240, NTSC */
    GP1 = 0x05000000u;                      /* display area at 0,0 */
    GP1 = 0x03000000u;                      /* display on */
    for (int n = 0; n < (int)(sizeof k_classes / sizeof k_classes[0]); ++n) {
        s_class = n + 1;
        clear_vram();
        k_classes[n]();
        end_class(n + 1);
    }
    for (;;) {
        I_STAT = ~1u;
        while (!(I_STAT & 1u)) {
        }
    }
    return 0;
}
