// Native-wide backdrop membership and the reveal evaluation on packets
// walked by DMA: the debug selections, the backdrop phase, textured edges,
// background tags, the 90 % coverage line, the veto window and its 4:3
// frame; and the column-load decision ring's JSON.
#include <cstdio>
#include <string>

#include "gpu/gl/gl_wide_settings.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_debug.h"
#include "widescreen/ws_sites.h"
#include "widescreen/ws_tags.h"
#include "ws_gpu_fixture.h"

namespace {

// Textured triangle: CLUT 0x1234 in word 2, texture page 0x0155 in word 4.
const std::vector<uint32_t> kTexTri = {0x24808080u, 0x00100010u, 0x12340000u, 0x00100040u,
                                       0x01550000u, 0x00400010u, 0x00000000u};
const std::vector<uint32_t> kTexRect = {0x64808080u, 0x00100010u, 0x12340000u, 0x00100010u};
const std::vector<uint32_t> kFlatTri = {0x20102030u, 0x00100010u, 0x00100040u, 0x00400010u};
const std::vector<uint32_t> kGouraudTri = {0x30102030u, 0x00100010u, 0x00203040u, 0x00100040u,
                                           0x00304050u, 0x00400010u};
const std::vector<uint32_t> kSprite = {0x7C808080u, 0x00100010u, 0x00000000u};

std::vector<uint32_t> rect(int32_t x, int32_t y, uint32_t w, uint32_t h)
{
    return {0x64808080u, ((uint32_t)y & 0x7FFu) << 16 | ((uint32_t)x & 0x7FFu), 0, h << 16 | w};
}

class WsBackdrop : public WsGpu {
protected:
    void TearDown() override
    {
        g_dbg_mode = 0;
        gpu_ws_set_nw_phase_backdrop(0);
        gpu_ws_set_nw_textured_edges(0, 0);
        WsGpu::TearDown();
    }
    int backdrop_of(uint32_t node)
    {
        run_list(node);
        return psx_ws_prim_in_backdrop();
    }
    // One frame: the rectangles, then a polygon that scores them.
    void covered_frame(uint32_t f, const std::vector<std::vector<uint32_t>> &rects)
    {
        frame(f);
        std::vector<std::vector<uint32_t>> list = rects;
        list.push_back(kFlatTri);
        run_list(build_list(0x160000u, list)[0]);
    }
};

TEST_F(WsBackdrop, DebugSelectionsMatchTheirPackets)
{
    gpu_ws_configure(16, 9, 0, 0, 1);  // X-squash: the packet tag counts as tagged
    const uint32_t tri = 0x100800u, rc = 0x100840u, flat = 0x100880u;
    put_node(tri, kTexTri);
    put_node(rc, kTexRect);
    put_node(flat, kFlatTri);
    frame(30000);
    gpu_ws_tag_screen_prim(rc, 0);
    g_dbg_lo = rc + 4;
    g_dbg_hi = rc + 8;
    struct Case {
        int mode;
        uint16_t clut;
        int tri, rect, flat;  // expected answers
    } cases[] = {
        {1, 0, 0, 1, 0},      {2, 0x1234, 1, 1, 0}, {3, 0x0155, 1, 0, 0}, {4, 0, 0, 1, 0},
        {5, 0, 1, 0, 0},      {6, 0, 1, 1, 0},      {7, 0, 1, 1, 1},      {8, 0, 0, 0, 1},
        {9, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        g_dbg_mode = c.mode;
        g_dbg_clut = c.clut;
        const uint32_t n0 = s_dbg_match_n, t0 = s_dbg_match_tagged;
        EXPECT_EQ(backdrop_of(tri), c.tri);
        // The rectangle runs right after the triangle: its command buffer
        // still holds the triangle's texture-page word in slot 4.
        EXPECT_EQ(backdrop_of(rc), c.rect);
        EXPECT_EQ(backdrop_of(flat), c.flat);
        EXPECT_EQ(s_dbg_match_n - n0, (uint32_t)(c.tri + c.rect + c.flat));
        EXPECT_EQ(s_dbg_match_tagged - t0, (uint32_t)(c.mode >= 4 && c.mode <= 8 ? c.rect : 0));
    }
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(s_dbg_match_n, 0u);
    psx_ws_dbg_gate_frame_snapshot();
    EXPECT_EQ(g_dbg_match_n, 0u);
    // The source range of the frame.
    EXPECT_EQ(g_bdg_src_lo, tri + 4);
    EXPECT_EQ(g_bdg_src_hi, flat + 4);
}

TEST_F(WsBackdrop, PhaseBackdropEndsAtTheFirstGouraudPolygon)
{
    native_wide();
    gpu_ws_set_nw_phase_backdrop(1);
    const uint32_t sprite = 0x100900u, gouraud = 0x100940u;
    put_node(sprite, kSprite);
    put_node(gouraud, kGouraudTri);
    frame(31000);
    EXPECT_EQ(backdrop_of(sprite), 1);
    run_list(gouraud);
    EXPECT_EQ(backdrop_of(sprite), 0);
    frame(31001);
    EXPECT_EQ(backdrop_of(sprite), 1);
    // Without the phase mode: untagged packets are not backdrop.
    gpu_ws_set_nw_phase_backdrop(0);
    frame(31002);
    EXPECT_EQ(backdrop_of(sprite), 0);

    // Textured edges: a textured polygon is kind 2, unless it is world.
    const uint32_t tri = 0x100980u;
    put_node(tri, kTexTri);
    gpu_ws_set_nw_textured_edges(1, 150);
    EXPECT_EQ(g_ws_tex_edge_pct, 150);
    EXPECT_EQ(backdrop_of(tri), 2);
    gpu_ws_tag_world_primitive(tri, 1);
    EXPECT_EQ(backdrop_of(tri), 0);
    g_ws_tex_edge_pct = 0;
}

TEST_F(WsBackdrop, BackgroundTagsMakeBackdropAndAFullComposite)
{
    gpu_ws_configure(4, 3, 0, 0, 2);
    EXPECT_EQ(gpu_ws_background_requires_full_composite(), 0);
    native_wide();
    const uint32_t node = 0x100A00u;
    put_node(node, kFlatTri);
    frame(32000);
    WidescreenTagStats b0{}, b1{};
    gpu_ws_get_tag_stats(nullptr, &b0);
    gpu_ws_tag_background_prim(node);
    EXPECT_EQ(backdrop_of(node), 1);
    EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);
    EXPECT_EQ(gpu_ws_background_stretch_active(), 1);
    // A semi-transparent polygon is refused.
    put_node(0x100A40u, {0x22102030u, 0x00100010u, 0x00100040u, 0x00400010u});
    gpu_ws_tag_background_prim(0x100A40u);
    gpu_ws_get_tag_stats(nullptr, &b1);
    EXPECT_EQ(b1.tag_calls - b0.tag_calls, 2u);
    EXPECT_EQ(b1.tag_rejected - b0.tag_rejected, 1u);
    EXPECT_GE(b1.hit - b0.hit, 1u);  // the rasteriser may ask too
    frame(32003);
    EXPECT_EQ(gpu_ws_background_stretch_active(), 0);
    gpu_ws_configure(16, 9, 0, 0, 2);
    EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);  // stays for the run
}

TEST_F(WsBackdrop, NinetyPercentOfTheVisibleColumnsIsFull)
{
    native_wide();
    covered_frame(33000, {rect(0, 0, 320, 8)});
    ASSERT_EQ(ws_bdx.row_h, 8);
    ASSERT_EQ(ws_bdx.rows, 30);
    ASSERT_EQ(ws_bdx.cols, 54);
    ASSERT_EQ(ws_bdx.grid_x0, -53);
    struct Case {
        const char *name;
        uint32_t last_w;  // width of the 27th row's rectangle
        uint32_t pct;
        int full;
    } cases[] = {{"26 rows and 40 of 40 columns: 90 %", 320, 90, 1}, {"26 rows and 39 columns: 89 %", 312, 89, 0}};
    uint32_t f = 33010;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        covered_frame(f += 10, {rect(0, 0, 320, 8 * 26), rect(0, 208, c.last_w, 8)});
        EXPECT_EQ(ws_bdx.eval_frame, f);
        EXPECT_EQ(ws_bdx.rects, 2u);
        EXPECT_EQ(ws_bdx.canon_pct, c.pct);
        EXPECT_EQ(ws_bdx.full, c.full);
        EXPECT_EQ(ws_bdx.short_, c.full);  // the extra columns stay empty
    }
    // Rectangles that reach over the extra columns: full and not short.
    covered_frame(f += 10, {rect(-53, 0, 432, 240)});
    EXPECT_EQ(ws_bdx.full, 1);
    EXPECT_EQ(ws_bdx.short_, 0);
    EXPECT_EQ(ws_bdx.left_pct, 100u);
    EXPECT_EQ(ws_bdx.right_pct, 100u);
}

TEST_F(WsBackdrop, ShortEvaluationsSixFramesApartVetoTheWideFrame)
{
    gpu_ws_configure(16, 9, 0, 0, 2);
    psx_write_word(0x80001100u, 7);
    const uint32_t gate[] = {7};
    gpu_ws_set_gameplay_state_gate(0x80001100u, gate, 1);
    struct Case {
        uint32_t apart;
        int veto;
    } cases[] = {{6, 1}, {7, 0}};
    uint32_t f = 34000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.apart);
        f += 1000;
        ws_frame_decision_reset(1);
        const uint32_t f2 = f + c.apart;
        covered_frame(f, {rect(0, 0, 320, 240)});
        EXPECT_EQ(ws_bdx.short_, 1);
        covered_frame(f2, {rect(0, 0, 320, 240)});
        EXPECT_EQ(ws_bdx.short_, 1);
        EXPECT_EQ(ws_bdx.veto, c.veto);
        // A sustained overhang would widen the frame; the veto keeps 4:3.
        ws_sust_ovh_stamp = f2;
        EXPECT_EQ(gpu_ws_present_native_43(), c.veto ? 1 : 0);
    }
    ws_bdx_reset();
}

TEST_F(WsBackdrop, DebugSnapshotFollowsAScriptedScenario)
{
    WidescreenDebugInfo d{};
    gpu_ws_get_debug(nullptr);  // nothing to fill
    frame(36000);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.mode, 0);
    EXPECT_EQ(d.configured, 0);
    EXPECT_EQ(d.present_native_43, 0);
    EXPECT_EQ(d.cur_frame, 36000u);
    // Native-wide 16:9 on a widened frame, one short coverage evaluation.
    native_wide();
    covered_frame(36010, {rect(0, 0, 320, 240)});
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.mode, 2);
    EXPECT_EQ(d.configured, 0);
    EXPECT_EQ(d.active, 0);
    EXPECT_EQ(d.game_mode, 1);
    EXPECT_EQ(d.present_native_43, 0);
    EXPECT_EQ(d.x_margin, 53);
    EXPECT_EQ(d.activation_margin, 53);
    EXPECT_EQ(d.nw_extra, 106);
    EXPECT_EQ(d.view_anchor, 0);
    EXPECT_EQ(d.view_left, 53);
    EXPECT_EQ(d.view_right, 53);
    EXPECT_EQ(d.view_shift, 0);
    EXPECT_EQ(d.backdrop.eval_frame, 36010u);
    EXPECT_EQ(d.backdrop.rects, 1u);
    EXPECT_EQ(d.backdrop.full, 1);
    EXPECT_EQ(d.backdrop.short_, 1);
    EXPECT_EQ(d.backdrop.x[0], 0);
    EXPECT_EQ(d.backdrop.x[1], 320);
    EXPECT_EQ(d.backdrop.reveal, 53);
    EXPECT_EQ(d.backdrop.canon_pct, 100u);
    EXPECT_EQ(d.backdrop.left_pct, 0u);
    EXPECT_EQ(d.backdrop.veto, 0);
    EXPECT_EQ(d.ot_rank, -1);
    // X-squash 16:9 with the activation guard; the frame is not game play.
    gpu_ws_set_full_2d(0);
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_activation_guard_pixels(4);
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.configured, 1);
    EXPECT_EQ(d.squash[0], 3);
    EXPECT_EQ(d.squash[1], 4);
    EXPECT_EQ(d.game_mode, 0);
    EXPECT_EQ(d.present_native_43, 1);
    EXPECT_EQ(d.active, 0);
    EXPECT_EQ(d.nw_extra, 0);
    EXPECT_EQ(d.activation_margin, d.x_margin > 0 ? d.x_margin + 4 : 0);
}

TEST(WsBackdropSites, SixteenSitesAreKeptMaskedToPhysical)
{
    std::vector<uint32_t> pcs;
    for (uint32_t k = 0; k < 20; ++k)
        pcs.push_back(0x80050000u + 4 * k);
    EXPECT_EQ(psx_ws_set_backdrop_sites(pcs.data(), 20), 20);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80050000u + 4 * 15), 1);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x00050000u + 4 * 15), 1);  // the physical form of the same code
    EXPECT_EQ(psx_ws_is_backdrop_site(0xA0050000u), 1);
    for (uint32_t k = 16; k < 20; ++k)
        EXPECT_EQ(psx_ws_is_backdrop_site(0x80050000u + 4 * k), 0) << k;
    psx_ws_set_backdrop_sites(nullptr, 0);
    EXPECT_EQ(psx_ws_is_backdrop_site(0x80050000u), 0);
}

TEST(WsBackdropRing, JsonAfterSixHundredNotesHoldsTheLast512)
{
    psx_ws_backdrop_ring_reset_for_tests();
    for (uint32_t i = 0; i < 600; ++i)
        psx_ws_backdrop_ring_note(i, 1 + (int)(i & 1), 4, i, 0xFFF0u, -1, 2, 3, 0x80100000u, 0x1F800000u);
    static char buf[200000];
    const int n = psx_ws_backdrop_ring_json(buf, (int)sizeof buf);
    ASSERT_GT(n, 0);
    const std::string s(buf, (size_t)n);
    EXPECT_EQ(s.rfind("\"seq\":600,\"n\":512,\"ents\":[{", 0), 0u);
    EXPECT_NE(s.find("\"pc\":\"00000058\",\"k\":1,\"wc\":4,\"o\":88,\"fin\":-16"), std::string::npos);
    EXPECT_EQ(s.find("\"pc\":\"00000057\""), std::string::npos);
    // The fragment in braces is JSON: the first entry is the 89th written
    // and fin prints as a signed halfword (0xFFF0 -> -16).
    const std::string check = "python3 -c \"import json,sys; d=json.loads('{'+sys.stdin.read()+'}'); "
                              "e=d['ents']; assert d['seq']==600 and d['n']==512 and len(e)==512; "
                              "assert e[0]['pc']=='00000058' and e[-1]['pc']=='00000257'; "
                              "assert e[0]['ext']==-1 and e[0]['base']=='80100000'\"";
    FILE *p = popen(check.c_str(), "w");
    ASSERT_NE(p, nullptr);
    fwrite(buf, 1, (size_t)n, p);
    EXPECT_EQ(pclose(p), 0);
    // A short buffer stops adding entries 200 bytes before its end.
    char small[300];
    const int m = psx_ws_backdrop_ring_json(small, (int)sizeof small);
    EXPECT_LT(m, 300);
    EXPECT_EQ(small[m - 1], ']');
}

}  // namespace
