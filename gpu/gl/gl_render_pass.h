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

void gl_renderer_pass_begin_diag(GlPassBeginDiag *out);
// Writes refused outside the pass rectangle (cumulative).
uint64_t gl_renderer_pass_leaks();
// 1 when the last rollback reproduced the surfaces.
int32_t gl_renderer_pass_verify_vram();
void gl_renderer_pass_note_cost(uint64_t ticks);
void gl_renderer_pass_service_presents();
