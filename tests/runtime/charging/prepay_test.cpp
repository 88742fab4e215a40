// A run charged up front (psx_cyc_prepay, psx_cyc_prepay_after_load) must
// leave exactly what charging each of its steps in turn leaves: the batch,
// the booked count, the cycle-scale fraction, the local accumulator, device
// service runs and every load-delay field, from every load-delay state and
// every kind of guest time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/psx_cpu_state.h"
#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "runtime/psx_translated.h"

namespace {

uint32_t s_services = 0;
uint32_t next_event() { return 40; }
void advance(uint32_t) { ++s_services; }
const PsxSchedTestDevice kDevice = {next_event, advance, nullptr};

// Load-delay states the run may start from.
struct LdState {
    const char *name;
    uint8_t cur, cd_cur, pending, last, cd_none;
    uint32_t pending_cycles;
};
const LdState kStates[] = {
    {"no overlap", 0, 0, PSX_LD_NONE, PSX_LD_NONE, 5, 5},
    {"overlap just ended", 2, 0, PSX_LD_NONE, 2, 0, 5},
    {"overlap on r2 running", 2, 3, PSX_LD_NONE, PSX_LD_NONE, 5, 5},
    {"RAM load into r2 pending", 0, 0, 2, PSX_LD_NONE, 5, 5},
    {"scratchpad load into r2 pending", 0, 0, 2, PSX_LD_NONE, 5, 0},
    {"SPU load into r2 pending", 0, 0, 2, PSX_LD_NONE, 5, 38},
    {"RAM load into r3 pending", 0, 0, 3, PSX_LD_NONE, 5, 5},
    {"load into r0 pending", 0, 0, 0, PSX_LD_NONE, 5, 5},
    {"MFC0 into r2 while r4's overlap runs", 4, 2, 2, 4, 0, 0},
};

// Kinds of guest time.
struct Time {
    const char *name;
    int32_t defer;
    uint32_t batch, recip, frac;
    uint64_t ahead;  // deadline distance
    bool acc;
};
const Time kTimes[] = {
    {"inside a translated function", 1, 10, 65536, 0, 1000, false},
    {"outside translated code near the deadline", 0, 0, 65536, 0, 3, false},
    {"scaled guest time", 1, 0, 16384, 0x8000, 1000, false},
    {"batch about to overflow", 1, 0xFFFFFFFDu, 65536, 0, 1ull << 40, false},
    {"local accumulator", 1, 0, 65536, 0, 1000, true},
};

uint32_t s_acc;

struct Outcome {
    uint32_t batch, limit, frac, acc, services;
    uint64_t count;
    uint8_t countdown[PSX_LD_NONE + 1], cur, last, pending;
    uint32_t pending_cycles;
};

void arrange(CPUState &c, const LdState &st, const Time &t)
{
    psx_cycles_reset_for_boot();
    psx_cycle_count = 5000;
    psx_next_service_cycle = psx_cycle_count + t.ahead;
    g_psx_cyc_bb_defer = t.defer;
    g_psx_cyc_batch = t.batch;
    g_psx_gcs_recip_q16 = t.recip;
    g_psx_gcs_frac = t.frac;
    s_acc = 7;
    g_psx_cyc_local_acc = t.acc ? &s_acc : nullptr;
    psx_cyc_plain_sync();
    s_services = 0;
    std::memset(c.ld_countdown, 0, sizeof c.ld_countdown);
    c.ld_current = st.cur;
    c.ld_countdown[st.cur] = st.cd_cur;
    c.ld_countdown[PSX_LD_NONE] = st.cd_none;
    c.ld_pending_reg = st.pending;
    c.ld_last = st.last;
    c.ld_pending_cycles = st.pending_cycles;
}

Outcome outcome(const CPUState &c)
{
    Outcome o;
    o.batch = g_psx_cyc_batch;
    o.limit = g_psx_cyc_batch_limit;
    o.frac = g_psx_gcs_frac;
    o.acc = s_acc;
    o.services = s_services;
    o.count = psx_cycle_count;
    std::memcpy(o.countdown, c.ld_countdown, sizeof o.countdown);
    o.cur = c.ld_current;
    o.last = c.ld_last;
    o.pending = c.ld_pending_reg;
    o.pending_cycles = c.ld_pending_cycles;
    return o;
}

void expect_same(const Outcome &want, const Outcome &got)
{
    EXPECT_EQ(got.batch, want.batch);
    EXPECT_EQ(got.limit, want.limit);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.frac, want.frac);
    EXPECT_EQ(got.acc, want.acc);
    EXPECT_EQ(got.services, want.services);
    for (int r = 0; r <= PSX_LD_NONE; ++r)
        EXPECT_EQ(got.countdown[r], want.countdown[r]) << "countdown " << r;
    EXPECT_EQ(got.cur, want.cur);
    EXPECT_EQ(got.last, want.last);
    EXPECT_EQ(got.pending, want.pending);
    EXPECT_EQ(got.pending_cycles, want.pending_cycles);
}

template <uint32_t... M>
void each_step(CPUState *c)
{
    (psx_cyc_step(c, M), ...);
}
template <uint32_t... M>
void prepaid(CPUState *c)
{
    psx_cyc_prepay(c, M...);
    (psx_cyc_step(c, M), ...);
}
template <uint32_t RT, uint32_t... M>
void prepaid_after_load(CPUState *c)
{
    psx_cyc_prepay_after_load(c, RT, M...);
    (psx_cyc_step(c, M), ...);
}

// A run of three steps, the fetch of the next line (a hit or a miss: a
// miss ends the overlap and books the batch), two more steps.
constexpr uint32_t kLine = 0x80010010u;
template <bool Hit>
void line_state()
{
    g_psx_icache_tv[(kLine >> 2) & 0x3FFu] = Hit ? kLine : (kLine | 2u);
}
template <bool Hit>
void across_by_steps(CPUState *c)
{
    line_state<Hit>();
    each_step<0x9u, 0x1u, 0x8u>(c);
    psx_icache_fetch(c, kLine);
    each_step<0x4u, 0x10u>(c);
}
template <bool Hit>
void across_prepaid(CPUState *c)
{
    line_state<Hit>();
    psx_cyc_prepay_across(c, kLine, 2, 0x9u, 0x1u, 0x8u);
    each_step<0x9u, 0x1u, 0x8u>(c);
    psx_icache_fetch(c, kLine);
    psx_cyc_prepay_rest(c, 0x4u, 0x10u);
    each_step<0x4u, 0x10u>(c);
}

// The same with a lone step after the boundary (a delay slot), which
// charges itself when the part before was charged alone.
template <bool Hit>
void across_one_by_steps(CPUState *c)
{
    line_state<Hit>();
    each_step<0x9u, 0x1u>(c);
    psx_icache_fetch(c, kLine);
    psx_cyc_step(c, 0x4u);
}
template <bool Hit>
void across_one_prepaid(CPUState *c)
{
    line_state<Hit>();
    psx_cyc_prepay_across(c, kLine, 1, 0x9u, 0x1u);
    each_step<0x9u, 0x1u>(c);
    psx_icache_fetch(c, kLine);
    psx_cyc_step(c, 0x4u);
}

// A run after a load into r2 across the line, r2 named after the boundary.
template <bool Hit>
void after_load_across_by_steps(CPUState *c)
{
    line_state<Hit>();
    each_step<0x1u, 0x8u>(c);
    psx_icache_fetch(c, kLine);
    each_step<0x4u, 0x10u>(c);
}
template <bool Hit>
void after_load_across_prepaid(CPUState *c)
{
    line_state<Hit>();
    psx_cyc_prepay_after_load_across(c, 2, kLine, 2, 0x1u, 0x8u, 0x4u, 0x10u);
    each_step<0x1u, 0x8u>(c);
    psx_icache_fetch(c, kLine);
    psx_cyc_prepay_rest(c, 0x4u, 0x10u);
    each_step<0x4u, 0x10u>(c);
}

struct RunCase {
    const char *name;
    void (*reference)(CPUState *);
    void (*candidate)(CPUState *);
};

// r2 named by the fourth step; by the second; never in seven steps (longer
// than a RAM load's overlap); a run of one.
const RunCase kRuns[] = {
    {"prepay, r2 fourth", each_step<0x9u, 0x1u, 0x8u, 0x4u>, prepaid<0x9u, 0x1u, 0x8u, 0x4u>},
    {"prepay, seven", each_step<0x8u, 0x10u, 0x20u, 0x40u, 0x80u, 0x100u, 0x200u>,
     prepaid<0x8u, 0x10u, 0x20u, 0x40u, 0x80u, 0x100u, 0x200u>},
    {"after load r2, r2 fourth", each_step<0x9u, 0x1u, 0x8u, 0x4u>, prepaid_after_load<2, 0x9u, 0x1u, 0x8u, 0x4u>},
    {"after load r2, r2 second", each_step<0x1u, 0x4u, 0x8u>, prepaid_after_load<2, 0x1u, 0x4u, 0x8u>},
    {"after load r2, seven", each_step<0x8u, 0x10u, 0x20u, 0x40u, 0x80u, 0x100u, 0x200u>,
     prepaid_after_load<2, 0x8u, 0x10u, 0x20u, 0x40u, 0x80u, 0x100u, 0x200u>},
    {"after load r2, one", each_step<0x4u>, prepaid_after_load<2, 0x4u>},
    {"after load r0, seven", each_step<0x8u, 0x10u, 0x20u, 0x40u, 0x80u, 0x100u, 0xFFFFFFFFu>,
     prepaid_after_load<0, 0x8u, 0x10u, 0x20u, 0x40u, 0x80u, 0x100u, 0xFFFFFFFFu>},
    {"across a line that hits", across_by_steps<true>, across_prepaid<true>},
    {"across a line that misses", across_by_steps<false>, across_prepaid<false>},
    {"across a line that hits, lone step after", across_one_by_steps<true>, across_one_prepaid<true>},
    {"across a line that misses, lone step after", across_one_by_steps<false>, across_one_prepaid<false>},
    {"after load across a line that hits", after_load_across_by_steps<true>, after_load_across_prepaid<true>},
    {"after load across a line that misses", after_load_across_by_steps<false>, after_load_across_prepaid<false>},
};

class Prepay : public ::testing::Test {
protected:
    void SetUp() override
    {
        psx_sched_set_test_device(&kDevice);
        psx_icache_reset();
    }
    void TearDown() override
    {
        psx_sched_set_test_device(nullptr);
        g_psx_cyc_local_acc = nullptr;
        g_psx_gcs_recip_q16 = 65536;
        psx_cyc_plain_sync();
        g_psx_gcs_frac = 0;
        psx_cycles_reset_for_boot();
    }
};

TEST_F(Prepay, RunChargedUpFrontLeavesWhatItsStepsLeave)
{
    for (const RunCase &run : kRuns)
        for (const LdState &st : kStates)
            for (const Time &t : kTimes) {
                SCOPED_TRACE(std::string(run.name) + " / " + st.name + " / " + t.name);
                CPUState c{};
                arrange(c, st, t);
                run.reference(&c);
                const Outcome want = outcome(c);
                arrange(c, st, t);
                run.candidate(&c);
                expect_same(want, outcome(c));
                // The run's steps used up what was prepaid: the next step
                // outside the run charges as usual.
                arrange(c, kStates[0], kTimes[0]);
                psx_cyc_step(&c, 1);
                EXPECT_EQ(g_psx_cyc_batch, kTimes[0].batch + 1);
            }
}

}  // namespace
