// The present schedule and the flip tracker: pure functions on caller-owned
// records, checked against worked examples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "render/frame_schedule.h"

namespace {

constexpr uint64_t kFreq = 10000000;
constexpr double kGp = 10000000.0 / 59.94;  // 166,833.5 ticks
constexpr double kPp = 10000000.0 / 120.0;  // 83,333.3 ticks

}  // namespace

TEST(FrameSchedule, WindowsSlotsAndWeights)
{
    FrameSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1, kFreq, 59.94, 120.0), 1);
    EXPECT_DOUBLE_EQ(s.window_start, 1.0);
    EXPECT_NEAR(s.window_end, 166834.5, 0.01);
    EXPECT_DOUBLE_EQ(s.anchor, s.window_end);
    EXPECT_NEAR(s.next_due, 1 + kPp, 1e-6);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 166835u);

    uint64_t tick = 0;
    float w = 0;
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 1, &tick, &w), 1);
    EXPECT_EQ(tick, 83334u);
    EXPECT_NEAR(w, 0.4995, 1e-4);
    ASSERT_EQ(frame_interpolation_schedule_next(&s, 1, &tick, &w), 1);
    EXPECT_EQ(tick, 166668u);
    EXPECT_NEAR(w, 0.999, 1e-3);
    EXPECT_EQ(frame_interpolation_schedule_next(&s, 1, &tick, &w), 0);  // ~250,001 is past the end

    // Continuing: the window starts at the previous end, the slot keeps its phase.
    const double slot = s.next_due;
    const double prev_end = s.window_end;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 166840, kFreq, 59.94, 120.0), 1);
    EXPECT_DOUBLE_EQ(s.window_start, prev_end);
    EXPECT_DOUBLE_EQ(s.window_end, prev_end + kGp);
    EXPECT_DOUBLE_EQ(s.next_due, slot);

    // More than four guest periods after the end: restart at now.
    const uint64_t late = (uint64_t)(s.window_end + 4 * kGp) + 10;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, late, kFreq, 59.94, 120.0), 1);
    EXPECT_DOUBLE_EQ(s.window_start, (double)late);
    EXPECT_NEAR(s.next_due, late + kPp, 1e-6);

    // A late present is weighted for when it happens; past the end it is
    // the end, with weight_to.
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, late + 1, kFreq, 59.94, 120.0, 0.25, 0.75), 1);
    FrameSchedule t = s;
    ASSERT_EQ(frame_interpolation_schedule_next(&t, (uint64_t)(t.window_end + 1000), &tick, &w), 1);
    EXPECT_EQ(tick, (uint64_t)(t.window_end + 0.5));
    EXPECT_FLOAT_EQ(w, 0.75f);
}

TEST(FrameSchedule, PassedSlotsAreSkippedToTheLastOneNotAfterNow)
{
    FrameSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000, kFreq, 59.94, 120.0), 1);
    const double due = s.next_due;
    // Continue 1.5 present periods after the slot: it moves one period on.
    const uint64_t now = (uint64_t)(due + 1.5 * kPp);
    s.anchor = (double)now - 10;  // still inside the continuation bounds
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, now, kFreq, 59.94, 120.0), 1);
    EXPECT_NEAR(s.next_due, due + kPp, 1e-6);
    // Less than one period late: the slot stays and is presented at once.
    FrameSchedule u{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&u, 1000, kFreq, 59.94, 120.0), 1);
    const double d2 = u.next_due;
    u.anchor = d2 + 0.5 * kPp - 5;
    ASSERT_EQ(frame_interpolation_schedule_begin(&u, (uint64_t)(d2 + 0.5 * kPp), kFreq, 59.94, 120.0), 1);
    EXPECT_DOUBLE_EQ(u.next_due, d2);
}

TEST(FrameSchedule, RefusedRatesSwitchItOff)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        uint64_t freq;
        double guest, present;
        int ok;
    } cases[] = {
        {kFreq, 60, 50, 0},     // present below guest
        {kFreq, 0.5, 120, 0},   // guest below 1
        {kFreq, 60, 1001, 0},   // present above 1000
        {kFreq, nan, 120, 0},
        {kFreq, 60, inf, 0},
        {0, 60, 120, 0},
        {500, 1, 1000, 0},      // present period below one tick
        {kFreq, 1, 1, 1},       // edges accepted
        {kFreq, 1000, 1000, 1},
        {kFreq, 60, 60, 1},
    };
    for (const auto &c : cases) {
        FrameSchedule s{1, 2, 3, 4, 5, 0.5, 0.5};
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 100, c.freq, c.guest, c.present), c.ok)
            << c.guest << "/" << c.present << " f " << c.freq;
        if (!c.ok) {
            const FrameSchedule zero{};
            EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
            EXPECT_EQ(frame_interpolation_schedule_next(&s, 100, nullptr, nullptr), 0);
            EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
        }
    }
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 1, kFreq, 60, 120), 0);
    EXPECT_EQ(frame_interpolation_schedule_next(nullptr, 1, nullptr, nullptr), 0);
    EXPECT_EQ(frame_interpolation_schedule_due(nullptr, 1, 1e12, nullptr), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(nullptr), 0u);
    frame_interpolation_schedule_reset(nullptr);
    frame_interpolation_schedule_consume(nullptr);
}

TEST(FrameSchedule, WeightsClampAndNeverFall)
{
    const struct {
        double lo, hi, from, to;
    } cases[] = {
        {0.5, 0.25, 0.5, 0.5},
        {-1, 2, 0, 1},
        {0, 0, 0, 0},
        {0.2, 0.6, 0.2, 0.6},
        {1.5, -3, 1, 1},
    };
    for (const auto &c : cases) {
        FrameSchedule s{};
        ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, 10, kFreq, 60, 120, c.lo, c.hi), 1);
        EXPECT_DOUBLE_EQ(s.weight_from, c.from) << c.lo << "," << c.hi;
        EXPECT_DOUBLE_EQ(s.weight_to, c.to) << c.lo << "," << c.hi;
    }
}

TEST(FrameSchedule, DueAndConsume)
{
    FrameSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0, kFreq, 60, 120), 1);
    const double first = s.next_due;  // 83,333.3
    uint64_t slot = 0;
    EXPECT_EQ(frame_interpolation_schedule_due(&s, (uint64_t)first - 1, 1e12, &slot), 0);  // not yet
    EXPECT_EQ(frame_interpolation_schedule_due(&s, (uint64_t)first + 1, first - 1, &slot), 0);  // beyond the limit
    ASSERT_EQ(frame_interpolation_schedule_due(&s, (uint64_t)first + 1, 1e12, &slot), 1);
    EXPECT_EQ(slot, 83333u);
    EXPECT_DOUBLE_EQ(s.next_due, first);  // not consumed
    frame_interpolation_schedule_consume(&s);
    EXPECT_DOUBLE_EQ(s.next_due, first + kPp);
    // Slots that passed are dropped up to the last one not after now and
    // not beyond the limit.
    ASSERT_EQ(frame_interpolation_schedule_due(&s, (uint64_t)(first + 3.2 * kPp), 1e12, &slot), 1);
    EXPECT_NEAR(s.next_due, first + 3 * kPp, 1e-6);
    ASSERT_EQ(frame_interpolation_schedule_due(&s, (uint64_t)(first + 6.5 * kPp), first + 4.5 * kPp, &slot), 1);
    EXPECT_NEAR(s.next_due, first + 4 * kPp, 1e-6);
    frame_interpolation_schedule_reset(&s);
    frame_interpolation_schedule_consume(&s);
    EXPECT_EQ(s.next_due, 0.0);
}

TEST(FrameFlipTracker, CadenceAndPhases)
{
    FrameFlipTracker t{};
    frame_flip_tracker_reset(&t);
    EXPECT_EQ(t.cadence, 1u);
    double lo = -1, hi = -1;
    // First flip: index 0, a whole frame (cadence 1).
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &lo, &hi), 0u);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 1.0);
    EXPECT_EQ(t.flips, 1u);
    // Flips every second VBlank: cadence 2 from the second flip on.
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &lo, &hi), 1u);
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &lo, &hi), 0u);
    EXPECT_EQ(t.cadence, 2u);
    EXPECT_EQ(hi, 0.5);
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &lo, &hi), 1u);
    EXPECT_EQ(lo, 0.5);
    EXPECT_EQ(hi, 1.0);
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &lo, &hi), 2u);  // a third VBlank: 1 to 1
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 1.0);
    // Six VBlanks without a flip: cadence 4 at the next flip.
    for (int i = 0; i < 4; ++i)
        frame_flip_tracker_vblank(&t, 0, nullptr, nullptr);
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 1, &lo, &hi), 0u);
    EXPECT_EQ(t.cadence, 4u);
    EXPECT_EQ(hi, 0.25);
    EXPECT_EQ(t.flips, 3u);

    // No flip since the reset: the VBlank starts a frame.
    frame_flip_tracker_reset(&t);
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &lo, &hi), 0u);
    EXPECT_EQ(t.vblanks_since_flip, 1u);
    // The index stops at 65,535; a zero cadence reads as 1.
    t.vblanks_since_flip = 65535;
    t.cadence = 0;
    EXPECT_EQ(frame_flip_tracker_vblank(&t, 0, &lo, &hi), 65535u);
    EXPECT_EQ(t.vblanks_since_flip, 65535u);
    EXPECT_EQ(t.cadence, 1u);
    t.flips = 0xFFFFFFFFu;
    frame_flip_tracker_vblank(&t, 1, nullptr, nullptr);
    EXPECT_EQ(t.flips, 0xFFFFFFFFu);
    EXPECT_EQ(t.cadence, 4u);

    EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &lo, &hi), 0u);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 1.0);
    frame_flip_tracker_reset(nullptr);
}

TEST(FrameFlipTracker, NewFrameDetection)
{
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 0, 240, 0, 240), 0);
    EXPECT_EQ(frame_flip_is_new_frame(1, 0, 0, 0, 240, 0, 240), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 1, 0, 0, 240, 0, 240), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 1, 0, 240, 0, 240), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 0, 0, 0, 240), 1);   // double buffer flip
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 320, 0, 0, 0), 1);
}
