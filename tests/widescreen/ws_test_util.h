// Shared by the widescreen tests: the layer back at its load-time state.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/ws_state.h"
#include "host/frontend_state.h"
#include "widescreen/draw_distance.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_cull.h"
#include "widescreen/ws_sites.h"

namespace ws_test {

// The setters take no handle, so what one test sets stays in force for the next test in the same
// process. A test starts from known values only if this has run first, and a setting that gains a
// setter needs its own line here, or it will carry over between tests.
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
    gpu_ws_set_nw_left_hud_packet_range(0, 0);
    gpu_ws_set_nw_flat_backdrop(0);
    gpu_ws_set_nw_phase_backdrop(0);
    ws_frame_decision_reset(1);
}

// Label offsets of an objdump -d listing ("00000010 <site_angle>:").
inline std::map<std::string, uint32_t> labels(const char *dis_path)
{
    // A listing that cannot be opened reads no lines and gives an empty map, so a missing file
    // shows up as missing labels.
    std::ifstream in(dis_path);
    std::map<std::string, uint32_t> out;
    for (std::string line; std::getline(in, line);) {
        unsigned offset = 0;
        char name[64] = {};
        // Both conversions must succeed. "Disassembly of section .text:" is long enough and ends
        // in a colon, but sscanf reads only its D as a hex digit and returns 1, so it is passed
        // over.
        if (line.size() > 12 && line.back() == ':' && std::sscanf(line.c_str(), "%8x <%63[a-z_]>:", &offset, name) == 2)
            out[name] = offset;
    }
    return out;
}

inline std::vector<uint8_t> file_bytes(const char *path)
{
    // Binary mode stops newline translation, and the stream buffer iterators do not skip
    // whitespace, so the bytes arrive unchanged. A file that cannot be opened gives an empty
    // vector.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ws_test
