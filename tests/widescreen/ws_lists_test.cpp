// Site lists and records: the sorted, de-duplicated, capped stores of the
// cull sites and the draw-distance clamps, and the evaluators' edge values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "widescreen/ws_sites.h"
#include "ws_test_util.h"

namespace {

// Entry k is base + 4 * k, in ascending order, so a check can work out the address at a given
// index.
std::vector<uint32_t> addresses(int n, uint32_t base)
{
    std::vector<uint32_t> v;
    for (int k = 0; k < n; ++k)
        v.push_back(base + 4u * (uint32_t)k);
    return v;
}

TEST(WsLists, ExplicitStoreSortsDeduplicatesAndCaps)
{
    uint32_t items[256];
    // Three address forms in one list: 0x00010000 and 0x80010000 name the same physical word and
    // 0xA0010004 is 0x00010004, so four entries leave three.
    const uint32_t mixed[] = {0x80010008u, 0x00010000u, 0x80010000u, 0xA0010004u};
    EXPECT_EQ(ws_explicit_store(items, mixed, 4, "bias_sites"), 3);
    EXPECT_EQ(items[0], 0x00010000u);
    EXPECT_EQ(items[1], 0x00010004u);
    EXPECT_EQ(items[2], 0x00010008u);
    // A negative count or a null list stores nothing, even when the other argument is usable.
    EXPECT_EQ(ws_explicit_store(items, mixed, -1, "bias_sites"), 0);
    EXPECT_EQ(ws_explicit_store(items, nullptr, 4, "bias_sites"), 0);

    const std::vector<uint32_t> many = addresses(300, 0x80020000u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ws_explicit_store(items, many.data(), 300, "slti_sites"), 256);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[widescreen] slti_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay "
                   "vanilla in interpreted code\n");
    EXPECT_EQ(items[255], 0x00020000u + 4u * 255u);

    // Through a setter: the 256 first given answer, the rest stay vanilla.
    testing::internal::CaptureStderr();
    gpu_ws_set_branch_cull_sites(many.data(), 300, nullptr, 0, nullptr, 0);
    testing::internal::GetCapturedStderr();
    // Index 255 is the last address kept and 256 the first past the cap; the KSEG1 form in between
    // matches because lookups go by physical address.
    EXPECT_EQ(psx_ws_is_cull_bltz_site(0x80020000u + 4u * 255u), 1);
    EXPECT_EQ(psx_ws_is_cull_bltz_site(0xA0020000u), 1);
    EXPECT_EQ(psx_ws_is_cull_bltz_site(0x80020000u + 4u * 256u), 0);
    ws_test::reset_layer();
}

TEST(WsLists, DrawDistanceStoreKeepsTheFirstSitesSortedByPhysicalAddress)
{
    // Filled from k = 299 down, so the order given is the reverse of the address order. The word
    // and max both vary with k, which shows which record a lookup returned.
    std::vector<PsxDrawDistanceSite> sites;
    for (int k = 299; k >= 0; --k)
        sites.push_back(PsxDrawDistanceSite{0x80010000u + 4u * (uint32_t)k, 0x02001021u + (uint32_t)k, 2, k});
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 300), 256);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvantel: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    // The first 256 given are the highest addresses (k = 299 down to 44).
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80010000u + 4u * 43u, 0x02001021u + 43u), nullptr);
    const PsxDrawDistanceSite *s = psx_draw_distance_clamp_find(0xA0010000u + 4u * 44u, 0x02001021u + 44u);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->max, 44);
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80010000u + 4u * 44u, 0x02001021u), nullptr);  // another word
    // Stored but switched off: not live; switching on with no sites: still not.
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(psx_mod_set_draw_distance_clamp(1), 1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
    // A null list counts as empty whatever its count, and the live flag drops at once although the
    // switch is still on: live needs both a stored site and the switch.
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(nullptr, 3), 0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    EXPECT_EQ(psx_mod_set_draw_distance_clamp(1), 0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0);
    ws_test::reset_layer();
}

TEST(WsLists, EvaluatorsAtSixteenByNine)
{
    ws_test::reset_layer();
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    // At 16:9 a 320 pixel view grows to 320 * (16/9) / (4/3) = 426.7, which is 53.3 more on each
    // side, truncated to 53.
    ASSERT_EQ(psx_ws_x_margin(), 53);
    // The margin shifts the sign test: -40 + 53 is not negative, -54 + 53 = -1 is.
    EXPECT_EQ(psx_ws_cull_bltz(-40), 0);
    EXPECT_EQ(psx_ws_cull_bltz(-54), 1);
    EXPECT_EQ(psx_ws_player_x_bound(160u << 16), 213 << 16);
    // 100 * 4/3 = 133.3 truncates toward zero, so the negative bound gives -133 and not -134.
    EXPECT_EQ(psx_ws_depth_bound(100), 133);
    EXPECT_EQ(psx_ws_depth_bound(-100), -133);
    EXPECT_EQ(psx_ws_plane_nx(4096), 3072u);
    // 100 is neither the left edge 0 nor the right edge 320, so it passes through unchanged.
    EXPECT_EQ(psx_ws_clip_edge_x(100, 320), 100);
    EXPECT_EQ(psx_ws_screen_x_bound(-10), -63);
    EXPECT_EQ(psx_ws_screen_x_bound(0), 0);
    EXPECT_EQ(psx_ws_cull_scale(160, 160), 213);
    // 4096 units make a full turn. Zero stays zero, while a negative angle or one past a quarter
    // turn (1024) gives 1023.
    EXPECT_EQ(psx_ws_widen_angle_q12(0, 53), 0);
    EXPECT_EQ(psx_ws_widen_angle_q12(2000, 53), 1023);
    EXPECT_EQ(psx_ws_widen_angle_q12(-5, 53), 1023);
    EXPECT_EQ(psx_ws_widen_angle_q12(100, 0), 100);
    EXPECT_EQ(psx_ws_widen_angle_q12(100, 53), 132);
    // The tangent is widened, not the angle: 512 is 45 degrees, tangent 1, and atan(213 / 160) =
    // 53.1 degrees is 604.
    EXPECT_EQ(psx_ws_widen_angle_q12(512, 53), 604);
    // On the forward axis inside for any threshold; behind the camera never.
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 100, 0, 0, 4096, 0, 1023, 0), 1);
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, -100, 0, 0, 4096, 0, 1, 0), 0);
    EXPECT_EQ(psx_ws_aspect_cone_contains(0, 100, 0, 0, 0, 4096, 724, 0), 0);  // looking straight up
    // Split-screen width fix in X-squash: 160 of a 320 display becomes 214.
    gpu_ws_set_netplay_local_viewport(1, 0);
    uint32_t site = 0x80030000u;
    gpu_ws_set_local_viewport_width_sites(&site, 1);
    EXPECT_EQ(psx_ws_is_local_viewport_width_site(0x00030000u), 1);
    EXPECT_EQ(psx_ws_local_viewport_width(160), 160u);  // no split seen
    split_recent_left_age = split_recent_right_age = 0;
    gpu_reset_state(0);
    split_recent_left_age = split_recent_right_age = 0;
    gpu_write_gp1(0x08000001u);
    EXPECT_EQ(psx_ws_local_viewport_width(160), 214u);
    // 100 is not half of the 320 display, so it stays even though the split is now seen.
    EXPECT_EQ(psx_ws_local_viewport_width(100), 100u);
    ws_test::reset_layer();
    gpu_reset_state(0);
}

}  // namespace
