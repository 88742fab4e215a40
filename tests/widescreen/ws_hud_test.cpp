// HUD handling on the wide screen: the native-wide shift, stretch, radial
// masks and projective draw; the X-squash prepass over ordering tables in
// guest RAM walked by DMA, its staleness checks and grouping, and the item
// transforms at draw time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/pgxp.h"
#include "tests/support/command_output.h"
#include "widescreen/ws_debug.h"
#include "widescreen/ws_hud.h"
#include "widescreen/ws_tags.h"
#include "ws_gpu_fixture.h"

namespace {

using Packets = std::vector<std::vector<uint32_t>>;

// 8 x 8 textured sprite and variable flat rectangle at (x, y).
std::vector<uint32_t> sprite8(int x, int y) { return {0x74808080u, xy(x, y), 0}; }
std::vector<uint32_t> rect(int x, int y, int w, int h) { return {0x60404040u, xy(x, y), (uint32_t)h << 16 | (uint32_t)w}; }
std::vector<uint32_t> flat_quad(int x0, int y0, int x1, int y1, uint32_t colour = 0x28000000u)
{
    return {colour, xy(x0, y0), xy(x1, y0), xy(x0, y1), xy(x1, y1)};
}

class WsHud : public WsGpu {
protected:
    void TearDown() override
    {
        gpu_ws_set_nw_backdrop(0);
        gpu_ws_set_nw_hud_corners(0);
        gpu_ws_set_auto_ui_squash(0);
        gpu_ws_set_auto_ui_proportional(0);
        ws_set_projective_renderer(nullptr);
        WsGpu::TearDown();
    }
    // X-squash at num:den with the automatic HUD placement on.
    static void squash(int num = 16, int den = 9)
    {
        gpu_ws_configure(num, den, 0, 0, 1);
        gpu_ws_set_full_2d(1);
        gpu_ws_set_auto_ui_squash(1);
    }
    // Walks the list by DMA (prepass first) and returns the prepass state.
    static WsUiPrepassView walk(uint32_t head)
    {
        run_list(head);
        return ws_ui_prepass_view();
    }
};

// ---- Native-wide --------------------------------------------------------------------------------

TEST_F(WsHud, AxisAlignedQuadNeedsTheFourDistinctCorners)
{
    struct Case {
        int x[4], y[4];
        int want;
    } cases[] = {
        {{0, 10, 0, 10}, {0, 0, 5, 5}, 1},
        {{10, 0, 10, 0}, {5, 5, 0, 0}, 1},
        {{0, 10, 10, 0}, {5, 0, 5, 0}, 1},
        {{0, 10, 0, 0}, {0, 0, 5, 0}, 0},   // a corner repeated
        {{0, 10, 0, 4}, {0, 0, 5, 2}, 0},   // an inner vertex
        {{3, 3, 3, 3}, {0, 1, 2, 3}, 0},    // all x equal
        {{0, 1, 2, 3}, {7, 7, 7, 7}, 0},    // all y equal
    };
    for (const Case &c : cases)
        EXPECT_EQ(ws_axis_aligned_quad(c.x, c.y), c.want) << c.x[0] << "," << c.x[1] << "," << c.x[2] << "," << c.x[3];
}

TEST_F(WsHud, HudShiftThirdsRoleAndExplicitAnchor)
{
    native_wide();
    ASSERT_EQ(ws_nw_configured_offset(), 53);
    // Nothing moves without the corners setting or a role.
    EXPECT_EQ(ws_nw_hud_shift(0, 100), 0);
    gpu_ws_set_nw_hud_corners(1);
    EXPECT_EQ(ws_nw_hud_shift(0, 100), -53);
    EXPECT_EQ(ws_nw_hud_shift(110, 100), 0);
    EXPECT_EQ(ws_nw_hud_shift(220, 100), 53);
    int quad[4] = {0, 100, 0, 100};
    ws_nw_hud_shift_vertices(quad, 4);
    EXPECT_EQ(quad[0], -53);
    EXPECT_EQ(quad[1], 47);

    // A fresh HUD role with side +1 moves an element by +E wherever it is.
    gpu_ws_set_nw_hud_corners(0);
    const auto nodes = build_list(0x20000, {sprite8(10, 10)});
    gpu_ws_tag_hud_primitive(nodes[0], 1);
    run_list(nodes[0]);
    EXPECT_EQ(ws_nw_hud_shift(0, 8), 53);

    // An explicit HUD anchor of 0 gives no shift, in both forms.
    const auto other = build_list(0x21000, {sprite8(12, 10)});
    gpu_ws_tag_hud_prim(other[0], 0);
    run_list(other[0]);
    gpu_ws_set_nw_hud_corners(1);
    EXPECT_EQ(ws_nw_hud_shift(0, 8), 0);
    int v[3] = {0, 8, 4};
    ws_nw_hud_shift_vertices(v, 3);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 8);

    // At 4:3 nothing moves.
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(ws_nw_hud_shift(0, 100), 0);
}

TEST_F(WsHud, BackdropStretchSpansTheWideWidth)
{
    native_wide();
    gpu_ws_set_nw_backdrop(1);
    int x[4] = {0, 320, 0, 320}, y[4] = {0, 0, 100, 100};
    ws_nw_backdrop_stretch_quad(x, y);
    EXPECT_EQ(x[0], -53);
    EXPECT_EQ(x[1], 373);
    int x2[4] = {100, 320, 0, 320};
    int y2[4] = {0, 0, 100, 100};
    // x = 100 is no corner of the box (more than 24 from both edges).
    ws_nw_backdrop_stretch_quad(x2, y2);
    EXPECT_EQ(x2[0], 100);
    // A vertex within 24 of a corner is stretched like the corners:
    // 20 -> 160 + (-140 * 426 - 160) / 320 = 160 - 186 = -26.
    int x3[4] = {0, 320, 20, 320};
    ws_nw_backdrop_stretch_quad(x3, y);
    EXPECT_EQ(x3[2], -26);
    // 63 lines tall is left alone, 64 stretched; min x 25 is left alone.
    int a[4] = {0, 320, 0, 320}, ya[4] = {0, 0, 63, 63};
    ws_nw_backdrop_stretch_quad(a, ya);
    EXPECT_EQ(a[0], 0);
    int b[4] = {0, 320, 0, 320}, yb[4] = {0, 0, 64, 64};
    ws_nw_backdrop_stretch_quad(b, yb);
    EXPECT_EQ(b[0], -53);
    int c[4] = {25, 320, 25, 320};
    ws_nw_backdrop_stretch_quad(c, yb);
    EXPECT_EQ(c[0], 25);
    // Off without the setting.
    gpu_ws_set_nw_backdrop(0);
    int d[4] = {0, 320, 0, 320};
    ws_nw_backdrop_stretch_quad(d, yb);
    EXPECT_EQ(d[0], 0);
}

TEST_F(WsHud, RadialMaskScalesAboutTheScreenCentre)
{
    native_wide();
    const auto nodes = build_list(0x22000, {flat_quad(0, 0, 160, 120)});
    gpu_ws_tag_radial_screen_mask_quad(nodes[0], 2.0f);
    run_list(nodes[0]);
    int x[4] = {0, 160, 0, 160}, y[4] = {0, 0, 120, 120};
    ASSERT_EQ(ws_nw_radial_mask_transform(x, y), 1);
    EXPECT_EQ(x[0], -160);
    EXPECT_EQ(y[0], -120);
    EXPECT_EQ(x[3], 160);
    EXPECT_EQ(y[3], 120);
    // An untagged packet is no mask.
    const auto plain = build_list(0x23000, {flat_quad(0, 0, 150, 120)});
    run_list(plain[0]);
    int px[4] = {0, 150, 0, 150}, py[4] = {0, 0, 120, 120};
    EXPECT_EQ(ws_nw_radial_mask_transform(px, py), 0);
    EXPECT_EQ(px[0], 0);
}

// A recorder in place of the OpenGL renderer's projected triangles.
struct ProjectedCall {
    double v[3][8];
    int texpage, clut_x, clut_y, raw, blend;
};
std::vector<ProjectedCall> *s_projected = new std::vector<ProjectedCall>;
int projective_yes() { return 1; }
void projective_record(const double v[3][8], int texpage, int clut_x, int clut_y, int raw, int blend, int)
{
    ProjectedCall c{};
    for (int k = 0; k < 3; ++k)
        for (int f = 0; f < 8; ++f)
            c.v[k][f] = v[k][f];
    c.texpage = texpage;
    c.clut_x = clut_x;
    c.clut_y = clut_y;
    c.raw = raw;
    c.blend = blend;
    s_projected->push_back(c);
}

TEST_F(WsHud, ProjectiveDrawOnlyForVerticesBeyondRange)
{
    native_wide();
    psx_mod_set_native_wide_projection_correction(1);
    const WsProjectiveRenderer rec{projective_yes, projective_record};
    ws_set_projective_renderer(&rec);
    pgxp_set_enabled(1);
    pgxp_set_projection_tracking(1);
    // A textured triangle (flat): positions at words 1, 3, 5, texture words
    // after them, the page in word 4 and the CLUT in word 2.
    for (int far_x : {200, 1023}) {
        SCOPED_TRACE(far_x);
        s_projected->clear();
        const uint32_t node = far_x == 200 ? 0x24000 : 0x24100;
        const std::vector<uint32_t> p = {0x26808080u, xy(10, 10),   0x7FC10000u | 0x0201u, xy(far_x, 10),
                                         0x002A0000u | 0x0403u, xy(10, 50), 0x00000605u};
        put_node(node, p);
        // Projection records (X, Y, Z, Hh) for the three position words, all
        // deeper than half the projection distance.
        for (int k = 0; k < 3; ++k) {
            const uint32_t addr = node + 4 + 4 * (uint32_t)(1 + 2 * k);
            const float r[4] = {1000.0f * (float)(k + 1), 500.0f, 100.0f, 40.0f};
            pgxp_gte_push_sxy((int32_t)(p[1 + 2 * k] & 0x7FF), 10, 100, p[1 + 2 * k]);
            pgxp_gte_set_projection(r);
            pgxp_store_gte_reg(addr, 14);
        }
        run_list(node);
        if (far_x == 200) {
            EXPECT_TRUE(s_projected->empty());
            continue;
        }
        ASSERT_EQ(s_projected->size(), 1u);
        const ProjectedCall &c = (*s_projected)[0];
        EXPECT_DOUBLE_EQ(c.v[1][0], 2000.0);  // X + draw offset (0) x Z
        EXPECT_DOUBLE_EQ(c.v[1][2], 100.0);
        EXPECT_DOUBLE_EQ(c.v[1][3], 3.0);     // u of vertex 1
        EXPECT_DOUBLE_EQ(c.v[2][4], 6.0);     // v of vertex 2
        EXPECT_DOUBLE_EQ(c.v[0][5], 128.0 / 255.0);
        EXPECT_EQ(c.texpage, 0x2A);
        EXPECT_EQ(c.clut_x, (0x7FC1 & 0x3F) * 16);
        EXPECT_EQ(c.clut_y, (0x7FC1 >> 6) & 0x1FF);
        EXPECT_EQ(c.raw, 0);
        EXPECT_EQ(c.blend, 1);  // semi-transparent: the page's mode 1
    }
    pgxp_set_projection_tracking(0);
    pgxp_set_enabled(0);
    psx_mod_set_native_wide_projection_correction(0);
}

// ---- X-squash prepass ---------------------------------------------------------------------------

TEST_F(WsHud, PrepassKeepsTheFrontLevelAndRejectsTheFullScreenQuad)
{
    squash();
    ASSERT_EQ(gpu_ws_present_native_43(), 0);
    // Level 0: world; level 1: a black full-screen quad behind two HUD items.
    const auto nodes = build_list(0x30000, {{}, flat_quad(100, 100, 200, 180), {}, flat_quad(0, 0, 320, 240),
                                            sprite8(8, 8), rect(280, 200, 30, 12)});
    const WsUiPrepassView v = walk(nodes[0]);
    ASSERT_EQ(v.item_count, 2u);
    EXPECT_EQ(v.rank, 1);
    EXPECT_EQ(v.reject[kWsUiRejTooBig], 1u);
    EXPECT_EQ(v.items[0].op, 0x74);
    EXPECT_EQ(v.items[1].op, 0x60);
    // Left item anchored at the left edge, right item at the right edge.
    EXPECT_EQ(v.items[0].anchor_x, 0);
    EXPECT_EQ(v.items[1].anchor_x, 320);
    EXPECT_EQ(v.reject[kWsUiRejRank], 1u);  // the world quad one level back
    EXPECT_EQ(gp0_ot_rank, 0xFFFF);         // the walk is over
    // An ordering table without empty nodes gives no items.
    const auto flat = build_list(0x31000, {sprite8(8, 8), rect(280, 200, 30, 12)});
    EXPECT_EQ(walk(flat[0]).item_count, 0u);
}

TEST_F(WsHud, BackingSpriteJoinsAtThreeLinesNotFive)
{
    squash();
    for (int gap : {3, 5}) {
        // HUD rectangle at y 100 (rank 1); an 8-line sprite one level back
        // ending gap lines above it, overlapping horizontally.
        const auto nodes = build_list(0x32000, {{}, sprite8(104, 100 - 8 - gap), {}, rect(100, 100, 20, 10)});
        const WsUiPrepassView v = walk(nodes[0]);
        EXPECT_EQ(v.item_count, gap == 3 ? 2u : 1u) << gap;
        EXPECT_EQ(v.reject[kWsUiRejBackingPanels], gap == 3 ? 1u : 0u) << gap;
    }
    // A panel quad one level back containing a HUD digit joins.
    const auto nodes = build_list(0x33000, {{}, flat_quad(90, 90, 200, 130), {}, sprite8(100, 100)});
    EXPECT_EQ(walk(nodes[0]).item_count, 2u);
}

TEST_F(WsHud, ThirtyTwoItemsAreDenseUnlessGteGameMode)
{
    squash();
    Packets p = {{}};
    for (int i = 0; i < 32; ++i)
        p.push_back(sprite8(10 * (i % 30), 20 + 40 * (i / 30)));
    const auto nodes = build_list(0x34000, p);
    WsUiPrepassView v = walk(nodes[0]);
    ASSERT_EQ(v.item_count, 32u);
    EXPECT_EQ(v.dense, 1);
    for (uint32_t i = 0; i < v.item_count; ++i) {
        EXPECT_EQ(v.items[i].group, i);
        EXPECT_EQ(v.items[i].anchor_x, 160);
    }
    gpu_ws_set_gte_game_mode(1);
    gpu_ws_prepass_linked_list(nodes[0]);
    v = ws_ui_prepass_view();
    if (v.item_count == 32u) {
        EXPECT_EQ(v.dense, 0);
    }
    gpu_ws_set_gte_game_mode(0);
}

TEST_F(WsHud, GroupingJoinsNeighboursInOrder)
{
    // Different styles 20 pixels apart join when consecutive and within 4
    // lines, not with another box between them in order.
    WidescreenUiBox a[3] = {{1, 0, 10, 0, 10, 0, 0}, {2, 30, 10, 2, 10, 0, 0}, {3, 200, 10, 100, 10, 0, 0}};
    ws_ui_group_assign(a, 3, 320, 0, 0);
    EXPECT_EQ(a[1].group, a[0].group);
    EXPECT_NE(a[2].group, a[0].group);
    WidescreenUiBox b[3] = {{1, 0, 10, 0, 10, 0, 0}, {3, 200, 10, 100, 10, 0, 0}, {2, 30, 10, 2, 10, 0, 0}};
    ws_ui_group_assign(b, 3, 320, 0, 0);
    EXPECT_NE(b[2].group, b[0].group);
    // Same style joins over a 24-pixel gap, whatever the order.
    WidescreenUiBox c[3] = {{5, 0, 10, 0, 10, 0, 0}, {3, 300, 10, 100, 10, 0, 0}, {5, 34, 10, 50, 10, 0, 0}};
    ws_ui_group_assign(c, 3, 320, 0, 0);
    EXPECT_EQ(c[2].group, c[0].group);
    // Anchors: thirds of the group bounds, or its middle in place.
    EXPECT_EQ(c[0].anchor, 0);
    EXPECT_EQ(c[1].anchor, 320);
    ws_ui_group_assign(c, 3, 320, 0, 1);
    EXPECT_EQ(c[0].anchor, 22);
    EXPECT_EQ(ws_ui_anchor_for_bounds(150, 20, 320), 160);
    EXPECT_EQ(ws_ui_anchor_for_bounds(0, 20, 320), 0);
}

TEST_F(WsHud, ChangedHeaderOrWordsMakeThePrepassStale)
{
    squash();
    const auto nodes = build_list(0x35000, {{}, sprite8(8, 8), rect(280, 200, 30, 12)});
    gpu_ws_prepass_linked_list(nodes[0]);
    ASSERT_EQ(ws_ui_prepass_view().item_count, 2u);
    const uint32_t before = ws_ui_prepass_view().stale_why[2];
    // The header of the second node changed after the prepass (reason 3).
    const uint32_t header = psx_read_word(0x80000000u | nodes[1]);
    gpu_ws_validate_linked_list_header(nodes[1], header ^ 0x00000004u);
    WsUiPrepassView v = ws_ui_prepass_view();
    EXPECT_EQ(v.item_count, 0u);
    EXPECT_EQ(v.stale_why[2], before + 1);
    EXPECT_EQ(v.stale_addr, nodes[1]);
    // The rest of the transfer finds nothing.
    EXPECT_EQ(ws_auto_ui_item(), nullptr);

    // Reasons 2, 4 and 5 through the node check.
    const uint32_t counts[3] = {v.stale_why[1], v.stale_why[3], v.stale_why[4]};
    gpu_ws_prepass_linked_list(nodes[0]);
    gpu_ws_validate_linked_list_node(0x3F000, 1);
    EXPECT_EQ(ws_ui_prepass_view().stale_why[1], counts[0] + 1);
    gpu_ws_prepass_linked_list(nodes[0]);
    gpu_ws_validate_linked_list_node(nodes[1], 2);
    EXPECT_EQ(ws_ui_prepass_view().stale_why[3], counts[1] + 1);
    gpu_ws_prepass_linked_list(nodes[0]);
    psx_write_word(0x80000000u | (nodes[1] + 8), xy(9, 8));
    gpu_ws_validate_linked_list_node(nodes[1], 3);
    EXPECT_EQ(ws_ui_prepass_view().stale_why[4], counts[2] + 1);
}

TEST_F(WsHud, PolyLinesOverrunsAndLoopsEndCleanly)
{
    squash();
    // A poly-line ends its node's visit: the rectangle after it is no item.
    const auto nodes = build_list(0x36000, {{}, {0x48FFFFFFu, xy(0, 0), xy(10, 10), 0x55555555u,
                                                 0x60404040u, xy(200, 100), 0x000A000Au},
                                            sprite8(8, 8)});
    gpu_ws_prepass_linked_list(nodes[0]);
    EXPECT_EQ(ws_ui_prepass_view().item_count, 1u);
    // A command running past its node ends the visit too (header says 2
    // words, the rectangle needs 3).
    psx_write_word(0x80036100u, 0x00000000u | 0x036110u);
    psx_write_word(0x80036110u, 2u << 24 | 0xFFFFFFu);
    psx_write_word(0x80036114u, 0x60404040u);
    psx_write_word(0x80036118u, xy(30, 30));
    gpu_ws_prepass_linked_list(0x36100);
    EXPECT_EQ(ws_ui_prepass_view().item_count, 0u);
    EXPECT_EQ(ws_ui_prepass_view().node_count, 2u);
    // A list that loops on itself stops at 8,192 nodes, empty.
    psx_write_word(0x80037000u, 0x037000u);
    gpu_ws_prepass_linked_list(0x37000);
    WsUiPrepassView v = ws_ui_prepass_view();
    EXPECT_EQ(v.node_count, 0u);
    EXPECT_EQ(v.item_count, 0u);
    EXPECT_EQ(v.reject[kWsUiRejCap], 1u);
}

// ---- X-squash transforms -------------------------------------------------------------------------

TEST_F(WsHud, SqueezeRoundsHalvesAwayFromZero)
{
    squash();
    ASSERT_EQ(ws_xnum.load(), 3);
    ASSERT_EQ(ws_xden.load(), 4);
    EXPECT_EQ(ws_squeeze_x(10, 0), 8);
    EXPECT_EQ(ws_squeeze_x(-10, 0), -8);
    EXPECT_EQ(ws_squeeze_x(330, 320), 328);
    EXPECT_EQ(ws_squeeze_w(100), 75);
    EXPECT_EQ(ws_squeeze_w(1), 1);
    EXPECT_EQ(ws_squeeze_w(0), 1);
}

TEST_F(WsHud, ItemsSqueezeAboutTheirAnchorAndGoStaleWhenChanged)
{
    squash();
    // Right-hand HUD rectangle at x 280 (anchor 320).
    const auto nodes = build_list(0x38000, {{}, sprite8(8, 8), rect(280, 200, 30, 12)});
    walk(nodes[0]);
    ASSERT_EQ(ws_ui_prepass_view().item_count, 2u);
    // The executing packet is the rectangle: 280 -> 320 + (-40*3 - 2)/4 = 290.
    int x = 280, y = 200, w = 30, h = 12;
    ASSERT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
    EXPECT_EQ(x, 290);
    EXPECT_EQ(w, 23);
    // Shared split-screen copies move by -80 and +80 at W 320.
    for (int copy : {0, 1}) {
        ws_shared_ui_copy = copy;
        int cx = 280, cy = 200, cw = 30, ch = 12;
        ws_auto_ui_transform_rect(&cx, &cy, &cw, &ch);
        EXPECT_EQ(cx, copy == 0 ? 210 : 370);
    }
    ws_shared_ui_copy = -1;

    // Explicit HUD anchor wins over the item: -1 squeezes about the left edge.
    gpu_ws_tag_hud_prim(nodes[2], -1);
    int ex = 280, ey = 200, ew = 30, eh = 12;
    ws_auto_ui_transform_rect(&ex, &ey, &ew, &eh);
    EXPECT_EQ(ex, 210);

    // A packet changed after the prepass goes stale at its draw (reason 1).
    gpu_ws_prepass_linked_list(nodes[0]);
    ASSERT_EQ(ws_ui_prepass_view().item_count, 2u);
    const uint32_t before = ws_ui_prepass_view().stale_why[0];
    psx_write_word(0x80000000u | (nodes[2] + 12), 13u << 16 | 30u);
    for (uint32_t k = 0; k < 3; ++k) {
        gpu_set_gp0_source(nodes[2] + 4 + 4 * k);
        gpu_write_gp0(psx_read_word(0x80000000u | (nodes[2] + 4 + 4 * k)));
    }
    EXPECT_EQ(ws_ui_prepass_view().stale_why[0], before + 1);
    EXPECT_EQ(ws_ui_prepass_view().item_count, 0u);
}

TEST_F(WsHud, TwentyOneByNineScalesProportionally)
{
    squash(21, 9);
    gpu_ws_set_auto_ui_proportional(1);
    ASSERT_EQ(ws_xnum * 7, ws_xden * 4);
    const auto nodes = build_list(0x39000, {{}, rect(280, 200, 30, 12)});
    walk(nodes[0]);
    ASSERT_EQ(ws_ui_prepass_view().item_count, 1u);
    const double s = std::sqrt(16.0 / 21.0), r = 4.0 / 7.0;
    const WidescreenUiItem &it = ws_ui_prepass_view().items[0];
    int x = 280, y = 200, w = 30, h = 12;
    ASSERT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
    auto rnd = [](double v) { return (int)(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5)); };
    const int l = it.anchor_x + rnd((280 - it.anchor_x) * r * s), rr = it.anchor_x + rnd((310 - it.anchor_x) * r * s);
    const int t = it.anchor_y + rnd((200 - it.anchor_y) * s), b = it.anchor_y + rnd((212 - it.anchor_y) * s);
    EXPECT_EQ(x, l);
    EXPECT_EQ(w, rr - l);
    EXPECT_EQ(y, t);
    EXPECT_EQ(h, b - t);
    EXPECT_EQ(it.anchor_y, 212);  // bottom half of the screen: the bottom edge
}

TEST_F(WsHud, DiagnosticsAndJson)
{
    squash();
    const auto nodes = build_list(0x3A000, {{}, flat_quad(100, 100, 200, 180), {}, flat_quad(0, 0, 320, 240),
                                            sprite8(8, 8), rect(280, 200, 30, 12)});
    walk(nodes[0]);
    WidescreenDebugInfo d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.auto_ui.configured, 1);
    EXPECT_EQ(d.ot_rank, -1);
    EXPECT_EQ(d.candidates, 2u);  // both items found at draw time
    EXPECT_EQ(d.transforms, 2u);
    char buf[8192];
    const int n = psx_ws_ui_groups_json(buf, sizeof buf);
    ASSERT_GT(n, 0);
    const std::string path = testing::TempDir() + "ws_ui_groups.json";
    FILE *f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "{%s}", buf);
    std::fclose(f);
    const std::string out = command_output(
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
        "print(d['n'], d['rank'], d['rejected']['too_big'], len(d['items']), d['items'][1]['anchor'], "
        "d['rank_dropped'][0]['op'], d['join_gap'])\" " +
        path + " 2>&1");
    EXPECT_EQ(out, "2 1 1 2 320 28 24") << buf;
    std::remove(path.c_str());
    // A tiny buffer still gives a bounded length.
    EXPECT_LT(psx_ws_ui_groups_json(buf, 16), 16);
}

}  // namespace
