// Enhancements acting on the GTE's perspective projection (RTPS/RTPT):
// the projection-plane scale (field of view), the widescreen X scale with
// far-vertex suppression and sky-dome expansion, the render pose and view
// through which render passes re-project the scene, and the feed of every
// projected vertex into precise geometry. With every setting at its
// default the projection is the console's own.
//
// Setters run on the emulation thread (or while the guest is stopped),
// never while a GTE command runs.
#pragma once

#include <cstdint>

struct GteRenderPose {
    int32_t size_or_enabled;  // first field: enabled (non-zero enables the rotation)
    int32_t rotation[9];      // row-major, 4096 = 1.0
    int32_t view[3];          // view offset x, y, z in translation units
    int32_t alternate;        // alternate projection 0/1
    int32_t alternate_h;      // 0 = none, else 1..0xFFFF
    int32_t scale_x, scale_y;
    int32_t offset_x, offset_y;  // added to OFX/OFY (16.16)
};
static_assert(sizeof(GteRenderPose) == 76);

void gte_set_fov_scale(int32_t num, int32_t den);
void gte_set_display_aspect(int32_t aspect_num, int32_t aspect_den);
int32_t gte_ws_set_suppress(int32_t on);
void gte_ws_set_far_threshold(int32_t threshold);
int32_t gte_ws_get_far_threshold();
void gte_ws_get_sz_stats(int32_t *min, int32_t *max, int32_t *count, int32_t *far);
int32_t gte_ws_set_dome_expand(int32_t on, int32_t num, int32_t den);
void gte_ws_configure_dome_sites(const uint32_t *sites, int32_t n);
void gte_dome_probe(int32_t on, int32_t threshold);
int32_t gte_dome_probe_dump(int32_t *sites, int32_t *hits, int32_t *values, int32_t max);
void gte_render_pose_set(const GteRenderPose *pose);
void gte_render_pose_get(GteRenderPose *pose);
void gte_render_view_set(const int32_t offset[3]);
void gte_render_view_get(int32_t offset[3]);

// The call-site word compared with the dome call sites (a guest return
// address; 0 matches none).
void gte_set_caller_ra(uint32_t ra);
uint32_t gte_get_caller_ra();

// Read-back of the current ratios (tests and diagnostics).
void gte_get_fov_scale(int32_t *num, int32_t *den);
void gte_get_ws_xscale(int32_t *num, int32_t *den);
void gte_get_dome_ratio(int32_t *num, int32_t *den);

// ---- Used by the GTE's RTPS ----------------------------------------------------------
// The projection distance that replaces H.
uint32_t gte_h_scaled(uint16_t h);
// Render pose: the rotation is in force.
bool gte_render_rotate_active();
// Adds the view offset to the translation (rotation not in force).
void gte_projection_view_offset(int64_t (&t)[3]);
// Rotates the unshifted sums by the pose and adds the view offset.
void gte_projection_rotate(int64_t (&m)[3]);
// The widescreen X scale of px = IR1 * n; records the ratio applied.
int64_t gte_ws_scale_x(int64_t px, uint16_t sz3, bool sandbox);
// Alternate projection of the render pose; true when x and y were replaced.
bool gte_projection_alternate(int16_t ir1, int16_t ir2, uint16_t sz3, uint32_t h, int32_t ofx, int32_t ofy,
                              int64_t *x, int64_t *y);
// Feed of one projected vertex into precise geometry.
struct GteProjectedVertex {
    int64_t x, y;      // unclamped screen position, 16.16
    int64_t m[3];      // unshifted sums
    int shift;         // 0 or 12
    bool lm;
    int16_t ir1, ir2;
    int32_t mac1, mac2;
    uint16_t sz3;
    uint32_t h;
    int32_t ofx, ofy;
    uint32_t sxy2;
    bool alternate;
};
void gte_projection_feed(const GteProjectedVertex &v);
