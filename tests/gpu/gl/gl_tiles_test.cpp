// High-resolution window tiles, forced by PSX_GL_MAX_DIM and
// PSX_GL_VRAM_BUDGET_MB (a 1x surface and tiles at 2x): the tiled run reads
// back at 2x exactly as a full 2x surface does (the window draw queue
// replayed first), lines draw the same pixels on the 1x surface as a 1x
// run and on the tiles as a full 2x surface, tiles are
// refused once four are kept, and a native-wide surface over the GPU limit
// is refused once.
#include <cstdlib>
#include <string>

#include "gl_fixture.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_wide_settings.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

void tiled_env() {
    // 2x needs 2048 columns (refused) for the full surface and 1024 rows for
    // a tile; 5 MiB holds 320 tiled columns at 2x.
    setenv("PSX_GL_MAX_DIM", "1024", 1);
    setenv("PSX_GL_VRAM_BUDGET_MB", "5", 1);
    unsetenv("PSX_GL_HIRES_WINDOW");
    gl_env_reread_for_tests();
}

const int s_env_set = [] {
    tiled_env();
    return 0;
}();

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

#define REQUIRE_GL()                                                     \
    do {                                                                 \
        if (!gl_available()) GTEST_SKIP() << "no X server or GL window"; \
    } while (0)

// Drawing, uploads, fills and copies inside columns 0..319 (no copy from
// columns without a tile).
GpuScript corpus() {
    GpuScript s;
    gp0(s, {0x02000000u | c24(6, 12, 20), xy(0, 0), 240u << 16 | 320u});
    std::vector<uint16_t> tex(32 * 32);
    for (int i = 0; i < 32 * 32; ++i) tex[i] = (uint16_t)(rgb15(i & 31, (i >> 5) & 31, (i * 7) & 31) | (i % 13 == 0 ? 0x8000 : 0));
    upload(s, 256, 0, 32, 32, tex);
    gp0(s, {0x20000000u | c24(31, 0, 0), xy(10, 10), xy(40, 12), xy(20, 50)});
    gp0(s, {0x30000000u | c24(31, 0, 0), xy(60, 20), c24(0, 31, 0), xy(120, 30), c24(0, 0, 31), xy(80, 90)});
    gp0(s, {0xE1000000u | 4u});  // texture page x 256, 15-bit below
    gp0(s, {0xE1000000u | 4u | 2u << 7});
    gp0(s, {0x65000000u, xy(150, 40), 0u, 32u << 16 | 32u});
    gp0(s, {0x2C808080u, xy(200, 100), 0u, xy(260, 110), (4u | 2u << 7) << 16 | 0x001Fu, xy(190, 160), 0x1F00u,
            xy(250, 170), 0x1F1Fu});
    gp0(s, {0xE1000020u});  // semi mode 1
    gp0(s, {0x62000000u | c24(12, 6, 3), xy(30, 120), 40u << 16 | 60u});
    gp0(s, {0xE1000000u});
    gp0(s, {0xE6000001u});
    gp0(s, {0x60000000u | c24(20, 20, 20), xy(100, 180), 20u << 16 | 30u});
    gp0(s, {0xE6000002u});
    gp0(s, {0x60000000u | c24(1, 31, 1), xy(90, 170), 40u << 16 | 60u});
    gp0(s, {0xE6000000u});
    gp0(s, {0x80000000u, xy(10, 10), xy(200, 190), 30u << 16 | 50u});  // a copy inside the tile
    gp0(s, {0x02000000u | c24(31, 31, 0), xy(288, 200), 16u << 16 | 16u});
    return s;
}

std::vector<uint32_t> hires_after_corpus(bool tile_first, const GpuScript& script = corpus()) {
    std::vector<uint32_t> px(320 * 2 * 240 * 2, 0);
    int w = 0, h = 0;
    if (tile_first) {
        EXPECT_GT(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), px.size(), &w, &h), 0);
    }
    play(script);
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), px.size(), &w, &h), 640 * 480);
    return px;
}

TEST(GlTiles, TiledReadBackEqualsTheFullSurface) {
    REQUIRE_GL();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 2));
    GlScaleInfo info;
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.window_mode, 1);
    EXPECT_EQ(info.effective_scale, 2);
    const auto tiled = hires_after_corpus(true);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("korvantel: GL high-resolution window x=[0,320) at 2x: 640x1024 (5 MiB; 1 tile)"),
              std::string::npos)
        << out;
    int x0[4], x1[4];
    ASSERT_EQ(gl_hiw_tiles(x0, x1, 4), 1);
    // 1x VRAM stays exact in window mode.
    gl_renderer_sync_cpu();
    const auto vram_tiled = vram_copy();

    unsetenv("PSX_GL_MAX_DIM");
    unsetenv("PSX_GL_VRAM_BUDGET_MB");
    gl_env_reread_for_tests();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 2));
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.window_mode, 0);
    const auto full = hires_after_corpus(false);
    gl_renderer_sync_cpu();
    const auto vram_full = vram_copy();
    tiled_env();

    int diff = 0, first = -1;
    for (size_t i = 0; i < full.size(); ++i)
        if (full[i] != tiled[i]) {
            if (first < 0) first = (int)i;
            ++diff;
        }
    EXPECT_EQ(diff, 0) << "first at " << first % 640 << "," << first / 640 << ": " << std::hex << full[first] << " vs "
                       << tiled[first];
    EXPECT_TRUE(vram_full == vram_tiled);
}

// Lines of every kind between triangles of the same batch: flat, shaded,
// semi-transparent, polylines, single points, steep and shallow, with the
// mask bit set.
GpuScript lines_corpus() {
    GpuScript s;
    gp0(s, {0x02000000u | c24(3, 6, 9), xy(0, 0), 240u << 16 | 320u});
    gp0(s, {0x20000000u | c24(31, 0, 0), xy(10, 10), xy(140, 30), xy(40, 120)});
    gp0(s, {0x40000000u | c24(31, 31, 0), xy(5, 5), xy(300, 200)});
    gp0(s, {0x40000000u | c24(0, 31, 31), xy(300, 20), xy(20, 41)});
    gp0(s, {0x20000000u | c24(0, 0, 31), xy(200, 100), xy(260, 110), xy(210, 170)});
    gp0(s, {0x40000000u | c24(31, 0, 31), xy(100, 10), xy(103, 230)});
    gp0(s, {0x50000000u | c24(31, 0, 0), xy(10, 200), c24(0, 0, 31), xy(310, 150)});
    gp0(s, {0x48000000u | c24(20, 31, 10), xy(30, 60), xy(90, 75), xy(60, 140), xy(31, 61), 0x55555555u});
    gp0(s, {0x40000000u | c24(31, 31, 31), xy(150, 150), xy(150, 150)});
    gp0(s, {0xE1000020u});  // semi mode 1
    gp0(s, {0x42000000u | c24(12, 6, 3), xy(0, 100), xy(319, 110)});
    gp0(s, {0x42000000u | c24(12, 6, 3), xy(0, 101), xy(319, 111)});
    gp0(s, {0xE1000000u});
    gp0(s, {0xE6000001u});
    gp0(s, {0x40000000u | c24(9, 9, 9), xy(50, 220), xy(250, 180)});
    gp0(s, {0xE6000000u});
    return s;
}

// In window mode the 1x surface draws lines as a 1x run draws them, and the
// tiles as a full 2x surface does: the same rectangles of whole pixels.
TEST(GlTiles, LinesDrawWhatUntiledRunsDraw) {
    REQUIRE_GL();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 2));
    GlScaleInfo info;
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    ASSERT_EQ(info.window_mode, 1);
    uint64_t cmds0 = 0, cmds1 = 0;
    gl_hiw_queue_counts(&cmds0, nullptr, nullptr);
    const auto tiled = hires_after_corpus(true, lines_corpus());
    gl_hiw_queue_counts(&cmds1, nullptr, nullptr);
    EXPECT_GT(cmds1, cmds0);
    gl_renderer_sync_cpu();
    const auto vram_tiled = vram_copy();
    testing::internal::GetCapturedStdout();

    unsetenv("PSX_GL_MAX_DIM");
    unsetenv("PSX_GL_VRAM_BUDGET_MB");
    gl_env_reread_for_tests();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 2));
    const auto full = hires_after_corpus(false, lines_corpus());
    const auto vram_1x = run_opengl(lines_corpus(), 1);
    tiled_env();

    int diff = 0;
    for (size_t i = 0; i < full.size(); ++i) diff += full[i] != tiled[i];
    EXPECT_EQ(diff, 0);
    ASSERT_EQ(vram_1x.size(), vram_tiled.size());
    diff = 0;
    for (size_t i = 0; i < vram_1x.size(); ++i) diff += vram_1x[i] != vram_tiled[i];
    EXPECT_EQ(diff, 0);
}

TEST(GlTiles, AFifthDisjointRangeIsRefusedAndPresentsAt1x) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 2));
    std::vector<uint32_t> px(64 * 2 * 8 * 2);
    int w = 0, h = 0;
    testing::internal::CaptureStdout();
    for (int x : {0, 320, 640, 960})
        EXPECT_EQ(gl_renderer_read_display_hires(x, 0, 64, 8, px.data(), px.size(), &w, &h), 128 * 16) << x;
    int x0[4], x1[4];
    ASSERT_EQ(gl_hiw_tiles(x0, x1, 4), 4);
    EXPECT_EQ(x0[1], 320);
    EXPECT_EQ(x1[3], 1024);
    // The fifth: no tile; the display presents from the 1x surface.
    EXPECT_EQ(gl_renderer_read_display_hires(160, 0, 64, 8, px.data(), px.size(), &w, &h), 0);
    const uint64_t presents = gl_renderer_pres_total();
    gl_renderer_present_vram(160, 0, 64, 64, false, false);
    EXPECT_EQ(gl_renderer_pres_total(), presents + 1);
    EXPECT_EQ(gl_renderer_read_display_hires(170, 0, 32, 8, px.data(), px.size(), &w, &h), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string msg =
        "korvantel: GL high-resolution window [128,256) at 2x does not fit beside 4 tiles (GPU limit 1024, 5 MiB "
        "budget); that display presents at 1x\n";
    const size_t at = out.find(msg);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(msg, at + 1), std::string::npos) << "printed once";
    EXPECT_EQ(gl_hiw_tiles(x0, x1, 4), 4);
    // A fill over a tile's columns reaches the tile.
    gr_fill_rect(330, 4, 8, 4, rgb15(31, 0, 31));
    ASSERT_EQ(gl_renderer_read_display_hires(330, 4, 8, 4, px.data(), px.size(), &w, &h), 16 * 8);
    EXPECT_EQ(px[0] & 0xFFFFFF, 0xF800F8u);
}

// Which tiles the displayed ranges get, by the GPU limit and the budget:
// a range beside a tile first asks for one tile spanning both, then for a
// separate one; a range inside a tile reuses it.
TEST(GlTiles, RangesMergeIntoOneTileOrGetTheirOwnWithinTheLimits) {
    REQUIRE_GL();
    struct Range {
        int x, w;
    };
    struct Tile {
        int x0, x1;
    };
    const struct Case {
        const char* name;
        int scale;
        const char *max_dim, *budget_mb;
        std::vector<Range> reads;
        std::vector<Tile> tiles;
        const char* last_line;
    } cases[] = {
        {"the budget holds both: one tile spans them", 2, "2000", "16", {{512, 320}, {0, 256}}, {{0, 832}},
         "korvantel: GL high-resolution window x=[0,832) at 2x: 1664x1024 (13 MiB; 1 tile)\n"},
        {"the budget holds 640 columns: a separate tile", 2, "2000", "10", {{512, 320}, {0, 256}},
         {{512, 832}, {0, 256}}, "korvantel: GL high-resolution window x=[0,256) at 2x: 512x1024 (4 MiB; 2 tiles)\n"},
        {"the GPU limit refuses the span: a separate tile", 2, "1100", "64", {{512, 320}, {0, 256}},
         {{512, 832}, {0, 256}}, "korvantel: GL high-resolution window x=[0,256) at 2x: 512x1024 (4 MiB; 2 tiles)\n"},
        {"a span over the GPU limit, overlapping: a tile of the range beside", 2, "1100", "64", {{0, 512}, {448, 192}},
         {{0, 512}, {448, 640}}, "korvantel: GL high-resolution window x=[448,640) at 2x: 384x1024 (3 MiB; 2 tiles)\n"},
        {"a range inside a tile reuses it; the edges are rounded to 64", 2, "2000", "16", {{10, 300}, {64, 200}},
         {{0, 320}}, "korvantel: GL high-resolution window x=[0,320) at 2x: 640x1024 (5 MiB; 1 tile)\n"},
        {"a 320-column display at 8x", 8, "4096", "256", {{0, 320}}, {{0, 320}},
         "korvantel: GL high-resolution window x=[0,320) at 8x: 2560x4096 (80 MiB; 1 tile)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("PSX_GL_MAX_DIM", c.max_dim, 1);
        setenv("PSX_GL_VRAM_BUDGET_MB", c.budget_mb, 1);
        gl_env_reread_for_tests();
        ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, c.scale));
        GlScaleInfo info;
        ASSERT_EQ(gl_renderer_scale_info(&info), 1);
        EXPECT_EQ(info.window_mode, 1);
        EXPECT_EQ(info.effective_scale, c.scale);
        testing::internal::CaptureStdout();
        std::vector<uint32_t> px((size_t)1024 * c.scale * 8 * c.scale);
        int w = 0, h = 0;
        std::vector<int> got;
        for (const Range& r : c.reads) got.push_back(gl_renderer_read_display_hires(r.x, 0, r.w, 8, px.data(), px.size(), &w, &h));
        const std::string out = testing::internal::GetCapturedStdout();
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.reads[i].w * c.scale * 8 * c.scale) << "read " << i;
        int x0[4], x1[4];
        ASSERT_EQ(gl_hiw_tiles(x0, x1, 4), (int)c.tiles.size());
        for (size_t i = 0; i < c.tiles.size(); ++i) {
            EXPECT_EQ(x0[i], c.tiles[i].x0) << "tile " << i;
            EXPECT_EQ(x1[i], c.tiles[i].x1) << "tile " << i;
        }
        const size_t at = out.rfind("korvantel: GL high-resolution window");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.substr(at), c.last_line);
    }
    tiled_env();
}

// The scale report describes the tiles: the one the last present showed
// (its columns, sizes at the scale), how often the set grew, how many there
// are and their memory.
TEST(GlTiles, ScaleReportDescribesThePresentedTile) {
    REQUIRE_GL();
    unsetenv("PSX_GL_MAX_DIM");
    unsetenv("PSX_GL_VRAM_BUDGET_MB");
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    gl_env_reread_for_tests();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 4));
    GlScaleInfo info;
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.window_mode, 1);
    EXPECT_EQ(info.tile_count, 0);
    EXPECT_EQ(info.tile_w, 0);
    play(corpus());
    gl_renderer_present_vram(0, 0, 320, 240, false, true);
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.tile_x0, 0);
    EXPECT_EQ(info.tile_w, 320);
    EXPECT_EQ(info.tile_w_scaled, 1280);
    EXPECT_EQ(info.tile_h_scaled, 2048);
    EXPECT_EQ(info.tile_grows, 1);
    EXPECT_EQ(info.tile_count, 1);
    EXPECT_EQ(info.tile_mem_mb, 20);  // 4 * 4 * 320 * 4096 bytes
    // A second display buffer beside it: one tile spans both.
    gl_renderer_present_vram(512, 0, 320, 240, false, true);
    ASSERT_EQ(gl_renderer_scale_info(&info), 1);
    EXPECT_EQ(info.tile_x0, 0);
    EXPECT_EQ(info.tile_w, 832);
    EXPECT_EQ(info.tile_w_scaled, 3328);
    EXPECT_EQ(info.tile_grows, 2);
    EXPECT_EQ(info.tile_count, 1);
    EXPECT_EQ(info.tile_mem_mb, 52);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("korvantel: GL high-resolution window x=[0,832) at 4x: 3328x2048 (52 MiB; 1 tile)"),
              std::string::npos)
        << out;
    unsetenv("PSX_GL_HIRES_WINDOW");
    tiled_env();
}

TEST(GlTiles, WideSurfaceOverTheGpuLimitIsRefusedOnce) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 2));
    g_ws_bd_stretch_on = 0;
    testing::internal::CaptureStdout();
    gr_wide_configure(600, 140);
    gr_wide_set_target(0);
    gr_draw_flat_rect(10, 10, 20, 20, rgb15(31, 0, 0));
    gr_wide_set_target(320);
    gr_wide_disable_target();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string msg = "korvantel: GL native-wide surface 1200x1024 at 2x exceeds the GPU limit 1024; presenting 4:3\n";
    const size_t at = out.find(msg);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(msg, at + 1), std::string::npos);
    int base[4], ww, mm, cur;
    gl_wide_mirror_source(base, &ww, &mm, &cur);
    EXPECT_EQ(base[0], -1);
    EXPECT_EQ(cur, 0);
    // Drawing goes on.
    gl_renderer_sync_cpu();
    EXPECT_EQ(gpu_get_vram()[15 * 1024 + 15], rgb15(31, 0, 0));
    // A width that fits is taken.
    gr_wide_configure(424, 52);
    gr_wide_set_target(0);
    gl_wide_mirror_source(base, &ww, &mm, &cur);
    EXPECT_EQ(cur, 1);
    gr_wide_configure(0, 0);
}

}  // namespace
