// The geometry correction cache (sub-pixel positions left by RTPS, looked up
// by screen word), the precision timeline (generations, checkpoints, the
// replay sandbox), exact NCLIP signs and the frame-generation source map.
#include "pgxp_fixture.h"

#include <cstdint>
#include <vector>

#include "machine/gte.h"
#include "machine/gte_precision.h"
#include "machine/memory.h"
#include "runtime/psx_runtime_deps.h"

// The widescreen layer's switch for precise NCLIP signs, under the test's
// control (the build's stand-in answers 0).
static int32_t s_test_precise_nclip = 0;
int32_t gpu_ws_precise_nclip_enabled() { return s_test_precise_nclip; }

namespace {

constexpr uint32_t kRtps = 0x0180001u;  // sf = 1
constexpr uint32_t kNclip = 0x1400006u;
constexpr uint32_t kH = 200;

constexpr uint32_t sxy(int32_t x, int32_t y) { return uint32_t(uint16_t(int16_t(y))) << 16 | uint16_t(int16_t(x)); }

class GtePrecisionTest : public PgxpTest {
protected:
    void SetUp() override
    {
        PgxpTest::SetUp();
        pgxp_set_tolerance(2.0f);
        gte_write_ctrl(&ctx, 0, 0x1000);
        gte_write_ctrl(&ctx, 2, 0x1000);
        gte_write_ctrl(&ctx, 4, 0x1000);
        gte_write_ctrl(&ctx, 26, kH);
        ofs(160 << 16, 120 << 16);
        gte_geometry_correction_set(1);
        ASSERT_EQ(gte_geometry_correction_enabled(), 1);
    }
    void TearDown() override
    {
        while (gte_replay_sandbox_active())
            gte_replay_side_effects_end();
        gte_fg_source_set(0);
        gte_geometry_correction_set(0);
        s_test_precise_nclip = 0;
        PgxpTest::TearDown();
    }
    void ofs(int32_t ofx, int32_t ofy)
    {
        gte_write_ctrl(&ctx, 24, uint32_t(ofx));
        gte_write_ctrl(&ctx, 25, uint32_t(ofy));
    }
    // RTPS of (x, y, z); returns SXY2.
    uint32_t project(int16_t x, int16_t y, int16_t z)
    {
        gte_write_data(&ctx, 0, uint32_t(uint16_t(y)) << 16 | uint16_t(x));
        gte_write_data(&ctx, 1, uint16_t(z));
        gte_execute(&ctx, kRtps);
        return gte_read_data(&ctx, 14);
    }
    // The 16.16 screen position RTPS computes for (x, y, z) with the offsets.
    static int32_t expect16(int32_t of, int16_t v, int16_t z)
    {
        bool overflow = false;
        const uint32_t n = Korvantel::GTE::gte_divide(kH, uint16_t(z), &overflow);
        return int32_t(int64_t(of) + int64_t(v) * n);
    }
    static void stats(int32_t (&s)[4]) { gte_geometry_correction_stats(&s[0], &s[1], &s[2], &s[3]); }
};

TEST_F(GtePrecisionTest, RtpsLeavesSubPixelPositionForItsScreenWord)
{
    const uint32_t w = project(37, -11, 300);
    int32_t x = 0, y = 0;
    ASSERT_EQ(gte_geometry_correction_lookup(w, &x, &y), 1);
    EXPECT_EQ(x, expect16(160 << 16, 37, 300));
    EXPECT_EQ(y, expect16(120 << 16, -11, 300));
    EXPECT_NE(x & 0xFFFF, 0);  // a real sub-pixel part

    // The GPU's lookup by word alone (no source address) finds it and
    // counts; the probe answers the same and counts nothing.
    int32_t s0[4], s1[4], s2[4];
    stats(s0);
    const int32_t gx = int16_t(uint16_t(w)), gy = int16_t(uint16_t(w >> 16));
    int32_t px, py;
    uint32_t z = 7;
    EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, w, gx, gy, &px, &py, &z), 1);
    EXPECT_EQ(px, x);
    EXPECT_EQ(py, y);
    stats(s1);
    EXPECT_EQ(s1[0], s0[0] + 1);
    EXPECT_EQ(s1[1], s0[1] + 1);
    EXPECT_EQ(pgxp_probe_precise_vertex(0xFFFFFFFFu, w, gx, gy), 1);
    EXPECT_EQ(gte_geometry_correction_lookup_probe(w, &px, &py), 1);
    stats(s2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(s2[i], s1[i]) << i;

    // Inside a replay sandbox RTPS leaves nothing in the cache.
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0);
    const uint32_t w2 = project(-50, 40, 300);
    gte_replay_side_effects_end();
    EXPECT_EQ(gte_replay_sandbox_active(), 0);
    EXPECT_EQ(gte_geometry_correction_lookup_probe(w2, nullptr, nullptr), 0);
}

TEST_F(GtePrecisionTest, CacheEntriesAmbiguitySaturationAndGenerations)
{
    struct Row {
        const char *what;
        uint32_t word;
        std::vector<std::pair<int32_t, int32_t>> writes;
        int found;
        int counter;  // 1 hit, 2 unrecoverable, 3 ambiguous
    } rows[] = {
        {"one position", sxy(10, 20), {{0xA4000, 0x148000}}, 1, 1},
        {"same position twice", sxy(11, 20), {{0xB4000, 0x148000}, {0xB4000, 0x148000}}, 1, 1},
        {"two sub-pixel positions", sxy(12, 20), {{0xC4000, 0x148000}, {0xC8000, 0x148000}}, 0, 3},
        {"saturated right", sxy(1023, 5), {{0x3FF8000, 0x58000}}, 0, 2},
        {"saturated left", sxy(-1024, 5), {{-0x4008000, 0x58000}}, 0, 2},
        {"never written", sxy(-7, -9), {}, 0, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (auto [x, y] : r.writes)
            gte_geometry_cache_note(r.word, x, y);
        int32_t before[4], after[4], x = 0, y = 0;
        stats(before);
        EXPECT_EQ(gte_geometry_correction_lookup(r.word, &x, &y), r.found);
        stats(after);
        EXPECT_EQ(after[0], before[0] + 1);
        EXPECT_EQ(after[r.counter], before[r.counter] + 1);
        if (r.found) {
            EXPECT_EQ(x, r.writes[0].first);
            EXPECT_EQ(y, r.writes[0].second);
        }
    }
    // Out of the grid: no answer and nothing counted.
    int32_t before[4], after[4];
    stats(before);
    EXPECT_EQ(gte_geometry_correction_lookup(sxy(1024, 0), nullptr, nullptr), 0);
    stats(after);
    EXPECT_EQ(after[0], before[0]);

    // Off and on again: the old entry is from another generation.
    gte_geometry_correction_set(0);
    EXPECT_EQ(gte_geometry_correction_lookup(sxy(10, 20), nullptr, nullptr), 0);
    gte_geometry_correction_set(1);
    EXPECT_EQ(gte_geometry_correction_lookup(sxy(10, 20), nullptr, nullptr), 0);
    stats(after);
    EXPECT_EQ(after[2], 1);

    // At the last generation one invalidation clears the cache and starts
    // again at 1, so an entry written at generation 1 long ago cannot
    // come back.
    gte_geometry_generation_set_for_tests(1);
    gte_geometry_cache_note(sxy(3, 3), 0x30000, 0x30000);
    gte_geometry_generation_set_for_tests(0xFFFFFFFFu);
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_geometry_generation(), 1u);
    EXPECT_EQ(gte_geometry_correction_lookup_probe(sxy(3, 3), nullptr, nullptr), 0);
}

TEST_F(GtePrecisionTest, CheckpointRollbackRestoresEntriesAndGeneration)
{
    gte_geometry_cache_note(sxy(0, 0), 0x4000, 0x4000);
    const uint32_t gen = gte_geometry_generation();
    gte_precision_checkpoint_begin();
    // 20,000 distinct entries, one of them rewritten to be ambiguous.
    for (int i = 0; i < 20000; ++i)
        gte_geometry_cache_note(sxy(-1000 + i % 2000, -500 + i / 2000), 0x1000, 0x2000);
    gte_geometry_cache_note(sxy(0, 0), 0x8000, 0x4000);
    EXPECT_EQ(gte_geometry_correction_lookup_probe(sxy(0, 0), nullptr, nullptr), 0);
    gte_precision_timeline_invalidate();  // a generation bump inside the pass
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(gte_geometry_generation(), gen);
    int32_t x = 0, y = 0;
    EXPECT_EQ(gte_geometry_correction_lookup_probe(sxy(0, 0), &x, &y), 1);
    EXPECT_EQ(x, 0x4000);
    for (int i : {1, 999, 19999})
        EXPECT_EQ(gte_geometry_correction_lookup_probe(sxy(-1000 + i % 2000, -500 + i / 2000), nullptr, nullptr), 0)
            << i;

    // A rollback after the counter wrapped inside the pass moves on to a
    // new generation instead of going back.
    gte_geometry_generation_set_for_tests(0xFFFFFFFFu);
    gte_geometry_cache_note(sxy(5, 5), 0x50000, 0x50000);
    gte_precision_checkpoint_begin();
    gte_precision_timeline_invalidate();
    gte_precision_checkpoint_rollback();
    EXPECT_EQ(gte_geometry_generation(), 2u);
    EXPECT_EQ(gte_geometry_correction_lookup_probe(sxy(5, 5), nullptr, nullptr), 0);
}

// Three vertices on one integer row whose middle one lies 0.4 pixel lower:
// the integer NCLIP is 0, the precise one positive.
class NclipTest : public GtePrecisionTest {
protected:
    void SetUp() override
    {
        GtePrecisionTest::SetUp();
        pgxp_set_enabled(1);
        s_test_precise_nclip = 1;
        gte_nclip_stats_reset();  // the statistics are process-wide
    }
    void TearDown() override
    {
        gte_nclip_exact_set_enabled(1);
        gte_nclip_stats_reset();
        GtePrecisionTest::TearDown();
    }
    void sliver(int16_t first_x = 30)
    {
        ofs(0, 10 << 16);
        project(first_x, 0, int16_t(kH));
        ofs(0, (10 << 16) + 0x6666);
        project(20, 0, int16_t(kH));
        ofs(0, 10 << 16);
        project(10, 0, int16_t(kH));
    }
    int64_t precise_cross()
    {
        int32_t x[3], y[3];
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(pgxp_get_gte_sxy(i, &x[i], &y[i]));
        return (int64_t(x[1]) - x[0]) * (int64_t(y[2]) - y[0]) - (int64_t(y[1]) - y[0]) * (int64_t(x[2]) - x[0]);
    }
};

TEST_F(NclipTest, SliverGetsThePreciseSignWithCulling)
{
    sliver();
    const int64_t p = precise_cross();
    ASSERT_GT(p, 0);
    pgxp_set_culling(0);
    gte_execute(&ctx, kNclip);
    EXPECT_EQ(int32_t(gte_read_data(&ctx, 24)), 0);  // native result kept

    pgxp_set_culling(1);
    gte_execute(&ctx, kNclip);
    const int32_t mac0 = int32_t(gte_read_data(&ctx, 24));
    EXPECT_EQ(mac0, int32_t((uint64_t(p) + (1ull << 31)) >> 32));
    EXPECT_GT(mac0, 0);

    // Correction off: the native value again.
    gte_geometry_correction_set(0);
    gte_execute(&ctx, kNclip);
    EXPECT_EQ(int32_t(gte_read_data(&ctx, 24)), 0);
}

TEST_F(NclipTest, ExactSignQueriesAndSiteStatistics)
{
    sliver();
    gte_execute(&ctx, kNclip);
    ASSERT_EQ(int32_t(gte_read_data(&ctx, 24)), 0);
    uint64_t hits = 0, fallbacks = 0, dis = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, &dis);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(dis, 1u);  // precise > 0 where the native result is 0

    EXPECT_EQ(gte_nclip_exact_sign(0, 0x80011234u), 1);
    EXPECT_EQ(gte_nclip_exact_sign(-5, 0x80011234u), -1);
    EXPECT_EQ(gte_nclip_exact_sign(0, 0), 1);  // site 0 is counted as 1
    gte_nclip_exact_set_enabled(0);
    EXPECT_EQ(gte_nclip_exact_sign(0, 0x80011234u), 0);
    gte_nclip_exact_set_enabled(1);
    GteNclipStat st[4];
    ASSERT_EQ(gte_nclip_site_stats(st, 4), 2);
    const GteNclipStat &site = st[0].key == 0x80011234u ? st[0] : st[1];
    EXPECT_EQ((st[0].key == 1u) + (st[1].key == 1u), 1);
    EXPECT_EQ(site.key, 0x80011234u);
    EXPECT_EQ(site.count, 3u);
    EXPECT_EQ(site.disagreements, 1u);
    EXPECT_EQ(site.extra, 2u);  // fallbacks
    ASSERT_EQ(gte_nclip_func_stats(st, 4), 1);
    EXPECT_EQ(st[0].count, 1u);
    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_site_stats(st, 4), 0);
    EXPECT_EQ(gte_nclip_site_stats(st, 0), 0);
}

TEST_F(NclipTest, NativeWideSignForAClampedEdgeUntilInvalidated)
{
    // The first vertex lies past the right edge: SX clamps at 1023.
    sliver(1100);
    ASSERT_EQ(int16_t(gte_read_data(&ctx, 12)), 0x3FF);
    gte_execute(&ctx, kNclip);
    const int32_t mac0 = int32_t(gte_read_data(&ctx, 24));
    int32_t sign = 0;
    ASSERT_EQ(gte_nclip_native_wide_sign(mac0, &sign), 1);
    EXPECT_EQ(sign, precise_cross() > 0 ? 1 : -1);
    EXPECT_EQ(gte_nclip_native_wide_sign(mac0 + 1, &sign), 0);
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(mac0, &sign), 0);

    // The next NCLIP shifts the record to "previous".
    gte_execute(&ctx, kNclip);
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(mac0, &sign), 1);

    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_nclip_native_wide_sign(mac0, &sign), 0);
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(mac0, &sign), 0);
}

TEST_F(GtePrecisionTest, FrameGenerationSources)
{
    gte_fg_source_set(1);
    ASSERT_EQ(gte_fg_source_enabled(), 1);
    const int16_t rt[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    const int32_t tr[3] = {0, 0, 100};
    const int16_t a[3] = {10, 10, 10}, b[3] = {11, 12, 10}, c[3] = {300, 10, 10}, d[3] = {10, 500, 10};
    s_frame_count = 100;
    GteFgSource out[2];

    // Two notes 1 and 2 units apart keep one source, the lower hash.
    gte_fg_source_note(sxy(5, 5), 0x1234, a, rt, tr, 200);
    gte_fg_source_note(sxy(5, 5), 0x1234, b, rt, tr, 200);
    ASSERT_EQ(gte_fg_source_lookup(sxy(5, 5), out), 1);
    GteFgSource only = out[0];
    EXPECT_EQ(only.site, 0x1234u);
    EXPECT_EQ(only.view_z, 110);
    EXPECT_EQ(only.h, 200);
    EXPECT_TRUE(only.view_x == 10 || only.view_x == 11);

    // A second distinct source, then a third: the cell is unusable.
    gte_fg_source_note(sxy(6, 6), 0x1, a, rt, tr, 200);
    gte_fg_source_note(sxy(6, 6), 0x2, c, rt, tr, 200);
    EXPECT_EQ(gte_fg_source_lookup(sxy(6, 6), out), 2);
    EXPECT_EQ(out[1].view_x, 300);
    gte_fg_source_note(sxy(6, 6), 0x3, d, rt, tr, 200);
    EXPECT_EQ(gte_fg_source_lookup(sxy(6, 6), out), 0);

    // Old notes expire after four frames.
    s_frame_count = 104;
    EXPECT_EQ(gte_fg_source_lookup(sxy(5, 5), out), 1);
    s_frame_count = 105;
    EXPECT_EQ(gte_fg_source_lookup(sxy(5, 5), out), 0);

    // RTPS notes its vertex with the call site from ra.
    s_frame_count = 200;
    ctx.gpr[31] = 0x80012348u;
    const uint32_t w = project(37, -11, 300);
    ASSERT_EQ(gte_fg_source_lookup(w, out), 1);
    EXPECT_EQ(out[0].site, 0x00012348u);
    EXPECT_EQ(out[0].view_x, 37);
    EXPECT_EQ(out[0].view_y, -11);
    EXPECT_EQ(out[0].view_z, 300);
    EXPECT_EQ(out[0].h, int32_t(kH));
    gte_fg_source_set(0);
    EXPECT_EQ(gte_fg_source_lookup(w, out), 0);
}

}  // namespace
