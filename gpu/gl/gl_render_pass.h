// The OpenGL renderer's half of a render pass: refusal checks, surface
// backups taken at the begin and put back at the end, the capture of a kept
// picture, the write guard's leak count and the pass cost notes.
#pragma once

#include <cstdint>

#include "render/render_pass.h"

// 0 ready, 1 unavailable, 2 refused, 6 not ready yet. A pass needs the
// raster pipeline with flip-aware temporal blending holding a capture; a
// stereo eye the high-resolution surface, no 24-bit display and no
// native-wide surfaces; a local view the CPU-authoritative dual raster.
// PSX_RENDER_PASS_REFUSE (or gl_renderer_pass_force_refuse) refuses all.
int32_t gl_renderer_pass_unavailable();
int32_t gl_renderer_stereo_unavailable();
int32_t gl_renderer_local_view_unavailable();
int32_t gl_renderer_pass_ready();
int32_t gl_renderer_pass_force_refuse(int32_t on);
int32_t gl_renderer_pass_flip_shown();

// 1 when the transaction is open on the renderer.
int32_t gl_renderer_pass_begin(int32_t x, int32_t y, int32_t w, int32_t h, int32_t generation, int32_t period,
                               int32_t reuse);
int32_t gl_renderer_stereo_begin(int32_t x, int32_t y, int32_t w, int32_t h, int32_t reuse);
int32_t gl_renderer_local_view_begin(int32_t x, int32_t y, int32_t w, int32_t h);
void gl_renderer_pass_end(uint32_t phase, int32_t keep);
// 1 when a local-view transaction was open.
int32_t gl_renderer_local_view_end(int32_t keep);
// 1 when the eye's picture was captured.
int32_t gl_renderer_stereo_end(int32_t eye, int32_t keep);
void gl_renderer_stereo_reset();
// Stereo staging: cleared before a pair's first eye; a pair whose two eyes
// were staged is published (1) as the presented pair.
void gl_renderer_stereo_stage_reset();
int32_t gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]);
// 0 or 1 stored (1), other modes refused (0).
int32_t gl_renderer_stereo_set_presentation(uint32_t mode);
// Plans the phases of the next guest frame; *wanted gets the candidates.
uint32_t gl_renderer_pass_plan(uint32_t period, uint32_t lead, int32_t *phases, uint32_t max, uint32_t *wanted);
void gl_renderer_pass_set_flip_shown(int32_t flip);

// Begin diagnostics: reason (null when the begin succeeded), the kind's
// refusal code, whether a transaction was open and the capture size asked.
void gl_renderer_pass_begin_diag(GlPassBeginDiag *out);
// Writes refused outside the pass rectangle (cumulative).
uint64_t gl_renderer_pass_leaks();
// 1 when the last rollback reproduced the surfaces.
int32_t gl_renderer_pass_verify_vram();
void gl_renderer_pass_note_cost(uint64_t ticks);
void gl_renderer_pass_service_presents();

// Writes journaled outside a pass rectangle (cumulative), begins that
// reused the backups instead of copying.
uint64_t gl_renderer_pass_journaled();
uint64_t gl_renderer_pass_backups_reused();
// Generation textures of the three slots; *bytes (may be null) their size.
uint32_t gl_renderer_pass_image_textures(uint64_t *bytes);
// Frame positions (16.16 of the generation's span) of the slot being
// filled; its frame count, 0 when it holds nothing.
int32_t gl_renderer_pass_generation_frames(uint32_t *positions, uint32_t max);
// Arms the generation dump (an empty dir or count <= 0 disarms).
void gl_renderer_pass_dump_arm(const char *dir, int32_t count);

struct GlPassPlanDiag {
    uint64_t plans, frame, zero_credit_refusals;
    double idle_ms, present_ms, prior_pass_ms, present_reserve_ms, spare_ms, frame_ms, cost_ms, budget_ms;
    uint32_t wanted, planned;
};
void gl_renderer_pass_plan_diag(GlPassPlanDiag *out);

struct GlPassDiag {
    uint64_t promotions, pass_presents, blended_presents, expired, unmatched_flips, early_presents;
    uint64_t cost_us, frame_images, late_presents, cost_rewarms;
};
void gl_renderer_pass_diag(GlPassDiag *out);

// Stereo pairs: the presented pair and the dumps of published pairs.
struct GlStereoDiag {
    uint64_t pair_id, guest_cycle, presents;
    uint32_t valid, staged_mask, mode, width, height;
};
void gl_renderer_stereo_diag(GlStereoDiag *out);

struct GlStereoCapture {
    uint64_t pair_id, guest_cycle;
    uint32_t width, height;
    int32_t views[2][3];
};
static_assert(sizeof(GlStereoCapture) == 48, "stereo capture record is 48 bytes");
// Each published pair writes DIR/pNNNNNN_left.png, _right.png and _sbs.png
// while armed (at most 100 pairs; an empty dir or count <= 0 disarms).
void gl_renderer_stereo_dump_arm(const char *dir, int32_t count);
uint32_t gl_renderer_stereo_capture_records(GlStereoCapture *out, uint32_t max);

// The OpenXR entry points of the renderer. Each answers 0 while a pass is
// active, except recenter, view and hands; enabling and the native surface
// are also refused while an OpenXR frame is open.
struct OpenXrInputSnapshot;
struct OpenXrHands;
struct VrView;
int32_t psx_mod_openxr_enable(int32_t enable);
uint64_t psx_mod_openxr_recenter();
int32_t psx_mod_openxr_quad(double distance, double width, double height);
// The presented picture mirrored on a quad at distance metres, width
// metres wide (0 < width <= 10, 0.25 <= distance <= 20, 1 <= units <=
// 65536); distance 0 switches it off. Needs a layer built with OpenXR.
int32_t psx_mod_openxr_native_surface(double distance, double width, double units);
// A frame showing the stereo pair: begin (1 <= width <= 1024, 1 <= height
// <= 512; not while the native surface is on), then end, which submits the
// pair when one newer than the one current at begin was published.
int32_t psx_mod_openxr_begin(uint32_t width, uint32_t height, double units);
int32_t psx_mod_openxr_view(uint32_t eye, VrView *out);
int32_t psx_mod_openxr_input(OpenXrInputSnapshot *out);
int32_t psx_mod_openxr_hands(OpenXrHands *out);
int32_t psx_mod_openxr_end(int32_t submit);
