// What the GPU hands the renderer for tagged HUD packets on the wide
// screen: screen bars continued into the native-wide margins, the
// full-display flat quad drawn as one widened rectangle, reveal rectangles
// clearing the margins of their rows, and tiled strips repeated across the
// squeezed display. A recording renderer stands in for the rasteriser's
// rectangle and triangle calls; packets arrive by linked-list DMA.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "gpu/gr_backend.h"
#include "widescreen/ws_hud.h"
#include "widescreen/ws_tags.h"
#include "ws_gpu_fixture.h"

namespace {

// One renderer call: kind, the rectangle (or a triangle's first and second
// x), and for textured rectangles the texture span u0..u1.
struct Call {
    char kind;  // 'F' flat rect, 'T' textured rect, 'S' scaled textured rect, 'M' margin clear, 't' triangle,
                // 'L' line (x0, y0, x1, y1), 'D' wide target off
    int x, y, w, h, u0, u1;
    bool operator==(const Call &o) const
    {
        return std::tie(kind, x, y, w, h, u0, u1) == std::tie(o.kind, o.x, o.y, o.w, o.h, o.u0, o.u1);
    }
};
std::ostream &operator<<(std::ostream &os, const Call &c)
{
    return os << c.kind << "(" << c.x << "," << c.y << "," << c.w << "," << c.h << "," << c.u0 << "," << c.u1 << ")";
}

std::vector<Call> *s_calls = new std::vector<Call>;

void rec_flat_rect(int x, int y, int w, int h, uint16_t) { s_calls->push_back({'F', x, y, w, h, 0, 0}); }
void rec_textured_rect(int x, int y, int w, int h, int u0, int, uint16_t, uint16_t, uint16_t)
{
    s_calls->push_back({'T', x, y, w, h, u0, u0 + w});
}
void rec_scaled_rect(int x, int y, int w, int h, int u0, int, int u1, int, uint16_t, uint16_t, uint16_t)
{
    s_calls->push_back({'S', x, y, w, h, u0, u1});
}
void rec_clear_margins(int key, int y, int h, uint16_t colour, int sides)
{
    s_calls->push_back({'M', key, y, h, 0, colour, sides});
}
void rec_flat_triangle(int x0, int y0, int x1, int, int, int, uint16_t) { s_calls->push_back({'t', x0, y0, x1, 0, 0, 0}); }
void rec_line(int x0, int y0, int x1, int y1, uint16_t) { s_calls->push_back({'L', x0, y0, x1, y1, 0, 0}); }
void rec_shaded_line(int x0, int y0, uint32_t, int x1, int y1, uint32_t) { s_calls->push_back({'L', x0, y0, x1, y1, 0, 0}); }
void rec_disable_target() { s_calls->push_back({'D', 0, 0, 0, 0, 0, 0}); }

std::vector<uint32_t> flat_quad(int x0, int y0, int x1, int y1)
{
    return {0x28000080u, xy(x0, y0), xy(x1, y0), xy(x0, y1), xy(x1, y1)};
}
// Opaque variable textured rectangle (64h) at (x, y), texture u.
std::vector<uint32_t> tex_rect(int x, int y, int w, int h, int u)
{
    return {0x64808080u, xy(x, y), (uint32_t)u, (uint32_t)h << 16 | (uint32_t)w};
}

class WsHudDraws : public WsGpu {
protected:
    void SetUp() override
    {
        WsGpu::SetUp();
        table_ = *gr_current_table();
        table_.draw_flat_rect = rec_flat_rect;
        table_.draw_textured_rect = rec_textured_rect;
        table_.draw_textured_rect_scaled = rec_scaled_rect;
        table_.wide_clear_margins = rec_clear_margins;
        table_.draw_flat_triangle = rec_flat_triangle;
        table_.draw_line = rec_line;
        table_.draw_shaded_line = rec_shaded_line;
        table_.wide_disable_target = rec_disable_target;
        gr_set_backend_table_for_tests(&table_, RENDERER_BACKEND_SOFTWARE);
        s_calls->clear();
    }
    void TearDown() override
    {
        gr_set_backend_table_for_tests(nullptr, RENDERER_BACKEND_SOFTWARE);
        gpu_ws_set_nw_hud_corners(0);
        gpu_ws_set_nw_backdrop(0);
        gpu_ws_set_native_scene_predicate(nullptr);
        gpu_ws_set_auto_ui_squash(0);
        WsGpu::TearDown();
    }
    // X-squash 16:9 (3:4) on a widened frame.
    static void squash()
    {
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_full_2d(1);
    }
    // The calls of one packet walked by DMA from node.
    static std::vector<Call> draw(uint32_t node)
    {
        s_calls->clear();
        run_list(node);
        return *s_calls;
    }
    static std::vector<Call> of_kind(const std::vector<Call> &calls, char kind)
    {
        std::vector<Call> out;
        for (const Call &c : calls)
            if (c.kind == kind)
                out.push_back(c);
        return out;
    }
    gr_backend_table table_{};
};

int claims_native() { return 1; }

TEST_F(WsHudDraws, ScreenBarsContinueIntoTheMarginsAndKeepTheirPlace)
{
    // Native-wide 16:9 at W 320, H 240: 53 extra columns a side. The HUD
    // corner rule is on, so a quad that is no bar would move by -53/+53.
    struct Case {
        const char *what;
        int x0, y0, x1, y1;
        bool tagged;
        std::vector<Call> pieces;
        int first_x;  // the quad's own first vertex x as drawn
    } cases[] = {
        {"top bar", 0, 0, 320, 20, true, {{'F', -53, 0, 53, 20, 0, 0}, {'F', 320, 0, 53, 20, 0, 0}}, 0},
        {"bottom bar", 0, 200, 320, 240, true, {{'F', -53, 200, 53, 40, 0, 0}, {'F', 320, 200, 53, 40, 0, 0}}, 0},
        {"top bar already past the left margin", -60, 0, 330, 16, true, {{'F', 330, 0, 43, 16, 0, 0}}, -60},
        {"left side bar", -10, 0, 40, 240, true, {{'F', -53, 0, 43, 240, 0, 0}}, -10},
        {"right side bar", 280, 0, 330, 240, true, {{'F', 330, 0, 43, 240, 0, 0}}, 280},
        {"untagged left side bar", -10, 0, 40, 240, false, {}, -63},
        {"tagged band in the middle", 0, 100, 30, 120, true, {}, -53},
    };
    native_wide();
    gpu_ws_set_nw_hud_corners(1);
    uint32_t node = 0x40000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put_node(node, flat_quad(c.x0, c.y0, c.x1, c.y1));
        if (c.tagged)
            gpu_ws_tag_screen_mask_quad(node);
        const std::vector<Call> calls = draw(node);
        EXPECT_EQ(of_kind(calls, 'F'), c.pieces);
        const std::vector<Call> tris = of_kind(calls, 't');
        ASSERT_EQ(tris.size(), 2u);
        EXPECT_EQ(tris[0].x, c.first_x);
        node += 0x100;
    }
    // The pieces carry the drawing offset.
    gp0({0xE5000000u | 8u << 11 | 16u});
    put_node(node, flat_quad(0, 0, 320, 20));
    gpu_ws_tag_screen_mask_quad(node);
    EXPECT_EQ(of_kind(draw(node), 'F'), (std::vector<Call>{{'F', -37, 8, 53, 20, 0, 0}, {'F', 336, 8, 53, 20, 0, 0}}));
}

TEST_F(WsHudDraws, FullDisplayFlatQuadIsOneRectangleWidenedNativeWide)
{
    struct Case {
        const char *what;
        int mode;  // 0 off, 1 X-squash, 2 native-wide
        bool scene_claims;
        std::vector<uint32_t> quad;
        std::vector<Call> rects;
        size_t triangles;
    } cases[] = {
        {"native-wide", 2, false, flat_quad(0, 0, 320, 240), {{'F', -53, 0, 426, 240, 0, 0}}, 0},
        {"native-wide, corners in another order", 2, false,
         {0x28000080u, xy(320, 240), xy(0, 240), xy(320, 0), xy(0, 0)}, {{'F', -53, 0, 426, 240, 0, 0}}, 0},
        {"native-wide, short of the bottom", 2, false, flat_quad(0, 0, 320, 239), {}, 2},
        {"native-wide, the scene at 4:3", 2, true, flat_quad(0, 0, 320, 240), {{'F', 0, 0, 320, 240, 0, 0}}, 0},
        {"X-squash", 1, false, flat_quad(-4, -4, 330, 250), {{'F', -4, -4, 334, 254, 0, 0}}, 0},
        {"off", 0, false, flat_quad(0, 0, 320, 240), {}, 2},
    };
    uint32_t node = 0x41000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ws_test::reset_layer();
        if (c.mode == 2)
            native_wide();
        else if (c.mode == 1)
            squash();
        if (c.scene_claims)
            gpu_ws_set_native_scene_predicate(claims_native);
        put_node(node, c.quad);
        const std::vector<Call> calls = draw(node);
        EXPECT_EQ(of_kind(calls, 'F'), c.rects);
        EXPECT_EQ(of_kind(calls, 't').size(), c.triangles);
        gpu_ws_set_native_scene_predicate(nullptr);
        node += 0x100;
    }
}

TEST_F(WsHudDraws, RevealRectangleClearsTheMarginsOfItsRows)
{
    struct Case {
        const char *what;
        int y, h;
        bool tagged, changed, wide;
        std::vector<Call> clears;
    } cases[] = {
        {"tagged", 20, 30, true, false, true, {{'M', 0, 20, 30, 0, 0, 3}}},
        {"rows clipped to the drawing area", 230, 30, true, false, true, {{'M', 0, 230, 10, 0, 0, 3}}},
        {"wholly below the drawing area", 250, 8, true, false, true, {}},
        {"untagged", 20, 30, false, false, true, {}},
        {"changed since it was tagged", 20, 30, true, true, true, {}},
        {"at 4:3", 20, 30, true, false, false, {}},
    };
    uint32_t node = 0x42000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ws_test::reset_layer();
        native_wide();
        gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u});
        put_node(node, tex_rect(100, c.y, 64, c.h, 0));
        if (c.tagged)
            gpu_ws_tag_black_reveal_rect(node);
        if (c.changed)
            psx_write_word(0x80000000u | (node + 8), xy(101, c.y));
        if (!c.wide)
            gpu_ws_set_native_scene_predicate(claims_native);
        EXPECT_EQ(of_kind(draw(node), 'M'), c.clears);
        gpu_ws_set_native_scene_predicate(nullptr);
        node += 0x100;
    }
}

TEST_F(WsHudDraws, TiledStripRepeatsAcrossTheSqueezedDisplay)
{
    // 3:4 about anchor 160: the guest range -54..374 fills the display, so
    // period 64 needs the copies at -64, 0, ..., 320, each squeezed to 48
    // (or 24 for a 32-pixel tile) at 160 + ((x - 160) * 3 -+ 2) / 4.
    const int at[7] = {-8, 40, 88, 136, 184, 232, 280};
    std::vector<Call> full, narrow;
    for (int k = 0; k < 7; ++k) {
        full.push_back({'S', at[k], 50, 48, 8, 0, 64});
        narrow.push_back({'S', at[k], 50, 24, 8, 0, 32});
    }
    struct Case {
        const char *what;
        int mode;
        int period, tile_width, x, u;  // period 0: no tag
        std::vector<Call> calls;
    } cases[] = {
        {"64-pixel tile", 1, 64, 64, 0, 0, full},
        {"32-pixel tile from u 16", 1, 64, 32, 16, 16, narrow},
        // The tag's anchor still squeezes the one rectangle.
        {"more than 128 copies: squeezed once", 1, 2, 2, 0, 0, {{'S', 40, 50, 48, 8, 0, 64}}},
        {"untagged", 1, 0, 0, 0, 0, {{'T', 0, 50, 64, 8, 0, 64}}},
        {"native-wide: no screen tags", 2, 64, 64, 0, 0, {{'T', 0, 50, 64, 8, 0, 64}}},
    };
    uint32_t node = 0x43000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ws_test::reset_layer();
        if (c.mode == 1)
            squash();
        else
            native_wide();
        put_node(node, tex_rect(c.x, 50, 64, 8, c.u));
        if (c.period)
            gpu_ws_tag_tiled_strip(node, 160, c.period, c.tile_width);
        std::vector<Call> calls = draw(node);
        std::vector<Call> rects = of_kind(calls, 'S'), plain = of_kind(calls, 'T');
        rects.insert(rects.end(), plain.begin(), plain.end());
        EXPECT_EQ(rects, c.calls);
        node += 0x100;
    }
}

}  // namespace

namespace {

// The split screen of two players (this machine's half on the left), both
// halves drawn within the last 8 frames, on a displayed 320 x 240 frame.
void split_screen()
{
    gpu_ws_set_netplay_local_viewport(1, 0);
    split_recent_left_age = split_recent_right_age = 0;
    gpu_write_gp1(0x03000000u);
}

TEST_F(WsHudDraws, DividerLineIsDrawnWithTheWideTargetOff)
{
    native_wide();
    split_screen();
    struct Case {
        const char *what;
        std::vector<uint32_t> line;
        bool divider;
    } cases[] = {
        {"black line down the centre", {0x40000000u, xy(160, 0), xy(160, 239)}, true},
        {"drawn bottom to top", {0x40000000u, xy(160, 239), xy(160, 0)}, true},
        {"not black", {0x40000800u, xy(160, 0), xy(160, 239)}, false},
        {"semi-transparent", {0x42000000u, xy(160, 0), xy(160, 239)}, false},
        {"off the centre", {0x40000000u, xy(100, 0), xy(100, 239)}, false},
        {"short of the bottom", {0x40000000u, xy(160, 0), xy(160, 200)}, false},
        {"shaded", {0x50000000u, xy(160, 0), 0, xy(160, 239)}, false},
    };
    uint32_t node = 0x42000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put_node(node, c.line);
        const std::vector<Call> calls = draw(node);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().kind == 'D', c.divider);
        if (c.divider) {
            ASSERT_EQ(calls.size(), 2u);
            const int y0 = (int)(c.line[1] >> 16), y1 = (int)(c.line[2] >> 16);
            EXPECT_EQ(calls[1], (Call{'L', 160, y0, 160, y1, 0, 0}));
        }
        node += 0x40;
    }
    // Without the split screen the centre line is an ordinary line.
    gpu_ws_set_netplay_local_viewport(0, 0);
    put_node(node, cases[0].line);
    EXPECT_TRUE(of_kind(draw(node), 'D').empty());
    // The drawing offset moves the divider as it would the line.
    split_screen();
    gp0({0xE5000000u | 4u << 11 | 0u});
    put_node(node, {0x40000000u, xy(160, -4), xy(160, 236)});
    EXPECT_EQ(of_kind(draw(node), 'L'), (std::vector<Call>{{'L', 160, 0, 160, 240, 0, 0}}));
}

// X-squash with the automatic HUD placement: a HUD rectangle shared by the
// two halves of the split screen (centred on the display's middle) is drawn
// once in each half; a tagged one, or one drawn once the halves are no
// longer both drawn, only once.
TEST_F(WsHudDraws, SharedSplitScreenItemIsDrawnInEachHalf)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_auto_ui_squash(1);
    split_screen();
    gp0({0xE3000000u, 0xE4000000u | 239u << 10 | 319u});
    const std::vector<uint32_t> shared = {0x60404040u, xy(140, 100), 12u << 16 | 40u};
    const std::vector<uint32_t> side = {0x60404040u, xy(280, 200), 12u << 16 | 30u};
    struct Case {
        const char *what;
        bool tagged, halves_recent;
        size_t rects;
    } cases[] = {
        {"shared", false, true, 2},
        {"shared, tagged", true, true, 1},
        {"shared, one half not drawn lately", false, false, 1},
    };
    uint32_t base = 0x43000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint32_t> nodes = build_list(base, {{}, side, shared});
        if (c.tagged)
            gpu_ws_tag_screen_prim(nodes[2], 160);
        split_recent_right_age = c.halves_recent ? 0 : 9;
        const std::vector<Call> rects = of_kind(draw(nodes[0]), 'F');
        // The side item once, then the shared one.
        ASSERT_EQ(rects.size(), 1 + c.rects);
        if (c.rects == 2) {
            EXPECT_EQ(rects[2].x - rects[1].x, 160);
            EXPECT_EQ(rects[1].w, rects[2].w);
            EXPECT_LT(rects[1].x, 160);
        }
        base += 0x100;
    }
}

}  // namespace
