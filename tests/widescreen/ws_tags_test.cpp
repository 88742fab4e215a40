// Primitive tags on real GP0 packets walked by linked-list DMA: freshness,
// the content guard, probe replacement, role merging, the refusals of the
// tagging calls and the packet hash.
#include <cmath>
#include <limits>

#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_tags.h"
#include "ws_gpu_fixture.h"

namespace {

// A flat triangle and a textured variable rectangle.
const std::vector<uint32_t> kTriangle = {0x20102030u, 0x00100010u, 0x00100040u, 0x00400010u};
// The words are command, position (16, 32), texture coordinate with u in its low byte, and size
// with height 16 above the width. u must stay below 256 or it spills into the v byte.
std::vector<uint32_t> tex_rect(uint32_t u, uint32_t w) { return {0x64808080u, 0x00200010u, 0x7FC00000u | u, 16u << 16 | w}; }

class WsTags : public WsGpu {
protected:
    // The packet at node runs alone; is it tagged (ws_tags)?
    int tagged_after_run(uint32_t node)
    {
        // The query answers for the packet drawn last, so nothing else may be drawn between the
        // run and the question.
        run_list(node);
        return psx_ws_prim_is_tagged();
    }
};

TEST_F(WsTags, PacketTagCountsForThreeFramesAndNotAheadOfTime)
{
    gpu_ws_configure(16, 9, 0, 0, 1);  // X-squash: packet tags count
    const uint32_t node = 0x100100u;
    put_node(node, kTriangle);
    frame(7000);
    gpu_ws_tag_screen_prim(node, 160);
    // The tag is written once, at 7000, and the packet runs again in later frames without being
    // tagged anew. Ages 0, 1 and 2 count; age 3 does not.
    for (uint32_t f : {7000u, 7001u, 7002u}) {
        frame(f);
        EXPECT_EQ(tagged_after_run(node), 1) << f;
        int anchor = 0;
        EXPECT_EQ(ws_tagged_anchor(&anchor), 1);
        EXPECT_EQ(anchor, 160);
    }
    frame(7003);
    EXPECT_EQ(tagged_after_run(node), 0);
    // The tag is still stored, so this shows that its age is not taken as a plain "less than
    // three": a frame counter that steps back must not revive it.
    frame(6999);  // the stamp lies ahead: stale
    EXPECT_EQ(tagged_after_run(node), 0);

    // In native-wide mode packet tags do not count; a sprite tag does.
    frame(7100);
    // The third argument is the scratchpad address from which the sprite tag takes its anchor.
    gpu_ws_configure(16, 9, 0x1F800100u, 0, 2);
    gpu_ws_tag_screen_prim(node, 160);
    EXPECT_EQ(tagged_after_run(node), 0);
    // The low halfword 0xFFF0 is read as signed, which gives the anchor -16 expected below.
    psx_write_word(0x1F800100u, 0x0000FFF0u);
    CPUState cpu{};
    memory_install_ops(&cpu);
    // The sprite tag is entered as a guest call, with the packet address in register 4 (a0) in its
    // KSEG0 form.
    cpu.gpr[4] = 0x80000000u | node;
    psx_ws_sprite_tag(&cpu);
    EXPECT_EQ(tagged_after_run(node), 1);
    int anchor = 0;
    EXPECT_EQ(ws_tagged_anchor(&anchor), 1);
    EXPECT_EQ(anchor, -16);
    EXPECT_EQ(ws_last_tag_stamp, 7100u);
}

TEST_F(WsTags, ChangedWordsUntagAndCountAsGuardMismatch)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    const uint32_t node = 0x100200u;
    put_node(node, kTriangle);
    frame(8000);
    WidescreenTagStats before{}, after{};
    // The counters run on across tests, so the checks further down compare differences from this
    // snapshot and not absolute values.
    gpu_ws_get_tag_stats(&before, nullptr);
    gpu_ws_tag_hud_prim(node, 7);
    run_list(node);
    int anchor = 0;
    EXPECT_EQ(ws_explicit_hud_anchor(&anchor), 1);
    // The anchor was given as 7 but comes back as 1: just its sign is kept.
    EXPECT_EQ(anchor, 1);
    // A different colour at the same address.
    psx_write_word(0x80000000u | (node + 4), 0x20102031u);
    run_list(node);
    EXPECT_EQ(ws_explicit_hud_anchor(&anchor), 0);
    // The first word is put back before this run, so the content matches again and age 3 alone
    // refuses the tag. That is why the run counts as stale and not as a second guard mismatch.
    frame(8003);
    psx_write_word(0x80000000u | (node + 4), kTriangle[0]);
    run_list(node);
    EXPECT_EQ(ws_explicit_hud_anchor(&anchor), 0);
    gpu_ws_get_tag_stats(&after, nullptr);
    EXPECT_EQ(after.tag_calls - before.tag_calls, 1u);
    EXPECT_EQ(after.hit - before.hit, 1u);
    EXPECT_EQ(after.guard_mismatch - before.guard_mismatch, 1u);
    EXPECT_EQ(after.stale - before.stale, 1u);
    EXPECT_EQ(after.last_tag_frame, 8000u);
    // The mismatch and the stale run leave the last hit at the frame of the one successful run.
    EXPECT_EQ(after.last_hit_frame, 8000u);

    // Refused: widening not configured (4:3 native-wide), a poly-line.
    gpu_ws_configure(4, 3, 0, 0, 2);
    gpu_ws_tag_hud_prim(node, 1);
    gpu_ws_configure(16, 9, 0, 0, 1);
    // A poly-line has no fixed length, it runs until the 0x55555555 terminator. The configuration
    // is valid again here, so this refusal comes from the packet itself.
    put_node(0x100280u, {0x48FFFFFFu, 0x00000000u, 0x00100010u, 0x55555555u});
    gpu_ws_tag_hud_prim(0x100280u, 1);
    WidescreenTagStats last{};
    gpu_ws_get_tag_stats(&last, nullptr);
    EXPECT_EQ(last.tag_rejected - after.tag_rejected, 2u);
}

TEST_F(WsTags, NinthTagReplacesHomeSlotOrTheStaleProbe)
{
    gpu_ws_configure(16, 9, 0, 0, 1);
    // Nine nodes 16 KiB apart share one home slot.
    auto nodes = [](uint32_t base) {
        std::vector<uint32_t> v;
        for (uint32_t k = 0; k < 9; ++k)
            v.push_back(base + k * 0x4000u);
        return v;
    };
    // evicted is the index of the node that loses its tag. Node k is tagged as number k, so it
    // sits at probe k, and index 0 is the home slot.
    struct Case {
        const char *name;
        uint32_t base;
        bool stale_probe5;
        uint32_t evicted;
    } cases[] = {{"all eight fresh: the home slot goes", 0x102000u, false, 0},
                 {"one stale at probe 5: that one goes", 0x103000u, true, 5}};
    uint32_t f = 9000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The step of 100 frames makes the entries of the previous case stale, so they cannot pass
        // for fresh ones here.
        f += 100;
        const std::vector<uint32_t> n = nodes(c.base);
        for (uint32_t node : n)
            put_node(node, kTriangle);
        // Eight tags are laid at f - 3 and all but number 5 are renewed at f. Entry 5 is then
        // exactly three frames old, the first age that is stale, while its neighbours are fresh.
        // The early round must come first, as it settles which node holds which probe.
        if (c.stale_probe5) {
            frame(f - 3);
            for (int k = 0; k < 8; ++k)
                gpu_ws_tag_screen_prim(n[k], k);
        }
        frame(f);
        for (int k = 0; k < 8; ++k)
            if (!(c.stale_probe5 && k == 5))
                gpu_ws_tag_screen_prim(n[k], k);
        gpu_ws_tag_screen_prim(n[8], 8);
        // All nine are checked, so a replacement that hit a second entry or failed to store the
        // ninth would show too.
        for (uint32_t k = 0; k < 9; ++k)
            EXPECT_EQ(tagged_after_run(n[k]), k == c.evicted ? 0 : 1) << k;
    }
}

TEST_F(WsTags, HudAndWorldRolesMergeWithinAFrameOnly)
{
    const uint32_t node = 0x100300u;
    put_node(node, tex_rect(0, 16));
    frame(10000);
    // The side is stored as a sign, so -5 reads back as -1.
    gpu_ws_tag_hud_primitive(node, -5);
    gpu_ws_tag_world_primitive(node, 1);
    const WidescreenPrimitiveRole *r = ws_primitive_role(node);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->hud_side, -1);
    EXPECT_EQ(r->world, 1);
    frame(10001);
    // A tag from a later frame starts the role afresh: the HUD side set at 10000 is gone although
    // it would still be young enough to count.
    gpu_ws_tag_world_primitive(node, 1);
    r = ws_primitive_role(node);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->hud_side, 0);
    EXPECT_EQ(r->world, 1);
    // Three frames after the last tag at 10001 the role no longer counts, the same limit as for
    // the packet tags.
    frame(10004);
    EXPECT_EQ(ws_primitive_role(node), nullptr);
    // Node 0 has key 0: no role is stored.
    gpu_ws_tag_world_primitive(0, 1);
    EXPECT_EQ(ws_primitive_role(0), nullptr);

    // A fresh world role decodes the vertex x as a full halfword on a
    // native-wide frame: x word 0x0810 is 2064, not 16 (seen as the
    // coverage record's left edge).
    native_wide();
    // The position word lies at node + 8, behind the link word and the command. Cut to the usual
    // 11 bits, 0x0810 leaves 0x010 = 16.
    psx_write_word(0x80000000u | (node + 8), 0x00200810u);
    // The pass without a role comes first, at 10010, nine frames after the last world tag, so that
    // tag cannot leak into it.
    for (int world = 0; world < 2; ++world) {
        SCOPED_TRACE(world ? "world role" : "no role");
        frame(10010 + 10 * (uint32_t)world);
        if (world)
            gpu_ws_tag_world_primitive(node, 1);
        run_list(node);
        EXPECT_EQ(ws_bdx.min_x, world ? 2064 : 16);
    }
}

TEST_F(WsTags, TaggingCallsRefuseOutOfRangeArguments)
{
    // A flat four-point polygon whose corners (0, 0), (320, 0), (0, 240) and (320, 240) cover the
    // 320 by 240 screen.
    const std::vector<uint32_t> flat_quad = {0x28000000u, 0, 0x00000140u, 0x00F00000u, 0x00F00140u};
    uint32_t f = 11000;
    uint32_t node = 0x104000u;
    // Each limit is tried on both sides where it has an accepted value. A strip needs a width of 1
    // to 256 and a period from that width up to 4096; a radial scale must be finite and lie in 1.0
    // to 64.0; a repeated rectangle must not pass the end of the 256 texel page, so u 200 takes
    // width 56 (200 + 56 = 256) but not 57. tag and tagged are plain function pointers, so the
    // lambdas in the rows cannot capture.
    struct Case {
        const char *name;
        int mode;  // 1 X-squash, 2 native-wide
        std::vector<uint32_t> packet;
        void (*tag)(uint32_t node);
        int (*tagged)();
        int expect;
    } cases[] = {
        {"strip width 0", 1, kTriangle, [](uint32_t n) { gpu_ws_tag_tiled_strip(n, 0, 16, 0); },
         [] { return psx_ws_prim_is_tagged(); }, 0},
        {"strip width 257", 1, kTriangle, [](uint32_t n) { gpu_ws_tag_tiled_strip(n, 0, 300, 257); },
         [] { return psx_ws_prim_is_tagged(); }, 0},
        {"strip period below width", 1, kTriangle, [](uint32_t n) { gpu_ws_tag_tiled_strip(n, 0, 15, 16); },
         [] { return psx_ws_prim_is_tagged(); }, 0},
        {"strip period 4097", 1, kTriangle, [](uint32_t n) { gpu_ws_tag_tiled_strip(n, 0, 4097, 16); },
         [] { return psx_ws_prim_is_tagged(); }, 0},
        {"strip 16 of 4096", 1, kTriangle, [](uint32_t n) { gpu_ws_tag_tiled_strip(n, 0, 4096, 16); },
         [] { return psx_ws_prim_is_tagged(); }, 1},
        {"stretch x1 = x0", 1, kTriangle, [](uint32_t n) { gpu_ws_tag_stretched_prim(n, 10, 10, 0, 0); },
         [] { return psx_ws_prim_is_tagged(); }, 0},
        {"stretch x1 > x0", 1, kTriangle, [](uint32_t n) { gpu_ws_tag_stretched_prim(n, 10, 11, 0, 0); },
         [] { return psx_ws_prim_is_tagged(); }, 1},
        {"radial NaN", 2, flat_quad, [](uint32_t n) { gpu_ws_tag_radial_screen_mask_quad(n, std::numeric_limits<float>::quiet_NaN()); },
         [] { return ws_radial_mask_tagged(nullptr); }, 0},
        {"radial infinite", 2, flat_quad, [](uint32_t n) { gpu_ws_tag_radial_screen_mask_quad(n, std::numeric_limits<float>::infinity()); },
         [] { return ws_radial_mask_tagged(nullptr); }, 0},
        {"radial 0.5", 2, flat_quad, [](uint32_t n) { gpu_ws_tag_radial_screen_mask_quad(n, 0.5f); },
         [] { return ws_radial_mask_tagged(nullptr); }, 0},
        {"radial 65", 2, flat_quad, [](uint32_t n) { gpu_ws_tag_radial_screen_mask_quad(n, 65.0f); },
         [] { return ws_radial_mask_tagged(nullptr); }, 0},
        {"radial 1.0", 2, flat_quad, [](uint32_t n) { gpu_ws_tag_radial_screen_mask_quad(n, 1.0f); },
         [] { return ws_radial_mask_tagged(nullptr); }, 1},
        {"radial 64.0", 2, flat_quad, [](uint32_t n) { gpu_ws_tag_radial_screen_mask_quad(n, 64.0f); },
         [] { return ws_radial_mask_tagged(nullptr); }, 1},
        {"screen mask on a triangle", 2, kTriangle, [](uint32_t n) { gpu_ws_tag_screen_mask_quad(n); },
         [] { return ws_screen_mask_tagged(); }, 0},
        {"screen mask on a flat quad", 2, flat_quad, [](uint32_t n) { gpu_ws_tag_screen_mask_quad(n); },
         [] { return ws_screen_mask_tagged(); }, 1},
        {"repeat u 200 width 57", 2, tex_rect(200, 57), [](uint32_t n) { gpu_ws_tag_repeat_rect(n, 64); },
         [] { return ws_repeat_rect_tagged(nullptr); }, 0},
        {"repeat u 200 width 56", 2, tex_rect(200, 56), [](uint32_t n) { gpu_ws_tag_repeat_rect(n, 64); },
         [] { return ws_repeat_rect_tagged(nullptr); }, 1},
        {"reveal on a triangle", 2, kTriangle, [](uint32_t n) { gpu_ws_tag_black_reveal_rect(n); },
         [] { return ws_reveal_clear_tagged(); }, 0},
        {"reveal on a textured rectangle", 2, tex_rect(0, 16), [](uint32_t n) { gpu_ws_tag_black_reveal_rect(n); },
         [] { return ws_reveal_clear_tagged(); }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new frame and a new node for each row keep the tag of one row from answering for the
        // next.
        f += 10;
        node += 0x40u;
        frame(f);
        gpu_ws_configure(16, 9, 0, 0, c.mode);
        // The packet must be in memory before it is tagged, since the tagging calls judge its
        // words and the content guard remembers them.
        put_node(node, c.packet);
        c.tag(node);
        run_list(node);
        EXPECT_EQ(c.tagged(), c.expect);
    }
    // Key 0 (a packet at RAM offset 0) cannot be tagged.
    gpu_ws_configure(16, 9, 0, 0, 1);
    put_node(0, kTriangle);
    gpu_ws_tag_screen_prim(0, 1);
    run_list(0);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
}

// GP1(00h) and a GPU state load empty the HUD-anchor, background,
// reveal-clear, screen-mask, radial-mask and repeat-rectangle tables; the
// screen tags and the primitive roles stay.
TEST_F(WsTags, ResetAndStateLoadEmptyTheContentTables)
{
    const std::vector<uint32_t> flat_quad = {0x28000000u, 0, 0x00000140u, 0x00F00000u, 0x00F00140u};
    // tagged returns a count that is at least 1 on a hit. The background row adds the number of
    // tags in use to the hit, so it fails if the table merely stops matching without being
    // emptied.
    struct Case {
        const char *name;
        int mode;  // 1 X-squash, 2 native-wide
        std::vector<uint32_t> packet;
        void (*tag)(uint32_t node);
        int (*tagged)();
        bool kept;
    } cases[] = {
        {"HUD anchor", 1, kTriangle, [](uint32_t n) { gpu_ws_tag_hud_prim(n, 1); },
         [] { return ws_explicit_hud_anchor(nullptr); }, false},
        {"background", 2, kTriangle, [](uint32_t n) { gpu_ws_tag_background_prim(n); },
         [] { return ws_background_tag_hit() + ws_background_tags_in_use(); }, false},
        {"reveal", 2, tex_rect(0, 16), [](uint32_t n) { gpu_ws_tag_black_reveal_rect(n); },
         [] { return ws_reveal_clear_tagged(); }, false},
        {"screen mask", 2, flat_quad, [](uint32_t n) { gpu_ws_tag_screen_mask_quad(n); },
         [] { return ws_screen_mask_tagged(); }, false},
        {"radial mask", 2, flat_quad, [](uint32_t n) { gpu_ws_tag_radial_screen_mask_quad(n, 2.0f); },
         [] { return ws_radial_mask_tagged(nullptr); }, false},
        {"repeat", 2, tex_rect(200, 56), [](uint32_t n) { gpu_ws_tag_repeat_rect(n, 64); },
         [] { return ws_repeat_rect_tagged(nullptr); }, false},
        {"screen tag", 1, kTriangle, [](uint32_t n) { gpu_ws_tag_screen_prim(n, 160); },
         [] { return psx_ws_prim_is_tagged(); }, true},
        {"world role", 2, kTriangle, [](uint32_t n) { gpu_ws_tag_world_primitive(n, 1); },
         [] { return ws_packet_world_role(); }, true},
    };
    std::vector<uint8_t> state(gpu_snapshot_bytes());
    // Saved once, before a tag of this test exists, and loaded again for each row of the second
    // round.
    ASSERT_EQ(gpu_snapshot_write(state.data()), 1);
    uint32_t node = 0x106000u;
    for (const bool load : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (load ? ", state load" : ", GP1(00h)"));
            node += 0x40u;
            // The frame stays at 12000 for every row, so a tag that vanishes was removed by the
            // reset or the load and did not grow stale.
            frame(12000);
            gpu_ws_configure(16, 9, 0, 0, c.mode);
            put_node(node, c.packet);
            c.tag(node);
            run_list(node);
            // Without this check a tag that was refused from the start would pass as one that the
            // reset emptied.
            ASSERT_GE(c.tagged(), 1);
            if (load) {
                ASSERT_EQ(gpu_snapshot_read(state.data(), (uint32_t)state.size()), 1);
            } else {
                psx_write_word(kGp1, 0x00000000u);
                // The reset also clears the display mode, so the 320 pixel width is set again
                // before the packet is rerun.
                psx_write_word(kGp1, 0x08000001u);
            }
            // The same packet runs again without a new tag, so a hit can only come from an entry
            // that survived.
            run_list(node);
            EXPECT_EQ(c.tagged() >= 1, c.kept);
        }
    }
}

TEST(WsPacketHash, IsTheSystemsFnvOverBytesAndCount)
{
    // With no words the pointer is not needed, and the result still differs from the basis because
    // the count 0 is folded in with one multiplication.
    EXPECT_EQ(ws_packet_hash(nullptr, 0), 0x44BD2BD473CCF799ull);
    const uint32_t words[4] = {0x2C808080u, 0x00100010u, 0x7FC01234u, 0x00100030u};
    // python: FNV-1a-64 (basis 0x14650FB0739D0383) over the 16 bytes, then
    // the count 4.
    EXPECT_EQ(ws_packet_hash(words, 4), 0x8C4C7D50EB644800ull);
}

}  // namespace
