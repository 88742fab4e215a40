// Until the OpenGL renderer changes its scale while running, dynamic
// resolution has no ceiling: the frontend never enables it, and every
// request is refused.
#include "gpu/gl/gl_dynres.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void gl_renderer_set_dynamic_resolution(int) {}
KV_WEAK int gl_renderer_dynamic_resolution_ceiling() { return 0; }
KV_WEAK int gl_renderer_request_internal_scale(int) { return 0; }
KV_WEAK int gl_renderer_step_internal_scale_now(int) { return 0; }
KV_WEAK void gl_renderer_dynres_stats(GlDynresStats *out)
{
    if (out)
        *out = GlDynresStats{};
}
KV_WEAK void gl_renderer_host_ledger(GlHostLedger *out)
{
    if (out)
        *out = GlHostLedger{};
}
