// Temporal frame blending on the OpenGL renderer (llvmpipe under Xvfb, a
// 1920 x 1080 window): the rates it accepts, the present slots of one
// guest-frame window on an injected 10 MHz counter, the blended pixels of
// the linear, change-adaptive and hold types, the letterbox, flip-aware
// captures, and the generation slots' budget.
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gpu/gl/gl_internal.h"
#include "host/present_shot.h"
#include "tests/support/png_read.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// The shared fixture's window, on a full-HD screen.
class BlendEnv : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("PSX_GL_PRESENT_PROBE", "1", 1);  // the centre pixel of every present
        xvfb_ = new XvfbServer("1920x1080x24");
        if (!xvfb_->ok()) return;
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        GlEnv::window = SDL_CreateWindow("korvantel-test", 0, 0, 1920, 1080, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    }
    void TearDown() override {
        gl_renderer_shutdown();
        delete xvfb_;
        xvfb_ = nullptr;
    }

private:
    XvfbServer* xvfb_ = nullptr;
};
::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new BlendEnv);

#define REQUIRE_GL()                                                     \
    do {                                                                 \
        if (!gl_available()) GTEST_SKIP() << "no X server or GL window"; \
    } while (0)

// 10 MHz: every read moves one tick on, a sleep moves its length on.
uint64_t s_clock = 0;
std::vector<uint32_t> s_sleeps;
uint64_t fake_now() { return s_clock++; }
void fake_sleep(uint32_t us) {
    s_sleeps.push_back(us);
    s_clock += (uint64_t)us * 10;
}
const GlInterpClock kFakeClock = {fake_now, 10000000, fake_sleep};

struct Session {
    Session(double present_hz, int type) {
        ok = gpu_power_on(RENDERER_BACKEND_OPENGL, 1);
        gl_interp_set_clock(&kFakeClock);
        gl_renderer_set_interpolation(1, 60.0, (int)present_hz, 59.94, type);
        // A 320 x 240 display at (0, 0).
        gpu_write_gp1(0x03000000u);
        gpu_write_gp1(0x05000000u);
        gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 8u * 320u) << 12);
        gpu_write_gp1(0x07000000u | 16u | 256u << 10);
        gpu_write_gp1(0x08000001u);
    }
    ~Session() {
        gl_interp_set_clock(nullptr);
        gl_renderer_set_interpolation_source(0);
        gl_renderer_set_interpolation(0, 60.0, 0, 59.94, 0);
    }
    bool ok = false;
};

void fill_display(int r, int g, int b) {
    GpuScript s;
    gp0(s, {0x02000000u | c24(r, g, b), xy(0, 0), 240u << 16 | 320u});
    play(s);
}

// Presents the display with blending; the blended presents it made (kind 4).
std::vector<GlPresentRecord> present(bool force_4_3 = false) {
    const uint64_t before = gl_renderer_pres_total();
    gl_renderer_present_vram(0, 0, 320, 240, false, force_4_3);
    std::vector<GlPresentRecord> out;
    for (uint64_t i = before; i < gl_renderer_pres_total(); ++i) {
        GlPresentRecord r{};
        if (gl_renderer_pres_get(i, &r) && r.kind == 4) out.push_back(r);
    }
    return out;
}

uint64_t captures() {
    uint64_t n = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &n, nullptr);
    return n;
}
uint64_t duplicates() {
    uint64_t n = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, nullptr, &n);
    return n;
}
int held() {
    int n = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, &n, nullptr, nullptr, nullptr);
    return n;
}

TEST(GlBlend, RatesAndResets) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    const struct {
        int req;
        double guest;
        int enabled;
        double presents;
    } cases[] = {
        {0, 59.94, 1, 60.0},      // the host rate
        {240, 59.94, 1, 240.0},   // the requested rate
        {1200, 59.94, 0, 0.0},    // above 1000
        {30, 59.94, 1, 59.94},    // below the guest rate: raised to it
        {0, 0.5, 0, 0.0},         // guest below 1 frame/s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "req " << c.req << " guest " << c.guest);
        gl_renderer_set_interpolation(1, 60.0, c.req, c.guest, 0);
        int enabled = -1;
        double presents = -1;
        gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, nullptr, &presents, nullptr);
        EXPECT_EQ(enabled, c.enabled);
        EXPECT_DOUBLE_EQ(presents, c.presents);
        EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), c.enabled);
    }
    {
        Session s(120.0, 0);
        ASSERT_TRUE(s.ok);
        fill_display(31, 0, 0);
        present();
        EXPECT_EQ(held(), 1);
        gl_renderer_set_interpolation(1, 60.0, 120, 59.94, 0);  // the same call
        EXPECT_EQ(held(), 1);
        gl_renderer_set_interpolation(1, 60.0, 120, 59.94, 1);  // only the type
        gl_renderer_set_interpolation_blend(2);
        EXPECT_EQ(held(), 1);
        gl_renderer_set_interpolation(1, 60.0, 240, 59.94, 1);  // a rate
        EXPECT_EQ(held(), 0);
        present();
        gl_renderer_set_interpolation_suspended(true);
        EXPECT_EQ(held(), 0);
        EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
        gl_renderer_set_interpolation_suspended(false);
        EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    }
}

TEST(GlBlend, PresentSlotsAndWaits) {
    REQUIRE_GL();
    Session s(120.0, 0);
    ASSERT_TRUE(s.ok);
    fill_display(31, 0, 0);
    s_sleeps.clear();
    s_clock = 1;
    const auto recs = present();
    uint64_t ticks[16];
    ASSERT_EQ(gl_interp_last_present_ticks(ticks, 16), 2);
    EXPECT_EQ(ticks[0], 83334u);
    EXPECT_EQ(ticks[1], 166668u);
    EXPECT_EQ(recs.size(), 2u);
    // The interval returned at the window's end, having slept up to 200 us
    // before each slot and spun the rest.
    EXPECT_GE(s_clock, 166835u);
    ASSERT_FALSE(s_sleeps.empty());
    for (uint32_t us : s_sleeps) EXPECT_GT(us, 100u);
}

// Blended centre pixels of two presents: frame a then frame b.
struct Pair {
    std::vector<GlPresentRecord> first, second;
};
Pair blend_pair(int type, const int a[3], const int b[3]) {
    Pair p;
    Session s(120.0, type);
    if (!s.ok) return p;
    fill_display(a[0], a[1], a[2]);
    p.first = present();
    fill_display(b[0], b[1], b[2]);
    p.second = present();
    return p;
}

void expect_rgb(const GlPresentRecord& r, double want_r, double want_g, double want_b) {
    EXPECT_NEAR(r.win_probe[0], want_r, 1.5);
    EXPECT_NEAR(r.win_probe[1], want_g, 1.5);
    EXPECT_NEAR(r.win_probe[2], want_b, 1.5);
}

TEST(GlBlend, LinearChangeAdaptiveAndHold) {
    REQUIRE_GL();
    // Weights of the two slots: (83334 - 1) / 166833.3 and (166668 - 1) / 166833.3.
    const double w0 = 0.4995, w1 = 0.999;
    const int red[3] = {31, 0, 0}, blue[3] = {0, 0, 31}, grey_a[3] = {16, 16, 16}, grey_b[3] = {17, 17, 17};
    {
        SCOPED_TRACE("linear");
        const Pair p = blend_pair(0, red, blue);
        ASSERT_EQ(p.first.size(), 2u);
        ASSERT_EQ(p.second.size(), 2u);
        for (const auto& r : p.first) expect_rgb(r, 248, 0, 0);  // one capture: red on both sides
        expect_rgb(p.second[0], 248 * (1 - w0), 0, 248 * w0);
        expect_rgb(p.second[1], 248 * (1 - w1), 0, 248 * w1);
    }
    {
        SCOPED_TRACE("change-adaptive, strong change: a cut at weight 0.5");
        const Pair p = blend_pair(1, red, blue);
        ASSERT_EQ(p.second.size(), 2u);
        expect_rgb(p.second[0], 248, 0, 0);
        expect_rgb(p.second[1], 0, 0, 248);
    }
    {
        SCOPED_TRACE("change-adaptive, small change: blended");
        const Pair p = blend_pair(1, grey_a, grey_b);
        ASSERT_EQ(p.second.size(), 2u);
        expect_rgb(p.second[0], 128 + 8 * w0, 128 + 8 * w0, 128 + 8 * w0);
    }
    {
        SCOPED_TRACE("hold: the current capture");
        const Pair p = blend_pair(2, red, blue);
        ASSERT_EQ(p.second.size(), 2u);
        for (const auto& r : p.second) expect_rgb(r, 0, 0, 248);
    }
}

TEST(GlBlend, FourThreeLetterboxInFullHd) {
    REQUIRE_GL();
    Session s(120.0, 0);
    ASSERT_TRUE(s.ok);
    fill_display(0, 31, 0);
    const auto recs = present(true);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].win[0], 240);
    EXPECT_EQ(recs[0].win[1], 0);
    EXPECT_EQ(recs[0].win[2], 1440);
    EXPECT_EQ(recs[0].win[3], 1080);
    EXPECT_EQ(recs[0].src[2], 320);
    EXPECT_EQ(recs[0].src[3], 240);
}

// A blended present holds the source picture itself for hold-last: shown
// again upright, letterboxed to 4:3 as it was presented, after VRAM has
// changed.
TEST(GlBlend, HoldLastShowsTheHeldSourcePicture) {
    REQUIRE_GL();
    Session s(120.0, 0);
    ASSERT_TRUE(s.ok);
    gl_renderer_set_display_aspect(16, 9);
    GpuScript top;
    gp0(top, {0x02000000u | c24(31, 0, 0), xy(0, 0), 120u << 16 | 320u});
    gp0(top, {0x02000000u | c24(0, 31, 0), xy(0, 120), 120u << 16 | 320u});
    play(top);
    ASSERT_FALSE(present(true).empty());
    fill_display(0, 0, 31);  // not presented
    const std::string path = std::string(::testing::TempDir()) + "gl_blend_hold_" + std::to_string(getpid()) + ".png";
    std::remove(path.c_str());
    ASSERT_EQ(present_shot_request(path.c_str()), 1);
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
    PngRgb png;
    ASSERT_TRUE(png_read_rgb(path, png));
    std::remove(path.c_str());
    ASSERT_EQ(png.width, 1920u);
    ASSERT_EQ(png.height, 1080u);
    auto is = [&](int x, int y, int r, int g, int b) {
        const uint8_t* p = png.at((uint32_t)x, (uint32_t)y);
        return std::abs(p[0] - r) < 16 && std::abs(p[1] - g) < 16 && std::abs(p[2] - b) < 16;
    };
    EXPECT_TRUE(is(960, 200, 255, 0, 0)) << "top";
    EXPECT_TRUE(is(960, 880, 0, 255, 0)) << "bottom";
    EXPECT_TRUE(is(100, 540, 0, 0, 0)) << "the 4:3 bar";
    EXPECT_TRUE(is(1820, 540, 0, 0, 0)) << "the 4:3 bar";
    gl_renderer_set_display_aspect(4, 3);
}

TEST(GlBlend, FlipAwareCapturesOnlyNewFrames) {
    REQUIRE_GL();
    Session s(120.0, 0);
    ASSERT_TRUE(s.ok);
    gl_renderer_set_interpolation_source(1);
    fill_display(5, 5, 5);
    const uint64_t start = captures();  // the counters run for the process
    present();
    const uint64_t c0 = captures(), d0 = duplicates();
    EXPECT_EQ(c0, start + 1);
    // No flip: the same origin, nothing drawn.
    present();
    EXPECT_EQ(captures(), c0);
    EXPECT_EQ(duplicates(), d0 + 1);
    // A dirty tile inside the display.
    GpuScript s1;
    gp0(s1, {0x02000000u | c24(31, 31, 31), xy(16, 16), 16u << 16 | 16u});
    play(s1);
    present();
    EXPECT_EQ(captures(), c0 + 1);
    // An origin change (the other buffer, drawn before).
    gpu_write_gp1(0x05000000u | 256u << 10);
    const uint64_t before = gl_renderer_pres_total();
    gl_renderer_present_vram(0, 256, 320, 240, false, false);
    EXPECT_GT(gl_renderer_pres_total(), before);
    EXPECT_EQ(captures(), c0 + 2);
    EXPECT_EQ(duplicates(), d0 + 1);
}

TEST(GlBlend, GenerationSlotBudget) {
    REQUIRE_GL();
    ASSERT_TRUE(gpu_power_on(RENDERER_BACKEND_OPENGL, 1));
    EXPECT_EQ(pass_gen_reserve(0, 17, 1024, 512), 1);  // the budget gives 42
    EXPECT_EQ(pass_gen_reserve(1, 17, 2048, 1024), 0);  // it gives 10
    EXPECT_STREQ(gl_pass_diag_stage(), "generation_slot_cap");
    EXPECT_EQ(pass_gen_reserve(1, 10, 2048, 1024), 1);
    EXPECT_STREQ(gl_pass_diag_stage(), "generation_texture");
    EXPECT_EQ(pass_gen_reserve(1, 4, 2048, 1024), 1);  // already held
    EXPECT_EQ(pass_gen_reserve(3, 1, 16, 16), 0);
    gl_renderer_shutdown();
}

}  // namespace
