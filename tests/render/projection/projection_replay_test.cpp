#include "render/projection_replay.h"

#include <gtest/gtest.h>

#include "machine/gte.h"
#include "render/render_pass.h"
#include "runtime/psx_cpu_state.h"

namespace {

constexpr uint32_t kRtps = 0x0180001, kRtpt = 0x0280030;

struct Gte {
    CPUState cpu{};
    Gte() {
        const uint32_t ctrl[][2] = {{24, 160u << 16}, {25, 120u << 16}, {26, 300}, {27, 0}, {28, 0}};
        for (auto &c : ctrl) gte_write_ctrl(&cpu, static_cast<uint8_t>(c[0]), c[1]);
        cpu.gpr[31] = 0x80012340;
        vertices(0x00320064, 40, 0xFFCE0010, 80, 0x0020FFE0, 60);
    }
    void vertices(uint32_t xy0, int16_t z0, uint32_t xy1, int16_t z1, uint32_t xy2, int16_t z2) {
        gte_write_data(&cpu, 0, xy0), gte_write_data(&cpu, 1, static_cast<uint16_t>(z0));
        gte_write_data(&cpu, 2, xy1), gte_write_data(&cpu, 3, static_cast<uint16_t>(z1));
        gte_write_data(&cpu, 4, xy2), gte_write_data(&cpu, 5, static_cast<uint16_t>(z2));
    }
    // Identity rotation and a translation.
    void pose(int32_t tx, int32_t ty, int32_t tz, int16_t r11 = 4096) {
        gte_write_ctrl(&cpu, 0, static_cast<uint16_t>(r11));
        gte_write_ctrl(&cpu, 1, 0);
        gte_write_ctrl(&cpu, 2, 4096);
        gte_write_ctrl(&cpu, 3, 0);
        gte_write_ctrl(&cpu, 4, 4096);
        gte_write_ctrl(&cpu, 5, static_cast<uint32_t>(tx));
        gte_write_ctrl(&cpu, 6, static_cast<uint32_t>(ty));
        gte_write_ctrl(&cpu, 7, static_cast<uint32_t>(tz));
    }
    uint32_t project(uint32_t cmd = kRtpt) {
        psx_hle_gte_execute(&cpu, cmd);
        return cpu.gte_data[14];  // SXY2
    }
};

class Replay : public ::testing::Test {
protected:
    void SetUp() override {
        g_psx_render_pass_active = 0;
        h = psx_projection_create(64);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        psx_projection_destroy(h);
        g_psx_render_pass_active = 0;
        EXPECT_EQ(g_psx_projection_command, nullptr);
    }
    // One real frame: the object drawn with translation tx.
    void frame(Gte &g, int32_t tx, int32_t frames = 1, double max_move = 1000.0) {
        psx_projection_capture_begin(h);
        g.pose(tx, 0, 1000);
        g.project();
        psx_projection_capture_end(h, frames, max_move);
    }
    ProjectionStats stats() {
        ProjectionStats s;
        psx_projection_stats(h, &s);
        return s;
    }
    ProjectionHistory *h = nullptr;
};

TEST_F(Replay, MovingObjectIsDrawnHalfWay) {
    Gte g;
    frame(g, 100);
    frame(g, 200);
    EXPECT_EQ(stats().matched, 1u);
    EXPECT_EQ(stats().moving, 1u);

    Gte ref;
    ref.pose(150, 0, 1000);
    const uint32_t want = ref.project();

    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 32768);
    g.pose(200, 0, 1000);  // the game's own matrix for this frame
    EXPECT_EQ(g.project(), want);
    EXPECT_EQ(g.cpu.gte_ctrl[5], 200u);  // the game sees its matrix afterwards
    EXPECT_EQ(stats().replayed, 1u);
    // A second run of the same projection finds its record used.
    const uint32_t cur = g.project();
    EXPECT_NE(cur, want);
    psx_projection_replay_end(h);

    // Phase 65536 or more is the current matrix.
    psx_projection_replay_begin(h, 70000);
    EXPECT_EQ(g.project(), cur);
    psx_projection_replay_end(h);

    // A matrix the drawing code computes differently is not recognised.
    psx_projection_replay_begin(h, 32768);
    g.pose(201, 0, 1000);
    ref.pose(201, 0, 1000);
    EXPECT_EQ(g.project(), ref.project());
    EXPECT_EQ(stats().replayed, 0u);

    // The pass ended without replay_end: the next projection ends the replay.
    g_psx_render_pass_active = 0;
    g.pose(200, 0, 1000);
    EXPECT_EQ(g.project(), cur);
    EXPECT_EQ(g_psx_projection_command, nullptr);
}

TEST_F(Replay, MatchingRules) {
    Gte g;
    // Static object: matched, not moving.
    frame(g, 100);
    frame(g, 100);
    EXPECT_EQ(stats().matched, 1u);
    EXPECT_EQ(stats().moving, 0u);
    // Frames 0 or 9 since the last capture: nothing matches.
    frame(g, 110, 0);
    EXPECT_EQ(stats().unmatched, 1u);
    frame(g, 120, 9);
    EXPECT_EQ(stats().unmatched, 1u);
    // A jump beyond frames x max_move is rejected.
    frame(g, 500, 2, 100.0);
    EXPECT_EQ(stats().rejected, 1u);
    frame(g, 600, 2, 100.0);
    EXPECT_EQ(stats().matched, 1u);
    // A turn of more than 1.2 radians is rejected (r11 from 4096 to -4096 is
    // not a rotation; a mirrored row fails the blend).
    frame(g, 600);
    psx_projection_capture_begin(h);
    g.pose(600, 0, 1000, static_cast<int16_t>(-4096));
    g.project();
    psx_projection_capture_end(h, 1, 1000.0);
    EXPECT_EQ(stats().rejected, 1u);
}

TEST_F(Replay, RepeatedVerticesMatchOneToOne) {
    Gte g;
    const int32_t a[3] = {100, 300, 900}, b[3] = {910, 110, 310};  // same site, same vertices
    psx_projection_capture_begin(h);
    for (int32_t tx : a) {
        g.pose(tx, 0, 1000);
        g.project();
    }
    psx_projection_capture_end(h, 1, 1000.0);
    psx_projection_capture_begin(h);
    for (int32_t tx : b) {
        g.pose(tx, 0, 1000);
        g.project();
    }
    psx_projection_capture_end(h, 1, 1000.0);
    EXPECT_EQ(stats().matched, 3u);
    EXPECT_EQ(stats().moving, 3u);
    // Each goes half-way to its nearest previous matrix: 910 from 900, etc.
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 32768);
    const int32_t want[3] = {905, 105, 305};
    for (int i = 0; i < 3; ++i) {
        Gte ref;
        ref.pose(want[i], 0, 1000);
        g.pose(b[i], 0, 1000);
        EXPECT_EQ(g.project(), ref.project()) << i;
    }
    psx_projection_replay_end(h);
}

TEST_F(Replay, OverflowAndResets) {
    ProjectionHistory *small = psx_projection_create(2);
    ASSERT_NE(small, nullptr);
    Gte g;
    for (int f = 0; f < 2; ++f) {
        psx_projection_capture_begin(small);
        for (int i = 0; i < 3; ++i) {
            g.pose(100 * i + f, 0, 1000);
            g.project(kRtps);
        }
        psx_projection_capture_end(small, 1, 1000.0);
        ProjectionStats s;
        psx_projection_stats(small, &s);
        EXPECT_EQ(s.overflow, 1u);
        EXPECT_EQ(s.captured, 2u);
        EXPECT_EQ(s.unmatched, 2u);  // an overflowing frame never matches
    }
    // Capture inside a pass and replay outside one are ignored.
    g_psx_render_pass_active = 1;
    psx_projection_capture_begin(small);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    g_psx_render_pass_active = 0;
    psx_projection_replay_begin(small, 100);
    EXPECT_EQ(g_psx_projection_command, nullptr);

    psx_projection_capture_begin(small);
    EXPECT_NE(g_psx_projection_command, nullptr);
    psx_projection_reset_session();
    EXPECT_EQ(g_psx_projection_command, nullptr);
    psx_projection_destroy(small);
    EXPECT_EQ(psx_projection_create(0), nullptr);
    EXPECT_EQ(psx_projection_create(262145), nullptr);
}

}  // namespace
