/*
 * Exercises the motion set, which records typed values found at guest memory addresses in two
 * frames and works out the values in between. A frame is opened with begin and filled with track;
 * prepare then pairs entries that agree in kind, address and identity and stay within the limits.
 * After that, apply writes the blended pairs back to guest memory, while blend_at hands a single
 * one to the caller. The fixture gives each test its own set, and blend_matrix is also tried
 * directly on matrices that no set holds.
 */
#include "render/motion_set.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <unistd.h>
#include <vector>

#include "machine/memory.h"

namespace {

constexpr uint32_t kBase = 0x80010000;

class Motion : public ::testing::Test {
protected:
    void SetUp() override {
        // The zero-filled image is written once per process and reused by later tests; the process
        // id in its name keeps test processes running side by side from writing to the same file.
        static std::string rom;
        if (rom.empty()) {
            rom = ::testing::TempDir() + "motion_zero_rom." + std::to_string(getpid()) + ".bin";
            std::vector<uint8_t> zero(0x80000, 0);
            FILE *f = std::fopen(rom.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(zero.data(), 1, zero.size(), f);
            std::fclose(f);
        }
        memory_init(rom.c_str());
        // CapacityAndNulls depends on this 16: it fills the set exactly and expects the next entry
        // to be refused.
        set = psx_motion_set_create(16);
        ASSERT_NE(set, nullptr);
    }
    // Destroy accepts null, so this also holds when SetUp stopped before a set existed.
    void TearDown() override { psx_motion_set_destroy(set); }

    // Builds a row-major turn about z in fixed point, where 4096 is 1.0. The scale multiplies the
    // third row too, so a scale of 2.5 at 0 degrees puts 10240 on the whole diagonal.
    static MotionMatrix rot_z(double deg, int32_t tx, int32_t ty, int32_t tz, double scale = 1.0) {
        const double a = deg * std::numbers::pi / 180.0;
        MotionMatrix m{};
        const double r[9] = {std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i) m.r[i] = static_cast<int16_t>(std::lround(r[i] * 4096 * scale));
        m.t[0] = tx, m.t[1] = ty, m.t[2] = tz;
        return m;
    }
    void put(uint32_t addr, const MotionMatrix &m) { psx_motion_write_matrix(addr, &m, 1); }
    // The three angles are consecutive halfwords, so a triple takes six bytes from addr.
    void angles(uint32_t addr, int a, int b, int c) {
        psx_write_half(addr, a), psx_write_half(addr + 2, b), psx_write_half(addr + 4, c);
    }

    MotionSet *set = nullptr;
};

TEST_F(Motion, MatrixPairBlendsIntoGuestMemory) {
    put(kBase, rot_z(10, 100, -50, 1000));
    psx_motion_begin(set, 1);
    ASSERT_EQ(psx_motion_track(set, MOTION_MATRIX, kBase, 7), 1);
    put(kBase, rot_z(30, 200, -150, 1400));
    psx_motion_begin(set, 2);
    ASSERT_EQ(psx_motion_track(set, MOTION_MATRIX, kBase, 7), 1);
    // The fields are distance, then angle. The translation moves by (100, -100, 400), a length of
    // about 424, which 1000 lets through. An angle limit of 0 does not reject the 20 degree turn,
    // so zero means no limit here.
    MotionLimits lim{1000.0, 0.0};
    MotionPrepareResult r;
    ASSERT_EQ(psx_motion_prepare(set, &lim, &r), 1u);
    EXPECT_EQ(r.frame_delta, 1u);
    EXPECT_EQ(r.unmatched, 0u);

    // Each apply overwrites kBase, yet the next one still blends from the recorded pair: after t =
    // 0 has put 10 degrees there, t = 0.5 gives 20 degrees and a translation of (150, -100, 1200).
    for (const auto &[t, deg] : {std::pair{0.0, 10.0}, std::pair{0.5, 20.0}, std::pair{1.0, 30.0}}) {
        psx_motion_apply(set, t);
        MotionMatrix got;
        psx_motion_read_matrix(kBase, &got);
        const MotionMatrix want = rot_z(deg, 0, 0, 0);
        // Rotation elements may be off by one unit from fixed-point rounding; the translations
        // below must match exactly.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(got.r[i], want.r[i], 1) << t << " " << i;
        EXPECT_EQ(got.t[0], static_cast<int32_t>(std::round(100 + 100 * t)));
        EXPECT_EQ(got.t[1], static_cast<int32_t>(std::round(-50 - 100 * t)));
        EXPECT_EQ(got.t[2], static_cast<int32_t>(std::round(1000 + 400 * t)));
    }
    // A translation beyond the distance limit is rejected.
    lim.distance = 100.0;
    // Prepare can run again on the same two frames, and the new limits decide afresh: 424 is now
    // over 100.
    EXPECT_EQ(psx_motion_prepare(set, &lim, &r), 0u);
    EXPECT_EQ(r.rejected, 1u);
}

TEST_F(Motion, FramesTooFarApartAndIdentities) {
    psx_write_word(kBase, 5);
    psx_write_word(kBase + 4, 6);
    for (uint32_t second : {1u, 10u}) {  // delta 0 and 9
        // Without this, entries left by the previous round could take part in the next one.
        psx_motion_invalidate(set);
        psx_motion_begin(set, 1);
        psx_motion_track(set, MOTION_WORD, kBase, 1);
        psx_motion_begin(set, second);
        psx_motion_track(set, MOTION_WORD, kBase, 1);
        psx_motion_track(set, MOTION_WORD, kBase + 4, 1);
        MotionPrepareResult r;
        EXPECT_EQ(psx_motion_prepare(set, nullptr, &r), 0u);
        EXPECT_EQ(r.unmatched, 2u);
        // The delta is reported as 0 when nothing could be paired on account of it, even for
        // frames 1 and 10.
        EXPECT_EQ(r.frame_delta, 0u);
    }

    // Tracked twice: the later value and identity win; a changed identity is
    // unmatched, not rejected.
    psx_motion_begin(set, 20);
    psx_motion_track(set, MOTION_WORD, kBase, 1);
    psx_motion_track(set, MOTION_WORD, kBase + 4, 3);
    psx_motion_begin(set, 21);
    psx_write_word(kBase, 100);
    psx_motion_track(set, MOTION_WORD, kBase, 9);
    psx_write_word(kBase, 200);
    psx_motion_track(set, MOTION_WORD, kBase, 1);
    psx_motion_track(set, MOTION_WORD, kBase + 4, 4);
    MotionPrepareResult r;
    EXPECT_EQ(psx_motion_prepare(set, nullptr, &r), 1u);
    EXPECT_EQ(r.current_count, 2u);
    EXPECT_EQ(r.unmatched, 1u);
    EXPECT_EQ(r.rejected, 0u);
    MotionValue v;
    // The return value tells three cases apart: 1 for a blended pair, 0 for an unpaired entry
    // whose current value is handed out, and -1 when no entry of that kind is at the address.
    ASSERT_EQ(psx_motion_blend_at(set, MOTION_WORD, kBase, 0.5, &v), 1);
    EXPECT_EQ(v.v[0], 103);  // (200 - 5) / 2 + 5, halves away from zero
    EXPECT_EQ(psx_motion_blend_at(set, MOTION_WORD, kBase + 4, 0.5, &v), 0);
    EXPECT_EQ(v.v[0], 6);
    EXPECT_EQ(psx_motion_blend_at(set, MOTION_WORD, kBase + 8, 0.5, &v), -1);
    EXPECT_EQ(psx_motion_blend_at(set, MOTION_VEC_WORD, kBase, 0.5, &v), -1);

    // Tracking into the paired frame: the current value until paired again.
    psx_motion_track(set, MOTION_WORD, kBase + 8, 1);
    EXPECT_EQ(psx_motion_blend_at(set, MOTION_WORD, kBase, 0.5, &v), 0);
    EXPECT_EQ(v.v[0], 200);

    // Pins the identity computed for fixed inputs, so a change in how the three numbers are mixed
    // shows up here.
    EXPECT_EQ(psx_motion_identity(1, 2, 3), 0x794671B5u);
}

TEST_F(Motion, AnglesWrapForwards) {
    angles(kBase, 4000, 10, 2048);
    psx_motion_begin(set, 1);
    psx_motion_track(set, MOTION_ANGLES, kBase, 1);
    angles(kBase, 100, 4090, 2048);
    psx_motion_begin(set, 2);
    psx_motion_track(set, MOTION_ANGLES, kBase, 1);
    // Differences take the short way round a 4096-unit turn: 4000 to 100 is -3900 + 4096 = 196,
    // and 10 to 4090 is 4080 - 4096 = -16. The limit is in radians, 0.5 * 4096 / (2 pi) being
    // about 326.
    MotionLimits lim{0.0, 0.5};  // 326 units: 196 and -16 pass
    ASSERT_EQ(psx_motion_prepare(set, &lim, nullptr), 1u);
    MotionValue v;
    ASSERT_EQ(psx_motion_blend_at(set, MOTION_ANGLES, kBase, 0.5, &v), 1);
    // The blend is not wrapped here: 4000 + 196 / 2 = 4098. Apply below stores it wrapped to one
    // turn, as 2.
    EXPECT_EQ(v.v[0], 4098);
    EXPECT_EQ(v.v[1], 2);
    psx_motion_apply(set, 0.5);
    EXPECT_EQ(psx_read_half(kBase), 2u);
    EXPECT_EQ(psx_read_half(kBase + 2), 2u);
    EXPECT_EQ(psx_read_half(kBase + 4), 2048u);
    lim.angle = 0.2;  // 130 units: 196 is too far
    EXPECT_EQ(psx_motion_prepare(set, &lim, nullptr), 0u);
}

TEST_F(Motion, RotationEdgeCases) {
    // A proper and an improper rotation: rejected unless the limit is 2 pi;
    // blending them gives the current matrix.
    MotionMatrix proper = rot_z(10, 0, 0, 0), improper = rot_z(12, 0, 0, 0);
    // Negating one row flips the sign of the determinant, which makes the matrix a mirrored
    // rotation.
    for (int i = 6; i < 9; ++i) improper.r[i] = static_cast<int16_t>(-improper.r[i]);
    put(kBase, proper);
    psx_motion_begin(set, 1);
    psx_motion_track(set, MOTION_ROTATION, kBase, 1);
    put(kBase, improper);
    psx_motion_begin(set, 2);
    psx_motion_track(set, MOTION_ROTATION, kBase, 1);
    // The turn about z is only 2 degrees, so it is the differing handedness that exceeds this
    // limit.
    MotionLimits lim{0.0, 3.0};
    MotionPrepareResult r;
    EXPECT_EQ(psx_motion_prepare(set, &lim, &r), 0u);
    EXPECT_EQ(r.rejected, 1u);
    lim.angle = 2 * std::numbers::pi;
    EXPECT_EQ(psx_motion_prepare(set, &lim, &r), 1u);
    MotionMatrix out;
    // A return of 0 still fills the output, with the second matrix, so callers can use it either
    // way.
    EXPECT_EQ(psx_motion_blend_matrix(&proper, &improper, 0.5, 0.0, &out), 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out.r[i], improper.r[i]);

    // Two improper rotations blend, keeping the mirrored third row.
    MotionMatrix improper2 = rot_z(30, 0, 0, 0);
    for (int i = 6; i < 9; ++i) improper2.r[i] = static_cast<int16_t>(-improper2.r[i]);
    ASSERT_EQ(psx_motion_blend_matrix(&improper, &improper2, 0.5, 0.0, &out), 1);
    const MotionMatrix mid = rot_z(21, 0, 0, 0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out.r[i], mid.r[i], 1);
    EXPECT_NEAR(out.r[8], -4096, 1);

    // Scaled matrices blend element by element while no element moves by
    // more than 4096; otherwise the current one is taken.
    const MotionMatrix s1 = rot_z(0, 0, 0, 0, 2.0), s2 = rot_z(0, 10, 0, 0, 2.5);
    ASSERT_EQ(psx_motion_blend_matrix(&s1, &s2, 0.5, 0.0, &out), 1);
    EXPECT_EQ(out.r[0], 9216);
    EXPECT_EQ(out.t[0], 5);
    const MotionMatrix s3 = rot_z(0, 10, 0, 0, 3.1);
    EXPECT_EQ(psx_motion_blend_matrix(&s1, &s3, 0.5, 0.0, &out), 0);
    EXPECT_EQ(out.r[0], s3.r[0]);
    EXPECT_EQ(out.t[0], 10);

    // A turn beyond the given angle falls back.
    const MotionMatrix a = rot_z(0, 0, 0, 0), b = rot_z(90, 0, 0, 0);
    // 90 degrees is about 1.57 radians, over the limit of 1.0; the 0.0 in the next call switches
    // the limit off.
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, 0.5, 1.0, &out), 0);
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, 0.5, 0.0, &out), 1);
}

TEST_F(Motion, CapacityAndNulls) {
    psx_motion_begin(set, 1);
    for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(psx_motion_track(set, MOTION_WORD, kBase + 4 * i, 0), 1);
    EXPECT_EQ(psx_motion_track(set, MOTION_WORD, kBase + 64, 0), 0);
    EXPECT_EQ(psx_motion_track(set, 8, kBase, 0), 0);
    EXPECT_EQ(psx_motion_track(nullptr, MOTION_WORD, kBase, 0), 0);
    EXPECT_EQ(psx_motion_set_create(0), nullptr);
    // Starting from ones proves that prepare clears the result even when there is no set.
    MotionPrepareResult r{1, 1, 1, 1, 1};
    EXPECT_EQ(psx_motion_prepare(nullptr, nullptr, &r), 0u);
    EXPECT_EQ(r.pairs, 0u);
    EXPECT_EQ(r.current_count, 0u);
    MotionValue v;
    EXPECT_EQ(psx_motion_blend_at(set, MOTION_WORD, kBase, 0.5, nullptr), -1);
    // Invalidate drops the tracked entries, so kBase is no longer found at all.
    psx_motion_invalidate(set);
    EXPECT_EQ(psx_motion_blend_at(set, MOTION_WORD, kBase, 0.5, &v), -1);
    psx_motion_apply(nullptr, 0.5);
    psx_motion_set_destroy(nullptr);
}

}  // namespace
