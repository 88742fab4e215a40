// Dynamic resolution on the OpenGL renderer as the host frontend drives it:
// the statistics record, the host ledger of swap, present and wait times,
// and the scale steps. Main thread, except the two read-outs.
#pragma once

#include <cstdint>

struct GlDynresStats {
    int32_t level;     // current internal scale
    int32_t ceiling;   // the scale dynamic resolution was enabled at (0 = off)
    int32_t pending;   // a level waiting for the next present (0 = none)
    int32_t reserved;  // always 0
    uint64_t steps, deferred, refused;
    int32_t last_from, last_to;
    double last_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms;
    int32_t rects;
    uint64_t hr_reallocs, wide_reallocs;
};

// Performance-counter ticks or counts, accumulated while dynamic resolution
// is on.
struct GlHostLedger {
    uint64_t idle_ticks;     // interpolation waits for present slots
    uint64_t pass_ticks;     // render passes
    uint64_t present_ticks;  // blended presents, their swaps excluded
    uint64_t swap_ticks;
    uint64_t presents;
    uint64_t swaps;
};

void gl_renderer_set_dynamic_resolution(int on);
// The scale dynamic resolution steps up to (0 = not available).
int gl_renderer_dynamic_resolution_ceiling();
// Asks for a level at the next present; 0 without a ceiling or raster.
int gl_renderer_request_internal_scale(int level);
// Applies a level now; 1 when the scale is the level afterwards.
int gl_renderer_step_internal_scale_now(int level);
void gl_renderer_dynres_stats(GlDynresStats *out);
void gl_renderer_host_ledger(GlHostLedger *out);
// Holds frame generation (on = 1 keeps generated frames out) for seconds.
void gl_renderer_frame_gen_hold(int on, double seconds);
