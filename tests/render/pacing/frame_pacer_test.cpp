// The frame pacer on a fake counter (10 MHz) whose sleeps are recorded and
// advance the fake time; spinning reads advance it by a small step.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/frame_pacer.h"
#include "platform/clock.h"

namespace {

constexpr uint64_t kFreq = 10000000;  // 10 MHz: 10,000 ticks per ms
uint64_t g_now = 0;
uint64_t g_read_step = 0;  // ticks each counter read moves on (the spin)
uint64_t g_freq = kFreq;
std::vector<uint32_t> g_sleeps;

uint64_t fake_counter()
{
    const uint64_t t = g_now;
    g_now += g_read_step;
    return t;
}
uint64_t fake_freq() { return g_freq; }
void fake_sleep(uint32_t ms)
{
    g_sleeps.push_back(ms);
    g_now += (uint64_t)ms * kFreq / 1000;
}

const FramePacerClock kFake = {fake_counter, fake_freq, fake_sleep};

class FramePacerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_now = 1000000;
        g_read_step = 0;
        g_freq = kFreq;
        g_sleeps.clear();
        frame_pacer_set_clock(&kFake);
    }
    void TearDown() override { frame_pacer_set_clock(nullptr); }
};

constexpr double kNtscMs = 1000.0 / 59.94;
constexpr uint64_t kNtscTicks = (uint64_t)(kNtscMs / 1000.0 * kFreq);  // 166,833

}  // namespace

TEST_F(FramePacerTest, ArmingCatchUpAndResync)
{
    FramePacer p{};
    // First call: armed one period ahead, no wait.
    frame_pacer_wait(&p, kNtscMs);
    EXPECT_EQ(p.next_deadline, 1000000 + kNtscTicks);
    EXPECT_TRUE(g_sleeps.empty());

    // 11 periods late: no wait, the deadline moves by exactly one period and
    // the next ten calls made right away return at once too.
    const uint64_t d0 = p.next_deadline;
    g_now = d0 + 11 * kNtscTicks;
    for (int i = 0; i < 11; ++i) {
        frame_pacer_wait(&p, kNtscMs);
        EXPECT_EQ(p.next_deadline, d0 + (uint64_t)(i + 1) * kNtscTicks);
    }
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(g_now, d0 + 11 * kNtscTicks);

    // 12 periods late: re-armed from now.
    g_now = p.next_deadline + 12 * kNtscTicks;
    const uint64_t at = g_now;
    frame_pacer_wait(&p, kNtscMs);
    EXPECT_EQ(p.next_deadline, at + kNtscTicks);
    EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(FramePacerTest, SleepsOneMillisecondShortThenSpinsToTheDeadline)
{
    const struct {
        const char *name;
        uint64_t remaining;            // ticks before the deadline
        std::vector<uint32_t> sleeps;  // recorded sleep calls
    } cases[] = {
        // 5.5 ms left: sleep 4, then 1.5 ms left gives 1 ms and the spin.
        {"5.5 ms", 55000, {4}},
        {"1.9 ms", 19000, {}},
        {"2.01 ms", 20100, {1}},
        // More than a period ahead: each sleep is capped at one period
        // (16 ms, so 15), re-evaluating after each: 15, 15, then 10 - 1.
        {"40 ms", 400100, {15, 15, 9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_sleeps.clear();
        g_read_step = 0;
        FramePacer p{};
        const uint64_t d = g_now + c.remaining;
        p.next_deadline = d;
        g_read_step = 7;  // the spin's reads move the fake time on
        frame_pacer_wait(&p, kNtscMs);
        EXPECT_EQ(g_sleeps, c.sleeps);
        EXPECT_GE(g_now, d);               // returned only at the deadline
        EXPECT_LT(g_now, d + 7 * 3);       // and no later than a few reads after it
        EXPECT_EQ(p.next_deadline, d + kNtscTicks);  // old deadline plus a period
    }
}

TEST_F(FramePacerTest, WithoutAFrequencyThePacerOnlySpins)
{
    g_freq = 0;
    FramePacer p{};
    p.next_deadline = g_now + 500;
    g_read_step = 3;
    frame_pacer_wait(&p, kNtscMs);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_GE(g_now, p.next_deadline);  // period 0: the deadline stays put
}

TEST(FramePacingSleep, TheRuleOnItsOwn)
{
    const struct {
        uint64_t now, deadline, freq, cap;
        uint32_t ms;
    } cases[] = {
        {0, 55000, kFreq, 1u << 30, 4},     // 5.5 ms
        {0, 19000, kFreq, 1u << 30, 0},     // 1.9 ms
        {100, 100, kFreq, 1u << 30, 0},     // at the deadline
        {200, 100, kFreq, 1u << 30, 0},     // past it
        {0, 400000, kFreq, 166833, 15},     // capped at one period first
        {0, 400000, 0, 166833, 0},          // no frequency
        {0, 30000, kFreq, 1u << 30, 2},     // 3 ms
    };
    for (const auto &c : cases)
        EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.freq, c.cap), c.ms)
            << c.now << " " << c.deadline << " cap " << c.cap;
}

TEST(HostClock, MillisecondsFollowTheNanosecondClockAndZeroSleepsReturn)
{
    const uint64_t ns = platform_clock_ns();
    const int64_t ms = psx_host_mono_ms();
    EXPECT_GE(ms, (int64_t)(ns / 1000000));
    EXPECT_LE(ms, (int64_t)(platform_clock_ns() / 1000000));
    const uint64_t t0 = platform_clock_ns();
    psx_host_sleep_ms(0);
    psx_host_sleep_micros(0);
    psx_host_sleep_micros(1);
    EXPECT_GE(platform_clock_ns(), t0 + 1000);
}
