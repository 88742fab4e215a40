// The dynamic-resolution tick on given inputs: holds for unusual intervals,
// the render-thread switch, state loads, the applied level and the trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/dynres.h"
#include "host/video_state.h"
#include "tests/support/read_file.h"

namespace {

constexpr uint64_t kHz = 1000;  // one counter tick per millisecond

std::vector<int> g_applied;
int g_accept = 1;
int record_apply(int level)
{
    g_applied.push_back(level);
    return g_accept;
}

struct DynresTick : testing::Test {
    DynresTickInput in{};
    void SetUp() override
    {
        g_dynres = HostDynres{};
        in = DynresTickInput{};
        g_dynres.enabled = 1;
        dynres_init(&g_dynres.ctl, nullptr, 1, 4, 4);
        dynrt_init(&g_dynres.rt, nullptr, 1, 4, 4);
        g_applied.clear();
        g_accept = 1;
        in.frequency = kHz;
        in.period_s = 1.0 / 60;
        in.game_started = true;
        in.px_w = 1280;
        in.px_h = 960;
        in.gl_level = 4;
        in.now = 10 * kHz;
        dynres_tick_with(in, record_apply);  // baselines only
        g_dynres.game_started_seen = true;
    }
    void tick(uint64_t ms = 16)
    {
        in.now += ms;
        dynres_tick_with(in, record_apply);
    }
    double now_s() const { return static_cast<double>(in.now) / kHz; }
    std::string reason() const { return g_dynres.last_reason ? g_dynres.last_reason : ""; }
};

TEST_F(DynresTick, UnusualIntervalsHoldTheController)
{
    const struct {
        const char *name;
        void (*set)(DynresTickInput &, HostDynres &);
        const char *reason;
        double hold_s;
    } cases[] = {
        {"movie", [](DynresTickInput &i, HostDynres &) { i.movie_or_no_display = true; }, "FMV or no display", 1},
        {"fast-forward", [](DynresTickInput &i, HostDynres &) { i.fast_forward = true; }, "fast-forward", 1},
        {"game entry", [](DynresTickInput &, HostDynres &d) { d.game_started_seen = false; }, "game entry", 5},
        {"resize", [](DynresTickInput &i, HostDynres &) { i.px_w = 1920; }, "window resize", 1},
        {"state load", [](DynresTickInput &, HostDynres &) { dynres_note_state_load(3.0); }, "savestate load", 3},
        {"compile", [](DynresTickInput &i, HostDynres &) { i.overlay_compile = true; }, "overlay compile", 1},
    };
    for (const auto &c : cases) {
        SetUp();
        c.set(in, g_dynres);
        tick();
        EXPECT_EQ(reason(), c.reason) << c.name;
        EXPECT_NEAR(g_dynres.ctl.hold_until, now_s() + c.hold_s, 1e-9) << c.name;
        EXPECT_EQ(dynres_pending_hold_s(), 0.0) << c.name << ": a state-load hold is consumed once";
    }
    // The first size reading is not a resize.
    SetUp();
    tick();
    EXPECT_EQ(reason(), "");
}

TEST_F(DynresTick, RenderThreadSwitchHoldsTheRenderCostController)
{
    in.render_thread = true;
    tick();
    EXPECT_TRUE(g_dynres.rt_mode);
    EXPECT_EQ(reason(), "render thread started");
    EXPECT_NEAR(g_dynres.rt.hold_until, now_s() + 1.0, 1e-9);

    SetUp();
    g_dynres.game_started_seen = false;
    in.render_thread = true;
    tick();
    EXPECT_EQ(reason(), "game entry");
    EXPECT_NEAR(g_dynres.rt.hold_until, now_s() + 0.5, 1e-9) << "game entry holds half a second";
    EXPECT_EQ(g_dynres.rt.descent_armed, 1);

    in.render_thread = false;
    tick();
    EXPECT_FALSE(g_dynres.rt_mode);
    EXPECT_EQ(reason(), "render thread stopped");
    EXPECT_NEAR(g_dynres.ctl.hold_until, now_s() + 1.0, 1e-9);
}

TEST_F(DynresTick, ChosenLevelIsAppliedAndARefusalIsAskedAgain)
{
    std::FILE *trace = std::tmpfile();
    ASSERT_NE(trace, nullptr);
    g_dynres.trace = trace;
    g_dynres.trace_start = now_s();
    dynres_force(&g_dynres.ctl, 2);
    g_accept = 0;
    tick();
    tick();
    EXPECT_EQ(g_applied, (std::vector<int>{2, 2})) << "refused, then asked again";
    EXPECT_FALSE(g_dynres.step_to_trace);
    g_accept = 1;
    tick();
    EXPECT_EQ(g_applied.size(), 3u);
    EXPECT_TRUE(g_dynres.step_to_trace);
    EXPECT_EQ(g_dynres.last_step_from, 4);
    EXPECT_EQ(g_dynres.last_step_to, 2);
    in.gl_level = 2;
    tick();
    EXPECT_EQ(g_applied.size(), 3u) << "the renderer is at the level";
    std::rewind(trace);
    char text[4096] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, trace);
    std::fclose(trace);
    g_dynres.trace = nullptr;
    const std::string csv(text, n);
    EXPECT_NE(csv.find(",2,,,,step 4->2 "), std::string::npos) << csv;
}

TEST_F(DynresTick, ReadOutsWithoutARendererCeiling)
{
    uint32_t enabled = 9, level = 9;
    int32_t floor = 9, ceiling = 9;
    psx_dynres_summary(&enabled, &level, &floor, &ceiling);
    EXPECT_EQ(enabled, 1u);
    EXPECT_EQ(floor, 1);
    EXPECT_EQ(ceiling, 0) << "this build's renderer has no ceiling";
    char buf[8192];
    const int n = psx_dynres_status_json(buf, sizeof buf);
    EXPECT_GT(n, 0);
    const std::string json = std::string("{") + buf + "}";
    EXPECT_EQ(json.find("{\"enabled\":1,\"requested\":1,"), 0u) << json;
    EXPECT_NE(json.find("\"up_blocked\":{"), std::string::npos);
    g_dynres.enabled = 0;
    EXPECT_EQ(psx_dynres_force(2), -1);
}

TEST(DynresBoot, FloorFromTheMinimumLines)
{
    const struct {
        int min_lines, target, display, ref, ceiling, floor;
    } cases[] = {
        {720, 0, 0, 240, 4, 3},     // ceil(720 / 240)
        {900, 0, 0, 240, 8, 4},     // rounded up
        {2160, 0, 0, 240, 4, 4},    // within the ceiling
        {240, 0, 0, 240, 4, 1},     // not above the reference
        {1, 0, 0, 240, 4, 1},       // native
        {0, 0, 0, 240, 4, 1},       // none
        {-1, 1080, 0, 240, 8, 5},   // match display takes the line target
        {-1, -1, 1440, 240, 8, 6},  // ... and the display when the target is also "display"
        {-1, 0, 1440, 240, 8, 6},
        {720, 0, 0, 0, 4, 3},       // reference 240 when not positive
        {720, 0, 0, 360, 4, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dynres_boot_floor(c.min_lines, c.target, c.display, c.ref, c.ceiling), c.floor)
            << c.min_lines << " lines, target " << c.target << ", display " << c.display << ", ref " << c.ref;
}

struct DynresBootRun : testing::Test {
    void SetUp() override
    {
        unsetenv("PSX_DYNRES_FORCE");
        unsetenv("PSX_DYNRES_TRACE");
        g_video_ref_lines = 240;
        g_video_dynres_min = 720;
        g_video_dynres_min_env = 0;
        g_applied.clear();
        g_accept = 1;
    }
    void TearDown() override
    {
        unsetenv("PSX_DYNRES_FORCE");
        unsetenv("PSX_DYNRES_TRACE");
        dynres_boot_with(false, false, 0, 0, 0, nullptr);  // closes a trace
    }
    std::string boot(bool live, bool requested, int ceiling)
    {
        testing::internal::CaptureStdout();
        dynres_boot_with(live, requested, ceiling, 0, 0, record_apply);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(DynresBootRun, ControllersBetweenFloorAndCeiling)
{
    g_dynres.enabled = 1;
    g_dynres.last_tick = 77;
    EXPECT_EQ(boot(true, true, 4), "korvantel: dynamic resolution on: 3x..4x (720..960 lines)\n");
    EXPECT_TRUE(g_dynres.enabled);
    EXPECT_EQ(g_dynres.last_tick, 0u) << "the state starts over";
    EXPECT_EQ(g_dynres.ctl.floor, 3);
    EXPECT_EQ(g_dynres.ctl.max_level, 4);
    EXPECT_EQ(g_dynres.rt.floor, 3);
    EXPECT_EQ(g_dynres.rt.max_level, 4);
    EXPECT_TRUE(g_applied.empty());

    g_video_dynres_min_env = 1080;  // PSX_DYNRES_MIN over the settings
    EXPECT_EQ(boot(true, true, 4), "korvantel: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n");
    EXPECT_FALSE(g_dynres.enabled);
}

TEST_F(DynresBootRun, ForceMarksItActiveAndStepsAtOnce)
{
    g_video_dynres_min = 2160;
    setenv("PSX_DYNRES_FORCE", "3", 1);
    EXPECT_EQ(boot(true, false, 4), "korvantel: dynamic resolution on: 4x..4x (960..960 lines)\n");
    EXPECT_TRUE(g_dynres.enabled) << "forced with floor = ceiling";
    EXPECT_EQ(g_dynres.ctl.forced, 4) << "clamped into floor..ceiling";
    EXPECT_EQ(g_applied, std::vector<int>{4});
}

TEST_F(DynresBootRun, TraceFileGetsItsHeader)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kv_dynres_trace_" + std::to_string(getpid()) + ".csv");
    setenv("PSX_DYNRES_TRACE", file.c_str(), 1);
    boot(true, true, 4);
    ASSERT_NE(g_dynres.trace, nullptr);
    boot(false, false, 0);  // the next boot closes it
    EXPECT_EQ(g_dynres.trace, nullptr);
    const std::vector<uint8_t> bytes = read_file(file.string());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "t_s,level,load,late,vblank_hz,decision\n");
    std::filesystem::remove(file);
}

TEST_F(DynresBootRun, NoCeilingOrNoContext)
{
    EXPECT_EQ(boot(true, true, 1), "korvantel: dynamic resolution off: the internal scale is fixed here (1x, the "
                                   "high-resolution window, or dual raster)\n");
    EXPECT_FALSE(g_dynres.enabled);
    EXPECT_EQ(boot(true, false, 0), "") << "not requested: nothing to say";
    EXPECT_EQ(boot(false, true, 4), "") << "no OpenGL context";
    EXPECT_FALSE(g_dynres.enabled);
}

}  // namespace
