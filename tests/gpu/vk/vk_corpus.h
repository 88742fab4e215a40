// The drawing corpus shared by the Vulkan tests: GP0 scripts of fills,
// flat primitives, textures of every depth with windows and CLUTs, the mask
// bits, a GPU-drawn CLUT, Gouraud shading, modulation and semi-transparency.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tests/gpu/vk/vk_script.h"

inline constexpr int kTex15X = 640, kTex8X = 704, kTex4X = 768;  // texture pages 10, 11, 12
inline constexpr int kClut8Y = 480, kClut4Y = 481;

inline uint32_t tpage(int page_x, int depth, int semi = 0) {
    return (uint32_t)page_x | (uint32_t)semi << 5 | (uint32_t)depth << 7;
}
inline uint32_t clut_word(int x, int y) { return (uint32_t)(x / 16) | (uint32_t)y << 6; }

// The textures() pages: 15-bit, 8-bit and 4-bit, with their CLUT rows.
inline constexpr struct {
    int page_x, depth, clut_y;
} kTexPages[3] = {{kTex15X, 2, 0}, {kTex8X, 1, kClut8Y}, {kTex4X, 0, kClut4Y}};

// Textures of every depth with transparent texels sprinkled in; STP texels
// (bit 15) in a checker of 2 x 2 blocks when asked.
inline void textures(GpuScript& s, bool stp) {
    std::vector<uint16_t> t15(32 * 32);
    for (int v = 0; v < 32; ++v)
        for (int u = 0; u < 32; ++u) {
            uint16_t p = rgb15((u * 3 + v) & 31, (v * 5 + 7) & 31, (u ^ v) & 31);
            if (p == 0 || (u + v) % 11 == 0) p = 0;
            if (stp && ((u / 2 + v / 2) & 1) && p) p = (uint16_t)(p | 0x8000);
            t15[v * 32 + u] = p;
        }
    upload(s, kTex15X, 0, 32, 32, t15);
    std::vector<uint16_t> clut8(256), clut4(16);
    for (int i = 0; i < 256; ++i)
        clut8[i] = i == 0 ? 0 : (uint16_t)(rgb15(i & 31, (i >> 3) & 31, 31 - (i & 31)) | (stp && (i & 4) ? 0x8000 : 0));
    for (int i = 0; i < 16; ++i) clut4[i] = i == 0 ? 0 : (uint16_t)(rgb15(i * 2, 31 - i, i) | (stp && (i & 1) ? 0x8000 : 0));
    upload(s, 0, kClut8Y, 256, 1, clut8);
    upload(s, 0, kClut4Y, 16, 1, clut4);
    std::vector<uint16_t> t8(32 * 32), t4(16 * 32);
    for (int v = 0; v < 32; ++v) {
        for (int w = 0; w < 32; ++w)
            t8[v * 32 + w] = (uint16_t)(((w * 2 + v * 7) & 255) | ((w * 2 + 1 + v * 3) & 255) << 8);
        for (int w = 0; w < 16; ++w) {
            uint16_t word = 0;
            for (int k = 0; k < 4; ++k) word |= (uint16_t)(((w * 4 + k + v) & 15) << (k * 4));
            t4[v * 16 + w] = word;
        }
    }
    upload(s, kTex8X, 0, 32, 32, t8);
    upload(s, kTex4X, 0, 16, 32, t4);
}

inline void background(GpuScript& s) {
    gp0(s, {0x02000000u | c24(6, 12, 20), xy(0, 0), 512u << 16 | 640u});
    for (int i = 0; i < 8; ++i)
        gp0(s, {0x02000000u | c24(i * 4, 31 - i * 4, (i * 9) & 31), xy(0, 200 + i * 8), 8u << 16 | 608u});
}

inline GpuScript fills_script() {
    GpuScript s;
    gp0(s, {0x02000000u | c24(31, 0, 16), xy(0, 0), 512u << 16 | 1024u});
    gp0(s, {0x02000000u | c24(3, 9, 27), xy(16, 16), 100u << 16 | 200u});
    gp0(s, {0x02000000u | c24(0, 31, 0), xy(1008, 500), 32u << 16 | 48u});  // wraps both ways
    gp0(s, {0x02000000u | c24(5, 5, 5), xy(320, 20), 1u << 16 | 16u});
    return s;
}

inline GpuScript flat_script() {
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

inline GpuScript mask_script() {
    GpuScript s;
    background(s);
    gp0(s, {0xE6000001u});  // set
    gp0(s, {0x60000000u | c24(31, 0, 0), xy(20, 190), 30u << 16 | 40u});
    gp0(s, {0xE6000002u});  // check
    gp0(s, {0x60000000u | c24(0, 31, 0), xy(40, 180), 30u << 16 | 40u});
    gp0(s, {0x20000000u | c24(0, 0, 31), xy(10, 200), xy(70, 205), xy(30, 235)});
    gp0(s, {0xE6000003u});  // set and check
    gp0(s, {0x60000000u | c24(31, 31, 0), xy(35, 215), 10u << 16 | 40u});
    gp0(s, {0xE6000000u});
    gp0(s, {0x60000000u | c24(3, 3, 3), xy(60, 185), 40u << 16 | 20u});  // clears mask bits it covers
    gp0(s, {0xE6000002u});
    gp0(s, {0x60000000u | c24(29, 1, 29), xy(0, 180), 60u << 16 | 100u});
    gp0(s, {0xE6000000u});
    return s;
}

// Raw and 0x80-modulated sprites of every depth, with and without a
// texture window, and axis-aligned textured quads.
inline GpuScript texture_script() {
    GpuScript s;
    background(s);
    textures(s, false);
    for (int i = 0; i < 3; ++i) {
        const auto& p = kTexPages[i];
        const uint32_t cl = clut_word(0, p.clut_y) << 16;
        const int y = 10 + i * 40;
        gp0(s, {0xE1000000u | tpage(p.page_x / 64, p.depth)});
        gp0(s, {0x65000000u, xy(10, y), cl | 0x0000u, 32u << 16 | 32u});              // raw
        gp0(s, {0x64000000u | 0x808080u, xy(50, y), cl | 0x0203u, 20u << 16 | 25u});  // modulated 0x80
        gp0(s, {0x7D000000u, xy(80, y), cl | 0x0405u});                               // 16 x 16 raw
        // A raw quad: two triangles, axis-aligned.
        gp0(s, {0x2D000000u, xy(110, y), cl | 0x0000u, xy(140, y), (uint32_t)(tpage(p.page_x / 64, p.depth)) << 16 | 30u,
                xy(110, y + 30), 30u << 8, xy(140, y + 30), 30u << 8 | 30u});
        // Texture window: mask 2 (16 texels), offset 1 (8 texels) on both axes.
        gp0(s, {0xE2000000u | 2u | 2u << 5 | 1u << 10 | 1u << 15});
        gp0(s, {0xE1000000u | tpage(p.page_x / 64, p.depth)});
        gp0(s, {0x65000000u, xy(200, y), cl | 0x0000u, 32u << 16 | 40u});
        gp0(s, {0xE2000000u});
    }
    return s;
}

// Textured triangles whose coordinates run backwards along a screen axis
// (u growing to the left, v upwards, both, either winding), magnified and
// squeezed, raw, modulated and shaded, on every depth.
inline GpuScript mirrored_script() {
    GpuScript s;
    background(s);
    textures(s, false);
    struct Tri {
        int x[3], y[3], u[3], v[3];
    };
    const Tri tris[] = {
        {{150, 270, 150}, {10, 10, 130}, {30, 0, 30}, {0, 0, 30}},    // u to the left, magnified 4x
        {{10, 130, 10}, {140, 140, 20}, {0, 30, 0}, {0, 0, 30}},      // v upwards
        {{300, 420, 420}, {130, 10, 130}, {30, 0, 0}, {30, 30, 0}},   // both, the other winding
        {{440, 460, 440}, {10, 10, 30}, {31, 0, 31}, {0, 0, 31}},     // u to the left, squeezed
        {{470, 500, 470}, {60, 60, 20}, {5, 25, 5}, {3, 3, 29}},      // v upwards, squeezed along x
    };
    for (int p = 0; p < 3; ++p) {
        const auto& page = kTexPages[p];
        const uint32_t cl = clut_word(0, page.clut_y) << 16, tp = tpage(page.page_x / 64, page.depth) << 16;
        for (int i = 0; i < 5; ++i) {
            const Tri& t = tris[i];
            const int dy = p * 150;
            auto uv = [&](int k) { return (uint32_t)t.u[k] | (uint32_t)t.v[k] << 8; };
            if (i % 2 == 0) {
                // Raw, then shaded and modulated.
                gp0(s, {0x25000000u, xy(t.x[0], t.y[0] + dy), cl | uv(0), xy(t.x[1], t.y[1] + dy), tp | uv(1),
                        xy(t.x[2], t.y[2] + dy), uv(2)});
                if (i == 0)
                    gp0(s, {0x34000000u | 0x60A0FFu, xy(t.x[0] + 360, t.y[0] + dy), cl | uv(0), 0x8040C0u,
                            xy(t.x[1] + 360, t.y[1] + dy), tp | uv(1), 0x20FF80u, xy(t.x[2] + 360, t.y[2] + dy),
                            uv(2)});
            } else {
                gp0(s, {0x24000000u | 0x9070B0u, xy(t.x[0], t.y[0] + dy), cl | uv(0), xy(t.x[1], t.y[1] + dy),
                        tp | uv(1), xy(t.x[2], t.y[2] + dy), uv(2)});
            }
        }
    }
    return s;
}

// A CLUT drawn by the GPU just before a 4-bit sprite samples it.
inline GpuScript drawn_clut_script() {
    GpuScript s;
    background(s);
    textures(s, false);
    gp0(s, {0x60000000u | c24(31, 20, 0), xy(4, kClut4Y), 1u << 16 | 8u});  // entries 4-11 become orange
    gp0(s, {0xE1000000u | tpage(kTex4X / 64, 0)});
    gp0(s, {0x65000000u, xy(300, 300), clut_word(0, kClut4Y) << 16, 32u << 16 | 64u});
    return s;
}

// Gouraud triangles and shaded lines of colours.
inline GpuScript gouraud_script() {
    GpuScript s;
    background(s);
    gp0(s, {0x30000000u | c24(31, 0, 0), xy(10, 10), c24(0, 31, 0), xy(120, 20), c24(0, 0, 31), xy(40, 110)});
    gp0(s, {0x38000000u | c24(31, 31, 31), xy(200, 10), c24(0, 0, 0), xy(300, 15), c24(10, 20, 30), xy(205, 90),
            c24(30, 20, 10), xy(290, 100)});
    return s;
}

// Textured sprites modulated by colours other than 0x80.
inline GpuScript modulated_script() {
    GpuScript s;
    background(s);
    textures(s, false);
    const uint32_t cl = clut_word(0, kClut8Y) << 16;
    gp0(s, {0xE1000000u | tpage(kTex8X / 64, 1)});
    gp0(s, {0x64000000u | 0x3050C0u, xy(10, 10), cl, 32u << 16 | 64u});
    gp0(s, {0x64000000u | 0xFFFFFFu, xy(100, 10), cl, 32u << 16 | 64u});
    gp0(s, {0xE1000000u | tpage(kTex15X / 64, 2)});
    gp0(s, {0x64000000u | 0x406080u, xy(200, 10), 0u, 32u << 16 | 32u});
    gp0(s, {0x64000000u | 0xF0C0A0u, xy(250, 10), 0u, 32u << 16 | 32u});
    return s;
}

// Semi-transparent flat and textured primitives in all four modes.
inline GpuScript semi_script() {
    GpuScript s;
    background(s);
    textures(s, true);
    for (int mode = 0; mode < 4; ++mode) {
        gp0(s, {0xE1000000u | (uint32_t)mode << 5 | tpage(kTex15X / 64, 2, mode)});
        const int x = 20 + mode * 120;
        gp0(s, {0x62000000u | c24(24, 12, 6), xy(x, 190), 60u << 16 | 30u});
        gp0(s, {0x22000000u | c24(10, 20, 31), xy(x + 40, 225), xy(x + 90, 230), xy(x + 50, 275)});
        gp0(s, {0x67000000u, xy(x, 280), 0u, 32u << 16 | 32u});
    }
    return s;
}

// Sprites of one opaque batch over the same pixels, one of texels with
// bit 15 and one of texels without (15-bit page 13): each pixel keeps the
// mask bit of the texel drawn there last, whichever comes first, and a
// mask-checked rectangle over them draws exactly where that bit is clear.
// Under the mask check the marked sprite holds the clear one off.
inline GpuScript texmask_script() {
    GpuScript s;
    background(s);
    constexpr int kPageX = 832;
    std::vector<uint16_t> marked(20 * 20), clear(20 * 20);
    for (int i = 0; i < 20 * 20; ++i) {
        marked[i] = (uint16_t)(0x8000 | rgb15(31, i % 31, 4));
        clear[i] = rgb15(2, i % 29 + 1, 31);
    }
    upload(s, kPageX, 0, 20, 20, marked);
    upload(s, kPageX, 32, 20, 20, clear);
    gp0(s, {0xE1000000u | tpage(kPageX / 64, 2)});
    gp0(s, {0x65000000u, xy(100, 100), 0x0000u, 20u << 16 | 20u});  // marked, then clear
    gp0(s, {0x65000000u, xy(100, 100), 0x2000u, 20u << 16 | 20u});
    gp0(s, {0x65000000u, xy(140, 100), 0x2000u, 20u << 16 | 20u});  // clear, then marked
    gp0(s, {0x65000000u, xy(140, 100), 0x0000u, 20u << 16 | 20u});
    gp0(s, {0xE6000002u});
    gp0(s, {0x60000000u | c24(9, 31, 9), xy(95, 95), 30u << 16 | 70u});
    gp0(s, {0x65000000u, xy(180, 100), 0x0000u, 20u << 16 | 20u});  // marked, then clear, checked
    gp0(s, {0x65000000u, xy(185, 105), 0x2000u, 20u << 16 | 20u});
    gp0(s, {0xE6000000u});
    return s;
}

// A stream of opaque textured sprites and quads of every depth over STP
// texels, untextured rectangles and mask-bit changes, piled on a small
// area from a fixed seed.
inline GpuScript texmask_random_script() {
    GpuScript s;
    background(s);
    textures(s, true);
    uint32_t seed = 0x2468ACE1u;
    auto rnd = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return (int)((seed >> 16) % (uint32_t)n);
    };
    for (int i = 0; i < 600; ++i) {
        const int kind = rnd(12);
        const int x = rnd(120), y = 190 + rnd(100);
        if (kind == 0) {
            gp0(s, {0xE6000000u | (uint32_t)rnd(4)});
        } else if (kind == 1) {
            gp0(s, {0x60000000u | c24(rnd(32), rnd(32), rnd(32)), xy(x, y),
                    (uint32_t)(1 + rnd(30)) << 16 | (uint32_t)(1 + rnd(30))});
        } else {
            const auto& p = kTexPages[rnd(3)];
            const uint32_t page = tpage(p.page_x / 64, p.depth);
            const uint32_t cl = clut_word(0, p.clut_y) << 16;
            const int w = 1 + rnd(24), h = 1 + rnd(24), u = rnd(32 - w + 1), v = rnd(32 - h + 1);
            const uint32_t uv = (uint32_t)u | (uint32_t)v << 8;
            gp0(s, {0xE1000000u | page});
            switch (rnd(4)) {
            case 0: gp0(s, {0x65000000u, xy(x, y), cl | uv, (uint32_t)h << 16 | (uint32_t)w}); break;
            case 1: gp0(s, {0x64808080u, xy(x, y), cl | uv, (uint32_t)h << 16 | (uint32_t)w}); break;
            case 2: gp0(s, {0x7D000000u, xy(x, y), cl | (uint32_t)rnd(16) | (uint32_t)rnd(16) << 8}); break;
            default:
                gp0(s, {0x2D000000u, xy(x, y), cl | uv, xy(x + w, y), page << 16 | (uv + (uint32_t)w),
                        xy(x, y + h), uv + ((uint32_t)h << 8), xy(x + w, y + h), uv + (uint32_t)w + ((uint32_t)h << 8)});
                break;
            }
        }
    }
    gp0(s, {0xE6000000u});
    return s;
}

// How far a GPU picture is from the software one in 5-bit channel steps,
// over the bits in compare: words one and two steps apart, words further
// (the first of them kept) and words whose mask bit differs; steps[2]
// also counts words further apart within max_step.
struct StepCount {
    int steps[3] = {0, 0, 0};
    int beyond = 0, mask = 0, first = -1;
};

inline StepCount count_steps(const std::vector<uint16_t>& sw, const std::vector<uint16_t>& gpu, int max_step,
                             uint16_t compare) {
    StepCount c;
    for (int i = 0; i < 1024 * 512; ++i) {
        const uint16_t a = sw[(size_t)i] & compare, b = gpu[(size_t)i] & compare;
        if (a == b) continue;
        c.mask += (a ^ b) >> 15;
        int m = 0;
        for (int sh : {0, 5, 10}) m = std::max(m, std::abs(((a >> sh) & 31) - ((b >> sh) & 31)));
        if (m > max_step) {
            if (c.beyond++ == 0) c.first = i;
        } else {
            c.steps[std::min(m, 2)]++;
        }
    }
    return c;
}

// A flat (kind 0), Gouraud (1) or 15-bit textured (2) triangle on vertices
// x, y, its colours and texture coordinates drawn from rnd.
template <class Rnd>
inline void large_triangle(GpuScript& s, int kind, const int x[3], const int y[3], Rnd& rnd) {
    auto colour = [&rnd] { return c24(rnd(32), rnd(32), rnd(32)); };
    auto uv = [&rnd] { return (uint32_t)(rnd(32) | rnd(32) << 8); };
    switch (kind) {
    case 0: gp0(s, {0x20000000u | colour(), xy(x[0], y[0]), xy(x[1], y[1]), xy(x[2], y[2])}); break;
    case 1:
        gp0(s, {0x30000000u | colour(), xy(x[0], y[0]), colour(), xy(x[1], y[1]), colour(), xy(x[2], y[2])});
        break;
    default:
        gp0(s, {0x25000000u, xy(x[0], y[0]), uv(), xy(x[1], y[1]), tpage(kTex15X / 64, 2) << 16 | uv(),
                xy(x[2], y[2]), uv()});
        break;
    }
}

// Large triangle n (of kLargeTriangles), whose edges run over 256 rows or
// 512 columns, alone on a cleared background (the scripts may follow one
// another: each sets its drawing area and clears what it draws in, left of
// the texture pages or below them): flat, Gouraud and textured ones up to
// 512 pixels across unclipped (even n below kWideTriangles), ones with
// vertices up to 384 pixels apart clipped to a 256-pixel drawing area (odd
// n below it), and from kWideTriangles on long thin ones up to 1,023
// pixels across (wide_triangle_script). Where an edge passes less than
// 1/256 pixel right of a pixel's column, the rasteriser leaves the pixel
// out.
inline constexpr int kWideTriangles = 96;
inline constexpr int kLargeTriangles = kWideTriangles + 64;
inline GpuScript wide_triangle_script(int n);
inline GpuScript large_triangle_script(int n) {
    if (n >= kWideTriangles) return wide_triangle_script(n - kWideTriangles);
    GpuScript s;
    // A fill is at most 511 rows: two halves.
    gp0(s, {0x02000000u | c24(6, 12, 20), xy(0, 0), 256u << 16 | 640u});
    gp0(s, {0x02000000u | c24(6, 12, 20), xy(0, 256), 256u << 16 | 640u});
    uint32_t seed = 12345u + 7919u * (uint32_t)n;
    auto rnd = [&seed](int m) {
        seed = seed * 1103515245u + 12345u;
        return (int)((seed >> 8) % (uint32_t)m);
    };
    int ox = 0, oy = 0, span_x = 512, span_y = 480;
    if (n % 2 == 1) {
        const int ax = rnd(640 - 256), ay = rnd(512 - 256);
        gp0(s, {0xE3000000u | (uint32_t)ay << 10 | (uint32_t)ax,
                0xE4000000u | (uint32_t)(ay + 255) << 10 | (uint32_t)(ax + 255)});
        ox = ax - 64, oy = std::max(ay - 64, 0), span_x = span_y = 384;
    } else {
        gp0(s, {0xE3000000u, 0xE4000000u | 511u << 10 | 639u});
        ox = rnd(640 - 512);
    }
    int x[3], y[3];
    for (int k = 0; k < 3; ++k) {
        x[k] = ox + rnd(span_x);
        y[k] = oy + rnd(std::min(span_y, 512 - oy));
    }
    large_triangle(s, n / 2 % 3, x, y, rnd);
    return s;
}

// Wide triangle n, on a background over all of VRAM but the texture pages:
// across the whole drawing area over VRAM's width below them (rows 32 to
// 511), two vertices up to 1,023 pixels apart and the third within a row
// of the line between them, flat, Gouraud or textured; the first is
// (47,402) (930,321) (694,342). Grown at scale 1 by the hardware
// renderers, such a triangle reaches far beyond its own pixels.
inline GpuScript wide_triangle_script(int n) {
    GpuScript s;
    gp0(s, {0xE3000000u | 32u << 10, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
    gp0(s, {0x02000000u | c24(6, 12, 20), xy(0, 0), 32u << 16 | 640u});
    for (int x : {0, 512}) gp0(s, {0x02000000u | c24(6, 12, 20), xy(x, 32), 480u << 16 | 512u});
    uint32_t seed = 4242u + 104729u * (uint32_t)n;
    auto rnd = [&seed](int m) {
        seed = seed * 1103515245u + 12345u;
        return (int)((seed >> 8) % (uint32_t)m);
    };
    int x[3] = {47, 930, 694}, y[3] = {402, 321, 342};
    if (n > 0) {
        x[0] = rnd(256), x[1] = 1023 - rnd(256);
        y[0] = 32 + rnd(480), y[1] = 32 + rnd(480);
        const int t = 1 + rnd(99);  // the third vertex t% of the way along
        x[2] = x[0] + (x[1] - x[0]) * t / 100;
        y[2] = std::clamp(y[0] + (y[1] - y[0]) * t / 100 + rnd(3) - 1, 32, 511);
    }
    large_triangle(s, n % 3, x, y, rnd);
    return s;
}
