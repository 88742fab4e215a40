// Widescreen modes and the per-frame decision: the setters of the mode
// configuration, the extra native-wide columns, the frame test that decides
// whether this frame is widened or shown at 4:3, the GTE activity stamps and
// the hand-over of the native-wide geometry to the renderer.
#include <cstdint>
#include <cstdlib>

#include "gpu/gpu.h"
#include "gpu/gpu_ws_regs.h"
#include "gpu/gr_backend.h"
#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "machine/mdec.h"
#include "machine/memory.h"
#include "machine/pgxp.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_cull.h"
#include "widescreen/ws_hud.h"
#include "widescreen/ws_internal.h"

namespace {

int flag(int v) { return v != 0 ? 1 : 0; }

// Reads the environment once per process; only a first character of 1 switches it on.
int force_2d()
{
    static int cached = -1;
    if (cached < 0) {
        const char *v = std::getenv("PSX_WS_FORCE_2D");
        cached = (v && v[0] == '1') ? 1 : 0;
    }
    return cached;
}

// Low 32 bits of the frame count. Ages are unsigned differences, so they survive the wrap: stamp
// 0xFFFFFFFE seen from frame 1 is 3 frames old.
inline uint32_t frame_u32() { return (uint32_t)s_frame_count; }

// The full-motion-video test, computed once per frame.
int fmv_test(uint32_t f)
{
    if (s_ws_fmv_frame_cache != f) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        s_ws_fmv_cached = (d.depth24 || mdec_recently_active(30)) ? 1 : 0;
        s_ws_fmv_frame_cache = f;
    }
    return s_ws_fmv_cached;
}

bool gameplay_word_matches()
{
    const uint32_t w = psx_read_word(ws_gameplay_state_addr);
    for (int k = 0; k < ws_gameplay_state_value_count; ++k)
        if (ws_gameplay_state_values[k] == w)
            return true;
    return false;
}

// Steps 1 and 2 of both stages: a world scene, or a natively rendered split
// viewport.
bool world_or_split_native()
{
    if (ws_mode == 2 && s_ws_world_scene_predicate && s_ws_world_scene_predicate())
        return true;
    return ws_local_viewport_cfg && ws_local_viewport_native && ws_split_recent_and_gated();
}

// Turns a tentative verdict (0 widened, 1 shown at 4:3) into the final one. Predicate answer 1
// starts or continues a hold, 2 continues it only while the display start is unchanged, and other
// answers release it. If 0 is held and this frame tends to 1, answer 1 still yields 0.
int retained(int tentative, uint32_t f)
{
    if (fmv_test(f)) {
        // Called although its answer is unused, so the predicate sees video frames too. The 4:3
        // verdict stored next stays valid, so a scene retained straight after the video starts at
        // 4:3.
        s_ws_retained_scene_predicate();
        s_ws_scene_hold.valid = 1;
        s_ws_scene_hold.verdict = 1;
        s_ws_scene_hold.active = 0;
        return 1;
    }
    const uint32_t key = display_area_y * 1024u + display_area_x;
    const int r = s_ws_retained_scene_predicate();
    if (r == 1) {
        s_ws_scene_hold.active = 1;
        s_ws_scene_hold.key = key;
    }
    if (r == 1 || (r == 2 && s_ws_scene_hold.active && s_ws_scene_hold.key == key)) {
        if (s_ws_scene_hold.valid)
            return s_ws_scene_hold.verdict;
        s_ws_scene_hold.valid = 1;
        s_ws_scene_hold.verdict = tentative;
        return tentative;
    }
    // No hold is running, but the verdict is still stored: if the next answer is 1, this is the
    // verdict that gets held.
    s_ws_scene_hold.active = 0;
    s_ws_scene_hold.valid = 1;
    s_ws_scene_hold.verdict = tentative;
    return tentative;
}

// The exits of frame_test that favour widening end here. Video still forces 4:3, and a retained
// scene may bring back a held 4:3 verdict.
int widen_verdict(uint32_t f)
{
    if (ws_mode == 2 && s_ws_retained_scene_predicate)
        return retained(0, f);
    return fmv_test(f);
}

int verdict_43(uint32_t f)
{
    if (ws_mode == 2 && s_ws_retained_scene_predicate)
        return retained(1, f);
    return 1;
}

// Returns 1 for 4:3 and 0 for a widened frame. World scenes and explicit settings tend to wide at
// once; otherwise the backdrop veto comes first and then the scene latch, which remembers recent
// evidence.
int frame_test()
{
    const uint32_t f = frame_u32();
    // First stage.
    if (!ws_frame_game_mode()) {
        ws_scene_latch.on = 0;
        return verdict_43(f);
    }
    // Second stage.
    if (world_or_split_native())
        return widen_verdict(f);
    if (force_2d() || ws_gte_game_mode_cfg || ws_full_2d)
        return widen_verdict(f);
    if (ws_bd_reveal.veto_latched && ws_bd_reveal.veto_frame == ws_bd_reveal.short_frame &&
        f - ws_bd_reveal.veto_frame <= 6) {
        ws_scene_latch.on = 0;
        return verdict_43(f);
    }
    WsSceneLatch &l = ws_scene_latch;
    // The signed difference is negative when the frame count has gone back, for example from 500
    // to 400. What the latch remembers is then no longer the past, so it is dropped.
    if (l.valid && (int32_t)(f - l.eval_frame) < 0)
        l.on = 0;
    l.valid = 1;
    l.eval_frame = f;
    // Sustained overhang opens the latch. With its last stamp at 100 and no world geometry,
    // refreshing ends at 106, the frame stays wide through 112 and turns to 4:3 at 113.
    if (f - ws_sust_ovh_stamp <= 6) {
        l.on = 1;
        l.refresh_frame = f;
        return widen_verdict(f);
    }
    // Recent world geometry refreshes an open latch but never opens a closed one.
    if (f - ws_last_world3d_stamp <= 2) {
        if (!l.on)
            return verdict_43(f);
        l.refresh_frame = f;
        return widen_verdict(f);
    }
    if (!l.on)
        return verdict_43(f);
    if (f - l.refresh_frame > 6) {
        l.on = 0;
        return verdict_43(f);
    }
    return widen_verdict(f);
}

}  // namespace

// The first sign that applies decides. A configured gameplay gate answers alone: when its word
// does not match, neither the 2D settings nor the stamps are asked.
int ws_frame_game_mode()
{
    if (world_or_split_native())
        return 1;
    if (ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count != 0)
        return gameplay_word_matches() ? 1 : 0;
    if (force_2d() || ws_full_2d)
        return 1;
    const uint32_t f = frame_u32();
    return ((ws_gte_game_mode_cfg && f - ws_last_gte_stamp <= 45) || f - ws_last_tag_stamp <= 2) ? 1 : 0;
}

// The native-scene predicate outranks the other signs. Like mode 0 it returns before frame_test,
// so latch and hold keep their state on such frames.
int ws_frame_present_43()
{
    if (ws_mode == 0)
        return 0;
    if (s_ws_native_scene_predicate && s_ws_native_scene_predicate())
        return 1;
    return frame_test();
}

void ws_configure_mode(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt, int32_t mode)
{
    // Must come before ws_nw_sync_target below, which asks for the decision and would otherwise
    // get the answer kept for the old mode.
    ws_frame_decision_changed();
    ws_mode = mode;
    if (num <= 0)
        num = 4;
    if (den <= 0)
        den = 3;
    ws_cfg_num = num;
    ws_cfg_den = den;
    if (mode == 1) {
        // The squash is 4:3 divided by the target aspect, reduced by Euclid's algorithm. For 16:9
        // the pair is 36 and 48, the divisor 12 and the ratio 3:4.
        int32_t a = den * 4, b = num * 3;
        while (b != 0) {
            const int32_t t = a % b;
            a = b;
            b = t;
        }
        const int32_t g = a != 0 ? a : 1;
        ws_xnum = den * 4 / g;
        ws_xden = num * 3 / g;
    } else {
        ws_xnum = 1;
        ws_xden = 1;
    }
    ws_anchor_addr = anchor_addr;
    ws_hud_sprt = hud_sprt;
    ws_sites_refresh_live();
    ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int on)
{
    ws_full_2d = flag(on);
    ws_frame_decision_changed();
}

void gpu_ws_set_gte_game_mode(int on)
{
    ws_gte_game_mode_cfg = flag(on);
    ws_frame_decision_changed();
}

void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal = flag(on); }
void gpu_ws_set_auto_ui_squash(int on)
{
    ws_auto_ui_squash = flag(on);
    ws_ui_prepass_clear();
}
void gpu_ws_set_auto_ui_in_place(int on) { ws_auto_ui_in_place = flag(on); }
void gpu_ws_set_auto_ui_proportional(int32_t on) { ws_auto_ui_proportional = flag(on); }
void gpu_ws_set_local_view_only(int on) { ws_local_view_only = flag(on); }
void gpu_ws_set_local_view_scope(int on) { ws_local_view_scope = flag(on); }

void gpu_ws_set_precise_nclip(int on)
{
    ws_precise_nclip_cfg = flag(on);
    ws_pgxp_rederive();
}

void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t *values, int count)
{
    ws_frame_decision_changed();
    ws_gameplay_state_addr = addr;
    // A count of 0 turns the gate off even with an address set, so a null list means no gate
    // rather than one that never matches.
    if (count < 0 || !values)
        count = 0;
    if (count > 16)
        count = 16;
    for (int k = 0; k < count; ++k)
        ws_gameplay_state_values[k] = values[k];
    ws_gameplay_state_value_count = count;
}

void gpu_ws_set_margin_override(int px)
{
    ws_margin_override = px;
    ws_sites_refresh_live();
}

static int clamp_guard(int px) { return px < 0 ? 0 : (px > 256 ? 256 : px); }
void gpu_ws_set_cull_guard_pixels(int px) { ws_cull_guard_pixels = clamp_guard(px); }
void gpu_ws_set_activation_guard_pixels(int px) { ws_activation_guard_pixels = clamp_guard(px); }

void gpu_ws_set_native_scene_predicate(WidescreenScenePredicate fn)
{
    s_ws_native_scene_predicate = fn;
    ws_frame_decision_changed();
}

void psx_mod_set_world_scene_predicate(WidescreenScenePredicate fn)
{
    s_ws_world_scene_predicate = fn;
    ws_frame_decision_changed();
}

void psx_mod_set_retained_scene_predicate(WidescreenScenePredicate fn)
{
    ws_frame_decision_changed();
    s_ws_scene_hold = WsSceneHold{0, 1, 0, 0};
    s_ws_retained_scene_predicate = fn;
}

void psx_mod_set_native_wide_projection_correction(int on)
{
    s_native_wide_projection_vertices = 0;
    s_native_wide_projection_correction = flag(on);
    pgxp_set_projection_tracking(s_native_wide_projection_correction);
    ws_pgxp_rederive();
}

void psx_mod_set_native_wide_near_clip() {}

int32_t ws_native_wide_active() { return (ws_mode == 2 && gpu_ws_present_native_43() == 0) ? 1 : 0; }

// Extra columns on one side, whether or not this frame is widened; 0 unless native-wide is set to
// an aspect beyond 4:3. A valid split layout supplies its own extra.
int ws_nw_configured_offset()
{
    const int64_t num = ws_cfg_num, den = ws_cfg_den;
    if (ws_mode != 2 || num * 3 <= den * 4)
        return 0;
    int half = 0;
    const int64_t e = ws_split_extra(&half);
    if (e > 1)
        return (int)(e / 2);
    const int64_t w = ws_disp_w();
    // The division kept while the aspect and the width stay.
    static int64_t kept_num = -1, kept_den = -1, kept_w = -1;
    static int kept_e = 0;
    if (num != kept_num || den != kept_den || w != kept_w) {
        // Half of the added width, rounded to nearest by adding half the divisor. For 16:9 at
        // width 320 this is (12 * 320 + 36) / 72 = 53.
        kept_e = (int)(((num * 3 - den * 4) * w + den * 4) / (den * 8));
        kept_num = num;
        kept_den = den;
        kept_w = w;
    }
    return kept_e;
}

int ws_nw_offset() { return ws_native_wide_active() ? ws_nw_configured_offset() : 0; }
int32_t ws_nw_extra() { return ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0; }

int ws_nw_present_width()
{
    if (ws_local_viewport_cfg && ws_mode == 2) {
        int half = 0;
        const int64_t e = ws_split_extra(&half);
        // An odd extra loses one column to match two equal sides: 107 gives 53 on each side and
        // 106 here.
        const int64_t even = e - e % 2;
        if (e > 1 && half + even > half)
            return (int)(half + even);
    }
    const int w = ws_disp_w();
    return ws_native_wide_active() ? w + 2 * ws_nw_configured_offset() : w;
}

int gpu_ws_native_wide_projection_correction(uint64_t *vertices_out)
{
    if (vertices_out)
        *vertices_out = s_native_wide_projection_vertices;
    return s_native_wide_projection_correction;
}

void psx_ws_note_gte_project(int count)
{
    const uint32_t f = frame_u32();
    if (f != ws_gte_frame) {
        // The total becomes the previous frame's count only when the two frames are adjacent;
        // after a gap that count is 0.
        ws_gte_prev_verts = (ws_gte_frame + 1 == f) ? ws_gte_count : 0;
        ws_gte_count = 0;
        ws_gte_frame = f;
    }
    ws_gte_count += (uint32_t)count;
    if (ws_gte_game_mode_cfg) {
        if (ws_gte_count <= 2)
            return;
        ws_last_gte_stamp = f;
    }
    // A frame that reaches 48 projected vertices is stamped once. The sustained stamp needs the
    // frame before as well, so it is tested before the last stamp is overwritten: 10 then 11 sets
    // it, 10 then 12 does not.
    if (ws_gte_count >= 48 && ws_last_world3d_stamp != f) {
        if (ws_last_world3d_stamp + 1 == f)
            ws_sust_world3d_stamp = f;
        ws_last_world3d_stamp = f;
    }
}

void ws_nw_sync_target()
{
    if (ws_mode != 2 || gpu_ws_present_native_43() == 1) {
        gr_wide_set_view(0, 0, 0, 0);
        gr_wide_disable_target();
        return;
    }
    const int offset = ws_nw_offset();
    int wide = 0;
    int width;
    if (ws_local_viewport_layout(nullptr, nullptr, &wide, nullptr))
        width = wide;
    else
        width = ws_disp_w() + (ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0);
    gr_wide_configure(width, offset);
    int x = 0;
    if (ws_local_viewport_draw_target(&x)) {
        gr_wide_set_target(x);
        return;
    }
    if (ws_local_viewport_cfg) {
        gr_wide_disable_target();
        return;
    }
    if (ws_native_wide_active() && ws_display_viewport_draw_target(&x)) {
        gr_wide_set_target(x);
        return;
    }
    // Only drawing that starts at a known frame-buffer base is widened, so other render areas do
    // not become a wide target.
    for (uint32_t k = 0; k < ws_fb_n && k < 4; ++k)
        if (ws_fb_base[k] == draw_area_left) {
            gr_wide_set_target((int)draw_area_left);
            return;
        }
    gr_wide_disable_target();
}

void ws_pgxp_rederive() { gpu_pgxp_rederive_enable(); }

int ws_pgxp_terms() { return (ws_precise_nclip_cfg || s_native_wide_projection_correction) ? 1 : 0; }

void ws_frame_decision_reset(int full)
{
    ws_frame_decision_changed();
    // 1000 frames back lies outside the windows of 2, 6 and 45 frames, so no stamp counts as
    // recent. A stamp of 0 would look fresh in the first frames.
    const uint32_t old = frame_u32() - 1000u;
    ws_last_tag_stamp = ws_last_3d_stamp = ws_last_gte_stamp = old;
    ws_last_world3d_stamp = ws_sust_world3d_stamp = old;
    ws_last_ovh_stamp = ws_sust_ovh_stamp = old;
    ws_ovh_frame = ws_gte_frame = (uint32_t)-1;
    ws_ovh_count = ws_ovh_prev = 0;
    ws_gte_count = ws_gte_prev_verts = 0;
    ws_scene_latch = WsSceneLatch{0, 0, 0, 0};
    ws_bdx_reset();
    s_ws_scene_hold = WsSceneHold{0, 1, 0, 0};
    if (full) {
        s_ws_fmv_frame_cache = (uint32_t)-1;
        s_ws_fmv_cached = 0;
    }
}

void ws_note_overhang(const int32_t *xs, int n)
{
    int32_t lo = xs[0], hi = xs[0];
    for (int k = 1; k < n; ++k) {
        if (xs[k] < lo)
            lo = xs[k];
        if (xs[k] > hi)
            hi = xs[k];
    }
    // A tolerance of 24 pixels: at width 320, x from -24 to 344 is no overhang.
    if (!(lo < -24 || hi > ws_disp_w() + 24))
        return;
    if (ws_mode != 0 && gp0_cmd_source_addr != 0xFFFFFFFFu && psx_ws_prim_is_tagged())
        return;
    const uint32_t f = frame_u32();
    if (ws_ovh_frame != f) {
        ws_ovh_prev = (ws_ovh_frame + 1 == f) ? ws_ovh_count : 0;
        ws_ovh_count = 1;
        ws_ovh_frame = f;
        return;
    }
    ++ws_ovh_count;
    // Four overhanging primitives in each of two consecutive frames set the sustained stamp, which
    // is what opens the latch in frame_test.
    if (ws_ovh_count >= 4 && ws_last_ovh_stamp != f) {
        if (ws_last_ovh_stamp + 1 == f)
            ws_sust_ovh_stamp = f;
        ws_last_ovh_stamp = f;
    }
}
