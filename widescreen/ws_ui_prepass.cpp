// The auto-UI prepass: before the GPU's linked-list DMA delivers an ordering
// table, walk it once, keep the axis-aligned 2D elements of its front-most
// level with their backing panels and enclosed parts, group neighbours and
// give every group a horizontal anchor. The walk's own checks (and the
// draw-time item lookup) make the lists stale when the list or the packets
// differ from what the prepass saw. Also the ordering-table rank of the
// walk in progress, and the grouping diagnostics.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_ws_regs.h"
#include "gpu/ws_state.h"
#include "machine/memory.h"
#include "machine/mod_arena.h"
#include "widescreen/ws_hud.h"
#include "widescreen/ws_internal.h"

// Finds the 2D interface elements of an ordering table before it is drawn and decides where each
// is anchored on a wider screen. gpu_ws_prepass_linked_list walks the list, records every node
// with its hash, hands drawing commands to candidate(), reduces the result with select_items and
// groups it with ws_ui_group_assign. During the real walk the validate functions compare each node
// with the record, and one difference empties the lists through ws_ui_prepass_stale. All of them
// share s_p, and s_gen must move whenever its nodes change, because the sorted node index depends
// on it.
uint16_t gp0_ot_rank = 0xFFFF;
uint64_t ws_auto_ui_candidate_count = 0, ws_auto_ui_transform_count = 0;
int ws_shared_ui_copy = -1;

namespace {

struct PrepassState {
    WidescreenUiPrepassNode nodes[kWsUiNodeCap];
    uint32_t node_count;
    WidescreenUiItem items[kWsUiItemCap];
    uint32_t item_count;
    // 0xFFFF means that no rank is known, here as in gp0_ot_rank.
    uint16_t rank = 0xFFFF;
    int dense;
    int shared_copy;
};

PrepassState s_p;
PrepassState s_pass;
uint32_t s_gen = 0;
// Node positions sorted by key, rebuilt on demand by ws_ui_prepass_find_node. The entries are 16
// bits wide, so kWsUiNodeCap may not exceed 65536.
uint16_t s_order[kWsUiNodeCap];
uint32_t s_order_gen = 0xFFFFFFFFu, s_order_count = 0;
// Zeroed at each prepass, whereas s_stale_why and s_stale_addr carry on across prepasses. Two of
// its counters, backing panels and enclosed parts, count items that were taken in, not refused.
uint32_t s_reject[kWsUiRejCount];
uint32_t s_stale_why[5];
uint32_t s_stale_addr = 0;
WidescreenUiDroppedItem s_rankdrop[8];
uint32_t s_rankdrop_count = 0;
// Working storage of the selection and the grouping.
uint8_t s_kept[kWsUiItemCap];
WidescreenUiBox s_boxes[kWsUiItemCap];
uint32_t s_parent[kWsUiItemCap];
// s_g0 and s_g1 are used by ws_ui_group_assign and again by the prepass after it returns. The
// prepass therefore refills them and cannot run its own bounds loop across that call.
int32_t s_g0[kWsUiItemCap], s_g1[kWsUiItemCap], s_top[kWsUiItemCap], s_bottom[kWsUiItemCap];
uint8_t s_all_full[kWsUiItemCap];

// Moves bit 10 up to the sign bit and back, giving -1024 to 1023: 0x7F0 becomes -16.
inline int32_t sext11(uint32_t v) { return (int32_t)(v << 21) >> 21; }
inline void vertex(uint32_t word, int32_t *x, int32_t *y)
{
    *x = sext11(word & 0x7FF);
    *y = sext11((word >> 16) & 0x7FF);
}

inline uint32_t resolve(uint32_t a) { return psx_mod_gpu_dma_resolve_address(a); }

// Leaves s_gen alone, so callers advance it themselves. shared_copy is not part of the lists and
// stays.
void empty_lists()
{
    s_p.item_count = 0;
    s_p.node_count = 0;
    s_p.rank = 0xFFFF;
    s_p.dense = 0;
}

// Distance between facing edges; 0 when the spans touch or overlap.
inline int32_t gap(int32_t a0, int32_t a1, int32_t b0, int32_t b1)
{
    if (a1 <= b0)
        return b0 - a1;
    if (b1 <= a0)
        return a0 - b1;
    return 0;
}
// Strict on both sides, so spans that merely touch do not overlap, although gap() reports 0 for
// them: 0..10 and 10..20 have gap 0 and no overlap.
inline bool overlap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) { return a0 < b1 && b0 < a1; }

// Builds a number that is equal for elements likely to belong together: same primitive family,
// same 24-line band and same palette or texture page. It is a hash, so unlike elements can
// collide.
uint32_t style_key(uint32_t op, const uint32_t *w, uint32_t m, int32_t y, int32_t h)
{
    const int32_t cy = y + h / 2;
    const uint32_t band = cy >= 0 ? (uint32_t)((cy / 24) * 8) % 256u : 0u;
    uint32_t base, family;
    if (op < 0x40) {
        family = 1;
        if (op & 4) {
            const uint32_t clut = w[2] >> 16;
            // The texture page sits beside the second vertex's texture coordinates. That is word 4
            // in a flat polygon and word 5 in a gouraud one, where an extra colour word comes
            // before the second vertex.
            const uint32_t page = w[(op & 0x10) ? 5 : 4] >> 16;
            base = band ^ ((page << 11) & 0xFF800u) ^ (clut * 0x9E3779B1u);
        } else {
            base = band;
        }
    } else {
        family = 2;
        // For textured rectangles this half-word is the palette, for an untextured one of variable
        // size its height. Untextured fixed-size rectangles have only two words and use 0.
        const uint32_t u = m >= 3 ? w[2] >> 16 : 0;
        base = band ^ (u * 0x9E3779B1u);
    }
    // XOR of two equal values would give 0, so that case returns 1 and the style is non-zero for
    // every input.
    return base == family ? 1u : base ^ family;
}

// Returns the root of i's group. The second loop points every element on the path straight at the
// root, which keeps later searches short.
uint32_t find(uint32_t i)
{
    uint32_t r = i;
    while (s_parent[r] != r)
        r = s_parent[r];
    while (s_parent[i] != r) {
        const uint32_t next = s_parent[i];
        s_parent[i] = r;
        i = next;
    }
    return r;
}

// c is six times a centre position, which avoids fractions: c < 2W means a centre in the left
// third, c > 4W one in the right third. For W = 320, x = 100 and w = 20, c is 660, which lies
// between 640 and 1280, so the anchor is 160.
int32_t thirds(int64_t c, int W) { return c < 2 * (int64_t)W ? 0 : (c > 4 * (int64_t)W ? W : (W >> 1)); }

struct WalkContext {
    int dx, W, H;
    uint32_t disp_width;
    // Horizontal limits of the drawing area. They start from the GPU registers and follow the area
    // commands met during the walk, so each candidate sees the limits in force at its place in the
    // list.
    int32_t area_l, area_r;
};

// Step 5: one candidate of a drawing command with a known rank.
void candidate(const WalkContext &ctx, uint32_t op, const uint32_t *w, uint32_t m, uint32_t cmd_addr,
               uint16_t rank)
{
    if (s_p.item_count >= kWsUiItemCap) {
        ++s_reject[kWsUiRejCap];
        return;
    }
    int32_t minx, maxx, miny, maxy;
    uint8_t not_axis = 0;
    if (op <= 0x3F) {
        const bool tex = op & 4, shade = op & 0x10;
        int idx[4];
        int n;
        if (op & 8) {
            n = 4;
            // Words from one vertex to the next: position alone, or with a colour, a texture word
            // or both. Opcode 0x2C has its vertices at words 1, 3, 5 and 7, opcode 0x3C at 1, 4, 7
            // and 10, which still fits the 12-word buffer.
            const int stride = (tex && shade) ? 3 : ((tex || shade) ? 2 : 1);
            for (int k = 0; k < 4; ++k)
                idx[k] = 1 + stride * k;
        } else {
            n = 3;
            const int stride = 1 + (shade ? 1 : 0) + (tex ? 1 : 0);
            for (int k = 0; k < 3; ++k)
                idx[k] = 1 + stride * k;
        }
        int xs[4], ys[4];
        for (int k = 0; k < n; ++k)
            vertex(w[idx[k]], &xs[k], &ys[k]);
        minx = maxx = xs[0];
        miny = maxy = ys[0];
        for (int k = 1; k < n; ++k) {
            minx = std::min(minx, xs[k]);
            maxx = std::max(maxx, xs[k]);
            miny = std::min(miny, ys[k]);
            maxy = std::max(maxy, ys[k]);
        }
        // Triangles and skewed quads are counted here but still stored, because select_items may
        // take them back as parts enclosed by kept elements.
        not_axis = n == 3 || !ws_axis_aligned_quad(xs, ys);
        if (not_axis)
            ++s_reject[kWsUiRejNotAxis];
    } else if (op >= 0x60) {
        int32_t x, y;
        vertex(w[1], &x, &y);
        // Bits 3 and 4 of the opcode choose the size: 1, 8 or 16 pixels square, or 0 for a size
        // word. That word is w[3] after a texture word and w[2] without one.
        const uint32_t size = (op >> 3) & 3;
        int32_t rw, rh;
        if (size == 1) {
            rw = rh = 1;
        } else if (size == 2) {
            rw = rh = 8;
        } else if (size == 3) {
            rw = rh = 16;
        } else if (op & 4) {
            rw = (int32_t)(w[3] & 0x3FF);
            rh = (int32_t)((w[3] >> 16) & 0x1FF);
        } else {
            rw = (int32_t)std::min<uint32_t>(w[2] & 0xFFFF, 1023);
            rh = (int32_t)std::min<uint32_t>(w[2] >> 16, 511);
        }
        if (rw == 0 || rh == 0) {
            ++s_reject[kWsUiRejDegenerate];
            return;
        }
        minx = x;
        maxx = x + rw;
        miny = y;
        maxy = y + rh;
    } else {
        // What remains is 0x40 to 0x5F, the lines.
        ++s_reject[kWsUiRejOpcode];
        return;
    }
    const int W = ctx.W, dx = ctx.dx;
    const int32_t bw = maxx - minx, bh = maxy - miny;
    // Drops backdrops: anything spanning the display to within 1/64 of both edges, or wider than
    // half and taller than a quarter of it. With W = 320, H = 240 and dx = 0 that means from x <=
    // 5 to x >= 315, or over 160 by over 60.
    if ((minx <= dx + W / 64 && maxx >= dx + W - W / 64) || (bw > W / 2 && bh > ctx.H / 4)) {
        ++s_reject[kWsUiRejTooBig];
        return;
    }
    const uint32_t k = s_p.item_count++;
    WidescreenUiItem &it = s_p.items[k];
    it = WidescreenUiItem{};
    it.style = style_key(op, w, m, miny, bh);
    // x is stored relative to the display's left edge, while y stays as drawn. anchor_x gets dx
    // added back later and so is in drawing coordinates, unlike x.
    it.x = minx - dx;
    it.w = bw;
    it.y = miny;
    it.h = bh;
    it.anchor_x = 0;
    it.group = k;
    it.src = psx_gpu_packet_key(cmd_addr);
    it.rank = rank;
    it.box_y = miny;
    it.box_h = bh;
    it.op = (uint8_t)op;
    // The right limit is inclusive, hence the + 1: an area of 0 to 319 covers a display 320 wide.
    it.full_area = (ctx.area_r - ctx.area_l + 1) >= (int32_t)ctx.disp_width ? 1 : 0;
    it.centred = 0;
    it.not_axis = not_axis;
    it.word_count = m;
    it.hash = ws_packet_hash(w, m);
}

// Shared edges count as contained, so a panel exactly as large as its content still qualifies.
bool contains(const WidescreenUiItem &a, const WidescreenUiItem &b)
{
    return a.x <= b.x && a.x + a.w >= b.x + b.w && a.box_y <= b.box_y && a.box_y + a.box_h >= b.box_y + b.box_h;
}

// Step 6: keep the front-most level with its panels and parts.
void select_items(bool have_high, uint16_t high, int W, int H4)
{
    const uint32_t n = s_p.item_count;
    if (!have_high) {
        s_reject[kWsUiRejRank] = n;
        for (uint32_t i = 0; i < n && s_rankdrop_count < 8; ++i) {
            const WidescreenUiItem &it = s_p.items[i];
            s_rankdrop[s_rankdrop_count++] = WidescreenUiDroppedItem{it.x, it.y, it.w, it.h, it.rank, it.op};
        }
        s_p.item_count = 0;
        return;
    }
    // high also rises for commands that candidate() refused. When the front-most level holds
    // nothing but such commands, no item is kept as a seed and the result is empty.
    const uint16_t R = high;
    s_p.rank = R;
    bool have_p = false;
    uint16_t P = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const WidescreenUiItem &it = s_p.items[i];
        s_kept[i] = it.rank == R && !it.not_axis;
        // P becomes the nearest level behind R that has an axis-aligned candidate. Levels further
        // back are not considered for panels.
        if (!it.not_axis && it.rank < R && (!have_p || it.rank > P)) {
            P = it.rank;
            have_p = true;
        }
    }
    // Repeats until a pass adds nothing, because an item that has just joined can bring in another
    // one. Each further pass requires a new member, so the loop ends after at most n of them plus
    // one.
    for (bool added = have_p; added;) {
        added = false;
        for (uint32_t i = 0; i < n; ++i) {
            const WidescreenUiItem &c = s_p.items[i];
            if (s_kept[i] || c.not_axis || c.rank != P)
                continue;
            // The untextured shapes that can serve as a panel: flat quads, gouraud quads and
            // rectangles of variable size.
            const bool panel_op = (c.op >= 0x28 && c.op <= 0x2B) || (c.op >= 0x38 && c.op <= 0x3B) ||
                                  (c.op >= 0x60 && c.op <= 0x63);
            const bool small = c.w <= W / 4 && c.h <= H4;
            for (uint32_t j = 0; j < n; ++j) {
                if (!s_kept[j] || j == i)
                    continue;
                const WidescreenUiItem &k = s_p.items[j];
                // Two ways in: a panel that wholly contains a kept item, or a small element
                // sharing columns with one and at most 4 lines away. A small element ending at y =
                // 100 joins a kept one starting at 104, but not at 105.
                const bool joins =
                    (panel_op && contains(c, k)) ||
                    (small && overlap(c.x, c.x + c.w, k.x, k.x + k.w) &&
                     gap(c.box_y, c.box_y + c.box_h, k.box_y, k.box_y + k.box_h) <= 4);
                if (joins) {
                    s_kept[i] = 1;
                    ++s_reject[kWsUiRejBackingPanels];
                    added = true;
                    break;
                }
            }
        }
    }
    // Takes back skewed or triangular parts of the front level, such as a pointer inside a frame.
    // The kept axis-aligned items that overlap the part are merged into one bounding box, which
    // must enclose it. Boxes of 5..15 and 12..25 together enclose a part at 10..20, though neither
    // does alone.
    for (uint32_t i = 0; i < n; ++i) {
        const WidescreenUiItem &c = s_p.items[i];
        if (s_kept[i] || c.rank != R || !c.not_axis)
            continue;
        bool any = false;
        int32_t ux0 = 0, ux1 = 0, uy0 = 0, uy1 = 0;
        for (uint32_t j = 0; j < n; ++j) {
            const WidescreenUiItem &k = s_p.items[j];
            if (!s_kept[j] || k.not_axis)
                continue;
            if (!overlap(c.x, c.x + c.w, k.x, k.x + k.w) ||
                !overlap(c.box_y, c.box_y + c.box_h, k.box_y, k.box_y + k.box_h))
                continue;
            if (!any) {
                ux0 = k.x, ux1 = k.x + k.w, uy0 = k.box_y, uy1 = k.box_y + k.box_h;
                any = true;
            } else {
                ux0 = std::min(ux0, k.x), ux1 = std::max(ux1, k.x + k.w);
                uy0 = std::min(uy0, k.box_y), uy1 = std::max(uy1, k.box_y + k.box_h);
            }
        }
        if (any && ux0 <= c.x && ux1 >= c.x + c.w && uy0 <= c.box_y && uy1 >= c.box_y + c.box_h) {
            s_kept[i] = 2;  // joins after the scan: enclosed parts never enclose each other
            ++s_reject[kWsUiRejEnclosedParts];
        }
    }
    uint32_t out = 0, dropped = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (s_kept[i]) {
            // Compacts in place; out cannot pass i, so no unread item is overwritten. The items'
            // group fields still hold positions from before this step until ws_ui_group_assign
            // supplies new ones.
            if (out != i)
                s_p.items[out] = s_p.items[i];
            ++out;
            continue;
        }
        const WidescreenUiItem &it = s_p.items[i];
        if (s_rankdrop_count < 8)
            s_rankdrop[s_rankdrop_count++] = WidescreenUiDroppedItem{it.x, it.y, it.w, it.h, it.rank, it.op};
        ++dropped;
    }
    s_reject[kWsUiRejRank] = dropped;
    s_p.item_count = out;
}

}  // namespace

// ---- Ordering-table rank -------------------------------------------------------------------

void gpu_ws_begin_linked_list() { gp0_ot_rank = 0xFFFF; }
void gpu_ws_end_linked_list() { gp0_ot_rank = 0xFFFF; }

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t word_count)
{
    // Only nodes without words advance the rank. The first makes it 0, and packets before it have
    // no rank. The prepass numbers levels by the same rule, and both must stay equal for item
    // ranks to match the real walk.
    if (word_count == 0)
        gp0_ot_rank = gp0_ot_rank == 0xFFFF ? 0 : (uint16_t)(gp0_ot_rank + 1);
}

// The narrowing cast turns -1 into 0xFFFF, the unknown rank.
void gpu_ws_restore_linked_list_rank(int32_t rank) { gp0_ot_rank = (uint16_t)rank; }

// ---- Prepass ----------------------------------------------------------------------------------

void gpu_ws_prepass_linked_list(uint32_t start)
{
    // Old results are discarded before the early returns. With no items left the validate
    // functions return at once, so a disabled prepass costs the real walk nothing further.
    ++s_gen;
    empty_lists();
    std::memset(s_reject, 0, sizeof s_reject);
    s_rankdrop_count = 0;
    if (!ws_auto_ui_squash || ws_xnum == ws_xden || gpu_ws_present_native_43() != 0)
        return;
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    WalkContext ctx{ws_disp_x(), ws_disp_w(), di.lines ? (int)di.lines : 240, di.width, (int32_t)draw_area_left,
                    (int32_t)draw_area_right};
    uint32_t addr = resolve(start);
    uint16_t rank = 0xFFFF;
    bool have_high = false;
    uint16_t high = 0;
    uint32_t words[256];
    for (;;) {
        const uint32_t header = psx_read_word(addr);
        // An incomplete walk does not know the front-most level, so everything is given up instead
        // of using part of it. The limit also ends a list that links back into itself.
        if (s_p.node_count >= kWsUiNodeCap) {
            ++s_reject[kWsUiRejCap];
            s_p.item_count = 0;
            s_p.node_count = 0;
            ++s_gen;
            return;
        }
        // The count is the header's top byte, at most 255, so words[256] can hold any node.
        const uint32_t n = header >> 24;
        for (uint32_t i = 0; i < n; ++i)
            words[i] = psx_read_word(resolve(addr + 4 + 4 * i));
        // Every node is recorded, empty ones and those without drawing commands included, since
        // the validate functions treat an unrecorded node as a changed list.
        s_p.nodes[s_p.node_count++] = WidescreenUiPrepassNode{psx_gpu_packet_key(addr), header, n,
                                                              ws_packet_hash(words, n)};
        ++s_gen;
        if (n == 0) {
            rank = rank == 0xFFFF ? 0 : (uint16_t)(rank + 1);
        } else {
            for (uint32_t g = 0; g < n;) {
                const uint32_t op = words[g] >> 24;
                const int count = gp0_command_word_count((uint8_t)op);
                // A poly-line (open length) or a command running past the node
                // ends the node's visit, as does a CPU-to-VRAM transfer.
                if (count < 1 || (uint32_t)count > n - g || (op >= 0xA0 && op <= 0xBF))
                    break;
                const uint32_t m = (uint32_t)count;
                if (op >= 0x20 && op <= 0x7F && rank != 0xFFFF) {
                    if (!have_high || rank > high)
                        high = rank;
                    have_high = true;
                    // Short commands are padded with zeros, so candidate() and style_key() can
                    // index the buffer without reading past the command.
                    uint32_t cmd[12] = {};
                    const uint32_t take = m < 12 ? m : 12;
                    std::memcpy(cmd, &words[g], take * 4);
                    candidate(ctx, op, cmd, take, resolve(addr + 4 + 4 * g), rank);
                }
                // Handled after the drawing test, in list order, so a new area affects only the
                // commands that follow it. Only the horizontal limits are tracked.
                if (op == 0xE3)
                    ctx.area_l = (int32_t)(words[g] & 0x3FF);
                else if (op == 0xE4)
                    ctx.area_r = (int32_t)(words[g] & 0x3FF);
                g += m;
            }
        }
        // The low 24 bits link to the next node, and all ones end the list.
        const uint32_t link = header & 0xFFFFFFu;
        if (link == 0xFFFFFFu)
            break;
        addr = resolve(link);
    }
    if (s_p.item_count == 0)
        return;
    const int W = ctx.W, dx = ctx.dx, H4 = ctx.H / 4;
    select_items(have_high, high, W, H4);
    const uint32_t kept = s_p.item_count;
    if (kept == 0)
        return;
    // Dense screens: every item is its own group, anchored at the centre.
    int dense = 0;
    // From 32 items on, the screen is taken as too crowded to group. A split screen with native
    // local viewports is the exception, where the split gate decides instead.
    if (kept >= 32 && !ws_gte_game_mode_cfg) {
        if (ws_local_viewport_cfg && ws_local_viewport_native && ws_split_halves_recent())
            dense = ws_split_gate_passes() ? 0 : 1;
        else
            dense = 1;
    }
    s_p.dense = dense;
    for (uint32_t i = 0; i < kept; ++i) {
        const WidescreenUiItem &it = s_p.items[i];
        s_boxes[i] = WidescreenUiBox{(int32_t)it.style, it.x, it.w, it.y, it.h, 0, 0};
    }
    ws_ui_group_assign(s_boxes, kept, W, dense, ws_auto_ui_in_place);
    for (uint32_t i = 0; i < kept; ++i) {
        // The returned anchor is relative to the display, so dx is added. group is the index of
        // one member in the compacted list, which the bounds arrays below use directly.
        s_p.items[i].anchor_x = dx + s_boxes[i].anchor;
        s_p.items[i].group = (uint32_t)s_boxes[i].group;
    }
    // Vertical anchors and group bounds (groups are item indexes).
    for (uint32_t i = 0; i < kept; ++i) {
        s_top[i] = INT32_MAX;
        s_bottom[i] = INT32_MIN;
        s_g0[i] = INT32_MAX;
        s_g1[i] = INT32_MIN;
        s_all_full[i] = 1;
    }
    for (uint32_t i = 0; i < kept; ++i) {
        const WidescreenUiItem &it = s_p.items[i];
        // Bounds are gathered in the slot of the group's representative, so they are complete only
        // after this loop. The anchors need the loops that follow.
        const uint32_t g = it.group < kept ? it.group : i;
        s_top[g] = std::min(s_top[g], it.y);
        s_bottom[g] = std::max(s_bottom[g], it.y + it.h);
        s_g0[g] = std::min(s_g0[g], it.x);
        s_g1[g] = std::max(s_g1[g], it.x + it.w);
        if (!it.full_area)
            s_all_full[g] = 0;
    }
    const int half = di.lines ? (int)di.lines / 2 : 120;
    for (uint32_t i = 0; i < kept; ++i) {
        WidescreenUiItem &it = s_p.items[i];
        const uint32_t g = it.group < kept ? it.group : i;
        // Groups in the upper half hang from their top edge, the others stand on their bottom
        // edge. With 240 lines a group at 10..30 gets 10, and one at 200..230 gets 230.
        it.anchor_y = (s_top[g] + s_bottom[g]) / 2 < half ? s_top[g] : s_bottom[g];
    }
    if (ws_local_viewport_cfg && ws_mode != 2 && ws_split_recent_and_gated()) {
        for (uint32_t i = 0; i < kept; ++i) {
            WidescreenUiItem &it = s_p.items[i];
            const uint32_t g = it.group < kept ? it.group : i;
            // Replaces the anchor by the centre for groups that straddle the middle, were drawn
            // entirely under a full-width drawing area, and are at most half the display wide and
            // a quarter high.
            if (s_g0[g] < W / 2 && s_g1[g] > W / 2 && s_all_full[g] && s_g1[g] - s_g0[g] <= W / 2 &&
                s_bottom[g] - s_top[g] <= H4) {
                it.centred = 1;
                it.anchor_x = dx + W / 2;
            }
        }
    }
}

// ---- Node index and staleness ---------------------------------------------------------------

const WidescreenUiPrepassNode *ws_ui_prepass_find_node(uint32_t key)
{
    const uint32_t n = s_p.node_count;
    // Sorting is put off until a lookup needs it and then reused for every node of the walk. A
    // change to the nodes without a new s_gen would leave this order pointing at the wrong keys.
    if (s_order_gen != s_gen || s_order_count != n) {
        for (uint32_t i = 0; i < n; ++i)
            s_order[i] = (uint16_t)i;
        std::sort(s_order, s_order + n, [](uint16_t a, uint16_t b) {
            const uint32_t ka = s_p.nodes[a].key, kb = s_p.nodes[b].key;
            // Equal keys are ordered by position, so the search below finds the node that was
            // walked first.
            return ka != kb ? ka < kb : a < b;
        });
        s_order_gen = s_gen;
        s_order_count = n;
    }
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (s_p.nodes[s_order[mid]].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < n && s_p.nodes[s_order[lo]].key == key ? &s_p.nodes[s_order[lo]] : nullptr;
}

// Called with 2 for an unknown node, 3 for a different header, 4 for a different length and 5 for
// different words. Other values outside 1 to 5 count only in the total. Emptying the lists stops
// further checks, so one bad list is counted once by the validate functions.
void ws_ui_prepass_stale(uint32_t reason, uint32_t key)
{
    if (reason >= 1 && reason <= 5)
        ++s_stale_why[reason - 1];
    ++s_gen;
    ++s_reject[kWsUiRejStale];
    s_stale_addr = key;
    empty_lists();
}

void ws_ui_prepass_clear()
{
    s_p.item_count = 0;
    s_p.node_count = 0;
    s_p.dense = 0;
    s_p.rank = 0xFFFF;
    ws_auto_ui_candidate_count = 0;
    ws_auto_ui_transform_count = 0;
    ++s_gen;
}

void gpu_ws_validate_linked_list_header(uint32_t node_addr, uint32_t header_word)
{
    if (s_p.item_count == 0)
        return;
    const uint32_t key = psx_gpu_packet_key(resolve(node_addr));
    const WidescreenUiPrepassNode *node = ws_ui_prepass_find_node(key);
    if (!node)
        ws_ui_prepass_stale(2, key);
    else if (node->header != header_word)
        ws_ui_prepass_stale(3, key);
}

void gpu_ws_validate_linked_list_node(uint32_t node_addr, uint32_t word_count)
{
    if (s_p.item_count == 0)
        return;
    const uint32_t base = resolve(node_addr);
    const uint32_t key = psx_gpu_packet_key(base);
    const WidescreenUiPrepassNode *node = ws_ui_prepass_find_node(key);
    if (!node) {
        ws_ui_prepass_stale(2, key);
        return;
    }
    if (node->word_count != word_count) {
        ws_ui_prepass_stale(4, key);
        return;
    }
    uint32_t words[256];
    // The count equals the recorded one by now, which came from a header byte, so the limit of 255
    // cuts nothing off.
    const uint32_t n = word_count < 256 ? word_count : 255;
    for (uint32_t i = 0; i < n; ++i)
        words[i] = psx_read_word(resolve(node_addr + 4 + 4 * i));
    if (ws_packet_hash(words, n) != node->hash)
        ws_ui_prepass_stale(5, key);
}

// ---- Grouping ---------------------------------------------------------------------------------

int ws_ui_anchor_for_bounds(int x, int w, int disp_w) { return thirds(6 * (int64_t)x + 3 * (int64_t)w, disp_w); }

// Fills group and anchor of each box. Joining is transitive: boxes far apart end up in one group
// when others link them. Anchors are relative to the display, and W is its width.
void ws_ui_group_assign(WidescreenUiBox *boxes, uint32_t count, int W, int dense, int in_place)
{
    if (count == 0 || W <= 0 || !boxes)
        return;
    if (dense) {
        for (uint32_t i = 0; i < count; ++i) {
            boxes[i].group = (int32_t)i;
            boxes[i].anchor = W >> 1;
        }
        return;
    }
    if (count > kWsUiItemCap) {
        // No union-find storage for this many: every box is its own group.
        for (uint32_t i = 0; i < count; ++i) {
            WidescreenUiBox &b = boxes[i];
            b.group = (int32_t)i;
            b.anchor = in_place ? b.x + b.w / 2 : thirds(6 * (int64_t)b.x + 3 * (int64_t)b.w, W);
        }
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        s_parent[i] = i;
    for (uint32_t i = 0; i < count; ++i) {
        const WidescreenUiBox &a = boxes[i];
        for (uint32_t j = i + 1; j < count; ++j) {
            const WidescreenUiBox &b = boxes[j];
            const bool hov = overlap(a.x, a.x + a.w, b.x, b.x + b.w);
            const int32_t hg = gap(a.x, a.x + a.w, b.x, b.x + b.w);
            const int32_t vg = gap(a.y, a.y + a.h, b.y, b.y + b.h);
            const bool same = a.style == b.style;
            // Boxes sharing columns join when at most 4 lines apart or of equal style; boxes side
            // by side need equal style and at most 24 pixels between them. Direct neighbours in
            // the list join without equal style if both gaps are small. Boxes at x = 10, w = 20
            // and x = 40, w = 16 with one style are 10 apart and join.
            const bool join = (hov && (vg <= 4 || same)) || (!hov && hg <= 24 && same) ||
                              (j == i + 1 && hg <= 24 && vg <= 4);
            if (!join)
                continue;
            const uint32_t ri = find(i), rj = find(j);
            // The later root is hung below the earlier box's root, so the final root is some
            // member of the group but not necessarily the one with the lowest index.
            if (ri != rj)
                s_parent[rj] = ri;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        s_g0[i] = INT32_MAX;
        s_g1[i] = INT32_MIN;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t r = find(i);
        boxes[i].group = (int32_t)r;
        s_g0[r] = std::min(s_g0[r], boxes[i].x);
        s_g1[r] = std::max(s_g1[r], boxes[i].x + boxes[i].w);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t r = (uint32_t)boxes[i].group;
        const int32_t g0 = s_g0[r], g1 = s_g1[r];
        // Three times the sum of both edges is six times the group's centre, as thirds() expects.
        // A group at 240..300 with W = 320 gives 1620, more than 1280, and is anchored at 320.
        // In-place mode uses the centre itself, 270.
        boxes[i].anchor = in_place ? g0 + (g1 - g0) / 2 : thirds(3 * ((int64_t)g0 + g1), W);
    }
}

// ---- State views, checkpoints and diagnostics ---------------------------------------------------

WsUiPrepassView ws_ui_prepass_view()
{
    // The view holds pointers to the live arrays, not copies, so its contents change with the next
    // prepass, restore or stale list.
    return WsUiPrepassView{s_p.items, s_p.item_count, s_p.node_count, s_p.rank,    s_gen,
                           s_p.dense, s_reject,       s_stale_why,  s_stale_addr, s_rankdrop,
                           s_rankdrop_count};
}

void ws_ui_pass_save()
{
    s_p.shared_copy = ws_shared_ui_copy;
    // Only the used front part of each array is copied, so the counts must be saved along with it.
    // Rejection counters and other diagnostics are left out.
    s_pass.node_count = s_p.node_count;
    s_pass.item_count = s_p.item_count;
    std::memcpy(s_pass.nodes, s_p.nodes, sizeof(WidescreenUiPrepassNode) * s_p.node_count);
    std::memcpy(s_pass.items, s_p.items, sizeof(WidescreenUiItem) * s_p.item_count);
    s_pass.rank = s_p.rank;
    s_pass.dense = s_p.dense;
    s_pass.shared_copy = s_p.shared_copy;
}

void ws_ui_pass_restore()
{
    s_p.node_count = s_pass.node_count;
    s_p.item_count = s_pass.item_count;
    std::memcpy(s_p.nodes, s_pass.nodes, sizeof(WidescreenUiPrepassNode) * s_pass.node_count);
    std::memcpy(s_p.items, s_pass.items, sizeof(WidescreenUiItem) * s_pass.item_count);
    s_p.rank = s_pass.rank;
    s_p.dense = s_pass.dense;
    ws_shared_ui_copy = s_pass.shared_copy;
    // The nodes have been replaced, possibly by the same number of others, so the sorted index has
    // to be rebuilt.
    ++s_gen;
}

int psx_ws_ui_groups_json(char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    int len = 0;
    // Appends formatted text. snprintf returns the length it wanted, so on truncation len is set
    // to size - 1, the position of the terminator, and later calls add nothing. The output is a
    // list of members without outer braces.
    auto put = [&](const char *fmt, auto... args) {
        if (len >= size)
            return;
        const int n = std::snprintf(buf + len, (size_t)(size - len), fmt, args...);
        if (n > 0)
            len = len + n < size ? len + n : size - 1;
    };
    const bool veto = s_ws_native_scene_predicate && s_ws_native_scene_predicate() != 0;
    const int active = ws_xnum != ws_xden && (ws_mode == 0 || (!veto && gpu_ws_present_native_43() == 0)) ? 1 : 0;
    put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":24,", active,
        ws_auto_ui_squash, s_p.dense, s_p.rank == 0xFFFF ? -1 : (int)s_p.rank, ws_disp_x(), ws_disp_w());
    // These counters are read by number, so the names hold only while the kWsUiRej values keep
    // this order.
    put("\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
        "\"stale\":%u},",
        s_reject[0], s_reject[1], s_reject[2], s_reject[3], s_reject[4], s_reject[5], s_reject[6]);
    put("\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,\"enclosed_parts\":%u,"
        "\"n\":%u,\"rank_dropped\":[",
        s_stale_why[0], s_stale_why[1], s_stale_why[2], s_stale_why[3], s_stale_why[4], s_stale_addr,
        s_reject[kWsUiRejBackingPanels], s_reject[kWsUiRejEnclosedParts], s_p.item_count);
    for (uint32_t i = 0; i < s_rankdrop_count && size - len >= 120; ++i) {
        const WidescreenUiDroppedItem &d = s_rankdrop[i];
        put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", d.op, d.rank, d.x,
            d.w, d.y, d.h);
    }
    put("],\"items\":[");
    // Stops early while there is still room for the closing bracket, so the list may be shorter
    // than the n reported above.
    for (uint32_t i = 0; i < s_p.item_count && size - len > 220; ++i) {
        const WidescreenUiItem &it = s_p.items[i];
        const int32_t mid = it.box_y + it.box_h / 2;
        // The band printed here is the same index that style_key uses: there it is multiplied by 8
        // modulo 256, here masked to 0..31.
        put("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
            "\"band\":%d,\"family\":%d,\"anchor\":%d,\"src\":\"%08x\"}",
            i ? "," : "", i, it.op, it.style, it.group, it.x, it.w, it.box_y, it.box_h, mid < 0 ? 0 : (mid / 24) & 31,
            it.op < 0x60 ? 1 : 2, it.anchor_x, it.src);
    }
    put("]");
    return len;
}
