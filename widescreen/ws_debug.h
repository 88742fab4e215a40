// A snapshot of the widescreen decision and its inputs for diagnostics,
// computed anew on every call (the frame test and the predicates run again).
#pragma once

#include <cstdint>

struct WidescreenDebugInfo {
    int32_t configured;
    int32_t active;
    int32_t game_mode;
    int32_t present_native_43;
    int32_t x_margin;
    int32_t activation_margin;
    int32_t squash[2];
    int32_t mode;
    int32_t nw_extra;
    int32_t view_anchor;
    int32_t view_left, view_right, view_shift, view_padding[2];
    uint64_t cur_frame;
    uint32_t bg2d_generations;
    uint32_t last_tag_frame, last_3d_frame;
    uint32_t gte_verts;
    uint32_t last_world3d_frame;
    uint32_t ovh_prims;
    uint32_t last_ovh_frame;
    struct {
        int32_t configured, in_place, dense;
    } auto_ui;
    int32_t ot_rank;
    uint64_t candidates, transforms;
    struct {
        uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
            queue_reject;
        uint32_t queue_highwater[3];
    } aspect_cone;
    struct {
        uint64_t calls, identity_43;
        uint32_t max_vanilla, max_widened;
    } terrain_angle;
    struct {
        int32_t veto;
        uint32_t eval_frame, rects, last_short;
        int32_t full, short_;
        int32_t x[2];
        int32_t reveal;
        uint32_t canon_pct, left_pct, right_pct;
        uint64_t evaluations, short_frames;
    } backdrop;
};

void gpu_ws_get_debug(WidescreenDebugInfo *out);
// The snapshot as one JSON object; the length written (cut short, and then
// not valid JSON, only when size is too small).
int ws_debug_json(const WidescreenDebugInfo &d, char *buf, int size);
