// One table over the pixel pipeline: semi-transparency modes, mask set and
// check, transparent texel 0, the texel's STP bit, modulation and dither.
#include "raster_fixture.h"

namespace {

// Selects the draw call in the test's switch. The kind matters to the result: with dither on,
// Gouraud and modulated textured triangles change, while flat triangles and rectangles do not.
enum Prim { TEX_TRI, FLAT_TRI, GOURAUD_TRI, FLAT_RECT, TEX_RECT };

// A row carries the whole drawing state, so no row depends on the one before it. Rows are filled
// by position, so a field added in the middle shifts every value after it.
struct Case {
    const char* name;
    Prim prim;
    // mode counts only when semi is 1. Per channel, mode 0 averages (31 and 0 give 15), mode 1
    // adds up to 31 (20 + 16 gives 31), mode 2 subtracts from the destination down to 0 (16 - 20
    // gives 0), and mode 3 adds a quarter (8 + 16 / 4 gives 12).
    int semi, mode, mask_set, mask_check, dither, raw;
    // 128 leaves a texel as it is: 8 becomes 8 * 255 / 128 = 15 at 255 and stays 8 at 128.
    // Modulation comes before blending: 20 at 64 becomes 10, and averaged with 4 gives 7.
    int mr, mg, mb;     // modulation (0-255 command colour)
    // A texel blends only when its bit 15 is set; a flat colour blends whenever semi is on.
    uint16_t texel;     // texel or flat colour
    // With mask_check on, a set bit 15 here keeps the pixel: 0x8421 survives while 0x0421 is
    // overwritten.
    uint16_t dst;       // pixel already in VRAM
    // Dither works on 8-bit channels: 8 is 64 there, 64 - 4 = 60, and 60 / 8 cuts down to 7. At x
    // = 1 the 8 is unchanged.
    int x;              // pixel checked on row 0 (dither offsets -4 at x=0, 0 at x=1)
    uint16_t expected;
};

const uint16_t T8 = rgb15(8, 8, 8);

const Case kCases[] = {
    // name                      prim       semi m  ms mc di raw  mr   mg   mb   texel    dst     x  expected
    {"opaque texel no blend",    TEX_TRI,   1, 0, 0, 0, 0, 1, 128, 128, 128, 0x001F, 0x7C00, 0, 0x001F},
    {"stp texel mode 0",         TEX_TRI,   1, 0, 0, 0, 0, 1, 128, 128, 128, 0x801F, 0x7C00, 0, 0x8000 | rgb15(15, 0, 15)},
    {"stp texel mode 1 sat",     TEX_TRI,   1, 1, 0, 0, 0, 1, 128, 128, 128, 0x8010, 0x0014, 0, 0x801F},
    {"stp texel mode 2 floor",   TEX_TRI,   1, 2, 0, 0, 0, 1, 128, 128, 128, 0x8014, 0x0010, 0, 0x8000},
    {"stp texel mode 3",         TEX_TRI,   1, 3, 0, 0, 0, 1, 128, 128, 128, 0x8010, 0x0008, 0, 0x800C},
    {"mode 3 B=31 stays",        TEX_TRI,   1, 3, 0, 0, 0, 1, 128, 128, 128, 0x801F, 0x001F, 0, 0x801F},
    {"stp opaque semi off",      TEX_TRI,   0, 0, 0, 0, 0, 1, 128, 128, 128, 0x801F, 0x7C00, 0, 0x801F},
    {"texel 0 transparent",      TEX_TRI,   0, 0, 0, 0, 0, 1, 128, 128, 128, 0x0000, 0x1234, 0, 0x1234},
    {"texel 8000 black",         TEX_TRI,   0, 0, 0, 0, 0, 1, 128, 128, 128, 0x8000, 0x7FFF, 0, 0x8000},
    {"texel 8000 blends",        TEX_TRI,   1, 1, 0, 0, 0, 1, 128, 128, 128, 0x8000, 0x0421, 0, 0x8421},
    {"mask check protects",      TEX_TRI,   0, 0, 0, 1, 0, 1, 128, 128, 128, 0x001F, 0x8421, 0, 0x8421},
    {"mask check passes",        TEX_TRI,   0, 0, 0, 1, 0, 1, 128, 128, 128, 0x001F, 0x0421, 0, 0x001F},
    {"mask set",                 TEX_TRI,   0, 0, 1, 0, 0, 1, 128, 128, 128, 0x001F, 0x0000, 0, 0x801F},
    {"mask set after blend",     TEX_TRI,   1, 1, 1, 0, 0, 1, 128, 128, 128, 0x8001, 0x0001, 0, 0x8002},
    {"modulation",               TEX_TRI,   0, 0, 0, 0, 0, 0, 255, 128, 0,   T8,     0,      0, rgb15(15, 8, 0)},
    {"modulation at 8 bits",     TEX_TRI,   0, 0, 0, 0, 0, 0, 100, 100, 100, 0x7FFF, 0,      0, rgb15(24, 24, 24)},
    {"modulation saturates",     TEX_TRI,   0, 0, 0, 0, 0, 0, 255, 255, 255, 0x7FFF, 0,      0, 0x7FFF},
    {"modulated then blended",   TEX_TRI,   1, 0, 0, 0, 0, 0, 64, 64, 64,    (uint16_t)(0x8000 | rgb15(20, 20, 20)), rgb15(4, 4, 4), 0, 0x8000 | rgb15(7, 7, 7)},
    {"raw keeps stp",            TEX_TRI,   0, 0, 0, 0, 0, 1, 0, 0, 0,       (uint16_t)(0x8000 | T8), 0,     0, 0x8000 | T8},
    {"dither -4 on modulated",   TEX_TRI,   0, 0, 0, 0, 1, 0, 128, 128, 128, T8,     0,      0, rgb15(7, 7, 7)},
    {"dither 0 on modulated",    TEX_TRI,   0, 0, 0, 0, 1, 0, 128, 128, 128, T8,     0,      1, T8},
    {"dither skips raw",         TEX_TRI,   0, 0, 0, 0, 1, 1, 128, 128, 128, T8,     0,      0, T8},
    {"dither skips flat",        FLAT_TRI,  0, 0, 0, 0, 1, 0, 0, 0, 0,       T8,     0,      0, T8},
    {"dither on gouraud",        GOURAUD_TRI, 0, 0, 0, 0, 1, 0, 0, 0, 0,     T8,     0,      0, rgb15(7, 7, 7)},
    {"gouraud undithered",       GOURAUD_TRI, 0, 0, 0, 0, 0, 0, 0, 0, 0,     T8,     0,      0, T8},
    {"dither skips rect",        TEX_RECT,  0, 0, 0, 0, 1, 0, 128, 128, 128, T8,     0,      0, T8},
    {"flat blends always",       FLAT_TRI,  1, 0, 0, 0, 0, 0, 0, 0, 0,       0x0010, 0x0010 << 5, 0, rgb15(8, 8, 0)},
    {"flat rect mode 2",         FLAT_RECT, 1, 2, 0, 0, 0, 0, 0, 0, 0,       rgb15(4, 0, 0), rgb15(6, 3, 0), 0, rgb15(2, 3, 0)},
    {"flat rect mask both",      FLAT_RECT, 0, 0, 1, 1, 0, 0, 0, 0, 0,       0x0005, 0x8001, 0, 0x8001},
    {"flat rect mask set",       FLAT_RECT, 0, 0, 1, 1, 0, 0, 0, 0, 0,       0x0005, 0x0001, 0, 0x8005},
    {"tex rect modulated",       TEX_RECT,  0, 0, 0, 0, 0, 0, 128, 0, 255,   T8,     0,      0, rgb15(8, 0, 15)},
};

}  // namespace

// For each row, sets the state, seeds the texel and the destination, draws one small primitive at
// the origin and checks one pixel of row 0.
TEST_F(RasterTest, PixelPipelineTable) {
    // 15-bit texture page at (512, 0); the texel under every u, v = 0.
    const uint16_t texpage = 8 | (2 << 7);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        sw_set_semi_transparency(c.semi, c.mode);
        sw_set_mask_bits(c.mask_set, c.mask_check);
        sw_set_dither(c.dither);
        sw_set_color_modulation(c.mr, c.mg, c.mb, c.raw);
        // Page 8 starts at column 8 * 64 = 512. With all texture coordinates at 0, this one pixel
        // supplies every sample.
        px(512, 0) = c.texel;
        // Written straight to VRAM, so the mask rules just set do not apply. Without it a row
        // would blend with the previous row's result.
        px(0, 0) = px(1, 0) = px(0, 1) = c.dst;
        switch (c.prim) {
        case TEX_TRI:
            sw_draw_textured_triangle(0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, texpage);
            break;
        case FLAT_TRI: sw_draw_flat_triangle(0, 0, 2, 0, 0, 2, c.texel); break;
        case GOURAUD_TRI: {
            // The same colour at all three corners keeps the shading constant, so only dither can
            // change the value.
            const uint32_t c24 = gr_colour24(c.texel);
            sw_draw_gouraud_triangle(0, 0, c24, 2, 0, c24, 0, 2, c24);
            break;
        }
        case FLAT_RECT: sw_draw_flat_rect(0, 0, 2, 1, c.texel); break;
        case TEX_RECT: sw_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, texpage); break;
        }
        EXPECT_EQ(px(c.x, 0), c.expected) << std::hex << px(c.x, 0);
        // Pixels outside the primitive are never touched.
        EXPECT_EQ(px(2, 0), 0);
    }
}

// Here the modulation comes from the vertex colours passed to the call, not from
// sw_set_color_modulation.
TEST_F(RasterTest, ShadedTexturedModulationAndRaw) {
    const uint16_t texpage = 8 | (2 << 7);
    px(512, 0) = 0x8000 | T8;
    // 0x808080 is neutral; 0x404040 halves; raw ignores the colours.
    const struct {
        // Red is the low byte, so 0xFF0000 is pure blue: blue becomes 8 * 255 / 128 = 15 and the
        // other channels 0.
        uint32_t colour;
        int raw;
        uint16_t expected;
    } cases[] = {{0x808080, 0, 0x8000 | T8},
                 {0x404040, 0, 0x8000 | rgb15(4, 4, 4)},
                 {0x000000, 1, 0x8000 | T8},
                 {0xFF0000, 0, 0x8000 | rgb15(0, 0, 15)}};
    for (const auto& c : cases) {
        // Differs from every expected value, so a triangle that draws nothing fails.
        px(0, 0) = 0x7FFF;
        sw_draw_shaded_textured_triangle(0, 0, 0, 0, c.colour, 2, 0, 0, 0, c.colour, 0, 2, 0, 0, c.colour, 0, 0,
                                         texpage, c.raw);
        EXPECT_EQ(px(0, 0), c.expected) << std::hex << c.colour;
    }
}
