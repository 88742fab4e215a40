#include "render/dynres_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

constexpr double kPeriod = 1.0 / 60.0;

// Drives the resolution controller frame by frame on a fake clock.
struct ResDriver {
    DynresController c{};
    double now = 0.0;

    int32_t frame(double load, bool late = false, double busy_override = -1.0) {
        now += kPeriod;
        DynresSample s{kPeriod, late ? kPeriod * 1.2 : kPeriod, busy_override >= 0 ? busy_override : load * kPeriod, 0};
        return dynres_sample(&c, now, &s);
    }
    // One 0.5 s window (30 frames), the first `late` of them late.
    int32_t window(double load, int late = 0) {
        int32_t level = c.level;
        for (int i = 0; i < 30; ++i) level = frame(load, i < late);
        return level;
    }
    std::string reason() const { return c.last_reason ? c.last_reason : ""; }
};

struct RtDriver {
    DynrtController c{};
    double now = 0.0;

    // One 0.25 s window (15 samples) at render load j and ring-wait share u.
    int32_t window(double j, double u = 0.0, double interval = kPeriod, int measured = 15) {
        int32_t level = c.level;
        for (int i = 0; i < 15; ++i) {
            now += interval;
            const int frames = i < measured ? 1 : 0;
            DynrtSample s{kPeriod, interval, frames, frames ? j * kPeriod : 0.0, u * interval, 0, 0.0};
            level = dynrt_sample(&c, now, &s);
        }
        return level;
    }
    std::string reason() const { return c.last_reason ? c.last_reason : ""; }
};

TEST(DynresController, InitClampsAndStarts) {
    DynresController c;
    dynres_init(&c, nullptr, 0, 40, 5);
    EXPECT_EQ(c.floor, 1);
    EXPECT_EQ(c.max_level, 32);
    EXPECT_EQ(c.level, 5);
    EXPECT_STREQ(c.last_reason, "start");
    EXPECT_DOUBLE_EQ(c.scaled_share, 0.6);
    EXPECT_EQ(dynres_up_blocked_s(&c, 33, 0.0), 0.0);

    DynrtController r;
    dynrt_init(&r, nullptr, 9, 4, 1);
    EXPECT_EQ(r.floor, 4);
    EXPECT_EQ(r.max_level, 4);
    EXPECT_EQ(r.level, 4);
    EXPECT_EQ(r.descent_armed, 1);
    EXPECT_EQ(dynrt_up_blocked_s(&r, 33, 0.0), 0.0);

    // Invalid samples never move the level.
    DynresSample bad{0.0, 1.0, 1.0, 0};
    EXPECT_EQ(dynres_sample(&c, 1.0, &bad), 5);
    EXPECT_EQ(dynres_sample(&c, 1.0, nullptr), 5);
    EXPECT_DOUBLE_EQ(dynres_predict(&c, 0.5, 0, 4), 0.5);
    EXPECT_NEAR(dynres_predict(&c, 1.0, 2, 4), 4 * 0.6 + 0.4, 1e-12);
}

TEST(DynresController, BusyWindowsStepDown) {
    ResDriver d;
    dynres_init(&d.c, nullptr, 1, 32, 4);
    // Load 0.95 with two late frames: the highest n with 0.95 (0.6 n^2/16 + 0.4) <= 0.8 is 3.
    EXPECT_EQ(d.window(0.95, 2), 3);
    EXPECT_EQ(d.reason(), "busy with late frames");
    EXPECT_NEAR(d.c.verify_predicted, 0.70, 0.01);

    ResDriver e;
    dynres_init(&e.c, nullptr, 1, 32, 4);
    EXPECT_EQ(e.window(0.93), 4);  // one sustained window is not enough
    EXPECT_EQ(e.window(0.93), 3);
    EXPECT_EQ(e.reason(), "busy for two windows");
}

TEST(DynresController, SecondDownStepWaitsUnlessVeryLate) {
    for (int late : {2, 6}) {
        ResDriver d;
        dynres_init(&d.c, nullptr, 1, 32, 32);
        ASSERT_EQ(d.window(1.3, 2), 19);  // 1.3 (0.6 n^2/1024 + 0.4) <= 0.8
        EXPECT_EQ(d.window(1.0, 2), 19);  // the first window after a step only counts
        // The second ends the check (the load fell enough) and is busy again,
        // one second after the last down step.
        const int32_t level = d.window(1.0, late);
        if (late < 6) EXPECT_EQ(level, 19) << late;
        else EXPECT_LT(level, 19) << late;
    }
}

TEST(DynresController, NotResolutionBoundIsUndoneAndBlocksDownSteps) {
    ResDriver d;
    dynres_init(&d.c, nullptr, 1, 32, 4);
    // 30, 60, 120, 240, 480 s; the 480 s wait is longer than the 300 s
    // memory, so the next one is back to 30 s.
    const double blocks[] = {30.0, 60.0, 120.0, 240.0, 480.0, 30.0};
    for (int round = 0; round < 6; ++round) {
        const double expect_block = blocks[round];
        // Busy until the controller steps down (waiting out any block).
        int guard = 0;
        while (d.window(0.95, 2) == 4) ASSERT_LT(++guard, 2000);
        ASSERT_EQ(d.c.level, 3);
        d.window(0.95, 2);  // the step's first window only counts
        d.window(0.95, 2);  // the load did not fall: not resolution-bound
        EXPECT_EQ(d.reason(), "down step did not lower the load (not resolution-bound)");
        EXPECT_NEAR(d.c.down_blocked_until - d.now, expect_block, 1e-6) << round;
        const double blocked_at = d.now;
        d.window(0.95, 2);
        EXPECT_EQ(d.c.level, 3);
        d.window(0.95, 2);  // one second later
        d.window(0.95, 2);
        EXPECT_EQ(d.c.level, 4);
        EXPECT_EQ(d.c.undos, static_cast<uint64_t>(round + 1));
        // Down steps stay blocked until the block ends.
        while (d.now < blocked_at + expect_block - 0.6) ASSERT_EQ(d.window(0.95, 2), 4);
    }
}

TEST(DynresController, HeadroomStepsUpOnlyWithRoom) {
    ResDriver d;
    dynres_init(&d.c, nullptr, 1, 32, 3);
    // 3 s of headroom = 6 windows; the up step waits for a frame with slack.
    for (int w = 0; w < 5; ++w) ASSERT_EQ(d.window(0.3), 3);
    d.window(0.3);
    ASSERT_EQ(d.c.up_ready, 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.frame(0.0, false, kPeriod - 0.001), 3);  // slack below the step cost
    EXPECT_EQ(d.frame(0.3), 4);
    EXPECT_EQ(d.reason(), "headroom");
    const double up_at = d.now;

    // Next up step: 3 s of headroom again and at least 3 s after that step.
    int guard = 0;
    while (d.frame(0.3) == 4) ASSERT_LT(++guard, 10000);
    EXPECT_GE(d.now - up_at, 3.0);
    EXPECT_EQ(d.c.level, 5);

    // After a down step the wait is 5 s.
    while (d.window(0.98, 2) == 5) ASSERT_LT(++guard, 10000);
    const double down_at = d.c.last_down_at;
    const int32_t down_level = d.c.level;
    while (d.frame(0.2) == down_level) ASSERT_LT(++guard, 100000);
    EXPECT_GE(d.now - down_at, 5.0);
}

TEST(DynresController, RelapseBlocksTheLevel) {
    ResDriver d;
    dynres_init(&d.c, nullptr, 1, 4, 3);
    double expect = 10.0;
    for (int round = 0; round < 5; ++round) {
        int guard = 0;
        while (d.c.level != 4) {
            d.frame(0.3);
            ASSERT_LT(++guard, 200000);
        }
        // Busy at once: stepping down within 10 s of entering blocks level 4.
        while (d.window(1.0, 2) == 4) ASSERT_LT(++guard, 200000);
        EXPECT_NEAR(d.c.up_blocked_until[4] - d.c.last_down_at, expect, 1e-6) << round;
        EXPECT_EQ(d.c.relapses, static_cast<uint64_t>(round + 1));
        expect = std::min(160.0, expect * 2.0);
    }
    // Holding level 4 for a minute resets its block time.
    int guard = 0;
    while (d.c.level != 4) {
        d.frame(0.3);
        ASSERT_LT(++guard, 400000);
    }
    const double entered = d.now;
    while (d.now - entered < 61.0) d.frame(0.5);
    while (d.window(1.0, 2) == 4) ASSERT_LT(++guard, 400000);
    EXPECT_EQ(dynres_up_blocked_s(&d.c, 4, d.now), 0.0);
    EXPECT_DOUBLE_EQ(d.c.up_block_s[4], 10.0);
}

TEST(DynresController, ForceHoldAndStepCost) {
    ResDriver d;
    dynres_init(&d.c, nullptr, 2, 8, 4);
    for (int i = 0; i < 5; ++i) d.frame(0.5);
    EXPECT_EQ(dynres_force(&d.c, 20), 8);
    EXPECT_EQ(d.c.held_windows, 1u);
    EXPECT_EQ(d.reason(), "forced");
    EXPECT_EQ(d.window(2.0, 30), 8);  // frozen
    EXPECT_EQ(dynres_force(&d.c, 0), 8);
    EXPECT_EQ(d.reason(), "force released");
    dynres_hold(&d.c, d.now, 2.0);
    EXPECT_EQ(d.window(2.0, 30), 8);
    EXPECT_EQ(d.window(2.0, 30), 8);
    EXPECT_EQ(d.c.windows, 0u);

    // A gap holds instead of counting the stall as load.
    DynresSample gap{kPeriod, kPeriod * 5, kPeriod * 5, 0};
    EXPECT_EQ(dynres_sample(&d.c, d.now + 5.0, &gap), 8);
    EXPECT_EQ(d.reason(), "gap");

    EXPECT_DOUBLE_EQ(dynres_note_step_cost(&d.c, 0.014), 0.004);
    EXPECT_NEAR(d.c.step_cost_s, 0.007, 1e-12);
    EXPECT_DOUBLE_EQ(dynres_note_step_cost(&d.c, -1.0), 0.0);
    EXPECT_NEAR(d.c.step_cost_s, 0.007, 1e-12);
}

TEST(DynrtController, FastDescentFromArea) {
    RtDriver d;
    dynrt_init(&d.c, nullptr, 1, 32, 8);
    EXPECT_EQ(dynrt_descent_target(&d.c, 1.2, 8), 6);
    EXPECT_EQ(d.window(1.2), 6);  // 36 * 1.2 / 64 = 0.675 <= 0.78
    EXPECT_EQ(d.reason(), "fast descent (predicted from area)");
    EXPECT_EQ(d.c.fast_downs, 1u);

    RtDriver n;  // without fast descent one level at a time
    DynrtParams p;
    dynrt_default_params(&p);
    p.descent_s = 0.0;
    dynrt_init(&n.c, &p, 1, 32, 8);
    EXPECT_EQ(n.window(1.2), 7);
    EXPECT_EQ(n.reason(), "render cost over the interval");
    // Over budget below the interval waits for two windows.
    RtDriver b;
    dynrt_init(&b.c, &p, 1, 32, 8);
    EXPECT_EQ(b.window(0.9), 8);
    EXPECT_EQ(b.window(0.9), 7);
    EXPECT_EQ(b.reason(), "render cost over budget");
    // A full queue steps at once.
    RtDriver q;
    dynrt_init(&q.c, &p, 1, 32, 8);
    EXPECT_EQ(q.window(0.5, 0.1), 7);
    EXPECT_EQ(q.reason(), "queue full (render thread behind)");
}

TEST(DynrtController, TwoFailedDownStepsAreUndone) {
    RtDriver d;
    DynrtParams p;
    dynrt_default_params(&p);
    p.descent_s = 0.0;
    dynrt_init(&d.c, &p, 1, 32, 8);
    d.window(0.9);
    ASSERT_EQ(d.window(0.9), 7);
    d.window(0.9);  // first window after the step
    d.window(0.9);  // the cost did not fall: one strike
    EXPECT_EQ(d.reason(), "down step removed less than predicted (one strike)");
    EXPECT_EQ(d.c.strike, 1);
    int guard = 0;
    while (d.c.level == 7) {
        d.window(0.9);
        ASSERT_LT(++guard, 10);
    }
    ASSERT_EQ(d.c.level, 6);
    d.window(0.9);
    EXPECT_EQ(d.window(0.9), 8);  // back above both steps
    EXPECT_EQ(d.reason(), "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_NEAR(d.c.down_blocked_until - d.now, 20.0, 1e-9);
    EXPECT_EQ(d.window(0.9), 8);
    EXPECT_EQ(d.window(0.9), 8);
}

TEST(DynrtController, ThinAndGuestBoundWindows) {
    RtDriver d;
    DynrtParams p;
    dynrt_default_params(&p);
    p.descent_s = 0.0;
    dynrt_init(&d.c, &p, 1, 32, 8);
    ASSERT_EQ(d.window(1.2), 7);
    ASSERT_EQ(d.c.verify_pending, 1);
    // Fewer than half of the frames measured: nothing changes and the check is dropped.
    EXPECT_EQ(d.window(3.0, 0.0, kPeriod, 7), 7);
    EXPECT_EQ(d.c.verify_pending, 0);
    EXPECT_EQ(d.c.thin_windows, 1u);

    // Guest-bound (frames arrive late, the render thread idles): never down.
    RtDriver g;
    dynrt_init(&g.c, &p, 1, 32, 8);
    for (int w = 0; w < 8; ++w) EXPECT_EQ(g.window(0.95, 0.0, kPeriod * 1.2), 8);
    EXPECT_EQ(g.reason(), "guest-bound (no step)");
    EXPECT_GE(g.c.guest_bound_windows, 8u);
    // ... but may still step up.
    int guard = 0;
    while (g.window(0.2, 0.0, kPeriod * 1.2) == 8) ASSERT_LT(++guard, 100);
    EXPECT_EQ(g.c.level, 9);
    EXPECT_EQ(g.reason(), "headroom");
}

}  // namespace
