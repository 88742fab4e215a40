/*
 * Books cycles on the machine clock and checks when, and in what step sizes, the scheduler
 * advances a fake device. The scheduler asks the device how far away its event is, derives a
 * deadline from that, and walks the device forward once the clock reaches it. The callbacks are
 * plain function pointers, so the fake keeps its event and its step log in globals that SetUp
 * clears. A test that moves g_event_at must recompute the deadline afterwards, since the scheduler
 * does not see the assignment.
 */
#include <vector>

#include "bus_fixture.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"

namespace {

// A device with one event at an absolute cycle that records every step and
// the clock it sees.
struct Step {
    uint32_t n;
    uint64_t now;
};
// UINT64_MAX means that no event is pending.
uint64_t g_event_at;
std::vector<Step> g_steps;
uint32_t g_book_inside;  // cycles the device books from inside its advance
int g_service_calls;

// Returns the distance to the event, 0 when it is due right now, and 0xFFFFFFFF when there is none
// or it has already been passed.
uint32_t fake_query() {
    const uint64_t now = psx_cycle_count;
    if (g_event_at == UINT64_MAX || now > g_event_at) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(g_event_at - now);
}
// The clock already includes the n cycles of this step. The event is consumed only when a step
// ends exactly on it, so a step that jumped over it would leave g_event_at set.
void fake_advance(uint32_t n) {
    g_steps.push_back({n, psx_get_cycle_count()});
    if (psx_cycle_count == g_event_at) g_event_at = UINT64_MAX;
    if (g_book_inside) psx_book_cycles(g_book_inside);
}
void fake_service() { ++g_service_calls; }

const PsxSchedTestDevice kFake = {fake_query, fake_advance, fake_service};

class Scheduler : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        g_event_at = UINT64_MAX;
        g_steps.clear();
        g_book_inside = 0;
        g_service_calls = 0;
        psx_sched_set_test_device(&kFake);
        // Must follow the registration and the cleared event, so that each test starts with a
        // deadline based on the idle fake.
        psx_devices_recompute_deadline();
    }
};

TEST_F(Scheduler, DeadlineIsClampedToOneAndSixteenK) {
    EXPECT_EQ(psx_devices_recompute_deadline(), PSX_SCHED_MAX_STEP);
    g_event_at = 0;  // due now
    EXPECT_EQ(psx_devices_recompute_deadline(), 1u);
    g_event_at = 100;
    EXPECT_EQ(psx_devices_recompute_deadline(), 100u);
}

// The 1000 cycles are split into 999 and 1, so the device reaches its event in a step of its own.
// The first step also covers the 400 cycles booked earlier, which had only moved the clock.
TEST_F(Scheduler, DeviceSeesItsEventCycleThroughAOneCycleStep) {
    g_event_at = 1000;
    psx_devices_recompute_deadline();
    psx_book_cycles(400);  // below the deadline: nothing runs
    EXPECT_TRUE(g_steps.empty());
    psx_book_cycles(600);  // exactly on the event
    ASSERT_EQ(g_steps.size(), 2u);
    EXPECT_EQ(g_steps[0].n, 999u);
    EXPECT_EQ(g_steps[0].now, 999u);
    EXPECT_EQ(g_steps[1].n, 1u);
    EXPECT_EQ(g_steps[1].now, 1000u);
    EXPECT_EQ(psx_cycle_count, 1000u);
    EXPECT_EQ(psx_next_service_cycle, 1000u + PSX_SCHED_MAX_STEP);
}

// The 80 cycles become 49 + 1 + 30: up to the event, onto it, then the rest in one go because the
// query now reports nothing pending.
TEST_F(Scheduler, WalkPastAnEventStopsOnItThenContinues) {
    g_event_at = 50;
    psx_devices_recompute_deadline();
    psx_book_cycles(80);
    ASSERT_EQ(g_steps.size(), 3u);
    EXPECT_EQ(g_steps[0].n, 49u);
    EXPECT_EQ(g_steps[1].n, 1u);
    EXPECT_EQ(g_steps[1].now, 50u);
    EXPECT_EQ(g_steps[2].n, 30u);
    EXPECT_EQ(g_steps[2].now, 80u);
    EXPECT_GE(g_service_calls, 3);
}

// A nested walk would show up as a second entry in g_steps.
TEST_F(Scheduler, BookingInsideTheWalkNeverStartsASecondOne) {
    g_book_inside = 5;
    psx_book_cycles(PSX_SCHED_MAX_STEP);
    // One walk of one step; the device's 5 cycles were only added.
    ASSERT_EQ(g_steps.size(), 1u);
    EXPECT_EQ(g_steps[0].n, PSX_SCHED_MAX_STEP);
    EXPECT_EQ(psx_cycle_count, PSX_SCHED_MAX_STEP + 5u);
    EXPECT_EQ(psx_in_device_service, 0);
}

TEST_F(Scheduler, MmioSyncBooksTheBatchAndBringsDevicesToNow) {
    psx_devices_mmio_sync();  // nothing pending, devices at 0: deadline only
    EXPECT_TRUE(g_steps.empty());
    // The batch holds charged cycles that are not yet on the clock. Syncing must step the devices
    // to 37 even though the deadline is far away.
    g_psx_cyc_batch = 37;
    psx_devices_mmio_sync();
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 37u);
    ASSERT_EQ(g_steps.size(), 1u);
    EXPECT_EQ(g_steps[0].now, 37u);
    // An I/O access goes through the same synchronisation.
    g_psx_cyc_batch = 3;
    (void)psx_read_word(0x1F801070);
    EXPECT_EQ(psx_cycle_count, 40u);
    EXPECT_EQ(g_steps.back().now, 40u);
}

TEST_F(Scheduler, ConservativeSteppingAdvancesCycleByCycle) {
    g_event_step_conservative = 1;
    psx_cyc_plain_sync();
    psx_book_cycles(10);
    g_event_step_conservative = 0;
    psx_cyc_plain_sync();
    ASSERT_EQ(g_steps.size(), 10u);
    for (size_t k = 0; k < g_steps.size(); ++k) {
        EXPECT_EQ(g_steps[k].n, 1u);
        EXPECT_EQ(g_steps[k].now, k + 1);
    }
    // A deadline of 0 has been reached at any clock value, so the next booking runs the devices.
    EXPECT_EQ(psx_next_service_cycle, 0u);
}

// Live time stays at 100 throughout. The first 7 cycles are booked without a replay clock; the
// second 7 move the one started at 5000 to 5007.
TEST_F(Scheduler, ReplayMovesOnlyTheReplayClock) {
    psx_book_cycles(100);
    g_ls_replay_active = 1;
    psx_cyc_plain_sync();
    psx_book_cycles(7);
    EXPECT_EQ(psx_cycle_count, 100u);
    ASSERT_EQ(psx_cycle_replay_begin(5000), 1);
    psx_book_cycles(7);
    EXPECT_EQ(psx_cycle_replay_end(), 5007u);
    EXPECT_EQ(psx_cycle_count, 100u);
    g_ls_replay_active = 0;
    psx_cyc_plain_sync();
}

// The 12 batched cycles are discarded, not booked, or the final clock would be 20013. Times held
// in ctx are pulled to the restored clock, and booking a single cycle is enough to run the
// devices.
TEST_F(Scheduler, RestoreDropsPendingCyclesAndServicesAtTheNextBooking) {
    psx_book_cycles(20000);
    g_steps.clear();
    g_psx_cyc_batch = 12;
    ctx.muldiv_ready_cycle = 5;
    ctx.ld_countdown[3] = 4;
    psx_cycles_resync_after_restore(&ctx);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(ctx.muldiv_ready_cycle, 20000u);
    EXPECT_EQ(ctx.ld_countdown[3], 0);
    EXPECT_EQ(ctx.ld_last, PSX_LD_NONE);
    psx_book_cycles(1);
    ASSERT_EQ(g_steps.size(), 1u);
    EXPECT_EQ(g_steps[0].n, 1u);
    EXPECT_EQ(psx_cycle_count, 20001u);
}

TEST_F(Scheduler, ChargeOutsideTranslatedCodeBatchesUpToTheDeadline) {
    g_event_at = 10;
    psx_devices_recompute_deadline();
    psx_charge_cycles(3);
    EXPECT_EQ(g_psx_cyc_batch, 3u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 10u);
    psx_charge_cycles(3);
    EXPECT_EQ(g_psx_cyc_batch, 6u);
    psx_charge_cycles(4);  // would reach 10: booked with a service run
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_FALSE(g_steps.empty());
    // At scale 4 four charged cycles book exactly one.
    g_psx_gcs_recip_q16 = 16384;
    // 16384 is a quarter of 0x10000, so each charge is worth 0.25 cycles and the fraction has to
    // carry over between calls.
    psx_cyc_plain_sync();
    const uint64_t before = psx_get_cycle_count();
    for (int k = 0; k < 4; ++k) psx_charge_cycles(1);
    EXPECT_EQ(psx_get_cycle_count(), before + 1);
    g_psx_gcs_recip_q16 = 0x10000;
    psx_cyc_plain_sync();
}

TEST_F(Scheduler, ProfilerHookGetsWholePeriodsAndTheDueCycle) {
    // Static because a lambda converted to a function pointer cannot capture locals.
    static std::vector<std::pair<uint32_t, uint64_t>> calls;
    calls.clear();
    psx_cycle_sample_hook = [](uint64_t, uint32_t periods, uint64_t due) { calls.push_back({periods, due}); };
    psx_cycle_sample_period = 100;
    psx_book_cycles(PSX_SCHED_MAX_STEP);  // first run arms the sampler at now + 100
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(psx_next_service_cycle, PSX_SCHED_MAX_STEP + 100u);  // the deadline honours the sample
    // Samples fell due at 100, 200 and 300 past the first run. They arrive as one call with a
    // count of 3 and the earliest due cycle, not the current clock.
    psx_book_cycles(350);  // 250 past the due cycle: 3 whole periods
    psx_cycle_sample_hook = nullptr;
    psx_cycle_sample_period = 0;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, 3u);
    EXPECT_EQ(calls[0].second, PSX_SCHED_MAX_STEP + 100u);
}

}  // namespace
