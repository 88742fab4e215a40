// Hands a game's widescreen, local-viewport and draw-distance settings to
// the layer's setters, the way start-up does once before the guest runs.
#include "widescreen/ws_config_apply.h"

#include <vector>

#include "gpu/ws_state.h"
#include "widescreen/draw_distance.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_cull.h"
#include "widescreen/ws_hud.h"

namespace {

// Passes the groups of a GameConfig to their setters in one straight run and reports no result
// back. Lists of plain addresses go over directly with n_of as their count. Lists of structures
// are first split into parallel arrays, because their setters take one pointer per field. The
// scratch vectors a to d are reused between those lists, so they must be emptied in between. The
// local viewport and the draw-distance clamps come last.
int n_of(const std::vector<uint32_t> &v) { return (int)v.size(); }

}  // namespace

void ws_apply_game_config(const KorvantelV4::GameConfig &g)
{
    gpu_ws_set_full_2d(g.full_2d);
    gpu_ws_set_gte_game_mode(g.gte_game_mode);
    gpu_ws_set_precise_nclip(g.precise_nclip);
    gpu_ws_set_clear_reveal(g.clear_reveal);
    gpu_ws_set_auto_ui_squash(g.auto_ui_squash);
    gpu_ws_set_auto_ui_in_place(g.auto_ui_in_place);
    gpu_ws_set_auto_ui_proportional(g.auto_ui_proportional);
    // An empty list arrives as count 0 with a pointer that may be null; this holds for the other
    // pointer and count pairs too.
    gpu_ws_set_gameplay_state_gate(g.gameplay_state_addr, g.gameplay_state_values.data(),
                                   n_of(g.gameplay_state_values));
    gpu_ws_set_cull_guard_pixels((int)g.cull_guard_pixels);
    gpu_ws_set_activation_guard_pixels((int)g.cull_activation_guard_pixels);

    gpu_ws_set_cull_imms(g.cull_screen_w_imms.data(), n_of(g.cull_screen_w_imms), g.cull_screen_h_imms.data(),
                         n_of(g.cull_screen_h_imms));
    gpu_ws_set_explicit_cull_sites(g.cull_bias_sites.data(), n_of(g.cull_bias_sites), g.cull_slti_sites.data(),
                                   n_of(g.cull_slti_sites), g.cull_range_sites.data(), n_of(g.cull_range_sites));
    gpu_ws_set_bias_lower_cull_sites(g.cull_bias_lower_sites.data(), n_of(g.cull_bias_lower_sites));
    gpu_ws_set_slti_lower_cull_sites(g.cull_slti_lower_sites.data(), n_of(g.cull_slti_lower_sites));
    gpu_ws_set_negsub_cull_sites(g.cull_negsub_sites.data(), n_of(g.cull_negsub_sites));
    gpu_ws_set_vxrange_cull_sites(g.cull_vxrange_sites.data(), n_of(g.cull_vxrange_sites));
    gpu_ws_set_depth_cull_sites(g.cull_depth_sites.data(), n_of(g.cull_depth_sites));
    gpu_ws_set_plane_nx_sites(g.cull_plane_nx_sites.data(), n_of(g.cull_plane_nx_sites));
    gpu_ws_set_xclip_load_sites(g.cull_xclip_load_sites.data(), n_of(g.cull_xclip_load_sites));
    gpu_ws_set_branch_cull_sites(g.cull_bltz_sites.data(), n_of(g.cull_bltz_sites), g.cull_bgez_sites.data(),
                                 n_of(g.cull_bgez_sites), g.cull_branch_keep_sites.data(),
                                 n_of(g.cull_branch_keep_sites));
    // An explicit positive width wins, then the first screen-width immediate, then 320. With the
    // setting at 0 and a list starting with 384, the result is 384.
    const int edge_width = g.cull_clip_edge_width > 0        ? g.cull_clip_edge_width
                           : !g.cull_screen_w_imms.empty() ? (int)g.cull_screen_w_imms[0]
                                                             : 320;
    gpu_ws_set_clip_edge_x_load_sites(g.cull_clip_edge_x_load_sites.data(), n_of(g.cull_clip_edge_x_load_sites),
                                      edge_width);
    gpu_ws_set_auto_hooks(g.cull_auto_screen_x, g.cull_auto_backdrop);
    // Keeps the first 16 addresses with their top three bits masked off; further entries are
    // dropped without a message.
    psx_ws_set_backdrop_sites(g.backdrop_x_sites.data(), n_of(g.backdrop_x_sites));
    gpu_ws_set_nw_left_hud_packet_range(g.nw_left_hud_packet_lo, g.nw_left_hud_packet_hi);
    gpu_ws_set_nw_hud_corners(g.nw_hud_corners);
    gpu_ws_set_nw_backdrop(g.nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(g.nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(g.nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(g.nw_textured_edges, g.nw_textured_edge_scale);
    // Replaces the layout that the globals took from a default GameConfig at load, so it has to
    // happen before a column hook or refill reads guest memory through them.
    gpu_ws_bg2d_configure(g.bg2d_layer_base, g.bg2d_ring_base, g.bg2d_map_size_addr, g.bg2d_layer_stride_addr,
                          (int)g.bg2d_ring_cols, (int)g.bg2d_layer_count, (int)g.bg2d_layer_struct_stride,
                          (int)g.bg2d_packet_cap);

    // Element k of each vector describes site k, so the pushes for one site must stay together and
    // one count covers them all.
    std::vector<uint32_t> a, b, c, d;
    for (const auto &s : g.cull_keep_sites) {
        a.push_back(s.address);
        b.push_back(s.expected);
        c.push_back(s.result);
    }
    gpu_ws_set_cull_keep_sites(a.data(), b.data(), c.data(), n_of(a));
    // Without this the next list would be appended to the old one and its setter would receive
    // both.
    a.clear(), b.clear(), c.clear();
    for (const auto &s : g.cull_masked_reject_sites) {
        a.push_back(s.address);
        b.push_back(s.expected);
        c.push_back(s.reject_mask);
    }
    gpu_ws_set_masked_reject_sites(a.data(), b.data(), c.data(), n_of(a));
    a.clear(), b.clear(), c.clear();
    for (const auto &s : g.cull_scale_sites) {
        a.push_back(s.address);
        b.push_back(s.expected);
        c.push_back(s.operand);
        d.push_back(s.half_extent);
    }
    gpu_ws_set_cull_scale_sites(a.data(), b.data(), c.data(), d.data(), n_of(a));
    // c and d may keep their old contents because the two lists below use only a and b.
    a.clear(), b.clear();
    for (const auto &s : g.signed_x_bound_sites) {
        a.push_back(s.address);
        b.push_back(s.expected);
    }
    gpu_ws_set_signed_x_bound_sites(a.data(), b.data(), n_of(a));
    a.clear(), b.clear();
    for (const auto &s : g.cull_angle_sites) {
        a.push_back(s.address);
        b.push_back(s.expected);
    }
    gpu_ws_set_angle_sites(a.data(), b.data(), n_of(a));

    // The cone sites have eight fields, so they get vectors of their own; all eight grow together
    // and share the count of pcs.
    std::vector<uint32_t> pcs, exp, cos, obj, xr, zr, yr, guard;
    for (const auto &s : g.aspect_cone_sites) {
        pcs.push_back(s.address);
        exp.push_back(s.expected);
        cos.push_back(s.cosine_threshold);
        obj.push_back(s.object_reg);
        xr.push_back(s.x_reg);
        zr.push_back(s.z_reg);
        yr.push_back(s.y_reg);
        guard.push_back(s.queue_guard ? 1u : 0u);
    }
    // n_of(pcs) covers only the eight site arrays; the queue arrays at the end go without a count.
    gpu_ws_set_aspect_cone(pcs.data(), exp.data(), cos.data(), obj.data(), xr.data(), zr.data(), yr.data(),
                           guard.data(), n_of(pcs), g.aspect_cone_forward_addr, g.aspect_cone_object_type_offset,
                           g.aspect_cone_hysteresis_pixels, g.aspect_cone_queue_reserve,
                           g.aspect_cone_queue_count_addrs.data(), g.aspect_cone_queue_capacities.data(),
                           g.aspect_cone_queue_type_masks.data());

    // Only a vertical split asks for the native-wide viewport, and not when its renderer is
    // projection; any other layout string passes false.
    gpu_ws_set_local_viewport_native_wide(g.local_viewport == "vertical_split" &&
                                          g.local_viewport_renderer != "projection");
    gpu_ws_set_local_viewport_state_gate(g.local_viewport_state_addr, g.local_viewport_state_values.data(),
                                         n_of(g.local_viewport_state_values));
    gpu_ws_set_local_viewport_width_sites(g.local_viewport_width_sites.data(), n_of(g.local_viewport_width_sites));

    std::vector<PsxDrawDistanceSite> clamps;
    for (const auto &s : g.draw_distance_clamps)
        clamps.push_back(PsxDrawDistanceSite{s.pc, s.expected, s.reg, s.max});
    psx_draw_distance_set_clamp_sites(clamps.data(), (int)clamps.size());
    // Comes after the site list, so the clamp is set to 0 with the new sites already handed over.
    psx_mod_set_draw_distance_clamp(0);
}
