/*
 * Checks the answers the headset layer gives when it is built without a runtime, and the pose
 * arithmetic, which needs no headset. The first test covers the refusals, the size checks on
 * caller-filled structs and the sequence counters; the others turn quaternions, positions and
 * field-of-view angles into the game's matrices, including inputs that must be refused.
 */
#include "render/openxr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace {

TEST(OpenXrLayer, NoRuntimeAnswers) {
    EXPECT_EQ(psx_openxr_enable(1), 0);
    OpenXrStats st;
    psx_openxr_stats(&st);
    ASSERT_NE(st.stage, nullptr);
    EXPECT_EQ(std::string(st.stage), "not_compiled");
    // Switching off succeeds even though switching on does not.
    EXPECT_EQ(psx_openxr_enable(0), 1);
    EXPECT_EQ(psx_openxr_session_active(), 0);
    EXPECT_EQ(psx_openxr_begin(512, 240, 100.0), 0);
    EXPECT_EQ(psx_openxr_quad(1, 1, 1), 0);
    EXPECT_EQ(psx_openxr_end(1, nullptr), 0);
    EXPECT_EQ(psx_openxr_interp_gate(1, 1, 1, 1), 1);
    EXPECT_EQ(psx_openxr_interp_gate(1, 1, 0, 1), 0);

    OpenXrInputSnapshot in{};
    // The caller states its struct size first; one byte too few is refused and nothing is written.
    in.struct_size = 95;
    in.focused = 7;
    EXPECT_EQ(psx_openxr_input(&in), 0);
    EXPECT_EQ(in.focused, 7u);  // untouched
    in.struct_size = 96;
    ASSERT_EQ(psx_openxr_input(&in), 1);
    const uint64_t first = in.sequence;
    ASSERT_EQ(psx_openxr_input(&in), 1);
    // Each successful read moves the sequence on by one and overwrites the old fields, so the 7 in
    // focused becomes 0.
    EXPECT_EQ(in.sequence, first + 1);
    EXPECT_EQ(in.focused, 0u);

    OpenXrHands h{};
    h.struct_size = 239;
    EXPECT_EQ(psx_openxr_hands(&h), 0);
    h.struct_size = 240;
    ASSERT_EQ(psx_openxr_hands(&h), 1);
    EXPECT_EQ(h.age_ms, 0xFFFFFFFFu);
    const uint64_t seq = h.sequence;
    // Recentering advances the same counter that the hands snapshot reported.
    EXPECT_EQ(psx_openxr_recenter(), seq + 1);
}

TEST(OpenXrPose, MatrixAndTransform) {
    // Quaternions are in x, y, z, w order. One of length 0.5 is refused rather than normalised.
    const double id_q[4] = {0, 0, 0, 1}, half_q[4] = {0, 0, 0, 0.5}, nan_q[4] = {0, NAN, 0, 1};
    double m[9];
    ASSERT_EQ(matrix(id_q, m), 1);
    for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(m[i], i % 4 == 0 ? 1.0 : 0.0);
    EXPECT_EQ(matrix(half_q, m), 0);
    EXPECT_EQ(matrix(nan_q, m), 0);

    // The length of q is about 0.9997, close enough to 1 to be accepted. Using one pose as both
    // head and reference must give no rotation and no offset.
    const double q[4] = {0.1, 0.3, -0.2, 0.927}, p[3] = {0.5, 1.6, -0.3};
    double r[9], t[3];
    ASSERT_EQ(vr_pose_to_transform(q, p, q, p, 100.0, r, t), 1);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12);
    for (double v : t) EXPECT_EQ(v, 0.0);
    // One metre to the right of the reference: x stays, the game's y and z flip.
    const double right[3] = {1.5, 1.6, -0.3}, up[3] = {0.5, 2.6, -0.3};
    ASSERT_EQ(vr_pose_to_transform(id_q, up, id_q, p, 100.0, r, t), 1);
    // One metre up at 100 units per metre is -100, since y points down in the game.
    EXPECT_NEAR(t[1], -100.0, 1e-9);
    EXPECT_EQ(vr_pose_to_transform(id_q, right, id_q, p, 0.5, r, t), 0);  // units below 1
    // The offset of 999.5 metres becomes 99950 units.
    const double far[3] = {1000.0, 0, 0};
    EXPECT_EQ(vr_pose_to_transform(id_q, far, id_q, p, 100.0, r, t), 0);  // beyond 65536
}

TEST(OpenXrPose, ViewProjection) {
    const double q[4] = {0, 0, 0, 1}, p[3] = {0, 0, 0};
    const double pi4 = std::numbers::pi / 4;
    // The order is left, right, up, down. The tangents run from -1 to 1, so 320 pixels give a
    // focal length of 320 / 2 = 160, or 10485760 in 16.16 fixed point, and the symmetric view
    // leaves both centre offsets at 0.
    const double fov[4] = {-pi4, pi4, pi4, -pi4};
    VrView v{};
    ASSERT_EQ(vr_pose_to_view(q, p, q, p, fov, 100.0, 320, 240, &v), 1);
    EXPECT_EQ(v.size, 76u);
    EXPECT_EQ(v.projection_q16[0], 10485760);
    EXPECT_EQ(v.projection_q16[1], 120 * 65536);
    EXPECT_EQ(v.projection_q16[2], 0);
    EXPECT_EQ(v.projection_q16[3], 0);
    EXPECT_EQ(v.rotation_q12[0], 4096);
    EXPECT_EQ(v.rotation_q12[4], 4096);
    EXPECT_EQ(v.one, 1);

    // A reference half a metre ahead of the head (headset -z) lies at +z in the game.
    const double ahead[3] = {0, 0, -0.5};
    ASSERT_EQ(vr_pose_to_view(q, p, q, ahead, fov, 100.0, 320, 240, &v), 1);
    EXPECT_EQ(v.translation[2], 50);

    // The horizontal tangents span only 0.04 here, while in the wide case below the left one alone
    // is about -1256.
    const double narrow[4] = {0.0, std::atan(0.04), pi4, -pi4};
    EXPECT_EQ(vr_pose_to_view(q, p, q, p, narrow, 100.0, 320, 240, &v), 0);
    const double wide[4] = {-1.57, 1.0, pi4, -pi4};
    EXPECT_EQ(vr_pose_to_view(q, p, q, p, wide, 100.0, 320, 240, &v), 0);
    EXPECT_EQ(vr_pose_to_view(q, p, q, p, fov, 100.0, 1025, 240, &v), 0);
    EXPECT_EQ(vr_pose_to_view(q, p, q, p, fov, 100.0, 320, 0, &v), 0);
}

}  // namespace
