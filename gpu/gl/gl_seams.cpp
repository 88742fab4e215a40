// Services of OpenGL renderer parts that are not built yet: each answers as
// a renderer without that part (window tiles are drawn as each batch is
// flushed: there is no draw queue to flush).
#include "gpu/gl/gl_internal.h"

__attribute__((weak)) void hiw_flush_queue() {}

// Render-pass surface transactions: a renderer without them refuses every
// begin and has nothing to back up, capture or restore.
#include "gpu/gl/gl_render_pass.h"

__attribute__((weak)) int32_t gl_renderer_pass_begin(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
__attribute__((weak)) int32_t gl_renderer_stereo_begin(int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }
__attribute__((weak)) int32_t gl_renderer_local_view_begin(int32_t, int32_t, int32_t, int32_t) { return 0; }
__attribute__((weak)) void gl_renderer_pass_end(uint32_t, int32_t) {}
__attribute__((weak)) int32_t gl_renderer_local_view_end(int32_t) { return 0; }
__attribute__((weak)) int32_t gl_renderer_stereo_end(int32_t, int32_t) { return 0; }
__attribute__((weak)) void gl_renderer_stereo_reset() {}
__attribute__((weak)) void gl_renderer_stereo_stage_reset() {}
__attribute__((weak)) int32_t gl_renderer_stereo_publish(uint64_t, uint64_t, const int32_t[2][3]) { return 0; }
__attribute__((weak)) int32_t gl_renderer_stereo_set_presentation(uint32_t) { return 0; }
__attribute__((weak)) uint32_t gl_renderer_pass_plan(uint32_t, uint32_t, int32_t *, uint32_t, uint32_t *wanted) {
    if (wanted) *wanted = 0;
    return 0;
}
__attribute__((weak)) void gl_renderer_pass_begin_diag(GlPassBeginDiag *out) {
    if (out) *out = GlPassBeginDiag{"unavailable", 1, 0, 0, 0, 0, 0};
}
__attribute__((weak)) uint64_t gl_renderer_pass_leaks() { return 0; }
__attribute__((weak)) int32_t gl_renderer_pass_verify_vram() { return 1; }
__attribute__((weak)) void gl_renderer_pass_note_cost(uint64_t) {}
__attribute__((weak)) void gl_renderer_pass_service_presents() {}
