// The widescreen debug snapshot.
#include "widescreen/ws_debug.h"
#include "widescreen/ws_hud.h"

#include <cstdio>

#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_cull.h"
#include "widescreen/ws_internal.h"
#include "widescreen/ws_sites.h"

// Gathers the widescreen layer's live state for diagnostics and turns it into text. The getter
// fills a zeroed local structure and copies it out at the end, so the caller's structure changes
// in one assignment. It asks for the frame decision through gpu_ws_present_native_43 and for its
// first stage through ws_frame_game_mode, while counters and frame stamps are copied as they
// stand. ws_debug_json then formats such a snapshot without looking at live state; the aspect_cone
// and terrain_angle groups stay out of its text.
void gpu_ws_get_debug(WidescreenDebugInfo *out)
{
    if (!out)
        return;
    WidescreenDebugInfo d{};
    const int32_t xnum = ws_xnum, xden = ws_xden;
    const int mode = ws_mode;
    // ws_configure_mode stores 1:1 for every mode but 1, so this pair describes the X-squash;
    // native-wide shows in nw_extra instead.
    d.configured = xnum != xden ? 1 : 0;
    d.active = xnum == xden ? 0 : (mode == 0 ? 1 : (gpu_ws_present_native_43() == 0 ? 1 : 0));
    d.game_mode = ws_frame_game_mode();
    d.present_native_43 = gpu_ws_present_native_43();
    d.x_margin = psx_ws_x_margin();
    // The guard extends only an existing margin: margin 53 with guard 16 gives 69, but margin 0
    // stays 0.
    d.activation_margin = d.x_margin > 0 ? d.x_margin + ws_activation_guard_pixels : 0;
    d.squash[0] = xnum;
    d.squash[1] = xden;
    d.mode = mode;
    const bool nw = mode == 2 && d.present_native_43 == 0;
    // The offset covers one side, so an offset of 53 columns is reported as 106.
    d.nw_extra = nw ? 2 * ws_nw_configured_offset() : 0;
    d.view_anchor = (ws_view_anchor_complete() && nw && ws_disp_w() <= 384) ? 1 : 0;
    const WsView v = ws_view_current();
    d.view_left = v.left;
    d.view_right = v.right;
    d.view_shift = v.shift;
    d.view_padding[0] = v.pad_left;
    d.view_padding[1] = v.pad_right;
    d.cur_frame = s_frame_count;
    d.bg2d_generations = g_bg2d_host_generation;
    d.last_tag_frame = ws_last_tag_stamp;
    d.last_3d_frame = ws_last_3d_stamp;
    // Taken from the frame before the one being counted, since that one may still grow.
    d.gte_verts = ws_gte_prev_verts;
    d.last_world3d_frame = ws_sust_world3d_stamp;
    d.ovh_prims = ws_ovh_prev;
    d.last_ovh_frame = ws_sust_ovh_stamp;
    d.auto_ui.configured = ws_auto_ui_squash;
    d.auto_ui.in_place = ws_auto_ui_in_place;
    d.auto_ui.dense = ws_ui_prepass_view().dense;
    // 0xFFFF means that no walk is in progress and becomes -1, which no real rank can equal.
    d.ot_rank = gp0_ot_rank == 0xFFFF ? -1 : (int32_t)gp0_ot_rank;
    d.candidates = ws_auto_ui_candidate_count;
    d.transforms = ws_auto_ui_transform_count;
    uint64_t cone[8];
    gpu_ws_aspect_cone_stats(cone, d.aspect_cone.queue_highwater);
    d.aspect_cone.calls = cone[0];
    d.aspect_cone.identity_43 = cone[1];
    d.aspect_cone.vanilla_keep = cone[2];
    d.aspect_cone.visible_keep = cone[3];
    d.aspect_cone.guard_keep = cone[4];
    d.aspect_cone.hysteresis_keep = cone[5];
    d.aspect_cone.outside_reject = cone[6];
    d.aspect_cone.queue_reject = cone[7];
    gpu_ws_angle_stats(&d.terrain_angle.calls, &d.terrain_angle.identity_43, &d.terrain_angle.max_vanilla,
                       &d.terrain_angle.max_widened);
    const uint32_t f = (uint32_t)s_frame_count;
    // The same test as in frame_test: a latched veto counts while its frame equals short_frame and
    // is at most 6 frames old, so one from frame 100 holds up to frame 106.
    d.backdrop.veto = (ws_bd_reveal.veto_latched && ws_bd_reveal.veto_frame == ws_bd_reveal.short_frame &&
                       f - ws_bd_reveal.veto_frame <= 6u)
                          ? 1
                          : 0;
    d.backdrop.eval_frame = ws_bdx.eval_frame;
    d.backdrop.rects = ws_bdx.rects;
    d.backdrop.last_short = ws_bdx.last_short;
    d.backdrop.full = ws_bdx.full;
    d.backdrop.short_ = ws_bdx.short_;
    // Without counted rectangles the bounds have no meaning, so 0 is reported.
    d.backdrop.x[0] = ws_bdx.rects ? ws_bdx.x[0] : 0;
    d.backdrop.x[1] = ws_bdx.rects ? ws_bdx.x[1] : 0;
    d.backdrop.reveal = ws_bdx.reveal;
    d.backdrop.canon_pct = ws_bdx.canon_pct;
    d.backdrop.left_pct = ws_bdx.left_pct;
    d.backdrop.right_pct = ws_bdx.right_pct;
    d.backdrop.evaluations = ws_bdx.evaluations;
    d.backdrop.short_frames = ws_bdx.short_frames;
    *out = d;
}

int ws_debug_json(const WidescreenDebugInfo &d, char *buf, int size)
{
    if (!buf || size <= 0)
        return 0;
    const int n = std::snprintf(
        buf, (size_t)size,
        "{\"frame\":%llu,\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,"
        "\"x_margin\":%d,\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,"
        "\"view_anchor\":%d,\"view\":[%d,%d,%d,%d,%d],\"last_tag_frame\":%u,\"last_3d_frame\":%u,"
        "\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,\"last_ovh_frame\":%u,"
        "\"auto_ui\":{\"configured\":%d,\"in_place\":%d,\"dense\":%d},\"ot_rank\":%d,"
        "\"candidates\":%llu,\"transforms\":%llu,"
        "\"backdrop\":{\"veto\":%d,\"eval_frame\":%u,\"rects\":%u,\"full\":%d,\"short\":%d,"
        "\"x\":[%d,%d],\"reveal\":%d,\"canon_pct\":%u,\"left_pct\":%u,\"right_pct\":%u}}",
        (unsigned long long)d.cur_frame, d.configured, d.active, d.game_mode, d.present_native_43, d.x_margin,
        d.activation_margin, d.squash[0], d.squash[1], d.mode, d.nw_extra, d.view_anchor, d.view_left,
        d.view_right, d.view_shift, d.view_padding[0], d.view_padding[1], d.last_tag_frame, d.last_3d_frame,
        d.gte_verts, d.last_world3d_frame, d.ovh_prims, d.last_ovh_frame, d.auto_ui.configured,
        d.auto_ui.in_place, d.auto_ui.dense, d.ot_rank, (unsigned long long)d.candidates,
        (unsigned long long)d.transforms, d.backdrop.veto, d.backdrop.eval_frame, d.backdrop.rects,
        d.backdrop.full, d.backdrop.short_, d.backdrop.x[0], d.backdrop.x[1], d.backdrop.reveal,
        d.backdrop.canon_pct, d.backdrop.left_pct, d.backdrop.right_pct);
    // snprintf returns the length the whole text needs, without the terminator. With size 100 and
    // a need of 600 the buffer holds 99 characters, so 99 is returned; a formatting failure gives
    // 0.
    return n < 0 ? 0 : (n < size ? n : size - 1);
}
