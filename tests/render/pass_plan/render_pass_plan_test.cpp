/*
 * Checks the arithmetic that decides at which phases of a guest frame extra passes are drawn,
 * which images are blended for a given time, which slot is written next, what a pass costs, and
 * how VRAM writes are journaled and undone. Phases are fixed-point fractions in which 65536 is one
 * whole guest frame. Planner, selection, slot and budget checks pass plain values and compare
 * results. The cost model and the journal carry state from call to call, so the order of
 * statements in their tests matters.
 */
#include "render/render_pass_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Fills the request by position, so this order must match the member order of
// RenderPassPlanRequest; two swapped doubles would still compile.
RenderPassPlanRequest plan(double next, double dperiod, double start, double gperiod, double cost, double budget,
                           uint32_t max_passes) {
    return RenderPassPlanRequest{next, dperiod, start, gperiod, cost, budget, max_passes};
}

TEST(RenderPassPlan, PlannerExamples) {
    // Uninitialised, so the count is asserted before entries are read.
    int32_t ph[16];
    uint32_t cand = 99;

    // 33.3 ms guest frame, 16.7 ms display, next refresh at 0.1 ms: only the
    // refresh at 16.8 ms lands inside the frame and away from its start.
    RenderPassPlanRequest r = plan(0.1, 16.7, 0.0, 33.3, 0.0, -1.0, 8);
    ASSERT_EQ(render_pass_plan_phases(&r, ph, &cand), 1u);
    EXPECT_EQ(cand, 1u);
    // 65536 * 16.8 / 33.3 is about 33063.2, which rounds to 33063. The refresh at 0.1 has phase
    // 0.003, too near the start, and the one at 33.5 is past the end.
    EXPECT_EQ(ph[0], static_cast<int32_t>(std::floor(65536.0 * 16.8 / 33.3 + 0.5)));
    EXPECT_NEAR(ph[0] / 65536.0, 0.505, 0.001);

    // 120 Hz display whose next refresh falls on the start of a 20 ms frame:
    // moved one period on; cost 2, budget 5 -> two passes.
    r = plan(100.0, 1000.0 / 120.0, 100.0, 20.0, 2.0, 5.0, 8);
    ASSERT_EQ(render_pass_plan_phases(&r, ph, &cand), 2u);
    EXPECT_EQ(cand, 2u);
    // Refreshes at 108.33 and 116.67 lie 8.33 and 16.67 ms into the 20 ms frame, giving 0.417 and
    // 0.833; the next, at 25 ms, is outside.
    EXPECT_NEAR(ph[0] / 65536.0, 0.417, 0.001);
    EXPECT_NEAR(ph[1] / 65536.0, 0.833, 0.001);

    // Budget 0 with cost 0 plans nothing; a negative budget does not limit.
    r = plan(100.0, 1000.0 / 120.0, 100.0, 20.0, 0.0, 0.0, 8);
    EXPECT_EQ(render_pass_plan_phases(&r, ph, &cand), 0u);
    EXPECT_EQ(cand, 2u);
    // A cost of 0 does not make passes unlimited: with budget 0.5 one of the two candidates is
    // planned. The candidate count is optional, hence nullptr.
    r = plan(100.0, 1000.0 / 120.0, 100.0, 20.0, 0.0, 0.5, 8);
    EXPECT_EQ(render_pass_plan_phases(&r, ph, nullptr), 1u);
    r = plan(100.0, 1000.0 / 120.0, 100.0, 20.0, 50.0, -1.0, 8);
    EXPECT_EQ(render_pass_plan_phases(&r, ph, nullptr), 2u);

    // Six candidates, limit 4: indices trunc((k + 0.5) * 1.5) = 0, 2, 3, 5.
    r = plan(0.0, 1.0, 0.0, 7.0, 0.0, -1.0, 4);
    ASSERT_EQ(render_pass_plan_phases(&r, ph, &cand), 4u);
    EXPECT_EQ(cand, 6u);
    // Refreshes at 0 and 7 are the frame's start and end and do not count, so candidate index i is
    // the refresh at i + 1: indices 0, 2, 3, 5 become 1, 3, 4, 6.
    const int picks[4] = {1, 3, 4, 6};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ph[k], static_cast<int32_t>(std::floor(65536.0 * picks[k] / 7.0 + 0.5)));
}

TEST(RenderPassPlan, PlannerRefusesAndBounds) {
    int32_t ph[16];
    uint32_t cand = 7;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One unusable input per row: no passes allowed, a zero, negative, infinite or NaN period, a
    // NaN refresh time or an infinite start. The last row has finite values, but its next refresh
    // at 20 is already past the frame from 0 to 10.
    const RenderPassPlanRequest bad[] = {
        plan(0.0, 1.0, 0.0, 10.0, 0.0, -1.0, 0),  plan(0.0, 0.0, 0.0, 10.0, 0.0, -1.0, 4),
        plan(0.0, 1.0, 0.0, -1.0, 0.0, -1.0, 4),  plan(nan, 1.0, 0.0, 10.0, 0.0, -1.0, 4),
        plan(0.0, inf, 0.0, 10.0, 0.0, -1.0, 4),  plan(0.0, 1.0, inf, 10.0, 0.0, -1.0, 4),
        plan(0.0, 1.0, 0.0, nan, 0.0, -1.0, 4),   plan(20.0, 1.0, 0.0, 10.0, 0.0, -1.0, 4),
    };
    for (const auto &r : bad) {
        // Reset to a nonzero value so that the 0 below proves the planner wrote the count even
        // when refusing.
        cand = 7;
        EXPECT_EQ(render_pass_plan_phases(&r, ph, &cand), 0u);
        EXPECT_EQ(cand, 0u);
    }
    EXPECT_EQ(render_pass_plan_phases(nullptr, ph, &cand), 0u);

    // At most 64 candidates and 16 phases, spread evenly and ascending.
    RenderPassPlanRequest r = plan(0.0, 1.0 / 200.0, 0.0, 1.0, 0.0, -1.0, 100);
    // The spread is over candidates, not over the frame: 64 / 16 = 4, so pick k is index 4k + 2.
    // The last is index 62, the refresh at 66/200, only a third of the way in.
    ASSERT_EQ(render_pass_plan_phases(&r, ph, &cand), 16u);
    EXPECT_EQ(cand, 64u);
    // Candidates start at 4/200 (refreshes below 1/64 skipped); pick 0 is index 2.
    EXPECT_EQ(ph[0], static_cast<int32_t>(std::floor(65536.0 * 6.0 / 200.0 + 0.5)));
    for (int k = 1; k < 16; ++k) EXPECT_GT(ph[k], ph[k - 1]);
    // A tiny display period still stops at 64 candidates, past the first 1/64.
    r = plan(-5.0, 1e-9, 0.0, 1.0, 0.0, -1.0, 100);
    ASSERT_EQ(render_pass_plan_phases(&r, ph, &cand), 16u);
    EXPECT_EQ(cand, 64u);
    // 1024 is 65536 / 64, the first phase far enough from the frame start.
    EXPECT_GE(ph[0], 1024);
}

TEST(RenderPassPlan, ImageSelection) {
    const uint32_t ph[3] = {0, 32768, 65536};
    // x is a position in frames, while the phases are 0, 0.5 and 1. When one image is enough, lo
    // equals hi and t is 0.
    struct Row { double x; uint32_t lo, hi; float t; };
    const Row rows[] = {
        {-1.0, 0, 0, 0.0f}, {0.0, 0, 0, 0.0f},      {0.25, 0, 1, 0.5f},
        {0.5 / 256.0 * 0.9, 0, 0, 0.0f},  // t at most 1/256 snaps down
        {0.5 - 0.5 / 512.0, 1, 1, 0.0f},  // t at least 255/256 snaps up
        {0.75, 1, 2, 0.5f}, {1.0, 2, 2, 0.0f}, {3.0, 2, 2, 0.0f},
    };
    for (const Row &row : rows) {
        uint32_t lo = 9, hi = 9;
        float t = -1.0f;
        ASSERT_EQ(render_pass_select(ph, 3, row.x, &lo, &hi, &t), 1) << row.x;
        EXPECT_EQ(lo, row.lo) << row.x;
        EXPECT_EQ(hi, row.hi) << row.x;
        EXPECT_NEAR(t, row.t, 1e-6) << row.x;
    }
    uint32_t lo, hi;
    float t;
    EXPECT_EQ(render_pass_select(ph, 0, 0.5, &lo, &hi, &t), 0);
    // Plain selection clamps 4.5 to the last image, whereas the gen variant reports failure for
    // the same position and for NaN.
    EXPECT_EQ(render_pass_select(ph, 3, 4.5, &lo, &hi, &t), 1);
    EXPECT_EQ(render_pass_gen_select(ph, 3, 4.5, &lo, &hi, &t), 0);
    EXPECT_EQ(render_pass_gen_select(ph, 3, std::nan(""), &lo, &hi, &t), 0);
    // With mode 1 there is no blend: 0.25 gave images 0 and 1 with t 0.5 in the table above, but
    // here gives image 0 alone.
    ASSERT_EQ(render_pass_gen_select_mode(ph, 3, 0.25, 1, &lo, &hi, &t), 1);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
    EXPECT_EQ(t, 0.0f);
}

TEST(RenderPassPlan, SlotsAndFlipMatch) {
    // A smaller order means an older slot; slots 1 and 2 tie on purpose.
    const uint64_t order[4] = {5, 3, 3, 9};
    EXPECT_EQ(render_pass_generation_write(0, 0b0010, order, 4), 2);  // first free, not current
    EXPECT_EQ(render_pass_generation_write(2, 0b1011, order, 4), 1);  // all busy: slot 1 (order 3) is the oldest other
    EXPECT_EQ(render_pass_generation_write(1, 0b1111, order, 4), 2);  // slot 1 is current: 2 (order 3)
    EXPECT_EQ(render_pass_generation_write(0, 0b1111, order, 4), 1);  // tie: lower index
    EXPECT_EQ(render_pass_generation_write(0, 0b1, order, 1), -1);    // no other slot
    EXPECT_EQ(render_pass_generation_write(0, 0, order, 0), -1);
    // The mask has the opposite sense here: set bits are the slots to choose from, not the busy
    // ones. Of orders 5, 3 and 9, slot 2 is oldest.
    EXPECT_EQ(render_pass_generation_oldest(0b1101, order, 4), 2);
    EXPECT_EQ(render_pass_generation_oldest(0, order, 4), -1);
    EXPECT_EQ(render_pass_generation_oldest(0b1001, order, 3), 0);  // slot 3 beyond count

    const int32_t a[5] = {0, 0, 0, 320, 240};
    const int32_t same[5] = {0, 0, 0, 320, 240};
    const int32_t other[5] = {0, 240, 0, 320, 240};
    const int32_t wide[5] = {0, 0, 1, 320, 240};
    // With 0 the five values must agree. With 1 an identical pair is refused, and one whose second
    // value differs, 0 against 240, is accepted.
    EXPECT_EQ(render_pass_gen_flip_matches(0, a, same), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(1, a, same), 0);
    EXPECT_EQ(render_pass_gen_flip_matches(0, a, other), 0);
    EXPECT_EQ(render_pass_gen_flip_matches(1, a, other), 1);
    EXPECT_EQ(render_pass_gen_flip_matches(1, a, wide), 0);
}

TEST(RenderPassPlan, AverageBudgetFreshness) {
    // An average of 0 counts as empty and takes the first sample whole. After that a sample weighs
    // a quarter: 4 * 0.75 + 8 * 0.25 = 5.
    EXPECT_DOUBLE_EQ(render_pass_ema(0.0, 4.0), 4.0);
    EXPECT_DOUBLE_EQ(render_pass_ema(4.0, 8.0), 5.0);
    EXPECT_DOUBLE_EQ(render_pass_ema(4.0, -1.0), 4.0);
    EXPECT_DOUBLE_EQ(render_pass_ema(4.0, std::nan("")), 4.0);
    // (3 + 2) * 0.5 = 2.5 stays under the cap of 10; in the next case the cap of 1.5 is the
    // result.
    EXPECT_DOUBLE_EQ(render_pass_budget(3.0, 2.0, 10.0, 0.5), 2.5);
    EXPECT_DOUBLE_EQ(render_pass_budget(-3.0, 2.0, 1.5, 2.0), 1.5);
    EXPECT_DOUBLE_EQ(render_pass_budget(3.0, 2.0, 0.0, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(render_pass_budget(3.0, 2.0, 5.0, 0.0), 0.0);
    const uint32_t fc = 560000;
    // The limit of 24 frame lengths is inclusive, and one cycle more is stale. A second time
    // before the first is not fresh either.
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 1000 + 24ull * fc, fc), 1);
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 1001 + 24ull * fc, fc), 0);
    EXPECT_EQ(render_pass_stereo_pair_fresh(1000, 999, fc), 0);
}

TEST(RenderPassPlan, CostModel) {
    RenderPassCostModel m{};
    render_pass_cost_add(&m, 4.0, 0);
    render_pass_cost_add(&m, 1.0, 0);
    // Three samples are needed before there is an estimate; until then it reads 0.
    EXPECT_EQ(render_pass_cost_estimate(&m), 0.0);
    EXPECT_EQ(render_pass_cost_note_plan(&m), 0);  // not warmed up
    render_pass_cost_add(&m, 2.0, 0);
    EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&m), 2.0);  // median
    render_pass_cost_add(&m, 6.0, 0);
    // After warm-up samples are averaged in: 0.75 * 2 + 0.25 * 6 = 3.
    EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&m), 3.0);

    // Eight flagged samples in a row are ignored; the ninth is taken.
    for (int i = 0; i < 8; ++i) render_pass_cost_add(&m, 100.0, 1);
    EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&m), 3.0);
    render_pass_cost_add(&m, 103.0, 1);
    EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&m), 0.75 * 3.0 + 0.25 * 103.0);
    render_pass_cost_add(nullptr, 1.0, 0);
    render_pass_cost_add(&m, -1.0, 0);

    // Re-anchoring: 30 plans re-measure; a cost that did not drop by a
    // quarter stretches the interval 30 -> 60 -> ... -> 960; a drop resets it.
    RenderPassCostModel c{};
    for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 2.0, 0);
    const uint32_t expect[] = {60, 120, 240, 480, 960, 960};
    uint32_t interval = 30;
    for (uint32_t next : expect) {
        // The first interval - 1 plans report 0 and the last reports 1, which also clears the
        // estimate until three new samples arrive.
        for (uint32_t p = 1; p < interval; ++p) ASSERT_EQ(render_pass_cost_note_plan(&c), 0);
        ASSERT_EQ(render_pass_cost_note_plan(&c), 1);
        EXPECT_EQ(render_pass_cost_estimate(&c), 0.0);
        for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 2.0, 0);
        EXPECT_EQ(c.reanchor_interval, next);
        interval = next;
    }
    for (uint32_t p = 0; p < interval; ++p) render_pass_cost_note_plan(&c);
    for (int i = 0; i < 3; ++i) render_pass_cost_add(&c, 1.0, 0);
    // Falling from 2.0 to 1.0 is more than a quarter. The value 0 is also what a fresh model
    // starts with, and that start waited 30 plans.
    EXPECT_EQ(c.reanchor_interval, 0u);
    EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&c), 1.0);
}

constexpr int kW = 1024, kH = 512;

// The policy returns 0 when nothing needs saving, 1 when the rectangle must be journaled first and
// 2 when it refuses. The rectangle is passed by pointer and rewritten to the area to save, so it
// is set again before each new case.
TEST(RenderPassPlan, VramPolicy) {
    RenderPassJournal j{};
    int32_t x = -10, y = 500, w = 30, h = 30;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, kW, kH, 1, &x, &y, &w, &h), 1);
    // Columns -10 to 20 clip to 0 to 20, and rows 500 to 530 clip to 500 to 512.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(y, 500);
    EXPECT_EQ(h, 12);

    x = 10, y = 10, w = 20, h = 20;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, kW, kH, 0, &x, &y, &w, &h), 0);  // inside the pass
    x = 100, y = 10, w = 0, h = 20;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, kW, kH, 0, &x, &y, &w, &h), 0);  // empty
    x = 2000, y = 10, w = 5, h = 5;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, kW, kH, 0, &x, &y, &w, &h), 0);  // clipped away
    x = 100, y = 10, w = 5, h = 5;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, kW, kH, 0, &x, &y, &w, &h), 2);  // journaling off

    std::vector<uint16_t> vram(kW * kH, 0x1234);
    j.count = 0;
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), kW, 100, 0, 50, 50), 0);
    x = 110, y = 5, w = 5, h = 5;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, kW, kH, 1, &x, &y, &w, &h), 0);  // already saved

    // Brings the journal to 63 entries, leaving one slot free.
    for (int i = 1; i < 63; ++i) ASSERT_EQ(render_pass_journal_add(&j, vram.data(), kW, 200 + i, 200, 1, 1), i);
    x = 500, y = 300, w = 4, h = 4;
    // The last slot is spent on all of VRAM, so later writes are already covered and need no
    // further entry.
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, kW, kH, 1, &x, &y, &w, &h), 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), kW, x, y, w, h), 63);
    x = 500, y = 300, w = 4, h = 4;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, kW, kH, 1, &x, &y, &w, &h), 0);  // inside the whole-VRAM entry
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), kW, 0, 0, 1, 1), -1);           // full
    j.count = 64;
    j.w[63] = 1;  // pretend the last entry is small: full journal refuses
    x = 500, y = 300, w = 4, h = 4;
    EXPECT_EQ(render_pass_vram_policy(&j, 0, 0, 64, 64, kW, kH, 1, &x, &y, &w, &h), 2);
    render_pass_journal_free(&j);
    EXPECT_EQ(j.count, 0);
}

TEST(RenderPassPlan, JournalRollbackKeepsFirstSaved) {
    std::vector<uint16_t> vram(kW * kH);
    // Varied pixels, so data restored to the wrong place would show up in the comparison.
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
    const std::vector<uint16_t> original = vram;
    RenderPassJournal j{};

    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), kW, 1000, 500, 24, 12), 0);
    for (int r = 500; r < 512; ++r)
        for (int c = 1000; c < 1024; ++c) vram[r * kW + c] = 0x7FFF;
    // Overlapping second save taken after the first write: it holds 0x7FFF.
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), kW, 1010, 505, 14, 7), 1);
    for (int r = 505; r < 512; ++r)
        for (int c = 1010; c < 1024; ++c) vram[r * kW + c] = 0x0001;
    // The overlap must end with the oldest copy. Undoing the newest entry first puts 0x7FFF back
    // and then the original over it; the other order would leave 0x7FFF.
    render_pass_journal_rollback(&j, vram.data(), kW);
    EXPECT_EQ(j.count, 0);
    EXPECT_EQ(vram, original);

    // Buffers are kept and reused: a smaller save does not reallocate.
    uint16_t *kept = j.buffer[0];
    ASSERT_NE(kept, nullptr);
    // Rollback emptied the list, so this is entry 0 again, and its 16 pixels fit the buffer made
    // for 24 * 12 = 288.
    ASSERT_EQ(render_pass_journal_add(&j, vram.data(), kW, 0, 0, 4, 4), 0);
    EXPECT_EQ(j.buffer[0], kept);
    EXPECT_EQ(render_pass_journal_add(&j, vram.data(), kW, 0, 0, 0, 4), -1);
    // Rollback keeps the buffers for reuse, so freeing them takes this separate call.
    render_pass_journal_free(&j);
    EXPECT_EQ(j.buffer[0], nullptr);
    EXPECT_EQ(j.capacity[0], 0u);
}

}  // namespace
