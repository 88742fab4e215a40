// Projection hooks of RTPS: field-of-view scale, widescreen X scale, the
// render pose, and the precise-geometry feed of projected vertices.
#include "pgxp_fixture.h"

#include "machine/gte.h"
#include "machine/gte_projection.h"

namespace {

constexpr uint32_t kRtps = 0x180001u;

// Every case starts from one known projection: an identity rotation (0x1000 is 1.0 in 4.12), no
// translation, screen centre (160, 120) and H 200. The vertex (-101, 33, 300) then lands near
// (92.67, 142), so x has a fraction to test and y is a whole pixel.
class GteProjectionTest : public PgxpTest {
protected:
    void SetUp() override
    {
        // Must come first: the base set-up zeroes ctx, which would wipe the GTE registers written
        // below.
        PgxpTest::SetUp();
        gte_write_ctrl(&ctx, 0, 0x1000);
        gte_write_ctrl(&ctx, 2, 0x1000);
        gte_write_ctrl(&ctx, 4, 0x1000);
        gte_write_ctrl(&ctx, 24, 160u << 16);
        gte_write_ctrl(&ctx, 25, 120u << 16);
        gte_write_ctrl(&ctx, 26, 200);
        vertex(-101, 33, 300);
    }
    void vertex(int16_t x, int16_t y, int16_t z)
    {
        // The uint16_t casts stop a negative x from sign-extending into the y half of the word.
        gte_write_data(&ctx, 0, (uint32_t(uint16_t(y)) << 16) | uint16_t(x));
        gte_write_data(&ctx, 1, uint16_t(z));
    }
    // Runs RTPS; returns SXY2 and the precise x/y of the vertex.
    uint32_t rtps(int32_t *px = nullptr, int32_t *py = nullptr)
    {
        gte_execute(&ctx, kRtps);
        pgxp_test_get_gte_sxy(2, nullptr, px, py, nullptr, nullptr);
        return ctx.gte_data[14];
    }
};

TEST_F(GteProjectionTest, ScaledProjectionDistance)
{
    // 256 * 1000 / 1250 is 204.8 and is cut to 204. A distance of 1 would shrink to 0 but is held
    // at 1, while 0 stays 0. 0x8000 * 4 exceeds 16 bits and is clamped. A zero numerator means no
    // scaling: if the 4/1 of the row before were still in force, 77 would give 308.
    const struct {
        int32_t num, den;
        uint16_t h;
        uint32_t want;
    } cases[] = {{1000, 1250, 0x100, 204}, {1000, 1250, 1, 1}, {1000, 1250, 0, 0}, {4, 1, 0x8000, 0xFFFF},
                 {0, 5, 77, 77}, {1, 1, 77, 77}};
    for (const auto &c : cases) {
        gte_set_fov_scale(c.num, c.den);
        EXPECT_EQ(gte_h_scaled(c.h), c.want) << c.num << "/" << c.den << " h " << c.h;
    }
}

TEST_F(GteProjectionTest, FovScaleProjectsAsTheScaledDistance)
{
    gte_set_fov_scale(1000, 1250);  // H 200 projects as 160
    const uint32_t scaled = rtps();
    const uint32_t ir0 = ctx.gte_data[8];
    gte_set_fov_scale(1, 1);
    const uint32_t plain = rtps();
    // Shows that the scale has an effect at all; without it the equality below would also hold if
    // the scale were ignored.
    EXPECT_NE(scaled, plain);
    gte_write_ctrl(&ctx, 26, 160);
    EXPECT_EQ(rtps(), scaled);
    EXPECT_EQ(ctx.gte_data[8], ir0);
}

TEST_F(GteProjectionTest, DisplayAspectNarrowsScreenX)
{
    // The factor is 4:3 divided by the display aspect, in lowest terms: 16:9 gives (4 * 9) / (3 *
    // 16) = 36/48 = 3/4. An aspect with a zero term leaves X unscaled.
    const struct {
        int32_t n, d, xn, xd;
    } aspects[] = {{16, 9, 3, 4}, {4, 3, 1, 1}, {0, 9, 1, 1}, {21, 9, 4, 7}};
    for (const auto &a : aspects) {
        gte_set_display_aspect(a.n, a.d);
        int32_t xn, xd;
        gte_get_ws_xscale(&xn, &xd);
        EXPECT_EQ(xn, a.xn);
        EXPECT_EQ(xd, a.xd);
    }
    gte_set_display_aspect(16, 9);
    // -7 * 3 / 4 is -5.25; an arithmetic shift would round it down to -6.
    EXPECT_EQ(gte_ws_scale_x(-7, 100, false), -5);  // truncation toward zero

    int32_t wide_x, plain_x, wide_y, plain_y;
    const uint32_t wide = rtps(&wide_x, &wide_y);
    gte_set_display_aspect(4, 3);
    const uint32_t plain = rtps(&plain_x, &plain_y);
    EXPECT_EQ(wide >> 16, plain >> 16);
    EXPECT_EQ(wide_y, plain_y);
    const int64_t off = int64_t(160) << 16;
    // The scale applies to the distance from the screen centre, not to the screen coordinate
    // itself: -67.33 becomes -50.5, so the vertex moves from about 92.67 to 109.5 and the centre
    // stays put.
    EXPECT_EQ(wide_x - off, (plain_x - off) * 3 / 4);
    EXPECT_EQ(int16_t(wide), (wide_x >> 16));
}

TEST_F(GteProjectionTest, FarSuppressionDomeAndStatistics)
{
    // Starts at -1 so that the 0 reported for an empty set of samples is seen to be written.
    int32_t mn = -1, mx, n, far;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(n, 0);

    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    // The threshold itself counts as far: depth 899 is still scaled, 900 is not.
    gte_ws_set_far_threshold(900);
    EXPECT_EQ(gte_ws_scale_x(400, 899, false), 300);
    EXPECT_EQ(gte_ws_scale_x(400, 900, false), 400);  // far: left alone
    gte_ws_set_dome_expand(1, 16, 9);
    int32_t dn, dd;
    gte_get_dome_ratio(&dn, &dd);
    // 16:9 against 4:3 is (16 * 3) / (9 * 4), kept unreduced as 48/36. A far vertex at 360
    // therefore goes to 360 * 48 / 36 = 480.
    EXPECT_EQ(dn, 48);
    EXPECT_EQ(dd, 36);
    EXPECT_EQ(gte_ws_scale_x(360, 1000, false), 480);  // far vertex widened
    // The three scale calls above were sampled with depths 899, 900 and 1000, two of them far.
    // Reading also clears the statistics, as the next read shows, and outputs passed as null are
    // skipped.
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(mn, 899);
    EXPECT_EQ(mx, 1000);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(far, 2);
    gte_ws_get_sz_stats(&mn, nullptr, &n, nullptr);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(n, 0);
    gte_ws_set_dome_expand(1, 4, 3);
    gte_get_dome_ratio(&dn, &dd);
    EXPECT_EQ(dn, 1);
    EXPECT_EQ(dd, 1);

    // A configured dome call site skips the X scale.
    gte_ws_set_suppress(0);
    const uint32_t site = 0x80031000u;
    gte_ws_configure_dome_sites(&site, 1);
    // A MIPS call returns past its delay slot, so the return address is the call site plus 8.
    gte_set_caller_ra(site + 8);
    // Depth 10 is near and suppression is off, so only the matching caller can explain the
    // unscaled result.
    EXPECT_EQ(gte_ws_scale_x(400, 10, false), 400);
    gte_set_caller_ra(0);
    EXPECT_EQ(gte_ws_scale_x(400, 10, false), 300);
    gte_ws_configure_dome_sites(&site, -1);
}

TEST_F(GteProjectionTest, RenderPoseViewOffsetAndRotation)
{
    // The reference moves the vertex back by 50 through the guest's own translation, then restores
    // it, so that below only the pose's view offset can produce the same word.
    const uint32_t ref = [&] {
        gte_write_ctrl(&ctx, 7, 50);  // TRZ
        const uint32_t r = rtps();
        gte_write_ctrl(&ctx, 7, 0);
        return r;
    }();
    GteRenderPose pose{};
    pose.size_or_enabled = 1;
    pose.rotation[0] = pose.rotation[4] = pose.rotation[8] = 4096;  // identity: no rotation
    pose.view[2] = 50;
    gte_render_pose_set(&pose);
    // An identity matrix does not count as a rotation, yet the view offset still applies.
    EXPECT_FALSE(gte_render_rotate_active());
    EXPECT_EQ(rtps(), ref);

    // A half-turn about Z mirrors x and y around the screen centre.
    pose.rotation[0] = pose.rotation[4] = -4096;
    pose.view[2] = 0;
    gte_render_pose_set(&pose);
    EXPECT_TRUE(gte_render_rotate_active());
    const uint32_t turned = rtps();
    // The vertex is negated by hand and the pose cleared, so the plain projection has to match the
    // one turned by the pose.
    vertex(101, -33, 300);
    gte_render_pose_set(&(pose = GteRenderPose{}));
    EXPECT_EQ(rtps(), turned);
}

TEST_F(GteProjectionTest, ProjectionTrackingAndPreservedProjection)
{
    pgxp_set_projection_tracking(1);
    rtps();
    float rec[4] = {};
    ASSERT_EQ(pgxp_get_gte_projection(2, ctx.gte_data[14], rec), 1);
    EXPECT_FLOAT_EQ(rec[2], 300.0f);
    EXPECT_FLOAT_EQ(rec[3], 100.0f);

    pgxp_set_preserve_projection(1);
    int32_t px, py;
    const uint32_t sxy = rtps(&px, &py);
    // The exact quotient: 160 + (-101 * 200 / 300) and 120 + 33 * 200 / 300.
    EXPECT_NEAR(px / 65536.0, 160.0 - 101.0 * 200.0 / 300.0, 1.0 / 65536);
    // The tolerance is one 16.16 unit. Rounding 200 / 300 to 1/65536 before multiplying by 101
    // would already put x about 34 units off.
    EXPECT_NEAR(py / 65536.0, 120.0 + 33.0 * 200.0 / 300.0, 1.0 / 65536);
    EXPECT_EQ(pgxp_ppp_accept(px, py, sxy), 1);
    int32_t x, y;
    EXPECT_EQ(pgxp_project_precise(0x1000 << 12, 0, 0x1000 << 12, 12, 0x1000, 0, 0x1000, 0x2000, 0, 0, 1, 1, &x, &y),
              0);
}

}  // namespace
