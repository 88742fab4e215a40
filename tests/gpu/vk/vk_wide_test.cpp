// The Vulkan native-wide surfaces on lavapipe: their life (same width keeps
// them, a new width frees them, four at most), row and margin clears, the
// full-width rectangle rule, and the picture against the software
// rasteriser's native-wide surface.
#include <vector>

#include "tests/gpu/vk/vk_script.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new VkEnv);

constexpr int kW = 424, kOff = 52;  // 320 columns of content, 52 each side

int surfaces(int bases[4] = nullptr) {
    int b[4];
    return vk_wide_state(nullptr, nullptr, nullptr, bases ? bases : b);
}

int current() {
    int cur = -2;
    vk_wide_state(nullptr, nullptr, &cur, nullptr);
    return cur;
}

// Rows [y, y + h) of the surface of fb_x through the interface, as 5-bit
// channels (the two renderers widen them differently); empty when none.
std::vector<uint32_t> wide_rows(int fb_x, int y, int h) {
    std::vector<uint32_t> px((size_t)kW * 4 * (size_t)h, 0);
    const int n = gr_render_wide_display(px.data(), kW * 4 * 4, fb_x, y, h);
    if (n <= 0) return {};
    std::vector<uint32_t> out((size_t)kW * (size_t)h);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < kW; c++) out[(size_t)r * kW + c] = (px[(size_t)r * kW * 4 + c] >> 3) & 0x1F1F1F;
    return out;
}

// Triangles (flat, shaded, shaded textured), sprites and rectangles around
// a 320-wide frame at x = 320, some reaching into the margins, and a
// full-width background.
GpuScript wide_script() {
    GpuScript s;
    gp0(s, {0x60000000u | c24(4, 8, 12), xy(320, 0), 240u << 16 | 320u});  // full width
    gp0(s, {0x60000000u | c24(9, 9, 9), xy(320, 0), 240u << 16 | 319u});   // one narrower: mirrored
    gp0(s, {0x20000000u | c24(31, 0, 0), xy(300, 10), xy(360, 12), xy(310, 60)});      // into the left margin
    gp0(s, {0x20000000u | c24(0, 31, 0), xy(600, 100), xy(680, 110), xy(620, 150)});  // into the right margin
    gp0(s, {0x28000000u | c24(20, 25, 3), xy(400, 60), xy(440, 64), xy(398, 95), xy(436, 100)});
    std::vector<uint16_t> tex(16 * 16);
    for (int i = 0; i < 256; i++) tex[(size_t)i] = (uint16_t)(i % 7 ? rgb15(i & 31, (i >> 2) & 31, 31 - (i & 31)) : 0);
    upload(s, 640, 0, 16, 16, tex);
    gp0(s, {0xE1000000u | 10u | 2u << 7});
    gp0(s, {0x7D000000u, xy(450, 150), 0u});
    // Shaded and shaded textured triangles, one reaching into the left
    // margin: their planes are evaluated at the surface's own pixels.
    gp0(s, {0x30000000u | c24(31, 4, 0), xy(290, 160), c24(2, 30, 6), xy(410, 170), c24(8, 2, 29), xy(330, 235)});
    gp0(s, {0x34000000u | c24(31, 16, 8), xy(500, 160), 0u, c24(8, 31, 16), xy(590, 172),
            (10u | 2u << 7) << 16 | 15u, c24(16, 8, 31), xy(515, 232), 15u << 8 | 3u});
    return s;
}

std::vector<uint32_t> run_wide(bool vulkan) {
    if (vulkan) {
        if (!vk_power_on(1)) return {};
    } else {
        run_software({});
    }
    gr_wide_configure(kW, kOff);
    gr_wide_set_target(320);
    play(wide_script());
    gr_wide_disable_target();
    return wide_rows(320, 0, 240);
}

TEST(VkWide, SurfaceEqualsTheSoftwareWideSurface) {
    REQUIRE_VK();
    const std::vector<uint32_t> sw = run_wide(false);
    gr_wide_configure(0, 0);
    const std::vector<uint32_t> vk = run_wide(true);
    ASSERT_EQ(sw.size(), (size_t)kW * 240);
    ASSERT_EQ(vk.size(), sw.size());
    int differ = 0, first = -1;
    for (size_t i = 0; i < sw.size(); i++)
        if (sw[i] != vk[i] && differ++ == 0) first = (int)i;
    EXPECT_EQ(differ, 0) << "first at column " << first % kW << " row " << first / kW << ": " << std::hex
                         << (first >= 0 ? sw[(size_t)first] : 0) << " vs " << (first >= 0 ? vk[(size_t)first] : 0);
    // The full-width background covers the margins; the triangle reaching
    // left of the frame shows in the left margin.
    EXPECT_EQ(vk[(size_t)200 * kW + 0], (uint32_t)(4 << 16 | 8 << 8 | 12));
    EXPECT_EQ(vk[(size_t)20 * kW + (305 - 320 + kOff)], (uint32_t)(31 << 16));
    gr_wide_configure(0, 0);
    vk_power_off();
}

TEST(VkWide, LifeOfTheSurfaces) {
    REQUIRE_VK();
    ASSERT_TRUE(vk_power_on(1));
    gr_wide_configure(kW, kOff);
    EXPECT_EQ(surfaces(), 0);
    gr_wide_set_target(0);
    gr_draw_flat_triangle(10, 10, 50, 10, 10, 50, 0x7C00);
    EXPECT_EQ(surfaces(), 1);
    const std::vector<uint32_t> before = wide_rows(0, 0, 64);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before[(size_t)12 * kW + 12 + kOff], 31u);  // blue at 5 bits (0xRRGGBB >> 3)

    // The same width with a new offset keeps the surface and its content.
    gr_wide_configure(kW, 40);
    EXPECT_EQ(surfaces(), 1);
    EXPECT_EQ(wide_rows(0, 0, 64), before);
    // Setting the current target again flushes nothing and keeps it.
    const uint64_t wide0 = vk_work_counters()->wide;
    gr_wide_set_target(0);
    EXPECT_EQ(vk_work_counters()->wide, wide0);
    EXPECT_EQ(current(), 0);

    // Four framebuffers at most: a fifth gets none, drawing goes on in VRAM.
    for (int fb : {256, 512, 768}) gr_wide_set_target(fb);
    EXPECT_EQ(surfaces(), 4);
    gr_wide_set_target(100);
    EXPECT_EQ(current(), -1);
    EXPECT_EQ(surfaces(), 4);
    gr_draw_flat_rect(100, 300, 8, 8, 0x001F);
    EXPECT_EQ(gr_vram_read(101, 301), 0x001F);
    // Reading a framebuffer without a surface creates none.
    std::vector<uint32_t> px((size_t)kW * 16);
    EXPECT_EQ(gr_render_wide_display(px.data(), kW * 4, 900, 0, 16), 0);
    EXPECT_EQ(surfaces(), 4);

    // A new width frees them all.
    gr_wide_configure(kW + 8, kOff);
    EXPECT_EQ(surfaces(), 0);
    EXPECT_EQ(current(), -1);
    gr_wide_configure(0, 0);
    vk_power_off();
}

TEST(VkWide, RowAndMarginClears) {
    REQUIRE_VK();
    ASSERT_TRUE(vk_power_on(1));
    gr_wide_configure(kW, kOff);
    const uint64_t clears0 = vk_work_counters()->wclr;
    gr_wide_clear(0, 500, 20, 0x03E0);  // rows 500 to 511 only
    std::vector<uint32_t> rows = wide_rows(0, 496, 16);
    ASSERT_EQ(rows.size(), (size_t)kW * 16);
    EXPECT_EQ(rows[(size_t)3 * kW + 10], 0u);
    EXPECT_EQ(rows[(size_t)4 * kW + 10], 31u << 8);
    EXPECT_EQ(rows[(size_t)15 * kW + kW - 1], 31u << 8);

    gr_wide_clear(0, 0, 8, 0x0000);
    gr_wide_clear_margins(0, 0, 8, 0x7C00, 1);  // left margin only
    rows = wide_rows(0, 0, 8);
    EXPECT_EQ(rows[(size_t)2 * kW + kOff - 1], 31u);
    EXPECT_EQ(rows[(size_t)2 * kW + kOff], 0u);
    EXPECT_EQ(rows[(size_t)2 * kW + kW - 1], 0u);
    gr_wide_clear_margins(0, 0, 8, 0x001F, 2);  // right margin only
    rows = wide_rows(0, 0, 8);
    EXPECT_EQ(rows[(size_t)2 * kW + kW - kOff], 31u << 16);
    EXPECT_EQ(rows[(size_t)2 * kW + kW - kOff - 1], 0u);
    gr_wide_clear_margins(0, 0, 8, 0x001F, 0);  // an empty pass, still counted
    EXPECT_EQ(vk_work_counters()->wclr - clears0, 5u);
    gr_wide_configure(0, 0);
    vk_power_off();
}

}  // namespace
