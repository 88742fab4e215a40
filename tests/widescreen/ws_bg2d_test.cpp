// Scrolling backdrops: camera views, the host arena's packets, the column
// hooks and the column ring refilled from a synthetic tile scene.
#include "config/game_config.h"
#include "gpu/gpu_ws_regs.h"
#include "widescreen/ws_bg2d.h"
#include "ws_gpu_fixture.h"

namespace {

// Checks the scrolling-backdrop layer by writing camera, packet and tile data into emulated RAM
// and reading back the views, column values and ring cells that come out. Camera views are sampled
// once and then queried, while packet views depend on the packet last walked by run_list. The
// layout, anchor and host arena are process-wide globals; TearDown puts them back to a default
// GameConfig, which also lets the default-layout test pass in any order. At 16:9 on 320 pixels the
// expected numbers rest on a margin of 53 per side, 106 in all.
class WsBg2d : public WsGpu {
protected:
    void TearDown() override
    {
        gpu_ws_set_view_anchor(0, 0, 0, 0);
        gpu_ws_bg2d_set_host_arena(0, 0);
        const KorvantelV4::GameConfig d{};
        gpu_ws_bg2d_configure(d.bg2d_layer_base, d.bg2d_ring_base, d.bg2d_map_size_addr, d.bg2d_layer_stride_addr,
                              (int)d.bg2d_ring_cols, (int)d.bg2d_layer_count, (int)d.bg2d_layer_struct_stride,
                              (int)d.bg2d_packet_cap);
        WsGpu::TearDown();
    }
    // Callers give physical addresses; setting bit 31 turns them into the KSEG0 form the memory
    // functions are called with here.
    static void half(uint32_t a, uint32_t v) { psx_write_half(0x80000000u | a, v); }
    static void byte(uint32_t a, uint32_t v) { psx_write_byte(0x80000000u | a, v); }
};

// Compares field by field so a failure names the field that differs. The reported line is in this
// helper, so table-driven callers add a SCOPED_TRACE to show the case.
void expect_view(const WsView &v, const WsView &e)
{
    EXPECT_EQ(v.left, e.left);
    EXPECT_EQ(v.right, e.right);
    EXPECT_EQ(v.shift, e.shift);
    EXPECT_EQ(v.pad_left, e.pad_left);
    EXPECT_EQ(v.pad_right, e.pad_right);
}

TEST_F(WsBg2d, DefaultLayoutIsGameTomlsDefault)
{
    const KorvantelV4::GameConfig d{};
    EXPECT_EQ((uint32_t)g_bg2d_layer_base, d.bg2d_layer_base);
    EXPECT_EQ((uint32_t)g_bg2d_ring_base, d.bg2d_ring_base);
    EXPECT_EQ(g_bg2d_ring_cols, (int)d.bg2d_ring_cols);
    EXPECT_EQ(g_bg2d_packet_cap, (int)d.bg2d_packet_cap);
}

TEST_F(WsBg2d, ViewsWithoutAnchorAndFromTheCamera)
{
    native_wide();
    expect_view(ws_view_packet(), {53, 53, 0, 0, 0});
    gpu_ws_configure(4, 3, 0, 0, 2);
    expect_view(ws_view_packet(), {0, 0, 0, 0, 0});

    native_wide();
    gpu_ws_set_view_anchor(0x80001000u, 0x80001002u, 0x80001004u, 0x80001006u);
    // Left and right are the level's pixels beyond the camera's limits, and padding fills what is
    // missing from 106. Camera 120 in 100..160 gives 20 and 40, leaving 46, or 23 per side; shift
    // is left + pad_left - 53 = -10. At the minimum the whole 106 goes right and shift is -53.
    struct Case {
        const char *name;
        int cam, min, max, active;
        WsView expect;
    } cases[] = {
        {"20 px into a 60 px level", 120, 100, 160, 1, {20, 40, -10, 23, 23}},
        {"camera at the minimum, wide level", 100, 100, 400, 1, {0, 106, -53, 0, 0}},
        {"camera outside the level", 90, 100, 400, 1, {53, 53, 0, 0, 0}},
        {"view not in use", 120, 100, 160, 0, {53, 53, 0, 0, 0}},
    };
    uint32_t f = 20000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frame(++f);
        half(0x1000, (uint32_t)c.cam);
        half(0x1002, (uint32_t)c.min);
        half(0x1004, (uint32_t)c.max);
        byte(0x1006, (uint32_t)c.active);
        // Takes the values from RAM, so the four writes above must come first; the queries below
        // work from this sample.
        ws_view_sample();
        expect_view(ws_view_current(), c.expect);
        frame(f + 1);  // still fresh one frame on
        expect_view(ws_view_current(), c.expect);
    }
    frame(f + 2);  // stale: the symmetric view
    expect_view(ws_view_current(), {53, 53, 0, 0, 0});
    // The bounds override replaces the level's limits.
    EXPECT_EQ(gpu_ws_set_view_bounds_override(1, 100, 160), 1);
    // These limits leave more than 53 pixels on both sides of camera 120, so a left of 20 and a
    // right of 40 can come only from the override's 100 and 160.
    half(0x1002, 0);
    half(0x1004, 1000);
    half(0x1000, 120);
    byte(0x1006, 1);
    ws_view_sample();
    expect_view(ws_view_current(), {20, 40, -10, 23, 23});
}

TEST_F(WsBg2d, LeftHudPacketsGetNoViewOnNativeWideFrames)
{
    gpu_ws_set_nw_left_hud_packet_range(0x80010000u, 0x80020000u);
    EXPECT_EQ(ws_nw_left_hud_packet_lo, 0x00010000u);
    EXPECT_EQ(ws_nw_left_hud_packet_hi, 0x00020000u);
    // The range is half open and is tested against the command address, node + 4: 0x0FFFC gives
    // 0x10000, which is lo and inside, while 0x1FFFC gives 0x20000, which is hi and outside.
    // Membership does not depend on the frame, but dropping the view does, hence 1 and 0 for the
    // 4:3 case.
    struct Case {
        const char *name;
        uint32_t node;  // the command words follow at node + 4
        uint32_t lo, hi;
        int full_2d;  // 0: the frame presents at 4:3
        int left_hud, unshifted;
    } cases[] = {
        {"command at lo", 0x0FFFCu, 0x80010000u, 0x80020000u, 1, 1, 1},
        {"command just below hi", 0x1FFF8u, 0x80010000u, 0x80020000u, 1, 1, 1},
        {"command at hi", 0x1FFFCu, 0x80010000u, 0x80020000u, 1, 0, 0},
        {"command below lo", 0x0FFF8u, 0x80010000u, 0x80020000u, 1, 0, 0},
        {"frame at 4:3", 0x0FFFCu, 0x80010000u, 0x80020000u, 0, 1, 0},
        {"empty range", 0x0FFFCu, 0x80010000u, 0x80010000u, 1, 0, 0},
        {"reversed range", 0x0FFFCu, 0x80020000u, 0x80010000u, 1, 0, 0},
    };
    uint32_t f = 21000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case sets the mode, the 2D flag and the range again, so the 4:3 and empty-range
        // cases do not leak into the next one.
        gpu_ws_configure(16, 9, 0, 0, 2);
        gpu_ws_set_full_2d(c.full_2d);
        gpu_ws_set_nw_left_hud_packet_range(c.lo, c.hi);
        frame(++f);
        put_node(c.node, {0x74808080u, 0x00100010u, 0x00000000u});
        run_list(c.node);
        EXPECT_EQ(gp0_cmd_source_addr & 0x1FFFFFFFu, c.node + 4);
        EXPECT_EQ(ws_nw_left_hud_packet(), c.left_hud);
        EXPECT_EQ(ws_view_packet_unshifted(), c.unshifted);
    }
}

TEST_F(WsBg2d, HostArenaPacketsCarryTheirOwnView)
{
    native_wide();
    gpu_ws_bg2d_set_host_arena(0x80110000u, 0x400u);
    const uint32_t slot = 0x110040u;
    // A slot is 32 bytes: the packet takes the first 16, then come x, left padding, right padding
    // and the tag. The same x word 0x0000FFF0 reads as -16 or 65520 depending on the tag. Left is
    // x + 53 - 3, so -16 gives 34, and right is 106 - 34 - 3 - 5 = 64.
    struct Case {
        const char *name;
        uint32_t tag;
        int32_t shift, left;
    } cases[] = {
        {"tag + 1: x is a signed halfword", kWsHostArenaTag + 1u, -16, -16 + 53 - 3},
        {"tag: x is the whole word", kWsHostArenaTag, 65520, 65520 + 53 - 3},
        {"bit 31 of the tag is ignored", kWsHostArenaTag | 0x80000000u, 65520, 65520 + 53 - 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put_node(slot, {0x7C808080u, 0x00100010u, 0x00000000u});
        psx_write_word(0x80000000u | (slot + 16), 0x0000FFF0u);
        psx_write_word(0x80000000u | (slot + 20), 3);
        psx_write_word(0x80000000u | (slot + 24), 5);
        psx_write_word(0x80000000u | (slot + 28), c.tag);
        run_list(slot);
        EXPECT_EQ(ws_bg2d_host_packet(), slot);
        const WsView v = ws_view_packet();
        EXPECT_EQ(v.shift, c.shift);
        EXPECT_EQ(v.left, c.left);
        EXPECT_EQ(v.right, 106 - c.left - 3 - 5);
        EXPECT_EQ(v.pad_left, 3);
        EXPECT_EQ(v.pad_right, 5);
    }
    // Not on a slot boundary, or a wrong tag: no host packet.
    put_node(slot + 8, {0x7C808080u, 0x00100010u, 0x00000000u});
    run_list(slot + 8);
    EXPECT_EQ(ws_bg2d_host_packet(), 0u);
    psx_write_word(0x80000000u | (slot + 28), kWsHostArenaTag + 2u);
    run_list(slot);
    EXPECT_EQ(ws_bg2d_host_packet(), 0u);
    // Sizes below a slot or an unaligned base turn the arena off.
    gpu_ws_bg2d_set_host_arena(0x80110000u, 31);
    EXPECT_EQ(g_bg2d_host_size, 0u);
    gpu_ws_bg2d_set_host_arena(0x80110010u, 0x400);
    EXPECT_EQ(g_bg2d_host_size, 0u);
}

TEST_F(WsBg2d, ColumnHooksWidenByTheViewsColumns)
{
    native_wide();
    frame(21000);
    // A margin of 53 needs four 16-pixel columns per side, so 21 becomes 29. Start columns move
    // back by four and wrap in the ring: 2 - 4 is 62 in 64 columns and 30 under mask 0x1F. Pixel
    // positions move by 64. This call also records the native count checked next.
    EXPECT_EQ(psx_ws_bg2d_cols(21), 29u);
    EXPECT_EQ(g_bg2d_native_cols, 21);
    EXPECT_EQ(psx_ws_zarn_bg_startcol(2), 62u);
    EXPECT_EQ(psx_ws_bg2d_startcol(2, 0x1F), 30u);
    EXPECT_EQ(psx_ws_bg2d_startx(100), 36u);
    EXPECT_EQ(psx_ws_bg2d_stream_left(100), 36u);
    EXPECT_EQ(psx_ws_bg2d_stream_right(100), 164u);
    EXPECT_EQ(psx_ws_zarn_bg_bufbase(0x1234), 0x1234u);
    // Passes the current layout back unchanged, so just the packet cap becomes 2000.
    gpu_ws_bg2d_configure(g_bg2d_layer_base, g_bg2d_ring_base, g_bg2d_map_size_addr, g_bg2d_layer_stride_addr,
                          g_bg2d_ring_cols, g_bg2d_layer_count, g_bg2d_layer_struct_stride, 2000);
    EXPECT_EQ(psx_ws_bg2d_undercap(1500, 1000), 1u);  // widened: the configured cap
    EXPECT_EQ(psx_ws_zarn_bg_undercap(1999), 1u);
    // Unwidened: the game's own values.
    gpu_ws_configure(4, 3, 0, 0, 0);
    EXPECT_EQ(psx_ws_bg2d_cols(21), 21u);
    // The mask still applies without widening: 66 & 0x3F is 2.
    EXPECT_EQ(psx_ws_bg2d_startcol(66, 0x3F), 2u);
    EXPECT_EQ(psx_ws_bg2d_startx(100), 100u);
    EXPECT_EQ(psx_ws_bg2d_undercap(999, 1000), 1u);
    EXPECT_EQ(psx_ws_bg2d_undercap(1000, 1000), 0u);
    EXPECT_EQ(psx_ws_zarn_bg_undercap(1000), 0u);
}

TEST_F(WsBg2d, RingRefilledFromTheTileMapValidates)
{
    native_wide();
    frame(22000);
    constexpr uint32_t kLayer = 0x120000u, kRing = 0x130000u, kMap = 0x140000u, kTiles = 0x150000u;
    // The layer record is 84 bytes, so the map size and stride at +0x100 and +0x102 lie clear of
    // the fields written below.
    gpu_ws_bg2d_configure(0x80000000u | kLayer, 0x80000000u | kRing, 0x80000000u | (kLayer + 0x100),
                          0x80000000u | (kLayer + 0x102), 64, 1, 84, 1000);
    half(kLayer + 10, 40);   // scroll x
    half(kLayer + 14, 20);   // scroll y
    byte(kLayer + 77, 0);    // first map column
    byte(kLayer + 78, 3);    // last map column
    byte(kLayer + 82, 0x80); // no parent
    byte(kLayer + 0x100, 4); // map width in screens
    half(kLayer + 0x102, 0x40);
    psx_write_word(0x1F800004u, 0x80000000u | kMap);
    psx_write_word(0x1F800008u, 0x80000000u | kTiles);
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t d = 0; d < 4; ++d)
            byte(kMap + r * 4 + d, r * 4 + d + 1);
    // Each cell holds its own screen number, row and column, so a wrong source cell shows up in
    // the value. The map refers to screens 1 to 8.
    for (uint32_t n = 0; n < 9; ++n)
        for (uint32_t k = 0; k < 16; ++k)
            for (uint32_t c = 0; c < 16; ++c)
                half(kTiles + n * 512 + k * 32 + c * 2, n << 8 | k << 4 | c);
    // No column hook has run in this test to record the native width, so it is set by hand.
    g_bg2d_native_cols = 21;
    gpu_ws_zarn_set_freshfix(1);
    EXPECT_EQ(psx_ws_zarn_bg_refill_all(7), 7u);
    // Columns -4..24 around the 21 native ones; the two left of world x 0
    // are cleared and not counted.
    EXPECT_EQ(gpu_ws_zarn_refill_cols(), 27);
    // Starting at -1, a value that is no count, shows whether validate wrote its result.
    int mismatches = -1;
    EXPECT_EQ(gpu_ws_zarn_validate(&mismatches), 21 * 18);
    EXPECT_EQ(mismatches, 0);
    // World (40, 4): ring column 2, ring row 0, screen 1 cell (0, 2).
    EXPECT_EQ(psx_read_half(0x80000000u | (kRing + 2 * 2)), 1u << 8 | 0u << 4 | 2u);
    // Ring column 2 is the first native column at scroll x 40, so this cell is among the 21 * 18
    // compared. The count stays the same and one mismatch appears.
    half(kRing + 2 * 2, 0xBEEF);
    EXPECT_EQ(gpu_ws_zarn_validate(&mismatches), 21 * 18);
    EXPECT_EQ(mismatches, 1);
    // Off: no refill.
    gpu_ws_zarn_set_freshfix(0);
    // The damaged cell serves as the probe: a refill would rewrite it and bring the mismatches
    // back to 0.
    psx_ws_zarn_bg_refill_all(0);
    gpu_ws_zarn_validate(&mismatches);
    EXPECT_EQ(mismatches, 1);
}

}  // namespace
