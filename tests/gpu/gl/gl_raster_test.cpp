// The OpenGL backend drawn for real (Mesa llvmpipe under Xvfb) and read back,
// against the software rasteriser on the same GP0 scripts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gl_fixture.h"

// The system's D-Bus library (loaded with the X11 video driver) keeps a few
// allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

constexpr int kTex15X = 640, kTex8X = 704, kTex4X = 768;  // texture pages 10, 11, 12
constexpr int kClut8Y = 480, kClut4Y = 481;

uint32_t tpage(int page_x, int depth, int semi = 0) { return (uint32_t)page_x | (uint32_t)semi << 5 | (uint32_t)depth << 7; }
uint32_t clut_word(int x, int y) { return (uint32_t)(x / 16) | (uint32_t)y << 6; }

// Textures of every depth: texel 0 (transparent) sprinkled in, no STP bit
// unless `stp` asks for STP texels (bit 15) in a checker of 2 x 2 blocks.
void textures(GpuScript& s, bool stp) {
    std::vector<uint16_t> t15(32 * 32);
    for (int v = 0; v < 32; ++v)
        for (int u = 0; u < 32; ++u) {
            uint16_t p = rgb15((u * 3 + v) & 31, (v * 5 + 7) & 31, (u ^ v) & 31);
            if (p == 0 || (u + v) % 11 == 0) p = 0;
            if (stp && ((u / 2 + v / 2) & 1)) p = (uint16_t)(p | 0x8000);
            t15[v * 32 + u] = p;
        }
    upload(s, kTex15X, 0, 32, 32, t15);
    std::vector<uint16_t> clut8(256), clut4(16);
    for (int i = 0; i < 256; ++i) clut8[i] = i == 0 ? 0 : (uint16_t)(rgb15(i & 31, (i >> 3) & 31, 31 - (i & 31)) | (stp && (i & 4) ? 0x8000 : 0));
    for (int i = 0; i < 16; ++i) clut4[i] = i == 0 ? 0 : (uint16_t)(rgb15(i * 2, 31 - i, i) | (stp && (i & 1) ? 0x8000 : 0));
    if (stp) clut4[3] = 0x8000;  // black with STP: drawn, not transparent
    upload(s, 0, kClut8Y, 256, 1, clut8);
    upload(s, 0, kClut4Y, 16, 1, clut4);
    // 8-bit: 64 x 32 texels in 32 x 32 words; 4-bit: 64 x 32 texels in 16 x 32 words.
    std::vector<uint16_t> t8(32 * 32), t4(16 * 32);
    for (int v = 0; v < 32; ++v) {
        for (int w = 0; w < 32; ++w) t8[v * 32 + w] = (uint16_t)(((w * 2 + v * 7) & 255) | ((w * 2 + 1 + v * 3) & 255) << 8);
        for (int w = 0; w < 16; ++w) {
            uint16_t word = 0;
            for (int k = 0; k < 4; ++k) word |= (uint16_t)(((w * 4 + k + v) & 15) << (k * 4));
            t4[v * 16 + w] = word;
        }
    }
    upload(s, kTex8X, 0, 32, 32, t8);
    upload(s, kTex4X, 0, 16, 32, t4);
}

void background(GpuScript& s) {
    gp0(s, {0x02000000u | c24(6, 12, 20), xy(0, 0), 512u << 16 | 640u});
    // Stripes so blending sees different destinations.
    for (int i = 0; i < 8; ++i) gp0(s, {0x60000000u | c24(i * 4, 31 - i * 4, (i * 9) & 31), xy(0, 200 + i * 8), 8u << 16 | 600u});
}

GpuScript fills_script() {
    GpuScript s;
    gp0(s, {0x02000000u | c24(31, 0, 16), xy(0, 0), 512u << 16 | 1024u});
    gp0(s, {0x02000000u | c24(3, 9, 27), xy(16, 16), 100u << 16 | 200u});
    gp0(s, {0x02000000u | c24(0, 31, 0), xy(1008, 500), 32u << 16 | 48u});  // wraps both ways
    gp0(s, {0x02000000u | c24(5, 5, 5), xy(320, 20), 1u << 16 | 16u});
    return s;
}

GpuScript flat_script() {
    GpuScript s;
    background(s);
    gp0(s, {0x20000000u | c24(31, 0, 0), xy(10, 10), xy(40, 12), xy(20, 50)});
    gp0(s, {0x20000000u | c24(0, 31, 8), xy(100, 30), xy(70, 60), xy(130, 75)});
    gp0(s, {0x20000000u | c24(9, 9, 31), xy(150, 10), xy(150, 40), xy(190, 10)});
    gp0(s, {0x28000000u | c24(20, 25, 3), xy(200, 10), xy(240, 14), xy(198, 45), xy(236, 50)});
    gp0(s, {0x60000000u | c24(17, 3, 29), xy(300, 10), 20u << 16 | 33u});
    gp0(s, {0x68000000u | c24(31, 31, 31), xy(340, 10)});
    gp0(s, {0x70000000u | c24(1, 2, 3), xy(350, 10)});
    gp0(s, {0x78000000u | c24(30, 20, 10), xy(360, 10)});
    // Drawing area and offset.
    gp0(s, {0xE3000000u | 20u << 10 | 400u, 0xE4000000u | 60u << 10 | 450u, 0xE5000000u | 5u << 11 | 3u});
    gp0(s, {0x20000000u | c24(4, 28, 28), xy(390, 15), xy(470, 30), xy(400, 70)});
    gp0(s, {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
    return s;
}

GpuScript semi_script() {
    GpuScript s;
    background(s);
    for (int mode = 0; mode < 4; ++mode) {
        gp0(s, {0xE1000000u | (uint32_t)mode << 5});
        const int x = 20 + mode * 120;
        // Each over opaque pixels only: the GPU keeps 8-bit sums, so a blend
        // over a blended pixel may round differently.
        gp0(s, {0x62000000u | c24(24, 12, 6), xy(x, 190), 60u << 16 | 30u});
        gp0(s, {0x22000000u | c24(10, 20, 31), xy(x + 40, 225), xy(x + 90, 230), xy(x + 50, 275)});
        gp0(s, {0x62000000u | c24(31, 31, 31), xy(x + 65, 190), 10u << 16 | 10u});
    }
    return s;
}

GpuScript mask_script() {
    GpuScript s;
    background(s);
    gp0(s, {0xE6000001u});  // set
    gp0(s, {0x60000000u | c24(31, 0, 0), xy(20, 190), 30u << 16 | 40u});
    gp0(s, {0xE6000002u});  // check
    gp0(s, {0x60000000u | c24(0, 31, 0), xy(40, 180), 30u << 16 | 40u});
    gp0(s, {0x20000000u | c24(0, 0, 31), xy(10, 200), xy(70, 205), xy(30, 235)});
    gp0(s, {0xE6000003u});  // set and check
    gp0(s, {0x60000000u | c24(31, 31, 0), xy(35, 215), 10u << 16 | 40u});
    gp0(s, {0xE1000020u});  // semi mode 1
    gp0(s, {0x62000000u | c24(8, 8, 8), xy(0, 185), 40u << 16 | 90u});
    gp0(s, {0xE6000000u, 0xE1000000u});
    gp0(s, {0x60000000u | c24(3, 3, 3), xy(60, 185), 40u << 16 | 20u});  // clears mask bits it covers
    gp0(s, {0xE6000002u});
    gp0(s, {0x60000000u | c24(29, 1, 29), xy(0, 180), 60u << 16 | 100u});
    gp0(s, {0xE6000000u});
    return s;
}

// Lines in every octant, flat and shaded, short and long (three long
// shaded diagonals overfill one batch), single points, semi-transparent
// over the stripes (none crossing another: a blended pixel drawn twice
// keeps 8 bits between the blends on the GPU), polylines, mask bits,
// clipped by the drawing area and crossing the VRAM's top-left corner.
GpuScript lines_script() {
    GpuScript s;
    background(s);
    const int fan[16][2] = {{40, 0}, {40, 13}, {37, 37}, {13, 40}, {0, 40}, {-13, 40}, {-37, 37}, {-40, 13},
                            {-40, 0}, {-40, -13}, {-37, -37}, {-13, -40}, {0, -40}, {13, -40}, {37, -37}, {40, -14}};
    for (int i = 0; i < 16; ++i) {
        if (i & 1)
            gp0(s, {0x50000000u | c24(31, i * 2, 0), xy(100, 100), c24(0, 31 - i, 31), xy(100 + fan[i][0], 100 + fan[i][1])});
        else
            gp0(s, {0x40000000u | c24(i * 2, 31, 9), xy(100 + fan[i][0], 100 + fan[i][1]), xy(100, 100)});
    }
    gp0(s, {0x40000000u | c24(31, 31, 31), xy(400, 20), xy(402, 21)});
    gp0(s, {0x40000000u | c24(31, 31, 31), xy(402, 31), xy(400, 30)});
    gp0(s, {0x40000000u | c24(31, 31, 0), xy(410, 20), xy(410, 20)});
    gp0(s, {0x50000000u, xy(420, 20), c24(31, 0, 0), xy(423, 20)});
    gp0(s, {0x50000000u | c24(0, 31, 2), xy(430, 20), c24(31, 0, 29), xy(437, 90)});
    for (int i = 0; i < 3; ++i)
        gp0(s, {0x50000000u | c24(31, i * 9, 0), xy(480 + i * 3, 0), c24(0, 31, 31 - i * 9), xy(990 + i * 3, 510)});
    for (int mode = 0; mode < 4; ++mode) {
        gp0(s, {0xE1000000u | (uint32_t)mode << 5});
        gp0(s, {0x42000000u | c24(20, 12, 31), xy(10 + mode * 5, 190), xy(300 + mode * 5, 270)});
        gp0(s, {0x52000000u | c24(31, 0, 0), xy(320, 260 - mode * 12), c24(0, 0, 31), xy(590, 205 - mode * 3)});
    }
    gp0(s, {0xE1000000u});
    gp0(s, {0x48000000u | c24(25, 25, 5), xy(20, 310), xy(80, 320), xy(60, 380), xy(10, 370), 0x55555555u});
    gp0(s, {0x58000000u | c24(31, 0, 31), xy(120, 310), c24(0, 31, 0), xy(190, 330), c24(31, 31, 0), xy(150, 390),
            0x55555555u});
    gp0(s, {0xE6000001u});
    gp0(s, {0x40000000u | c24(9, 9, 9), xy(200, 300), xy(260, 340)});
    gp0(s, {0xE6000002u});
    gp0(s, {0x40000000u | c24(30, 1, 1), xy(200, 320), xy(260, 300)});
    gp0(s, {0xE6000000u});
    gp0(s, {0xE3000000u | 300u << 10 | 600u, 0xE4000000u | 400u << 10 | 700u, 0xE5000000u | 10u << 11 | 20u});
    gp0(s, {0x50000000u | c24(31, 31, 0), xy(560, 280), c24(0, 0, 31), xy(720, 420)});
    gp0(s, {0x40000000u | c24(0, 31, 31), xy(700, 300), xy(560, 350)});
    gp0(s, {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
    gp0(s, {0x40000000u | c24(31, 0, 31), xy(-20, 5), xy(30, -7)});
    return s;
}

// Gouraud triangles and quads (dithered too), modulated sprites and
// textured triangles, flat and shaded, turned and mirrored: colours and
// texture coordinates come from the planes through the vertex values,
// rounded down at each pixel, on every renderer.
GpuScript shaded_script() {
    GpuScript s;
    background(s);
    textures(s, false);
    gp0(s, {0x30FF0000u, xy(10, 10), 0x0000FFu, xy(90, 20), 0x00FF00u, xy(30, 70)});
    gp0(s, {0x30204060u, xy(100, 10), 0x80A0C0u, xy(160, 15), 0xF01020u, xy(120, 60)});
    gp0(s, {0x38102030u, xy(200, 10), 0xF0E0D0u, xy(250, 10), 0x405060u, xy(200, 40), 0x708090u, xy(250, 40)});
    gp0(s, {0xE1000200u});  // dithered
    gp0(s, {0x30F80000u, xy(300, 10), 0x00F800u, xy(400, 30), 0x0000F8u, xy(330, 90)});
    gp0(s, {0xE1000000u | tpage(kTex15X / 64, 2)});
    gp0(s, {0x64000000u | 0x406080u, xy(10, 100), 0x0000u, 32u << 16 | 32u});
    gp0(s, {0x64000000u | 0xF0C0A0u, xy(50, 100), 0x0000u, 32u << 16 | 32u});
    const uint32_t page = tpage(kTex15X / 64, 2) << 16, cl8 = clut_word(0, kClut8Y) << 16;
    gp0(s, {0x25000000u, xy(100, 110), 0x0000u, xy(132, 110), page | 0x0020u, xy(100, 142), 0x2000u});
    gp0(s, {0x24808080u, xy(170, 141), 0x1F00u, xy(140, 110), page | 0x0000u, xy(170, 110), 0x001Fu});
    gp0(s, {0x34FF8040u, xy(200, 110), 0x0000u, 0x4080FFu, xy(231, 110), page | 0x001Fu, 0x808080u, xy(200, 141),
            0x1F00u});
    // Magnified and turned: a few texels over many pixels.
    gp0(s, {0x2C6090C0u, xy(260, 100), cl8 | 0x0000u, xy(340, 120), (tpage(kTex8X / 64, 1) << 16) | 0x0007u,
            xy(250, 170), 0x0600u, xy(330, 190), 0x0709u});
    gp0(s, {0xE1000200u | tpage(kTex15X / 64, 2)});  // dithered modulation
    gp0(s, {0x3C30C0F0u, xy(360, 100), 0x0203u, 0xF0C030u, xy(460, 110), page | 0x1D04u, 0x80FF80u, xy(370, 180),
            0x041Cu, 0x101010u, xy(450, 200), 0x1B1Eu});
    gp0(s, {0xE1000000u});
    return s;
}

// B + F / 4 over pixels already blended the same way, by every kind of
// primitive: the console adds the 5-bit quarter to 5-bit sums each time.
GpuScript quarter_script() {
    GpuScript s;
    background(s);
    textures(s, true);
    gp0(s, {0xE1000000u | tpage(kTex15X / 64, 2, 3)});
    for (int k = 0; k < 3; ++k) {
        const int d = k * 6;
        gp0(s, {0x62000000u | c24(13, 7, 30), xy(20 + d, 190), 60u << 16 | 50u});
        gp0(s, {0x22000000u | c24(15, 27, 11), xy(30 + d, 195), xy(90 + d, 205), xy(40 + d, 250)});
        gp0(s, {0x32000000u | c24(31, 3, 9), xy(100 + d, 190), c24(2, 31, 7), xy(170 + d, 200), c24(5, 9, 31),
                xy(120 + d, 260)});
        gp0(s, {0x52000000u | c24(31, 15, 0), xy(20 + d, 262), c24(0, 15, 31), xy(170 + d, 280)});
        gp0(s, {0x66000000u | 0x806040u, xy(200 + d, 190), 0x0000u, 32u << 16 | 32u});
        gp0(s, {0x67000000u, xy(240 + d, 190), 0x0000u, 32u << 16 | 32u});
        gp0(s, {0x36C08040u, xy(280 + d, 190), 0x0000u, 0x40C080u, xy(330 + d, 195),
                (tpage(kTex15X / 64, 2, 3) << 16) | 0x001Fu, 0x8080F0u, xy(290 + d, 240), 0x1F08u});
    }
    gp0(s, {0xE1000000u});
    return s;
}

// Raw and 0x80-modulated sprites and axis-aligned triangles of every depth.
GpuScript texture_script() {
    GpuScript s;
    background(s);
    textures(s, false);
    const struct {
        int page_x, depth, clut_y;
    } pages[3] = {{kTex15X, 2, 0}, {kTex8X, 1, kClut8Y}, {kTex4X, 0, kClut4Y}};
    for (int i = 0; i < 3; ++i) {
        const auto& p = pages[i];
        const uint32_t cl = clut_word(0, p.clut_y) << 16;
        const int y = 10 + i * 40;
        gp0(s, {0xE1000000u | tpage(p.page_x / 64, p.depth)});
        gp0(s, {0x65000000u, xy(10, y), cl | 0x0000u, 32u << 16 | 32u});                   // raw
        gp0(s, {0x64000000u | 0x808080u, xy(50, y), cl | 0x0203u, 20u << 16 | 25u});       // modulated 0x80
        gp0(s, {0x7D000000u, xy(80, y), cl | 0x0405u});                                    // 16 x 16 raw
        // Texture window: mask 2 (16 texels), offset 1 (8 texels) on both axes.
        gp0(s, {0xE2000000u | 2u | 2u << 5 | 1u << 10 | 1u << 15});
        gp0(s, {0xE1000000u | tpage(p.page_x / 64, p.depth)});
        gp0(s, {0x65000000u, xy(200, y), cl | 0x0000u, 32u << 16 | 40u});
        gp0(s, {0xE2000000u});
    }
    return s;
}

// Sprites with STP texels: semi modes 0-3, mask check off (one mixed pass)
// and on (two passes), with and without the set-mask bit.
GpuScript stp_script(int check, int set, bool sprites = true) {
    GpuScript s;
    background(s);
    textures(s, true);
    if (check) {
        // Some destination pixels carry bit 15 before the sprites land.
        gp0(s, {0xE6000001u, 0x60000000u | c24(20, 0, 20), xy(0, 196), 16u << 16 | 640u, 0xE6000000u});
    }
    if (!sprites) return s;
    gp0(s, {0xE6000000u | (uint32_t)set | (uint32_t)check << 1});
    const struct {
        int page_x, depth, clut_y;
    } pages[3] = {{kTex15X, 2, 0}, {kTex8X, 1, kClut8Y}, {kTex4X, 0, kClut4Y}};
    for (int mode = 0; mode < 4; ++mode)
        for (int i = 0; i < 3; ++i) {
            const auto& p = pages[i];
            const uint32_t cl = clut_word(0, p.clut_y) << 16;
            gp0(s, {0xE1000000u | tpage(p.page_x / 64, p.depth, mode)});
            gp0(s, {0x67000000u, xy(10 + mode * 140 + i * 44, 190), cl, 32u << 16 | 40u});
        }
    gp0(s, {0xE6000000u});
    return s;
}

// The STP texel under a pixel of a stp_script sprite: 1 when the texel
// there has bit 15, 0 when it is opaque, -1 outside the sprites or on a
// transparent texel.
int sprite_texel_stp(const std::vector<uint16_t>& vram_before, int x, int y) {
    if (y < 190 || y >= 222) return -1;
    for (int mode = 0; mode < 4; ++mode)
        for (int i = 0; i < 3; ++i) {
            const int x0 = 10 + mode * 140 + i * 44;
            if (x < x0 || x >= x0 + 40) continue;
            const int u = x - x0, v = y - 190;
            uint16_t t;
            if (i == 0) {
                t = vram_before[v * 1024 + kTex15X + u];
            } else if (i == 1) {
                const uint16_t w = vram_before[v * 1024 + kTex8X + u / 2];
                t = vram_before[kClut8Y * 1024 + ((w >> ((u & 1) * 8)) & 255)];
            } else {
                const uint16_t w = vram_before[v * 1024 + kTex4X + u / 4];
                t = vram_before[kClut4Y * 1024 + ((w >> ((u & 3) * 4)) & 15)];
            }
            if (t == 0) return -1;
            return (t & 0x8000) ? 1 : 0;
        }
    return -1;
}

struct Diff {
    int count = 0, first_x = -1, first_y = -1;
    uint16_t a = 0, b = 0;
};

Diff diff(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, uint16_t mask = 0xFFFF) {
    Diff d;
    for (int i = 0; i < 1024 * 512; ++i)
        if ((a[i] & mask) != (b[i] & mask)) {
            if (d.count++ == 0) {
                d.first_x = i % 1024;
                d.first_y = i / 1024;
                d.a = a[i];
                d.b = b[i];
            }
        }
    return d;
}

std::string describe(const Diff& d) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%d words differ, first at (%d, %d): %04X vs %04X", d.count, d.first_x,
                  d.first_y, d.a, d.b);
    return buf;
}

#define REQUIRE_GL()                                                        \
    do {                                                                    \
        if (!gl_available()) GTEST_SKIP() << "no X server or GL window";    \
    } while (0)

TEST(GlContext, NoWindowFailsWithTheContextMessage) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_init_context(nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("korvantel: GL context creation failed ("), std::string::npos) << out;
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
    GlScaleInfo info;
    EXPECT_EQ(gl_renderer_scale_info(&info), 0);
    EXPECT_EQ(info.effective_scale, 0);
    EXPECT_EQ(gl_renderer_scale_info(nullptr), 0);
}

TEST(GlContext, BuildsEveryProgramAndReportsTheScale) {
    REQUIRE_GL();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 2));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("shader compile failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("link failed"), std::string::npos) << out;
    EXPECT_NE(out.find("korvantel: GL GPU pipeline ready (internal scale 2x, mask-bit stencil"), std::string::npos) << out;
    EXPECT_NE(out.find("korvantel: GL textured batching = LLE"), std::string::npos) << out;
    GlScaleInfo info;
    EXPECT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.requested_scale, 2);
    EXPECT_EQ(info.effective_scale, 2);
    EXPECT_EQ(info.surface_w, 2048);
    EXPECT_EQ(info.surface_h, 1024);
    EXPECT_EQ(info.budget_mb, 2048);
    EXPECT_GT(info.max_dim, 0);
    EXPECT_EQ(info.window_w, 640);
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_scale_info(&info), 0);
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
}

// Scripts whose every word must match the software rasteriser at scale 1,
// and whose read-back at scales 3 and 4 must match scale 1.
struct ExactCase {
    const char* name;
    GpuScript (*script)();
};

class GlExact : public ::testing::TestWithParam<ExactCase> {};

TEST_P(GlExact, MatchesTheSoftwareRasteriserAtEveryScale) {
    REQUIRE_GL();
    const GpuScript s = GetParam().script();
    const auto sw = run_software(s);
    const auto gl1 = run_opengl(s, 1);
    ASSERT_EQ(gl1.size(), sw.size());
    const Diff d1 = diff(sw, gl1);
    EXPECT_EQ(d1.count, 0) << "scale 1: " << describe(d1);
    for (int scale : {3, 4}) {
        const auto gls = run_opengl(s, scale);
        ASSERT_EQ(gls.size(), gl1.size());
        const Diff ds = diff(gl1, gls);
        EXPECT_EQ(ds.count, 0) << "scale " << scale << ": " << describe(ds);
    }
}

// The same scripts with CPU writes, copies and CPU reads woven in: after
// every script the raw GPU copy equals CPU VRAM word for word, and CPU VRAM
// equals the software rasteriser's.
TEST_P(GlExact, StaysCoherentWithCpuWritesCopiesAndReads) {
    REQUIRE_GL();
    GpuScript s = GetParam().script();
    std::vector<uint16_t> words(40 * 12);
    for (size_t i = 0; i < words.size(); ++i) words[i] = (uint16_t)(i * 37 + 5);
    upload(s, 700, 300, 40, 12, words);
    gp0(s, {0x80000000u, xy(0, 0), xy(720, 330), 20u << 16 | 64u});      // drawn words into fresh space
    gp0(s, {0x80000000u, xy(700, 300), xy(1000, 500), 12u << 16 | 40u});  // wraps both ways
    gp0(s, {0x02000000u | c24(7, 7, 7), xy(704, 302), 4u << 16 | 16u});
    const auto sw = run_software(s);
    for (int scale : {1, 2}) {
        ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, scale));
        play(s);
        EXPECT_EQ(gr_vram_read(705, 303), rgb15(7, 7, 7)) << "scale " << scale;  // a CPU read reads back
        gl_renderer_sync_cpu();
        uint64_t count = 1;
        int32_t bounds[4];
        ASSERT_GE(gl_renderer_vram_diff(&count, bounds, nullptr, nullptr), 1);
        EXPECT_EQ(count, 0u) << "scale " << scale << " differing words from " << bounds[0] << "," << bounds[1];
        if (scale == 1) {
            const Diff d = diff(sw, vram_copy());
            EXPECT_EQ(d.count, 0) << describe(d);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, GlExact,
                         ::testing::Values(ExactCase{"fills", fills_script}, ExactCase{"flat", flat_script},
                                           ExactCase{"semi", semi_script}, ExactCase{"mask", mask_script},
                                           ExactCase{"textures", texture_script},
                                           ExactCase{"lines", lines_script}, ExactCase{"shaded", shaded_script},
                                           ExactCase{"quarter_blends", quarter_script}),
                         [](const auto& info) { return std::string(info.param.name); });

// Semi-transparency x mask with STP texels, at scale 1: colour words equal
// the software rasteriser; bit 15 is the texel's STP bit or the set-mask
// bit (the console writes the texel's bit; the software rasteriser writes
// only the set-mask bit); and the stencil holds the same bit, which a
// mask-checked overlay then respects.
TEST(GlSemiMask, StpTexelsInMixedAndTwoPassPaths) {
    REQUIRE_GL();
    for (int check = 0; check < 2; ++check)
        for (int set = 0; set < 2; ++set) {
            SCOPED_TRACE("check " + std::to_string(check) + " set " + std::to_string(set));
            GpuScript s = stp_script(check, set);
            // Before the sprites: the software VRAM gives the texels and the
            // destination bits.
            const auto before = run_software(stp_script(check, set, false));
            auto expect = run_software(s);
            for (int y = 190; y < 222; ++y)
                for (int x = 0; x < 640; ++x) {
                    const int stp = sprite_texel_stp(before, x, y);
                    if (stp == 1 && !(check && (before[y * 1024 + x] & 0x8000))) expect[y * 1024 + x] |= 0x8000;
                }
            const auto gl = run_opengl(s, 1);
            ASSERT_EQ(gl.size(), expect.size());
            const Diff d = diff(expect, gl);
            EXPECT_EQ(d.count, 0) << describe(d);
            // Overlay with the mask check on: drawn only where bit 15 is clear.
            GpuScript o = s;
            gp0(o, {0xE6000002u, 0x60000000u | c24(1, 30, 2), xy(0, 185), 45u << 16 | 640u, 0xE6000000u});
            auto expect2 = expect;
            for (int y = 185; y < 230; ++y)
                for (int x = 0; x < 640; ++x)
                    if (!(expect2[y * 1024 + x] & 0x8000)) expect2[y * 1024 + x] = rgb15(1, 30, 2);
            const auto gl2 = run_opengl(o, 1);
            const Diff d2 = diff(expect2, gl2);
            EXPECT_EQ(d2.count, 0) << "after a mask-checked overlay: " << describe(d2);
        }
}

// Gouraud shading and modulation other than 0x80: a bound on how far the
// two renderers may ever be apart (the GlExact "shaded" case holds these
// drawings to every word). The counts are reported.
int max_step(uint16_t a, uint16_t b) {
    int m = 0;
    for (int sh : {0, 5, 10}) m = std::max(m, std::abs(((a >> sh) & 31) - ((b >> sh) & 31)));
    return m;
}

TEST(GlNear, GouraudAndModulatedStayWithinASmallStep) {
    REQUIRE_GL();
    GpuScript s;
    background(s);
    textures(s, false);
    gp0(s, {0x30FF0000u, xy(10, 10), 0x0000FFu, xy(90, 20), 0x00FF00u, xy(30, 70)});
    gp0(s, {0x30204060u, xy(100, 10), 0x80A0C0u, xy(160, 15), 0xF01020u, xy(120, 60)});
    gp0(s, {0x38102030u, xy(200, 10), 0xF0E0D0u, xy(250, 10), 0x405060u, xy(200, 40), 0x708090u, xy(250, 40)});
    gp0(s, {0xE1000000u | tpage(kTex15X / 64, 2)});
    gp0(s, {0x64000000u | 0x406080u, xy(10, 100), 0x0000u, 32u << 16 | 32u});
    gp0(s, {0x64000000u | 0xF0C0A0u, xy(50, 100), 0x0000u, 32u << 16 | 32u});
    const auto sw = run_software(s);
    const auto gl = run_opengl(s, 1);
    ASSERT_EQ(gl.size(), sw.size());
    int hist[4] = {0, 0, 0, 0}, mask = 0, tex_worse = 0;
    for (int i = 0; i < 1024 * 512; ++i) {
        if (sw[i] == gl[i]) continue;
        if ((sw[i] ^ gl[i]) & 0x8000) ++mask;
        const int m = max_step(sw[i], gl[i]);
        ++hist[std::min(m, 3)];
        if (i / 1024 >= 100 && m > 1) ++tex_worse;
    }
    std::printf("gouraud/modulated: %d words one step apart, %d two steps, %d further\n", hist[1], hist[2], hist[3]);
    EXPECT_EQ(hist[3], 0);
    EXPECT_EQ(tex_worse, 0);
    EXPECT_EQ(mask, 0);
}

// Textured triangles cover the same pixels on both renderers (the GlExact
// "shaded" case holds their texels to every word too). Counted, reported.
TEST(GlNear, TexturedTrianglesCoverTheSamePixels) {
    REQUIRE_GL();
    GpuScript s;
    textures(s, false);
    gp0(s, {0x02000000u, xy(0, 100), 200u << 16 | 600u});
    gp0(s, {0x25000000u, xy(100, 110), 0x0000u, xy(132, 110), tpage(kTex15X / 64, 2) << 16 | 0x0020u, xy(100, 142), 0x2000u});
    gp0(s, {0x24808080u, xy(170, 141), 0x1F00u, xy(140, 110), tpage(kTex15X / 64, 2) << 16 | 0x0000u, xy(170, 110), 0x001Fu});
    gp0(s, {0x34FF8040u, xy(200, 110), 0x0000u, 0x4080FFu, xy(231, 110), tpage(kTex15X / 64, 2) << 16 | 0x001Fu,
            0x808080u, xy(200, 141), 0x1F00u});
    const auto sw = run_software(s);
    const auto gl = run_opengl(s, 1);
    ASSERT_EQ(gl.size(), sw.size());
    int texel = 0, coverage = 0;
    for (int y = 100; y < 300; ++y)
        for (int x = 0; x < 600; ++x) {
            const uint16_t a = sw[y * 1024 + x], b = gl[y * 1024 + x];
            if (a == b) continue;
            ((a == 0) != (b == 0) ? coverage : texel)++;
        }
    std::printf("textured triangles: %d texels differ, %d pixels covered by one side only\n", texel, coverage);
    // Transparent texels count as coverage here, so a differing texel next
    // to one shows up on both sides.
    EXPECT_LE(coverage, 8);
    EXPECT_LT(texel, 600);
}

// 2,730 triangles fill the textured batch; the 2,731st flushes it first
// and counts a capacity flush.
TEST(GlBatch, CapacityFlushIsReasonSix) {
    REQUIRE_GL();
    GpuScript s;
    textures(s, false);
    for (int i = 0; i < 2731; ++i) {
        const int x = (i % 100) * 4, y = 300 + (i / 100) * 4;
        gp0(s, {0x25000000u, xy(x, y), 0x0000u, xy(x + 3, y), tpage(kTex15X / 64, 2) << 16 | 0x0003u, xy(x, y + 3),
                0x0300u});
    }
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    uint64_t before[9];
    gl_renderer_batch_diag(before);
    play(s);
    uint64_t after[9];
    gl_renderer_batch_diag(after);
    EXPECT_EQ(after[1 + 6] - before[1 + 6], 1u);
    EXPECT_EQ(after[0] - before[0], 1u);  // one batch drawn so far; the 2,731st waits
    gl_renderer_sync_cpu();
    gl_renderer_batch_diag(after);
    EXPECT_EQ(after[0] - before[0], 2u);
    int32_t codes[4];
    uint64_t counts[4];
    EXPECT_GE(gl_renderer_batch_sites(0, codes, counts, 4), 1);
    EXPECT_EQ(gl_renderer_batch_sites(0, codes, counts, 0), 0);
}

// Semi-transparent textured primitives without a bank are drawn alone;
// opaque ones of different pages share a batch.
TEST(GlBatch, SemiTexturedPrimitivesAreDrawnAlone) {
    REQUIRE_GL();
    GpuScript s;
    textures(s, false);
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    play(s);
    gl_renderer_flush_cpu_uploads();
    uint64_t a[9], b[9], c[9];
    gl_renderer_batch_diag(a);
    GpuScript t;
    gp0(t, {0x25000000u, xy(0, 300), 0x0000u, xy(8, 300), tpage(kTex15X / 64, 2) << 16, xy(0, 308), 0x0800u});
    gp0(t, {0x25000000u, xy(20, 300), 0x0000u, xy(28, 300), tpage(kTex8X / 64, 1) << 16, xy(20, 308), 0x0800u});
    play(t);
    gl_renderer_flush_cpu_uploads();
    gl_renderer_batch_diag(b);
    EXPECT_EQ(b[0] - a[0], 1u);
    GpuScript u;
    gp0(u, {0x27000000u, xy(0, 320), 0x0000u, xy(8, 320), tpage(kTex15X / 64, 2, 1) << 16, xy(0, 328), 0x0800u});
    gp0(u, {0x27000000u, xy(20, 320), 0x0000u, xy(28, 320), tpage(kTex15X / 64, 2, 1) << 16, xy(20, 328), 0x0800u});
    play(u);
    gl_renderer_flush_cpu_uploads();
    gl_renderer_batch_diag(c);
    EXPECT_EQ(c[0] - b[0], 2u);
}

}  // namespace
