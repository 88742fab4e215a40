// The OpenGL renderer's half of render passes on llvmpipe: begin refusals,
// the backups and journal that put every VRAM copy back, generation frames,
// the budget switch, stereo pairs with their PNG dumps and their
// side-by-side present, and the OpenXR copies driven by a recording
// runtime. Verification
// (PSX_RENDER_PASS_VERIFY) is on for the whole program.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "gl_fixture.h"
#include "gpu/gl/gl_internal.h"
#include "gpu/gl/gl_render_pass.h"
#include "host/present_shot.h"
#include "machine/psx_cycles.h"
#include "render/openxr.h"
#include "render/render_pass.h"
#include "tests/support/png_read.h"

namespace {

struct VerifyEnv : ::testing::Environment {
    void SetUp() override {
        setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
        unsetenv("PSX_RENDER_PASS_REFUSE");
    }
};
::testing::Environment* const s_verify_env = ::testing::AddGlobalTestEnvironment(new VerifyEnv);
::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

#define REQUIRE_GL()                                                     \
    do {                                                                 \
        if (!gl_available()) GTEST_SKIP() << "no X server or GL window"; \
    } while (0)

constexpr uint16_t kRed = 0x001F, kGreen = 0x03E0, kBlue = 0x7C00;

// Scale 2, a 320 x 240 display at (0, 0), flip-aware blending in hold mode
// at 120 from 60 holding one capture: every kind may begin.
bool ready() {
    if (!gpu_power_on(RENDERER_BACKEND_OPENGL, 2)) return false;
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 8u * 320u) << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x08000001u);
    gl_renderer_set_interpolation(1, 60.0, 120, 59.94, 2);
    gl_renderer_set_interpolation_source(1);
    gl_renderer_present_vram(0, 0, 320, 240, false, false);
    gl_renderer_stereo_reset();
    return gl_renderer_pass_unavailable() == 0 && gl_renderer_stereo_unavailable() == 0;
}

// The scaled surface's pixels of a VRAM rectangle.
std::vector<uint32_t> scaled(int x, int y, int w, int h) {
    std::vector<uint32_t> px((size_t)w * h * 16);
    int ow = 0, oh = 0;
    const int n = gl_renderer_read_display_hires(x, y, w, h, px.data(), px.size(), &ow, &oh);
    px.resize(n > 0 ? (size_t)n : 0);
    return px;
}

uint16_t cpu_at(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }

const char* begin_reason() {
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    return d.reason ? d.reason : "";
}

TEST(GlRenderPassTx, BeginRefusals) {
    REQUIRE_GL();
    ASSERT_TRUE(ready());
    struct Case {
        int x, y, w, h, generation;
        const char* reason;
    };
    const Case cases[] = {
        {1000, 0, 32, 16, 1, "rect_range"}, {0, 500, 16, 16, 1, "rect_range"}, {-1, 0, 16, 16, 1, "rect_range"},
        {0, 0, 0, 16, 1, "rect_range"},     {16, 0, 304, 240, 1, "present_crop"},
        {0, 0, 320, 240, 0, "generation_state"},  // no plan opened a generation yet
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gl_renderer_pass_begin(c.x, c.y, c.w, c.h, c.generation, 1, 0), 0) << c.reason;
        EXPECT_STREQ(begin_reason(), c.reason);
    }
    // One transaction at a time.
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 32, 0), 1);
    EXPECT_STREQ(begin_reason(), "");
    EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 64, 32, 0), 0);
    EXPECT_STREQ(begin_reason(), "gl_active");
    EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
    EXPECT_EQ(gl_renderer_stereo_end(0, 0), 0);  // nothing open
    // A refused kind reports its code.
    gl_renderer_pass_force_refuse(1);
    EXPECT_EQ(gl_renderer_stereo_begin(0, 0, 64, 32, 0), 0);
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "gl_status");
    EXPECT_EQ(d.status, 2);
    gl_renderer_pass_force_refuse(0);
    // Local views need the dual raster; ending one that never began is 0.
    EXPECT_EQ(gl_renderer_local_view_begin(0, 0, 64, 32), 0);
    EXPECT_EQ(gl_renderer_local_view_end(1), 0);
}

// A write outside the rectangle is journaled, lands, and is undone in CPU
// VRAM, the raw surface and the scaled surface; writes inside go back too.
TEST(GlRenderPassTx, JournalRestoresAllThreeCopies) {
    REQUIRE_GL();
    ASSERT_TRUE(ready());
    gr_vram_write(400, 10, 0x1234);
    gr_vram_write(5, 5, 0x0421);
    gl_renderer_flush_cpu_uploads();
    ASSERT_EQ(gl_raw_mismatch(), 0u);
    const std::vector<uint32_t> poke_before = scaled(400, 10, 1, 1), fill_before = scaled(512, 256, 32, 16),
                                inside_before = scaled(0, 0, 320, 240);
    ASSERT_FALSE(poke_before.empty());
    const uint64_t j0 = gl_renderer_pass_journaled(), leaks0 = gl_renderer_pass_leaks();

    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
    gr_vram_write(400, 10, kBlue);
    gr_vram_write(5, 5, kGreen);
    gr_fill_rect(512, 256, 32, 16, kRed);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl_renderer_pass_journaled(), j0 + 2);  // the poke and the fill; the inside write is free
    EXPECT_EQ(cpu_at(400, 10), kBlue);
    EXPECT_NE(scaled(400, 10, 1, 1), poke_before);
    EXPECT_NE(scaled(512, 256, 32, 16), fill_before);
    EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);

    EXPECT_EQ(gl_renderer_pass_leaks(), leaks0);
    EXPECT_EQ(cpu_at(400, 10), 0x1234);
    EXPECT_EQ(cpu_at(5, 5), 0x0421);
    EXPECT_EQ(gl_raw_mismatch(), 0u);
    EXPECT_EQ(scaled(400, 10, 1, 1), poke_before);
    EXPECT_EQ(scaled(512, 256, 32, 16), fill_before);
    EXPECT_EQ(scaled(0, 0, 320, 240), inside_before);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
}

// With 63 entries held the next outside write journals all of VRAM, after
// which writes proceed with no new entry; nothing is refused.
TEST(GlRenderPassTx, SixtyFourthWriteJournalsAllVram) {
    REQUIRE_GL();
    ASSERT_TRUE(ready());
    gl_renderer_flush_cpu_uploads();
    const std::vector<uint16_t> before = vram_copy();
    const std::vector<uint32_t> hr_before = scaled(0, 256, 1024, 256);
    const uint64_t j0 = gl_renderer_pass_journaled(), leaks0 = gl_renderer_pass_leaks();
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 64, 0), 1);
    for (int i = 0; i < 63; ++i) gr_vram_write(100 + i * 4, 300, kRed);
    EXPECT_EQ(gl_renderer_pass_journaled(), j0 + 63);
    gr_vram_write(900, 500, kGreen);
    EXPECT_EQ(gl_renderer_pass_journaled(), j0 + 64);
    const std::vector<uint16_t> block(16 * 16, kBlue);
    gr_vram_transfer_in(700, 400, 16, 16, block.data());
    gr_fill_rect(1016, 508, 16, 8, kBlue);  // wraps around both edges
    gr_copy_rect(0, 0, 600, 100, 32, 32);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl_renderer_pass_journaled(), j0 + 64);
    EXPECT_EQ(cpu_at(700, 400), kBlue);
    EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
    EXPECT_EQ(gl_renderer_pass_leaks(), leaks0);
    EXPECT_EQ(vram_copy(), before);
    EXPECT_EQ(gl_raw_mismatch(), 0u);
    EXPECT_EQ(scaled(0, 256, 1024, 256), hr_before);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
}

// Kept passes of one plan land in the generation by phase; begins of the
// same rectangle after a clean rollback reuse the backups.
TEST(GlRenderPassTx, GenerationFramesAndBackupReuse) {
    REQUIRE_GL();
    ASSERT_TRUE(ready());
    const uint64_t reused0 = gl_renderer_pass_backups_reused();
    const uint32_t phases[3] = {40000, 20000, 30000};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, i == 0 ? 1 : 0, 1, i == 0 ? 0 : 1), 1) << begin_reason();
        gr_fill_rect(10 * i, 10, 8, 8, kGreen);
        gl_renderer_pass_end(phases[i], 1);
        EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    }
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused0 + 2);
    uint32_t pos[17] = {};
    ASSERT_EQ(gl_renderer_pass_generation_frames(pos, 17), 4);
    EXPECT_EQ(pos[0], 0u);
    EXPECT_EQ(pos[1], 20000u);
    EXPECT_EQ(pos[2], 30000u);
    EXPECT_EQ(pos[3], 40000u);
    uint64_t bytes = 0;
    EXPECT_GE(gl_renderer_pass_image_textures(&bytes), 4u);
    EXPECT_GE(bytes, 4ull * 640 * 480 * 4);
    // A discarded pass adds no frame; a different rectangle is another plan's.
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 0, 1, 1), 1);
    gl_renderer_pass_end(50000, 0);
    EXPECT_EQ(gl_renderer_pass_generation_frames(pos, 17), 4);
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 320, 256, 0, 1, 1), 0);
    EXPECT_STREQ(begin_reason(), "generation_state");
    // Without reuse the backups are copied again.
    const uint64_t reused1 = gl_renderer_pass_backups_reused();
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 320, 240, 0), 1);
    gl_renderer_stereo_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused1);
}

TEST(GlRenderPassTx, BudgetShare) {
    const struct {
        const char* value;
        int pct;
    } cases[] = {{nullptr, 80}, {"4", 80}, {"101", 80}, {"5", 5}, {"100", 100}, {"50%", 80}, {"", 80}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("PSX_RENDER_PASS_BUDGET", c.value, 1);
        else
            unsetenv("PSX_RENDER_PASS_BUDGET");
        EXPECT_EQ(gl_pass_budget_percent(1), c.pct) << (c.value ? c.value : "unset");
    }
    unsetenv("PSX_RENDER_PASS_BUDGET");
    gl_pass_budget_percent(1);
}

// One eye of a pair: the left eye red over blue halves, the right eye green.
int stage_eye(int eye) {
    if (gl_renderer_stereo_begin(0, 0, 64, 32, 0) != 1) return -1;
    if (eye == 0) {
        gr_fill_rect(0, 0, 64, 16, kRed);
        gr_fill_rect(0, 16, 64, 16, kBlue);
    } else {
        gr_fill_rect(0, 0, 64, 32, kGreen);
    }
    return gl_renderer_stereo_end(eye, 1);
}

TEST(GlRenderPassTx, StereoPublication) {
    REQUIRE_GL();
    ASSERT_TRUE(ready());
    const int32_t views[2][3] = {{-32, 0, 0}, {32, 0, 0}};
    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(stage_eye(0), 1);
    EXPECT_EQ(gl_renderer_stereo_publish(1, 100, views), 0);  // left eye only
    GlStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 0u);
    EXPECT_EQ(d.staged_mask, 1u);
    ASSERT_EQ(stage_eye(1), 1);
    EXPECT_EQ(gl_renderer_stereo_publish(1, 100, views), 1);
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 1u);
    EXPECT_EQ(d.pair_id, 1u);
    EXPECT_EQ(d.guest_cycle, 100u);
    EXPECT_EQ(d.width, 128u);
    EXPECT_EQ(d.height, 64u);
    EXPECT_EQ(d.staged_mask, 0u);  // the other slot stages now
    // A failed pair leaves the previous one presented.
    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(stage_eye(1), 1);
    EXPECT_EQ(gl_renderer_stereo_publish(2, 200, views), 0);
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.pair_id, 1u);
    // The presentation mode takes 0 and 1 only.
    EXPECT_EQ(gl_renderer_stereo_set_presentation(1), 1);
    EXPECT_EQ(gl_renderer_stereo_set_presentation(2), 0);
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.mode, 1u);
    // A discarded eye ends and rolls back without staging.
    gl_renderer_stereo_stage_reset();
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 32, 0), 1);
    EXPECT_EQ(gl_renderer_stereo_end(0, 0), 1);
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.staged_mask, 0u);
    // An eye index above 1 is not captured.
    ASSERT_EQ(gl_renderer_stereo_begin(0, 0, 64, 32, 0), 1);
    EXPECT_EQ(gl_renderer_stereo_end(2, 1), 0);
}

struct Png {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(uint32_t x, uint32_t y) const { return rgb.data() + ((size_t)y * w + x) * 3; }
};

bool read_png(const std::string& path, Png* out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGB;
    out->w = img.width;
    out->h = img.height;
    out->rgb.resize(PNG_IMAGE_SIZE(img));
    return png_image_finish_read(&img, nullptr, out->rgb.data(), 0, nullptr) != 0;
}

TEST(GlRenderPassTx, DumpsAtMostOneHundredPairs) {
    REQUIRE_GL();
    ASSERT_TRUE(ready());
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("korvantel_stereo_dump_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    gl_renderer_stereo_dump_arm(dir.c_str(), 250);
    for (int p = 1; p <= 101; ++p) {
        gl_renderer_stereo_stage_reset();
        ASSERT_EQ(stage_eye(0), 1);
        ASSERT_EQ(stage_eye(1), 1);
        const int32_t views[2][3] = {{-p, 0, 0}, {p, 0, 0}};
        ASSERT_EQ(gl_renderer_stereo_publish((uint64_t)p, (uint64_t)p * 1000, views), 1);
    }
    std::vector<GlStereoCapture> rec(200);
    ASSERT_EQ(gl_renderer_stereo_capture_records(rec.data(), 200), 100u);
    EXPECT_EQ(rec[0].pair_id, 1u);
    EXPECT_EQ(rec[99].pair_id, 100u);
    EXPECT_EQ(rec[99].guest_cycle, 100000u);
    EXPECT_EQ(rec[99].width, 128u);
    EXPECT_EQ(rec[99].height, 64u);
    EXPECT_EQ(rec[99].views[0][0], -100);
    EXPECT_EQ(rec[99].views[1][0], 100);
    EXPECT_EQ(gl_renderer_stereo_capture_records(nullptr, 5), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir / "p000100_right.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "p000101_left.png"));

    Png left, right, sbs;
    ASSERT_TRUE(read_png((dir / "p000001_left.png").string(), &left));
    ASSERT_TRUE(read_png((dir / "p000001_right.png").string(), &right));
    ASSERT_TRUE(read_png((dir / "p000001_sbs.png").string(), &sbs));
    EXPECT_EQ(left.w, 128u);
    EXPECT_EQ(left.h, 64u);
    EXPECT_EQ(sbs.w, 256u);
    EXPECT_EQ(sbs.h, 64u);
    // Rows in the order the surface holds them: VRAM row 0 first.
    EXPECT_GT(left.at(0, 0)[0], 200);
    EXPECT_LT(left.at(0, 0)[2], 50);
    EXPECT_GT(left.at(0, 40)[2], 200);
    EXPECT_GT(right.at(10, 10)[1], 200);
    for (uint32_t r = 0; r < 64; ++r) {
        EXPECT_EQ(std::memcmp(sbs.at(0, r), left.at(0, r), 128 * 3), 0) << r;
        EXPECT_EQ(std::memcmp(sbs.at(128, r), right.at(0, r), 128 * 3), 0) << r;
    }
    // Disarmed: nothing further is written.
    gl_renderer_stereo_dump_arm("", 5);
    std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------- stereo present and OpenXR copies

// A pair over the 320 x 240 display: the left eye red above blue, the
// right eye green.
bool publish_display_pair(uint64_t id, uint64_t cycle) {
    gl_renderer_stereo_stage_reset();
    for (int eye = 0; eye < 2; ++eye) {
        if (gl_renderer_stereo_begin(0, 0, 320, 240, 0) != 1) return false;
        if (eye == 0) {
            gr_fill_rect(0, 0, 320, 120, kRed);
            gr_fill_rect(0, 120, 320, 120, kBlue);
        } else {
            gr_fill_rect(0, 0, 320, 240, kGreen);
        }
        if (gl_renderer_stereo_end(eye, 1) != 1) return false;
    }
    const int32_t views[2][3] = {{-8, 0, 0}, {8, 0, 0}};
    return gl_renderer_stereo_publish(id, cycle, views) == 1;
}

// The window picture (top row first) the next present shows.
template <class F>
PngRgb window_shot(const char* name, F present) {
    const std::string path = std::string(::testing::TempDir()) + "rp_tx_" + std::to_string(getpid()) + name + ".png";
    EXPECT_EQ(present_shot_request(path.c_str()), 1);
    present();
    PngRgb png;
    EXPECT_TRUE(png_read_rgb(path, png)) << name;
    std::remove(path.c_str());
    return png;
}

uint64_t stereo_presents() {
    GlStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    return d.presents;
}

TEST(GlRenderPassTx, FreshPairPresentedSideBySide) {
    REQUIRE_GL();
    ASSERT_TRUE(ready());
    gl_renderer_set_display_aspect(4, 3);
    ASSERT_TRUE(publish_display_pair(7, psx_cycle_count));
    ASSERT_EQ(gl_renderer_stereo_set_presentation(1), 1);
    // 640 x 480 fitted to 8:3: 640 x 240 from row 120, the eyes in halves.
    const PngRgb sbs = window_shot("sbs", [] { gl_renderer_present_vram(0, 0, 320, 240, false, false); });
    ASSERT_EQ(sbs.width, 640u);
    ASSERT_EQ(sbs.height, 480u);
    EXPECT_GT(sbs.at(160, 150)[0], 200);
    EXPECT_LT(sbs.at(160, 150)[2], 50);
    EXPECT_GT(sbs.at(160, 330)[2], 200);
    EXPECT_GT(sbs.at(480, 240)[1], 200);
    EXPECT_LT(sbs.at(480, 240)[0], 50);
    EXPECT_LT(sbs.at(320, 60)[0] + sbs.at(320, 60)[1] + sbs.at(320, 60)[2], 10);  // the bar above
    EXPECT_EQ(stereo_presents(), 1u);
    // Not side by side: another display size, presentation off, a pair not
    // yet due (rendered after now).
    gl_renderer_present_vram(0, 0, 256, 240, false, false);
    EXPECT_EQ(stereo_presents(), 1u);
    gl_renderer_stereo_set_presentation(0);
    // A plain present goes through frame blending, whose swaps follow the
    // wall clock (a late interval shows nothing): suspended for the shot,
    // the present swaps at once.
    gl_renderer_set_interpolation_suspended(true);
    const PngRgb plain = window_shot("plain", [] { gl_renderer_present_vram(0, 0, 320, 240, false, false); });
    gl_renderer_set_interpolation_suspended(false);
    EXPECT_EQ(stereo_presents(), 1u);
    ASSERT_EQ(plain.width, 640u);
    ASSERT_EQ(plain.height, 480u);
    EXPECT_LT(plain.at(480, 240)[1], 50);  // the rolled-back VRAM, not the right eye
    gl_renderer_stereo_set_presentation(1);
    ASSERT_TRUE(publish_display_pair(8, psx_cycle_count + 1));
    gl_renderer_present_vram(0, 0, 320, 240, false, false);
    EXPECT_EQ(stereo_presents(), 1u);
    // An invalidated present (a state load, a rollback) drops the pair.
    ASSERT_TRUE(publish_display_pair(9, psx_cycle_count));
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, false, false);
    EXPECT_EQ(stereo_presents(), 1u);
    GlStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 0u);
    gl_renderer_stereo_reset();
}

// A recording OpenXR runtime: frames always begin and take their quad; at
// the end it hands `eyes` swapchain textures of 64 x 32 to the copy and
// reads them back.
struct XrRecorder {
    int compiled = 1, frame_open = 0;
    int64_t format = GL_SRGB8_ALPHA8;
    int eyes = 1;
    int begins = 0, quads = 0, ends = 0, submits = 0;
    uint32_t begin_w = 0, begin_h = 0;
    double units = 0, quad[3] = {0, 0, 0};
    uint64_t native_frames = 0, pair_id = 0, pair_cycle = 0;
    int copied[2] = {-1, -1};
    std::vector<uint32_t> px[2];  // RGBA, the texture's row 0 first
};
XrRecorder g_xr;

template <class T>
T gl_fn(const char* name) {
    return reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
}

int32_t xr_end(int32_t submit, OpenXrCopy copy) {
    ++g_xr.ends;
    if (!submit || !copy) return 0;
    ++g_xr.submits;
    auto gen_tex = gl_fn<PFNGLGENTEXTURESPROC>("glGenTextures");
    auto bind_tex = gl_fn<PFNGLBINDTEXTUREPROC>("glBindTexture");
    auto tex_image = gl_fn<PFNGLTEXIMAGE2DPROC>("glTexImage2D");
    auto del_tex = gl_fn<PFNGLDELETETEXTURESPROC>("glDeleteTextures");
    auto gen_fb = gl_fn<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
    auto bind_fb = gl_fn<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    auto attach = gl_fn<PFNGLFRAMEBUFFERTEXTURE2DPROC>("glFramebufferTexture2D");
    auto del_fb = gl_fn<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers");
    auto read = gl_fn<PFNGLREADPIXELSPROC>("glReadPixels");
    auto get_int = gl_fn<PFNGLGETINTEGERVPROC>("glGetIntegerv");
    for (int e = 0; e < g_xr.eyes; ++e) {
        GLuint tex = 0, fb = 0;
        gen_tex(1, &tex);
        bind_tex(GL_TEXTURE_2D, tex);
        tex_image(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        bind_tex(GL_TEXTURE_2D, 0);
        GLint draw_before = -1, draw_after = -2;
        get_int(GL_DRAW_FRAMEBUFFER_BINDING, &draw_before);
        g_xr.copied[e] = copy((uint32_t)e, tex, 64, 32);
        get_int(GL_DRAW_FRAMEBUFFER_BINDING, &draw_after);
        EXPECT_EQ(draw_after, draw_before) << "the copy puts the framebuffer binding back";
        GLint read_before = 0;
        get_int(GL_READ_FRAMEBUFFER_BINDING, &read_before);
        gen_fb(1, &fb);
        bind_fb(GL_READ_FRAMEBUFFER, fb);
        attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        g_xr.px[e].assign(64 * 32, 0);
        read(0, 0, 64, 32, GL_RGBA, GL_UNSIGNED_BYTE, g_xr.px[e].data());
        bind_fb(GL_READ_FRAMEBUFFER, (GLuint)read_before);
        del_fb(1, &fb);
        del_tex(1, &tex);
    }
    return 1;
}

const OpenXrRuntime kXrRecorder = {
    [](uint32_t w, uint32_t h, double units) -> int32_t {
        ++g_xr.begins;
        g_xr.begin_w = w;
        g_xr.begin_h = h;
        g_xr.units = units;
        return 1;
    },
    [](double d, double w, double h) -> int32_t {
        ++g_xr.quads;
        g_xr.quad[0] = d;
        g_xr.quad[1] = w;
        g_xr.quad[2] = h;
        return 1;
    },
    xr_end,
    [](OpenXrStats* s) {
        s->compiled = (uint32_t)g_xr.compiled;
        s->frame_open = (uint32_t)g_xr.frame_open;
        s->swapchain_format = g_xr.format;
    },
    [](uint64_t id, uint64_t cycle) {
        g_xr.pair_id = id;
        g_xr.pair_cycle = cycle;
    },
    [](uint64_t) { ++g_xr.native_frames; },
};

uint8_t red_of(uint32_t rgba) { return (uint8_t)(rgba & 0xFF); }
uint8_t green_of(uint32_t rgba) { return (uint8_t)(rgba >> 8 & 0xFF); }
uint8_t blue_of(uint32_t rgba) { return (uint8_t)(rgba >> 16 & 0xFF); }

TEST(GlRenderPassTx, NativeSurfaceMirroredThroughTheRuntime) {
    REQUIRE_GL();
    ASSERT_TRUE(ready());
    gl_renderer_set_interpolation(0, 60.0, 0, 59.94, 0);  // plain presents (kinds 0..3)
    g_xr = XrRecorder{};
    // Without a runtime built in nothing is mirrored, and the native
    // surface is refused.
    EXPECT_EQ(psx_mod_openxr_native_surface(2.0, 1.5, 100.0), 0);
    gl_renderer_present_vram(0, 0, 320, 240, false, false);
    openxr_attach_runtime(&kXrRecorder);
    gl_renderer_present_vram(0, 0, 320, 240, false, false);
    EXPECT_EQ(g_xr.begins, 0);  // the surface is off
    const struct {
        double d, w, u;
        int ok;
    } cases[] = {{0.2, 1.0, 100.0, 0},  {20.5, 1.0, 100.0, 0}, {2.0, 0.0, 100.0, 0}, {2.0, 10.5, 100.0, 0},
                 {2.0, 1.0, 0.5, 0},    {2.0, 1.0, 70000.0, 0}, {NAN, 1.0, 100.0, 0}, {2.0, INFINITY, 1.0, 0},
                 {0.0, 99.0, 0.0, 1},   {0.25, 10.0, 1.0, 1},   {2.0, 1.5, 100.0, 1}};
    for (const auto& c : cases) EXPECT_EQ(psx_mod_openxr_native_surface(c.d, c.w, c.u), c.ok) << c.d << " " << c.w;
    g_xr.frame_open = 1;
    EXPECT_EQ(psx_mod_openxr_native_surface(2.0, 1.5, 100.0), 0);
    EXPECT_EQ(psx_mod_openxr_enable(1), 0);
    g_xr.frame_open = 0;
    EXPECT_EQ(psx_mod_openxr_begin(64, 32, 100.0), 0);  // not while the native surface is on

    // A mid red (16 of 31): blitted as it is into an sRGB swapchain, made
    // linear for a linear one.
    gr_fill_rect(0, 0, 320, 240, 0x0010);
    for (const int64_t format : {(int64_t)GL_SRGB8_ALPHA8, (int64_t)GL_RGBA8}) {
        g_xr.format = format;
        const int begins = g_xr.begins;
        gl_renderer_present_vram(0, 0, 320, 240, false, false);
        ASSERT_EQ(g_xr.begins, begins + 1) << format;
        EXPECT_EQ(g_xr.begin_w, 512u);
        EXPECT_EQ(g_xr.begin_h, 240u);
        EXPECT_EQ(g_xr.units, 100.0);
        EXPECT_EQ(g_xr.quad[0], 2.0);
        EXPECT_DOUBLE_EQ(g_xr.quad[2], 1.5 * 480.0 / 640.0);  // the 640 x 480 letterbox's aspect
        EXPECT_EQ(g_xr.copied[0], 1);
        const uint32_t mid = g_xr.px[0][16 * 64 + 32];
        if (format == GL_SRGB8_ALPHA8)
            EXPECT_NEAR(red_of(mid), 128, 2);  // 16 << 3
        else
            EXPECT_NEAR(red_of(mid), 55, 2);  // ((128/255 + 0.055) / 1.055)^2.4
        EXPECT_LT(green_of(mid), 3);
    }
    EXPECT_EQ(g_xr.native_frames, 2u);
    EXPECT_EQ(g_xr.submits, 2);
    // The mirror follows presents: a swap without a new present submits nothing.
    EXPECT_EQ(psx_mod_openxr_native_surface(0.0, 0.0, 0.0), 1);
    gl_renderer_present_vram(0, 0, 320, 240, false, false);
    EXPECT_EQ(g_xr.submits, 2);
    openxr_attach_runtime(nullptr);
}

TEST(GlRenderPassTx, StereoEyesCopiedThroughTheRuntime) {
    REQUIRE_GL();
    ASSERT_TRUE(ready());
    g_xr = XrRecorder{};
    g_xr.eyes = 2;
    openxr_attach_runtime(&kXrRecorder);
    EXPECT_EQ(psx_mod_openxr_begin(0, 32, 100.0), 0);
    EXPECT_EQ(psx_mod_openxr_begin(64, 513, 100.0), 0);
    ASSERT_TRUE(publish_display_pair(7, 1234));
    // The pair current at begin is not submitted again.
    ASSERT_EQ(psx_mod_openxr_begin(64, 32, 100.0), 1);
    psx_mod_openxr_end(1);
    EXPECT_EQ(g_xr.ends, 1);
    EXPECT_EQ(g_xr.submits, 0);
    for (const int64_t format : {(int64_t)GL_SRGB8_ALPHA8, (int64_t)GL_RGBA8}) {
        g_xr.format = format;
        ASSERT_EQ(psx_mod_openxr_begin(64, 32, 100.0), 1);
        ASSERT_TRUE(publish_display_pair(format == GL_RGBA8 ? 9 : 8, 5678));
        EXPECT_EQ(psx_mod_openxr_end(1), 1);
        EXPECT_EQ(g_xr.pair_id, format == GL_RGBA8 ? 9u : 8u);
        EXPECT_EQ(g_xr.pair_cycle, 5678u);
        ASSERT_EQ(g_xr.copied[0], 1) << format;
        ASSERT_EQ(g_xr.copied[1], 1) << format;
        // Upright in the swapchain: its row 0 is the picture's bottom (blue).
        EXPECT_GT(blue_of(g_xr.px[0][2 * 64 + 10]), 200) << format;
        EXPECT_GT(red_of(g_xr.px[0][29 * 64 + 10]), 200) << format;
        EXPECT_GT(green_of(g_xr.px[1][16 * 64 + 32]), 200) << format;
    }
    EXPECT_EQ(g_xr.submits, 2);
    // Not submitted: submit 0, or a pass active.
    ASSERT_EQ(psx_mod_openxr_begin(64, 32, 100.0), 1);
    ASSERT_TRUE(publish_display_pair(10, 1));
    psx_mod_openxr_end(0);
    EXPECT_EQ(g_xr.submits, 2);
    openxr_attach_runtime(nullptr);
    gl_renderer_stereo_reset();
}

// Rows [y, y + h) of the wide surface of the framebuffer at x 0 (424
// columns, scale 2).
std::vector<uint32_t> wide_rows(int y, int h) {
    std::vector<uint32_t> px((size_t)424 * 2 * h * 2, 0);
    gr_render_wide_display(px.data(), 424 * 2 * 4, 0, y, h);
    return px;
}

// A pass over the displayed rows 0..239 while the drawing area reaches row
// 479: a rectangle and a triangle across row 240, on the scaled surface and
// on a native-wide surface, are cut at the pass's rows, so rolling the pass
// back leaves the rows below as they were.
TEST(GlRenderPassTx, DrawsStayInsideThePassRows) {
    REQUIRE_GL();
    ASSERT_TRUE(ready());
    gl_renderer_set_wide_fast(0);
    gr_wide_configure(424, 52);
    gr_wide_clear(0, 0, 480, kBlue);
    gl_renderer_flush_cpu_uploads();
    gr_set_draw_area(0, 0, 1023, 479);
    gr_set_draw_offset(0, 0);
    const std::vector<uint32_t> below = scaled(0, 240, 320, 80), wide_below = wide_rows(240, 80);
    ASSERT_FALSE(below.empty());
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << begin_reason();
    const std::vector<uint32_t> above = scaled(0, 160, 320, 80), wide_above = wide_rows(160, 80);
    for (const bool wide : {false, true}) {
        if (wide) gr_wide_set_target(0);
        gr_draw_flat_rect(20, 200, 100, 100, kRed);
        gr_draw_flat_triangle(150, 180, 300, 200, 200, 310, kGreen);
        if (wide) gr_wide_disable_target();
    }
    EXPECT_NE(scaled(0, 160, 320, 80), above) << "nothing drawn inside the pass";
    EXPECT_NE(wide_rows(160, 80), wide_above) << "nothing drawn inside the pass";
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(scaled(0, 240, 320, 80), below);
    EXPECT_EQ(wide_rows(240, 80), wide_below);
    gr_wide_configure(0, 0);
    gr_set_draw_area(0, 0, 1023, 511);
}

TEST(GlRenderPassTx, BeginDiagnosticsDescribeTheSurfaces) {
    REQUIRE_GL();
    ASSERT_TRUE(ready());
    EXPECT_EQ(gl_renderer_pass_begin(1000, 0, 64, 32, 1, 1, 0), 0);
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "rect_range");
    EXPECT_EQ(d.open_gen, 1);
    EXPECT_EQ(d.hr_scale, 2);
    EXPECT_EQ(d.out_scale, 2);
    EXPECT_EQ(d.source_path, 0);
    EXPECT_EQ(d.capture_w, 640);
    EXPECT_EQ(d.capture_h, 480);
    EXPECT_EQ(d.resource, nullptr);
    // A pass smaller than the presented picture cannot capture it.
    EXPECT_EQ(gl_renderer_pass_begin(0, 0, 64, 32, 1, 1, 0), 0);
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "present_crop");
    // A begin that opens a generation names its slot and capture size.
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1);
    gl_renderer_pass_begin_diag(&d);
    EXPECT_EQ(d.reason, nullptr);
    EXPECT_GE(d.generation, 0);
    EXPECT_LE(d.generation, 2);
    EXPECT_EQ(d.surface_w, 640u);
    EXPECT_EQ(d.surface_h, 480u);
    EXPECT_EQ(d.wide, 0);
    gl_renderer_pass_end(0, 0);
}

}  // namespace
