// Native-wide backdrop membership of the packet now executing (background
// tags, the debug selection, roles, textured edges and the backdrop phase).
// Alone in its file so that a test program may answer it itself.
#include "gpu/gpu_ws_regs.h"
#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_internal.h"
#include "widescreen/ws_tags.h"

namespace {

// Starts at a value no early frame count has, so the first packet with a source address opens a
// new range.
uint32_t bdg_src_frame = 0xFFFFFFFFu;

inline uint32_t frame_u32() { return (uint32_t)s_frame_count; }
// Unsigned subtraction keeps this right across counter wrap. At frame 10, stamps 8 to 10 pass,
// while a stamp of 11 gives 0xFFFFFFFF and fails.
inline bool fresh(uint32_t stamp) { return frame_u32() - stamp <= 2u; }

bool textured(uint32_t op) { return (op >= 0x20 && op <= 0x3F && (op & 4)) || (op >= 0x64 && op <= 0x67); }
bool textured_polygon(uint32_t op) { return op >= 0x20 && op <= 0x3F && (op & 4); }

int tagged_now()
{
    return (ws_mode != 0 && gp0_cmd_source_addr != 0xFFFFFFFFu) ? psx_ws_prim_is_tagged() : 0;
}

// Modes 1 to 3 leave *tagged at 0. From mode 4 on the tag is looked up even where it doesn't
// decide the match, because the caller counts tagged matches.
bool debug_match(uint32_t op, int *tagged)
{
    const uint32_t s = gp0_cmd_source_addr;
    *tagged = 0;
    switch (g_dbg_mode) {
    case 1: {
        const uint32_t p = s & 0x1FFFFFFFu;
        // Both ends are inclusive, yet equal ends match nothing, so the initial 0 and 0 select no
        // packet.
        return g_dbg_lo < g_dbg_hi && p >= g_dbg_lo && p <= g_dbg_hi;
    }
    case 2:
        return textured(op) && (gp0_cmd_buf[2] >> 16) == g_dbg_clut;
    case 3:
        // Rectangles carry no texture-page word: only polygons can match.
        return textured_polygon(op) && ((gp0_cmd_buf[4] >> 16) & 0x1FFu) == (g_dbg_clut & 0x1FFu);
    case 4:
        return (*tagged = tagged_now()) != 0;
    case 5:
        *tagged = tagged_now();
        return textured(op) && !*tagged;
    case 6:
        *tagged = tagged_now();
        return textured(op);
    case 7:
        *tagged = tagged_now();
        return true;
    case 8:
        *tagged = tagged_now();
        return !textured(op);
    default:
        return false;
    }
}

}  // namespace

int g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0;
uint16_t g_dbg_clut = 0;
uint32_t g_bdg_src_lo = 0xFFFFFFFFu, g_bdg_src_hi = 0;

// Returns 0 for no backdrop, 1 for backdrop and 2 for a textured polygon taken as an edge. The
// first test that decides wins, so their order is part of the result.
int psx_ws_prim_in_backdrop()
{
    const uint32_t s = gp0_cmd_source_addr;
    const uint32_t f = frame_u32();
    const uint32_t op = gp0_cmd_buf[0] >> 24;
    if (ws_background_tags_in_use() && ws_mode == 2 && gpu_ws_present_native_43() == 0 &&
        fresh(ws_background_tag_last_frame()) && ws_background_tag_hit())
        return 1;
    // Tracks the lowest and highest source address of the frame: 0x100, 0x80, 0x140 leave 0x80 and
    // 0x140. Packets already answered by a background tag above don't enter the range.
    if (s != 0xFFFFFFFFu) {
        if (bdg_src_frame != f) {
            bdg_src_frame = f;
            g_bdg_src_lo = g_bdg_src_hi = s;
        } else if (s < g_bdg_src_lo) {
            g_bdg_src_lo = s;
        } else if (s > g_bdg_src_hi) {
            g_bdg_src_hi = s;
        }
    }
    // A debug selection replaces all the tests below it, so roles, edges and the phase have no say
    // while one is active.
    if (g_dbg_mode != 0) {
        int tagged = 0;
        if (!debug_match(op, &tagged))
            return 0;
        ++s_dbg_match_n;
        if (g_dbg_mode >= 4 && tagged)
            ++s_dbg_match_tagged;
        return 1;
    }
    if (ws_packet_world_role())
        return 0;
    if (ws_nw_textured_edges && textured_polygon(op))
        return 2;
    // The phase is reopened lazily, by the first packet of a new frame that gets this far.
    if (s_bg_phase_frame != f) {
        s_bg_phase_frame = f;
        s_bg_phase_over = 0;
    }
    if (ws_nw_phase_backdrop)
        return s_bg_phase_over ? 0 : 1;
    if (s_bg_phase_over)
        return 0;
    return tagged_now();
}
