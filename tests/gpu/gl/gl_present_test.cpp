// OpenGL present: letterbox, area resolve, scanlines, gamma, post AA,
// unchanged-frame skips, the CPU-image path, 24-bit frames, overlays and
// screenshots, checked on the pictures the presents write (screenshots of
// the back buffer decoded with libpng) in a hidden 640 x 480 window.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "gl_fixture.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_wide_settings.h"
#include "host/frame_present.h"
#include "host/frontend_state.h"
#include "host/game_window.h"
#include "host/osd.h"
#include "host/present_shot.h"
#include "machine/mdec.h"
#include "tests/support/png_read.h"

// Checks what reaches the window by painting a known picture, presenting it and comparing the
// result pixel by pixel with values worked out on the CPU. The first tests call layout and
// settings functions and need no window; the picture tests start with REQUIRE_GL and power the GPU
// on afresh. Most of these go through shoot(), which arms a screenshot, runs one present and
// decodes the PNG. Settings, present counters and the OSD clock are shared by the whole process,
// so tests put back what they change or reset it before relying on it. The video tests feed MDEC
// output through VRAM to the same comparison.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body; in a
// helper it would end the helper alone. The do/while makes it one statement that takes a
// semicolon.
#define REQUIRE_GL()                                                     \
    do {                                                                 \
        if (!gl_available()) GTEST_SKIP() << "no X server or GL window"; \
    } while (0)

// Picture rectangle inside the window, in window pixels: offset, then size.
struct Fit {
    int x, y, w, h;
};

// Wraps the out-parameters of gl_present_fit so that a table row can compare a whole rectangle. A
// nonzero force makes the fit ignore num and den and use 4:3.
Fit fit(int W, int H, int force, int num, int den) {
    Fit f{};
    gl_present_fit(W, H, force, num, den, &f.x, &f.y, &f.w, &f.h);
    return f;
}

// The fit keeps the full window along one axis and rounds down on the other. For 640 x 400 at 4:3
// the width is 400 * 4 / 3 = 533.3, so 533, and the left bar is (640 - 533) / 2 = 53.5, so 53. For
// 800 x 480 at 16:9 the height is 450 and the bars are 15 rows.
TEST(GlPresentMath, LetterboxTable) {
    struct Case {
        int W, H, force, num, den;
        Fit want;
    } cases[] = {
        {1920, 1080, 0, 4, 3, {240, 0, 1440, 1080}},
        {1920, 1080, 0, 16, 9, {0, 0, 1920, 1080}},
        {1920, 1080, 0, 0, 3, {240, 0, 1440, 1080}},   // a side <= 0 is 4:3
        {1920, 1080, 0, 4, -1, {240, 0, 1440, 1080}},
        {1920, 1080, 1, 16, 9, {240, 0, 1440, 1080}},  // forced 4:3
        {640, 480, 1, 16, 9, {0, 0, 640, 480}},
        {640, 400, 0, 4, 3, {53, 0, 533, 400}},
        {800, 480, 0, 16, 9, {0, 15, 800, 450}},
        {640, 480, 0, 16, 9, {0, 60, 640, 360}},
    };
    for (const Case& c : cases) {
        const Fit f = fit(c.W, c.H, c.force, c.num, c.den);
        EXPECT_TRUE(f.x == c.want.x && f.y == c.want.y && f.w == c.want.w && f.h == c.want.h)
            << c.W << "x" << c.H << " " << c.num << ":" << c.den << " force " << c.force << " -> " << f.x << "," << f.y
            << " " << f.w << "x" << f.h;
    }
}

TEST(GlPresentMath, AreaResolveChoiceAndWideAspect) {
    // The choice rests on rendered texels per window pixel on each axis, scale * source / window,
    // and one axis above 1.25 is enough. The third case has 4 * 320 / 1280 = 1 across but 4 * 240
    // / 480 = 2 down. The last has 2 * 320 / 512 = 1.25 on both axes and stays off.
    EXPECT_EQ(gl_present_area_resolve(4, 320, 240, 640, 480), 1);   // 4 * 320 / 640 = 2
    EXPECT_EQ(gl_present_area_resolve(4, 320, 240, 1280, 960), 0);  // 1.0
    EXPECT_EQ(gl_present_area_resolve(4, 320, 240, 1280, 480), 1);  // shrunk vertically
    EXPECT_EQ(gl_present_area_resolve(1, 320, 240, 100, 100), 0);   // never at scale 1
    EXPECT_EQ(gl_present_area_resolve(2, 320, 240, 512, 384), 0);   // 1.25 itself is not above
    int n = 32, d = 9;
    // 32:9 over 240 lines wants 853 columns, but 4096 texels at scale 8 hold 512, so the aspect is
    // cut to 511:240 and the call reports a change. With 4000 texels not even 512 columns fit, and
    // the aspect falls back to 4:3.
    EXPECT_EQ(gl_wide_aspect_fit(320, 4096, 8, &n, &d), 1);
    EXPECT_EQ(n, 511);
    EXPECT_EQ(d, 240);
    n = 32, d = 9;
    EXPECT_EQ(gl_wide_aspect_fit(320, 4000, 8, &n, &d), 1);  // below 512 * S
    EXPECT_EQ(n, 4);
    EXPECT_EQ(d, 3);
    n = 16, d = 9;
    EXPECT_EQ(gl_wide_aspect_fit(320, 4096, 8, &n, &d), 0);  // 426 columns fit
    EXPECT_EQ(n, 16);
    EXPECT_EQ(d, 9);
}

// The scale is the window height divided by 480 in whole steps, held between 1 and 8, and the
// margin is 8 pixels times that scale. So 1080 gives 2 and 16, while 4320 would give 9 and is held
// at 8 with margin 64.
TEST(GlPresentMath, OverlayScaleAndMargin) {
    const struct {
        int H, k, margin;
    } cases[] = {{479, 1, 8}, {480, 1, 8}, {960, 2, 16}, {1080, 2, 16}, {4320, 8, 64}, {6000, 8, 64}};
    for (const auto& c : cases) {
        int k = 0, m = 0;
        gl_osd_layout(640, c.H, &k, &m);
        EXPECT_EQ(k, c.k) << c.H;
        EXPECT_EQ(m, c.margin) << c.H;
    }
}

// Runs without a window, since it touches stored values alone. Out-of-range input is handled per
// setting: some values are clamped to the nearest limit, others fall back to off or to the neutral
// value.
TEST(GlSettings, StoredValuesAreNormalised) {
    // The setter's result is not the stored level: 3 returns 1 yet stores 0. The seam setter
    // likewise returns 1 for 7 while the getter reads 2, so code that needs the level must ask the
    // getter.
    EXPECT_EQ(gl_renderer_set_post_aa(3), 1);
    EXPECT_EQ(gl_renderer_post_aa(), 0);
    gl_renderer_set_post_aa(2);
    EXPECT_EQ(gl_renderer_post_aa(), 2);
    gl_renderer_set_post_aa((unsigned)-1);
    EXPECT_EQ(gl_renderer_post_aa(), 0);
    EXPECT_EQ(gl_renderer_set_pgxp_seam(7), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
    EXPECT_EQ(gl_renderer_set_pgxp_seam(-1), 0);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 0);
    EXPECT_EQ(gl_renderer_set_pgxp_color_perspective(5), 1);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 1);
    EXPECT_EQ(gl_renderer_set_pgxp_color_perspective(0), 0);
    gl_renderer_set_texture_lod(1, 0);
    EXPECT_EQ(gl_renderer_anisotropy(), 1);
    gl_renderer_set_texture_lod(1, 64);
    EXPECT_EQ(gl_renderer_anisotropy(), 16);
    gl_renderer_set_texture_lod(0, 1);
    // A gamma this close to 1 is stored as exactly 1, and NaN becomes 1 as well, so neither can
    // reach the shader as an odd exponent. 9 is held at the upper limit of 3.
    gl_renderer_set_post_gamma(1.004f);
    EXPECT_EQ(gl_renderer_get_post_gamma(), 1.0f);
    gl_renderer_set_post_gamma(NAN);
    EXPECT_EQ(gl_renderer_get_post_gamma(), 1.0f);
    gl_renderer_set_post_gamma(9.0f);
    EXPECT_EQ(gl_renderer_get_post_gamma(), 3.0f);
    gl_renderer_set_post_gamma(1.0f);
    float st = 0;
    EXPECT_EQ(gl_renderer_set_scanlines(1, 7.0f), 1);
    EXPECT_EQ(gl_renderer_get_scanlines(&st), 1);
    EXPECT_EQ(st, 1.0f);
    gl_renderer_set_scanlines(0, 0.5f);
    gl_renderer_set_ws_ablate(4);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
    // A null image is accepted and leaves no bezel in place, whatever size comes with it.
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 4, 4), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
}

// ---------------------------------------------------------------- pictures

std::string shot_path(const char* name) {
    // The process id keeps test programs running at the same time from overwriting each other's
    // pictures.
    return std::string(::testing::TempDir()) + "gl_present_" + std::to_string(getpid()) + "_" + name + ".png";
}

// Requests a screenshot, runs `present` and decodes what it wrote.
template <class F>
PngRgb shoot(const char* name, F present) {
    const std::string path = shot_path(name);
    // A file left by an earlier run must go first, or it could be decoded as if this present had
    // written it.
    std::remove(path.c_str());
    const uint32_t seq = present_shot_seq();
    EXPECT_EQ(present_shot_request(path.c_str()), 1);
    present();
    // The sequence number must rise by exactly one: no rise means the present ignored the request,
    // a larger one that it was served more than once. These checks are EXPECT because ASSERT needs
    // a function returning void.
    EXPECT_EQ(present_shot_seq(), seq + 1) << name;
    EXPECT_EQ(present_shot_ok(), 1) << name;
    PngRgb png;
    EXPECT_TRUE(png_read_rgb(path, png)) << name;
    std::remove(path.c_str());
    return png;
}

// Puts the present settings back to neutral values, since one process runs the tests in turn and a
// setting left on would change the next picture.
void reset_present_settings() {
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_set_scanlines(0, 0.5f);
    gl_renderer_set_post_gamma(1.0f);
    gl_renderer_set_post_aa(0);
    gl_renderer_set_fmv_filter(0);
    gl_renderer_note_present_depth24(false);
}

// Powers the GL backend on with VRAM (0, 0)-(639, 479) holding `px`.
bool vram_picture(int scale, const std::vector<uint16_t>& px) {
    if (!gpu_power_on(RENDERER_BACKEND_OPENGL, scale)) return false;
    reset_present_settings();
    // The transfer takes native VRAM coordinates whatever the output scale is, and px must hold
    // 640 * 480 words with no gap between rows.
    gr_vram_transfer_in(0, 0, 640, 480, px.data());
    return true;
}

// Takes one 5-bit channel and multiplies it by 8, leaving the low three bits zero. Full brightness
// is therefore 31 * 8 = 248 and not 255, which is why white VRAM is expected as 248 throughout
// these tests.
uint8_t c8(uint16_t w, int shift) { return (uint8_t)(((w >> shift) & 31) << 3); }

// Source, output scale and window match one to one here, so no filtering is involved and the
// comparison can be exact.
TEST(GlPresent, ScreenshotIsTheFrameReadBackWithLibpng) {
    REQUIRE_GL();
    std::vector<uint16_t> px(640 * 480);
    // Each channel follows a different mix of x and y, so a shifted, flipped or channel-swapped
    // picture cannot pass.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) px[y * 640 + x] = rgb15((x * 3 + y) & 31, (x / 7 + y * 5) & 31, (x ^ y) & 31);
    ASSERT_TRUE(vram_picture(1, px));
    const PngRgb png = shoot("frame", [] { gl_renderer_present_vram(0, 0, 640, 480, false, true); });
    ASSERT_EQ(png.width, 640u);
    ASSERT_EQ(png.height, 480u);
    int wrong = 0, fx = -1, fy = -1;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint8_t* p = png.at(x, y);
            const uint16_t w = px[y * 640 + x];
            if (p[0] != c8(w, 0) || p[1] != c8(w, 5) || p[2] != c8(w, 10)) {
                // Counts every wrong pixel but keeps the place of the first, so a broken picture
                // gives one message and not thousands.
                if (wrong++ == 0) {
                    fx = x;
                    fy = y;
                }
            }
        }
    EXPECT_EQ(wrong, 0) << "first at " << fx << "," << fy;
    GlPresentRecord r;
    // The newest present record has index total - 1. Kind 0 is a present from VRAM; the CPU-image
    // test expects 2. Elements 2 and 3 of win are the picture's width and height in the window.
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.win[2], 640);
    EXPECT_EQ(r.win[3], 480);
    EXPECT_EQ(r.win_probe[0], 0);  // no probe
}

TEST(GlPresent, DisplayAspectLetterboxesWithBlackBars) {
    REQUIRE_GL();
    ASSERT_TRUE(vram_picture(2, std::vector<uint16_t>(640 * 480, rgb15(31, 16, 8))));
    gl_renderer_set_display_aspect(16, 9);
    const PngRgb png = shoot("aspect", [] { gl_renderer_present_vram(0, 0, 320, 240, false, false); });
    ASSERT_EQ(png.height, 480u);
    // 16:9 across 640 columns is 360 rows, which leaves 60 black rows above and below. The rows
    // tested are the last of each bar and the first and last of the picture, 60 and 419, so an
    // error of one row shows.
    for (int y : {0, 59, 420, 479}) EXPECT_EQ(png.at(320, y)[0], 0) << "row " << y;
    for (int y : {60, 240, 419}) {
        EXPECT_EQ(png.at(0, y)[0], 248) << "row " << y;
        EXPECT_EQ(png.at(639, y)[1], 128) << "row " << y;
    }
}

TEST(GlPresent, ScanlinesFollowTheBeamAndFadeOutAtOnePixelPerLine) {
    REQUIRE_GL();
    ASSERT_TRUE(vram_picture(1, std::vector<uint16_t>(640 * 480, rgb15(31, 31, 31))));
    gl_renderer_set_scanlines(1, 0.5f);
    // 240 source lines over 480 rows: each row dimmed by the beam at its
    // source position.
    const PngRgb two = shoot("scan2", [] { gl_renderer_present_vram(0, 0, 320, 240, false, true); });
    int wrong = 0;
    float lo = 1.0f, hi = 0.0f;
    for (int y = 0; y < 480; ++y) {
        // The picture is sampled from half a line inside its top edge to half a line inside its
        // bottom edge, in a texture 512 lines high. The fraction of the source line is the beam
        // phase p: brightness is full at 0.5 and halves at 0. Row 0 lands on 0.5 + 0.5 / 480 * 239
        // = 0.749, where sin(pi * p) is 0.709, so f is 0.855 and white 248 becomes 212.
        const double top = 0.5 / 512.0, bottom = (240.0 - 0.5) / 512.0;
        const double v = top + (y + 0.5) / 480.0 * (bottom - top);
        const double p = v * 512.0 - std::floor(v * 512.0);
        const double f = 1.0 - 0.5 * (1.0 - std::sin(M_PI * p));
        const int want = (int)std::lround(248.0 * f);
        lo = std::min(lo, (float)f);
        hi = std::max(hi, (float)f);
        // Two levels of slack cover the rounding differences between shader floats and these
        // doubles.
        if (std::abs(two.at(100, y)[0] - want) > 2) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    // Each row advances 239 / 480 of a line, a little under half, so the phase drifts over the
    // screen and must pass through its dark part. This makes sure the expected values dim at all,
    // or the comparison would prove nothing.
    EXPECT_LT(lo, 0.8f);
    // 240 lines shown 240 rows high (8:3 in a 640 x 480 window): none.
    gl_renderer_set_display_aspect(8, 3);
    const PngRgb one = shoot("scan1", [] { gl_renderer_present_vram(0, 0, 320, 240, false, false); });
    // Rows 120 to 359 hold the picture. With one row per line, dimming would darken whole lines
    // instead of the gaps between them, so full 248 is expected.
    for (int y = 120; y < 360; ++y) ASSERT_EQ(one.at(200, y)[0], 248) << "row " << y;
}

TEST(GlPresent, GammaBendsARamp) {
    REQUIRE_GL();
    std::vector<uint16_t> px(640 * 480);
    // Thirty-two grey steps, each 20 columns wide.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) px[y * 640 + x] = rgb15(x / 20, x / 20, x / 20);
    ASSERT_TRUE(vram_picture(1, px));
    gl_renderer_set_post_gamma(2.0f);
    int forced = 0;
    // Null pointers leave out figures that are not wanted. The last one is the number of presents
    // still due to be shown even if nothing changed, so a new gamma reaches the window on a still
    // picture too.
    gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
    EXPECT_GE(forced, 2);
    const PngRgb png = shoot("gamma", [] { gl_renderer_present_vram(0, 0, 640, 480, false, true); });
    // Starts at 10 to sample the middle of each step, away from its edges. Gamma 2 raises the
    // colour to the power 1/2: step 8 is 64 / 255 = 0.251, whose root 0.501 gives 128.
    for (int x = 10; x < 640; x += 20) {
        const double c = (double)((x / 20) * 8) / 255.0;
        const int want = (int)std::lround(255.0 * std::sqrt(c));
        EXPECT_NEAR(png.at(x, 200)[0], want, 2) << "level " << x / 20;
    }
    gl_renderer_set_post_gamma(1.0f);
}

TEST(GlPresent, PostAntiAliasingLeavesAFlatFieldAlone) {
    REQUIRE_GL();
    ASSERT_TRUE(vram_picture(2, std::vector<uint16_t>(640 * 480, rgb15(10, 20, 30))));
    gl_renderer_set_post_aa(2);
    // The pass counter shows that the filter really ran; an unchanged flat picture alone would
    // look the same with the filter skipped.
    const uint64_t passes = gl_renderer_post_aa_passes();
    const PngRgb png = shoot("paa", [] { gl_renderer_present_vram(0, 0, 320, 240, true, true); });
    EXPECT_EQ(gl_renderer_post_aa_passes(), passes + 1);
    int wrong = 0;
    for (uint32_t y = 0; y < png.height; ++y)
        for (uint32_t x = 0; x < png.width; ++x) {
            const uint8_t* p = png.at(x, y);
            wrong += (p[0] != 80 || p[1] != 160 || p[2] != 240) ? 1 : 0;
        }
    EXPECT_EQ(wrong, 0);
    gl_renderer_set_post_aa(0);
}

// Each probe_take returns the counts since the one before it, so every block below starts counting
// from zero.
TEST(GlPresent, UnchangedFramesAreSkippedUntilForcedOrDrawn) {
    REQUIRE_GL();
    ASSERT_TRUE(vram_picture(1, std::vector<uint16_t>(640 * 480, 0x1234)));
    gl_renderer_present_probe_reset();
    // Bring-up forces eight presents; the ninth identical one is skipped.
    for (int i = 0; i < 9; ++i) gl_renderer_present_vram(0, 0, 320, 240, false, true);
    uint64_t skipped = 0, swaps = 0;
    int forced = -1;
    gl_renderer_present_probe_take(&skipped, &swaps, nullptr, &forced);
    EXPECT_EQ(swaps, 8u);
    EXPECT_EQ(skipped, 1u);
    EXPECT_EQ(forced, 0);
    // Another rectangle is drawn; so is the old one after a draw inside it.
    gl_renderer_present_vram(0, 0, 256, 240, false, true);
    gl_renderer_present_vram(0, 0, 256, 240, false, true);
    // A GP0 rectangle of free size takes three words: colour, position, then height and width. It
    // covers (100, 100) to (103, 103), inside the first dirty query and far from the second.
    gpu_write_gp0(0x60000000u | c24(31, 0, 0));
    gpu_write_gp0(xy(100, 100));
    gpu_write_gp0(4u << 16 | 4u);
    EXPECT_EQ(gl_renderer_present_rect_dirty(96, 96, 8, 8), 1);
    EXPECT_EQ(gl_renderer_present_rect_dirty(200, 200, 8, 8), 0);
    gl_renderer_present_vram(0, 0, 256, 240, false, true);
    gl_renderer_present_probe_take(&skipped, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 2u);
    EXPECT_EQ(skipped, 1u);
    // Invalidation forces the next eight.
    gl_renderer_invalidate_present();
    for (int i = 0; i < 9; ++i) gl_renderer_present_vram(0, 0, 256, 240, false, true);
    gl_renderer_present_probe_take(&skipped, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 8u);
    EXPECT_EQ(skipped, 1u);
    // The held frame is shown again until invalidation drops it.
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    gl_renderer_invalidate_present();
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
}

TEST(GlPresent, CpuImageShortFramesAndVisibleColumns) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    reset_present_settings();
    std::vector<uint32_t> img(320 * 176, 0xFF40C020u);
    // 176 lines keep the proportion of 240: 352 rows, 64 rows down.
    const PngRgb png = shoot("short", [&] { gl_renderer_present(img.data(), 320, 176, false, true, 0); });
    ASSERT_EQ(png.height, 480u);
    for (int y : {0, 63, 416, 479}) EXPECT_EQ(png.at(300, y)[1], 0) << "row " << y;
    for (int y : {64, 240, 415}) {
        const uint8_t* p = png.at(300, y);
        EXPECT_TRUE(p[0] == 0x40 && p[1] == 0xC0 && p[2] == 0x20) << "row " << y;
    }
    // 256 of 320 columns over 80 % of the width.
    std::vector<uint32_t> wide(320 * 240, 0xFFFFFFFFu);
    // The 64 hidden columns are red, so any leak past column 255 is visible: white has green 255
    // and red has 0. The visible 256 of 320 columns take 640 * 256 / 320 = 512 window columns, and
    // the rest must be black.
    for (int y = 0; y < 240; ++y)
        for (int x = 256; x < 320; ++x) wide[y * 320 + x] = 0xFFFF0000u;
    const PngRgb cut = shoot("visible", [&] { gl_renderer_present(wide.data(), 320, 240, false, true, 256); });
    EXPECT_EQ(cut.at(511, 200)[1], 255);
    EXPECT_EQ(cut.at(512, 200)[0], 0);
    EXPECT_EQ(cut.at(639, 200)[0], 0);
    GlPresentRecord r;
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.win[2], 512);
}

TEST(GlPresent, TwentyFourBitFrameShownFromCpuVram) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 2));
    reset_present_settings();
    // A 320 x 240 frame of packed RGB (480 words a line), as the MDEC
    // writes it, shown by a 24-bit display.
    std::vector<uint8_t> rgb(320 * 240 * 3);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            uint8_t* p = &rgb[(y * 320 + x) * 3];
            p[0] = (uint8_t)(x * 7 + y);
            p[1] = (uint8_t)(y * 3);
            p[2] = (uint8_t)(x ^ y);
        }
    std::vector<uint16_t> words(480 * 240);
    std::memcpy(words.data(), rgb.data(), rgb.size());
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 8u * 320u) << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x08000011u);
    gr_vram_transfer_in(0, 0, 480, 240, words.data());
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    ASSERT_EQ(info.depth24, 1u);
    std::vector<uint32_t> argb(320 * 240);
    // Unpacks CPU VRAM row by row into 32-bit pixels, the form in which the image present takes a
    // 24-bit frame.
    for (uint32_t row = 0; row < 240; ++row) gpu_depth24_present_row(&info, row, argb.data() + row * 320, 320);
    gl_renderer_note_present_depth24(true);
    const PngRgb png = shoot("d24", [&] { gl_renderer_present(argb.data(), 320, 240, false, true, 0); });
    // The picture is sampled between the centres of its edge texels.
    auto texel = [](int i, int out, int n) { return (int)std::floor(0.5 + (i + 0.5) / out * (n - 1)); };
    int wrong = 0;
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 640; x += 5) {
            const uint8_t* want = &rgb[(texel(y, 480, 240) * 320 + texel(x, 640, 320)) * 3];
            const uint8_t* got = png.at(x, y);
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                if (wrong++ == 0)
                    ADD_FAILURE() << x << "," << y << " got " << (int)got[0] << " " << (int)got[1] << " "
                                  << (int)got[2] << " want " << (int)want[0] << " " << (int)want[1] << " "
                                  << (int)want[2];
            }
        }
    EXPECT_EQ(wrong, 0);
    // Leaving 24-bit mode: the band is blanked on both sides, every copy
    // agrees, and the next eight presents are forced.
    gpu_write_gp1(0x08000001u);
    // The fill lies outside the old display band, so the zero found at (100, 100) further down
    // cannot come from the fill itself.
    gr_fill_rect(900, 400, 4, 4, 0);
    gl_renderer_sync_cpu();
    // Starts at 1 so that a call that writes nothing cannot pass for a clean comparison.
    uint64_t count = 1;
    int32_t bounds[4];
    ASSERT_GE(gl_renderer_vram_diff(&count, bounds, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(gpu_get_vram()[100 * 1024 + 100], 0);
    gl_renderer_present_probe_reset();
    for (int i = 0; i < 9; ++i) gl_renderer_present_vram(0, 0, 320, 240, false, true);
    uint64_t skipped = 0, swaps = 0;
    gl_renderer_present_probe_take(&skipped, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 8u);
    EXPECT_EQ(skipped, 1u);
}

// ---------------------------------------------------------------- MDEC video

constexpr uint32_t kMdecData = 0x1F801820u, kMdecCtrl = 0x1F801824u;

// Packs two halfwords into each word, the first in the low half. With an odd count the last word
// gets a zero upper half.
void mdec_put(const std::vector<uint16_t>& halves) {
    for (size_t i = 0; i < halves.size(); i += 2)
        mdec_write(kMdecData, halves[i] | (i + 1 < halves.size() ? (uint32_t)halves[i + 1] << 16 : 0u));
}

// Resets the decoder and loads flat quantisation tables and the DCT basis
// (row k, column x = c(k) cos((2x + 1) k pi / 16) in 1.15, c(0) = 1/sqrt 2).
void mdec_ready() {
    mdec_init();
    // Bit 31 of the control register resets the decoder, which drops any command still waiting for
    // data, so the table command that follows is read as a command.
    mdec_write(kMdecCtrl, 0x80000000u);
    // Command 2 with bit 0 set expects a luma and a chroma table of 64 bytes each, which are the
    // 64 halfwords sent next, every byte being 8. Sending fewer would make the decoder take the
    // next command as table data.
    mdec_write(kMdecData, 0x40000001u);
    mdec_put(std::vector<uint16_t>(64, 0x0808));
    std::vector<uint16_t> basis(64);
    for (int k = 0; k < 8; ++k)
        for (int x = 0; x < 8; ++x) {
            const double c = k == 0 ? std::sqrt(0.5) : 1.0;
            // Entries are signed 1.15 numbers. Row 0 is 0.7071 * 32767 = 23170; negative cosines
            // go through int16_t to keep their two's complement bits.
            basis[8 * k + x] = (uint16_t)(int16_t)std::lround(c * std::cos((2 * x + 1) * k * M_PI / 16) * 32767);
        }
    mdec_write(kMdecData, 0x60000000u);
    mdec_put(basis);
}

// One macroblock: chroma DC values and luma blocks with a DC and one
// horizontal and one vertical coefficient, so every pixel differs from its
// neighbours.
void mdec_macroblock(std::vector<uint16_t>& s, int y, int cr, int cb, int ax, int ay) {
    // The decoder expects Cr, Cb and then four luma blocks. Each block opens with a halfword
    // holding the quantiser scale, here 1, in the top six bits and a signed 10-bit DC below; the
    // mask keeps a negative DC out of the scale bits. For example -80 becomes 0x3B0 and the
    // halfword 0x7B0. 0xFE00 ends the block.
    for (int v : {cr, cb}) {
        s.push_back((uint16_t)(1u << 10 | ((uint32_t)v & 0x3FFu)));
        s.push_back(0xFE00);
    }
    for (int b = 0; b < 4; ++b) {
        s.push_back((uint16_t)(1u << 10 | ((uint32_t)(y + 6 * b) & 0x3FFu)));
        // The top six bits count the zeros skipped before a coefficient. They stay 0 here, so the
        // two values land on zig-zag positions 1 and 2 even when the first of them is zero.
        s.push_back((uint16_t)((uint32_t)ax & 0x3FFu));  // zig-zag 1: u = 1, v = 0
        s.push_back((uint16_t)((uint32_t)ay & 0x3FFu));  // zig-zag 2: u = 0, v = 1
        s.push_back(0xFE00);
    }
}

// Decodes a 320 x 240 frame in 24-bit colour as a game's player does, one
// column of 15 macroblocks at a time, and returns each column's output (24
// VRAM words x 240 lines) in frame order.
std::vector<std::vector<uint16_t>> mdec_frame(int seed) {
    std::vector<std::vector<uint16_t>> cols;
    for (int c = 0; c < 20; ++c) {
        std::vector<uint16_t> s;
        for (int m = 0; m < 15; ++m)
            mdec_macroblock(s, (c * 9 + m * 13 + seed * 5) % 160 - 80, (c * 7 - m * 3 + seed) % 50,
                            (m * 11 - c * 5 - seed) % 50, (c + m + seed) % 9 - 4, (c * 3 - m) % 7);
        // The command counts whole words. A macroblock is 20 halfwords and a column of 15 is 300,
        // so no padding is added now, but a change to mdec_macroblock could make the count odd.
        if (s.size() & 1) s.push_back(0xFE00);
        // Command 1 decodes macroblocks; the low bits give the data length in words, here 150. A
        // wrong length would leave the decoder waiting or make it read data as a command.
        mdec_write(kMdecData, 0x20000000u | 2u << 27 | (uint32_t)(s.size() / 2));  // 24-bit, unsigned
        mdec_put(s);
        std::vector<uint16_t> out;
        // Drains the output before the next column is sent. One column is 16 pixels * 3 bytes = 48
        // bytes, or 24 VRAM words, on each of 240 lines.
        while (mdec_dma_read_ready()) {
            const uint32_t w = mdec_read(kMdecData);
            out.push_back((uint16_t)w);
            out.push_back((uint16_t)(w >> 16));
        }
        EXPECT_EQ(out.size(), 24u * 240u) << "column " << c;
        // Keeps the copies made by the caller within bounds when the count above was wrong and the
        // test goes on.
        out.resize(24 * 240);
        cols.push_back(std::move(out));
    }
    return cols;
}

// The host's present stage shows a 24-bit display of frames the MDEC
// decoded: the window holds the decoder's colours at every place, whether the
// player uploads the frame column by column (ordinary uploads) or whole (a
// video frame the GL copies never receive). Leaving the 24-bit display
// clears the band and the GL copies agree with CPU VRAM again.
TEST(GlPresent, MdecVideoFramesShowThroughTheHostPresent) {
    REQUIRE_GL();
    for (int whole = 0; whole <= 1; ++whole) {
        SCOPED_TRACE(whole ? "whole-frame uploads" : "column uploads");
        ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 2));
        reset_present_settings();
        // Sets the frontend state by hand, since no frontend runs here, and resets the present
        // stage so that each pass begins with the same two black frames.
        g_gl_active = true;
        g_video_scale = 1;
        g_video_aa = false;
        g_ws_engaged = false;
        g_video_depth24_trailing_margin = 0;  // no black columns at the right edge
        frame_present_reset();
        mdec_ready();
        gpu_write_gp1(0x05000000u);
        gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 8u * 320u) << 12);
        gpu_write_gp1(0x07000000u | 16u | 256u << 10);
        gpu_write_gp1(0x08000011u);  // 320 wide, 24-bit
        gpu_write_gp1(0x03000000u);  // display on
        PngRgb png;
        std::vector<uint16_t> frame(480 * 240);
        for (int f = 0; f < 3; ++f) {
            const auto cols = mdec_frame(f);
            // Puts the columns side by side, column c at word c * 24 of each 480-word line. This
            // whole frame is the reference for both upload styles.
            for (int c = 0; c < 20; ++c)
                for (int y = 0; y < 240; ++y)
                    std::memcpy(&frame[y * 480 + c * 24], &cols[c][y * 24], 24 * 2);
            // Both branches write the same words to the same place; they differ in the shape of
            // the uploads, which decides whether the GL copies receive them.
            GpuScript s;
            if (whole)
                upload(s, 0, 0, 480, 240, frame);
            else
                for (int c = 0; c < 20; ++c) upload(s, c * 24, 0, 24, 240, cols[c]);
            play(s);
            if (f < 2) {
                // A movie's first frames are shown black by the host.
                EXPECT_EQ(frame_present_stage(), 1);
                continue;
            }
            png = shoot(whole ? "mdec_whole" : "mdec_cols", [] { EXPECT_EQ(frame_present_stage(), 1); });
        }
        ASSERT_EQ(png.width, 640u);
        ASSERT_EQ(png.height, 480u);
        // The whole-frame pass must show a difference between CPU VRAM and the GL copies, and the
        // column pass must show none. This proves that the two passes really take different routes
        // to the same picture.
        EXPECT_EQ(gl_raw_mismatch() > 0, whole == 1) << "video frames stay out of the GL copies";
        const uint8_t* rgb = reinterpret_cast<const uint8_t*>(frame.data());
        auto texel = [](int i, int out, int n) { return (int)std::floor(0.5 + (i + 0.5) / out * (n - 1)); };
        int wrong = 0, distinct = 0;
        for (int y = 0; y < 480; y += 3)
            for (int x = 0; x < 640; x += 5) {
                // A line is 320 * 3 = 960 bytes, and the frame is read as bytes because pixels
                // straddle the 16-bit words.
                const uint8_t* want = &rgb[texel(y, 480, 240) * 960 + texel(x, 640, 320) * 3];
                const uint8_t* got = png.at(x, y);
                // Counts samples that differ from the one 5 pixels to the left. More than a
                // quarter of the 160 * 128 samples must differ, so a blank window matching a blank
                // frame cannot pass.
                if (x > 0 && std::memcmp(got, png.at(x - 5, y), 3) != 0) ++distinct;
                if (std::memcmp(got, want, 3) != 0 && wrong++ == 0)
                    ADD_FAILURE() << x << "," << y << " got " << (int)got[0] << " " << (int)got[1] << " "
                                  << (int)got[2] << " want " << (int)want[0] << " " << (int)want[1] << " "
                                  << (int)want[2];
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(distinct, 160 * 128 / 4) << "the frame is a picture, not a flat field";
        // Back to 15-bit: the band is blank everywhere, every copy agrees.
        gpu_write_gp1(0x08000001u);
        gr_fill_rect(900, 400, 4, 4, 0);
        gl_renderer_sync_cpu();
        EXPECT_EQ(gl_raw_mismatch(), 0u);
        if (whole) {
            EXPECT_EQ(gpu_get_vram()[100 * 1024 + 100], 0);
        }
        // Put back for the tests that follow; a second pass sets its own values again at the top
        // of the loop.
        g_gl_active = false;
        g_video_depth24_trailing_margin = 8;
    }
}

TEST(GlPresent, AFailedScreenshotIsReportedAndThePresentGoesOn) {
    REQUIRE_GL();
    ASSERT_TRUE(vram_picture(1, std::vector<uint16_t>(640 * 480, 0x4321)));
    gl_renderer_present_probe_reset();
    const uint32_t seq = present_shot_seq();
    // The request is accepted although the folder does not exist, because the file is written
    // during the present. The failure shows there: the sequence number still advances, so a
    // waiting caller is released, and the result flag turns 0.
    ASSERT_EQ(present_shot_request("/nonexistent-dir/shot.png"), 1);
    gl_renderer_present_vram(0, 0, 320, 240, false, true);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 0);
    uint64_t swaps = 0;
    gl_renderer_present_probe_take(nullptr, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 1u);
}

// The overlay step draws an image opaque at its place from the top-left,
// squeezed into what is left of the window.
TEST(GlPresent, OverlayImagesLandAtTheirPlace) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    // The GL functions are fetched by name because the test includes no GL header; the casts must
    // match their real signatures.
    auto read_px = reinterpret_cast<void (*)(int, int, int, int, unsigned, unsigned, void*)>(
        SDL_GL_GetProcAddress("glReadPixels"));
    auto clear_col = reinterpret_cast<void (*)(float, float, float, float)>(SDL_GL_GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<void (*)(unsigned)>(SDL_GL_GetProcAddress("glClear"));
    auto viewport = reinterpret_cast<void (*)(int, int, int, int)>(SDL_GL_GetProcAddress("glViewport"));
    ASSERT_TRUE(read_px && clear_col && clear && viewport);
    viewport(0, 0, 640, 480);
    clear_col(0, 0, 0, 1);
    clear(0x4000);  // colour
    // Pixels are 0xAARRGGBB with the top row first, red over green, so an upside-down draw or
    // swapped channels would show.
    const uint32_t img[4 * 2] = {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u,
                                 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u, 0xFF00FF00u};
    int k = 0, m = 0;
    gl_osd_layout(640, 480, &k, &m);
    // At 480 rows the scale is 1 and the margin 8, so the image covers columns 8 to 11 and rows 8
    // and 9. The checks below read its corners and the pixels just outside it.
    gl_draw_osd_image(img, 4, 2, 4 * k, 2 * k, m, m, 640, 480);
    // Past the right edge: the whole image squeezed into the last 2 columns.
    gl_draw_osd_image(img, 4, 2, 4, 2, 638, 100, 640, 480);
    auto at = [&](int x, int y_top) {
        uint8_t p[4] = {0, 0, 0, 0};
        // glReadPixels counts rows from the bottom, so the row is turned round for a window 480
        // high.
        read_px(x, 479 - y_top, 1, 1, 0x1908 /* RGBA */, 0x1401 /* unsigned byte */, p);
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    };
    EXPECT_EQ(at(8, 8), 0xFF0000u);
    EXPECT_EQ(at(11, 8), 0xFF0000u);
    EXPECT_EQ(at(8, 9), 0x00FF00u);
    EXPECT_EQ(at(12, 8), 0u);
    EXPECT_EQ(at(7, 8), 0u);
    EXPECT_EQ(at(8, 10), 0u);
    EXPECT_EQ(at(638, 100), 0xFF0000u);
    EXPECT_EQ(at(639, 101), 0x00FF00u);
}

// The on-screen message and the volume bar of the host's display, drawn by a
// present over the picture: the message at the margin from the top-left, the
// bar at the margin from the right edge and centred vertically, each pixel
// for pixel as the display made it; once they expire the picture is whole.
uint32_t s_osd_ms = 10000;
// The clock moves only when the test moves it, so the 500 ms messages cannot expire while a slow
// present or screenshot is under way.
uint32_t osd_clock() { return s_osd_ms; }

TEST(GlPresent, OsdMessageAndVolumeBarLandAtTheirPlaces) {
    REQUIRE_GL();
    ASSERT_TRUE(vram_picture(1, std::vector<uint16_t>(640 * 480, rgb15(0, 8, 16))));
    host_osd_set_clock(osd_clock);
    host_osd_push("KORVANTEL 1234", 500);
    host_osd_show_volume(60, 500);
    uint32_t* p = nullptr;
    int tw = 0, th = 0, vw = 0, vh = 0;
    ASSERT_EQ(host_osd_image(&p, &tw, &th), 1);
    // Copied at once, since p is reused for the volume bar and the comparison comes after a
    // present that draws the overlays itself.
    const std::vector<uint32_t> text(p, p + tw * th);
    ASSERT_EQ(host_osd_volume_image(&p, &vw, &vh), 1);
    const std::vector<uint32_t> bar(p, p + vw * vh);
    ASSERT_TRUE(tw > 0 && th > 0 && vw > 0 && vh > 0);
    const PngRgb png = shoot("osd", [] { gl_renderer_present_vram(0, 0, 320, 240, false, true); });
    auto wrong_in = [&](const std::vector<uint32_t>& img, int w, int h, int x0, int y0) {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t c = img[y * w + x];
                const uint8_t* q = png.at(x0 + x, y0 + y);
                n += (q[0] != (uint8_t)(c >> 16) || q[1] != (uint8_t)(c >> 8) || q[2] != (uint8_t)c) ? 1 : 0;
            }
        return n;
    };
    // The background colour rgb15(0, 8, 16) as it appears in the window, each channel times 8.
    // Finding it one pixel outside each edge shows that the overlays do not spill over.
    auto game = [&](int x, int y) {
        const uint8_t* q = png.at(x, y);
        return q[0] == 0 && q[1] == 64 && q[2] == 128;
    };
    const int m = 8, bx = 640 - vw - m, by = (480 - vh) / 2;
    EXPECT_EQ(wrong_in(text, tw, th, m, m), 0);
    EXPECT_EQ(wrong_in(bar, vw, vh, bx, by), 0);
    EXPECT_TRUE(game(m - 1, m) && game(m, m - 1) && game(m + tw, m) && game(m, m + th));
    EXPECT_TRUE(game(bx - 1, by) && game(bx + vw, by) && game(bx, by - 1) && game(bx, by + vh));
    // Moves past the 500 ms lifetime of both overlays. The points read next lie within the areas
    // they covered.
    s_osd_ms += 1000;
    const PngRgb after = shoot("osd_gone", [] { gl_renderer_present_vram(0, 0, 320, 240, false, true); });
    for (int y : {m, by + vh / 2})
        for (int x : {m + 1, bx + vw / 2}) {
            const uint8_t* q = after.at(x, y);
            EXPECT_TRUE(q[0] == 0 && q[1] == 64 && q[2] == 128) << x << "," << y;
        }
    host_osd_set_clock(nullptr);
}

// Each present's boundary publishes the frame's backdrop-gate figures
// (primitives tested, stretches applied, the wide surface in force) and
// starts the next frame's at zero.
TEST(GlPresent, PresentBoundaryPublishesTheFramesBackdropGateFigures) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    // Invalidation forces the next eight presents and this first one closes the count of earlier
    // drawing. The four presents of this test all fall within the eight, so none is skipped as
    // unchanged.
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, false, true);
    auto rects = [](int n) {
        for (int k = 0; k < n; ++k) {
            gpu_write_gp0(0x60000000u | c24(31, 0, 0));
            gpu_write_gp0(xy(10 + 20 * k, 10 + n));
            gpu_write_gp0(8u << 16 | 8u);
        }
        gl_renderer_present_vram(0, 0, 320, 240, false, true);
        return g_bdg_prims;
    };
    const uint32_t one = rects(1);
    EXPECT_GT(one, 0u);
    // Compares with the count for one rectangle, so the test does not depend on how many
    // primitives a rectangle counts as. A counter that was not restarted at the boundary would
    // give 4 * one here.
    EXPECT_EQ(rects(3), 3 * one);  // this frame's only
    EXPECT_EQ(g_bdg_applied, 0u);  // no native-wide surface: nothing stretched
    EXPECT_EQ(g_bdg_cur, 0);
    EXPECT_EQ(g_bdg_w, 0);
    // Nothing was drawn since the last present, so the published figure must be 0 and not the
    // previous frame's.
    gl_renderer_present_vram(0, 0, 320, 240, false, true);  // still a forced present
    EXPECT_EQ(g_bdg_prims, 0u);
}

}  // namespace
