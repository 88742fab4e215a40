// The dynamic-resolution tick on given inputs: holds for unusual intervals,
// the render-thread switch, state loads, the applied level and the trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/dynres.h"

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

}  // namespace
