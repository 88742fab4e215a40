#include "bus_fixture.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "machine/psx_video_timing.h"
#include "machine/timers.h"

namespace {

constexpr uint32_t T0 = 0x1F801100, T1 = 0x1F801110, T2 = 0x1F801120;

uint16_t count_of(int i) {
    uint16_t c[3];
    timers_get_snapshot(c, nullptr, nullptr, nullptr, nullptr);
    return c[i];
}
uint32_t frac_of(int i) {
    uint32_t f[3];
    timers_get_snapshot(nullptr, nullptr, nullptr, nullptr, f);
    return f[i];
}

TEST_F(BusTest, Counter2DividesTheClockByEight) {
    timers_write(T2 + 4, 0x200);
    timers_advance(7);
    EXPECT_EQ(count_of(2), 0);
    EXPECT_EQ(frac_of(2), 7u);
    timers_advance(1);
    EXPECT_EQ(count_of(2), 1);
    EXPECT_EQ(frac_of(2), 0u);
    timers_advance(8 * 100 + 3);
    EXPECT_EQ(count_of(2), 101);
    EXPECT_EQ(frac_of(2), 3u);
}

TEST_F(BusTest, Counter1OnHblankAnswersCyclesToItsTarget) {
    psx_video_timing_set_pal(0);
    timers_write(T1 + 4, 0x110);  // HBLANK clock, IRQ at target
    timers_write(T1 + 8, 3);
    timers_advance(100);
    EXPECT_EQ(frac_of(1), 100u);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 3u * 2146u - 100u);
    EXPECT_EQ(timers_cycles_to_irq(0x10 | 0x40), 0xFFFFFFFFu);  // line 5 not in the mask
    i_stat = 0;
    timers_advance(3 * 2146 - 100 - 1);
    EXPECT_EQ(i_stat & 0x20u, 0u);
    timers_advance(1);
    EXPECT_EQ(i_stat & 0x20u, 0x20u);
    EXPECT_EQ(count_of(1), 3);
}

TEST_F(BusTest, CounterAtItsTargetWaitsAFullWrapUnlessWrapComesFirst) {
    timers_write(T0 + 4, 0x010);
    timers_write(T0 + 8, 0);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 0x10000u);
    timers_write(T0 + 4, 0x030);
    timers_write(T0 + 8, 0x8000);
    timers_write(T0, 0x8000);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 0x8000u);  // wrap at 0x10000 - count
}

TEST_F(BusTest, ModeReadClearsTheReachedFlags) {
    timers_write(T0 + 4, 0x000);
    EXPECT_EQ(timers_read(T0 + 4), 0x400u);  // a mode write shows no request
    timers_write(T0 + 8, 10);
    timers_advance(0x10000);  // passes the target and wraps
    EXPECT_EQ(timers_read(T0 + 4) & 0x1800u, 0x1800u);
    EXPECT_EQ(timers_read(T0 + 4) & 0x1800u, 0u);
}

TEST_F(BusTest, OneShotFiresOnceRepeatKeepsFiring) {
    timers_write(T0 + 4, 0x018);  // target IRQ, reset at target, one-shot
    timers_write(T0 + 8, 100);
    timers_advance(100);
    EXPECT_EQ(g_timer_irq_fired[0] > 0, true);
    const uint64_t after_first = g_timer_irq_fired[0];
    EXPECT_EQ(timers_read(T0 + 4) & 0x30u, 0u);  // bits 4/5 cleared
    timers_advance(1000);
    EXPECT_EQ(g_timer_irq_fired[0], after_first);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(timers_read(T0 + 4) & 0x800u, 0x800u);  // later matches still flag

    timers_write(T0 + 4, 0x058);  // repeat
    const uint64_t base = g_timer_irq_fired[0];
    timers_advance(1000);
    EXPECT_EQ(g_timer_irq_fired[0] - base, 10u);
    EXPECT_EQ(count_of(0), 0);
}

TEST_F(BusTest, ToggleModeRaisesOnEverySecondEvent) {
    timers_write(T2 + 4, 0x0D8);  // target IRQ, reset, repeat, toggle
    timers_write(T2 + 8, 10);
    const bool expect_raise[] = {true, false, true, false};
    for (bool raise : expect_raise) {
        i_stat = 0;
        timers_advance(10);
        EXPECT_EQ((i_stat & 0x40u) != 0, raise);
        EXPECT_EQ((timers_read(T2 + 4) & 0x400u) == 0, raise);  // request active after a raise
    }
}

TEST_F(BusTest, DotClockCountsFifthsAndIrqDistanceHonoursTheRemainder) {
    timers_write(T0 + 4, 0x110);
    timers_write(T0 + 8, 3);
    timers_advance(2);
    EXPECT_EQ(timers_cycles_to_irq(0xFFFFFFFF), 3u * 5u - 2u);
    timers_advance(12);
    EXPECT_EQ(count_of(0), 2);
    timers_advance(1);
    EXPECT_EQ(count_of(0), 3);
}

TEST(BusVideoTiming, StandardChangesBumpTheGeneration) {
    psx_video_timing_set_pal(0);
    const uint32_t gen = psx_video_timing_generation();
    EXPECT_EQ(psx_video_timing_set_pal(1), 1);
    EXPECT_EQ(psx_video_timing_set_pal(1), 0);
    EXPECT_EQ(psx_video_timing_generation(), gen + 1);
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    EXPECT_EQ(g_psx_hblank_cycles, 2157u);
    EXPECT_EQ(psx_video_timing_set_pal(0), 1);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
    EXPECT_EQ(g_psx_lines_per_frame, 263u);
}

}  // namespace

namespace {

// The real counters behind the real scheduler: the interrupt lands on the
// exact cycle, and a guest polling I_STAT sees it no earlier.
TEST_F(BusTest, SchedulerDeliversACounterIrqOnItsCycle) {
    psx_write_word(0x1F801104, 0x018);  // counter 0: IRQ at target, reset
    psx_write_word(0x1F801108, 1000);
    const uint64_t start = psx_cycle_count;
    EXPECT_EQ(psx_devices_recompute_deadline(), start + 1000);
    psx_book_cycles(999);
    EXPECT_EQ(psx_read_word(0x1F801070) & 0x10u, 0u);
    g_psx_cyc_batch = 1;  // charged but unbooked: the port read books it first
    EXPECT_EQ(psx_read_word(0x1F801070) & 0x10u, 0x10u);
    EXPECT_EQ(psx_cycle_count, start + 1000);
    EXPECT_EQ(psx_read_half(0x1F801100), 0u);  // reset at the target
}

}  // namespace
