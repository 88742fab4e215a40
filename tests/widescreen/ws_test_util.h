// Shared by the widescreen tests: the layer back at its load-time state.
#pragma once

#include "gpu/gpu.h"
#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "widescreen/draw_distance.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_cull.h"
#include "widescreen/ws_sites.h"

namespace ws_test {

inline void reset_layer()
{
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_full_2d(0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_local_view_only(0);
    gpu_ws_set_local_view_scope(0);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_activation_guard_pixels(0);
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_world_scene_predicate(nullptr);
    psx_mod_set_retained_scene_predicate(nullptr);
    gpu_ws_set_netplay_local_viewport(0, 0);
    gpu_ws_set_local_viewport_native_wide(0);
    gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
    gpu_ws_set_local_viewport_width_sites(nullptr, 0);
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_clip_edge_x_load_sites(nullptr, 0, 0);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
                           nullptr, nullptr, nullptr);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
    psx_mod_set_draw_distance_clamp(0);
    gpu_ws_set_auto_hooks(0, 0);
    psx_ws_set_backdrop_sites(nullptr, 0);
    gpu_ws_set_nw_flat_backdrop(0);
    gpu_ws_set_nw_phase_backdrop(0);
    ws_frame_decision_reset(1);
}

}  // namespace ws_test
