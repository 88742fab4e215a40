// Dynamic resolution as the frontend drives it: once per VBlank after the
// frame's work the tick measures the last interval, explains unusual ones
// (boot, movies, fast-forward, loads, resizes) as holds, feeds one sample to
// the active controller (the main-thread one, or the render-cost one while
// the render thread draws), applies the chosen level through the OpenGL
// renderer and writes an optional CSV trace. Main thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "gpu/gl/gl_dynres.h"
#include "gpu/gl/gl_render_thread.h"
#include "render/dynres_controller.h"

struct HostDynres {
    int enabled;
    DynresController ctl;
    uint64_t last_tick;        // performance counter, 0 before the first tick
    uint64_t last_pacer_wait;  // pacer wait ticks at the last tick
    GlHostLedger last_ledger;
    uint64_t pacer_wait_ticks;  // added to by the pacing step while enabled
    uint64_t scale_step_ticks;  // applying level changes since the last tick
    int32_t last_px_w, last_px_h;
    bool game_started_seen;
    double pending_hold_s;
    const char *last_reason;
    double last_traced_decision;
    int32_t last_step_from, last_step_to;
    double last_step_cost_ms, last_step_interval_ms;
    bool step_to_trace;
    FILE *trace;
    double trace_start;
    bool rt_mode;
    DynrtController rt;
    GlRenderThreadCosts rt_cost_base;
    uint64_t rt_wait_base;
    double rt_cost_acc_s;
    double last_traced_rt_decision;
    bool rt_header_written;
    double avg_cpu_ms, avg_gpu_ms, sum_cpu_ms, sum_gpu_ms;
    uint64_t sum_frames;
};
extern HostDynres g_dynres;

// What one tick sees besides the controllers: the clock, the renderer's
// ledger and level, and the frame's circumstances.
struct DynresTickInput {
    uint64_t now, frequency;
    GlHostLedger ledger;
    double period_s;
    bool movie_or_no_display, fast_forward, game_started, overlay_compile, resim;
    int32_t px_w, px_h;
    bool render_thread;
    int32_t gl_level;
    GlRenderThreadCosts rt_costs;  // render-thread frames and their cost
    uint64_t rt_wait_ns;           // ring back-pressure and ring-full waits
};
// Applies a level on the renderer; 1 when the scale changed to it.
using DynresApplyFn = int (*)(int level);

// Boot: the floor level for a dynamic-resolution minimum of min_lines
// (-1 takes the line target, then the display's pixel height) with
// reference ref_lines (240 when not positive) under ceiling levels.
int dynres_boot_floor(int min_lines, int target_lines, int display_px, int ref_lines, int ceiling);
// Boot: closes an earlier trace, zeroes the state and, with a live OpenGL
// context whose ceiling is above 1, sets both controllers up between the
// floor and the ceiling, takes PSX_DYNRES_FORCE and PSX_DYNRES_TRACE and
// prints the summary line; a request without a ceiling prints the "off"
// line. The _with form takes the renderer's answers (tests).
void dynres_boot(bool gl_live, int display_px);
void dynres_boot_with(bool gl_live, bool requested, int ceiling, int target_lines, int display_px,
                      DynresApplyFn apply);

void dynres_tick();
// One tick on given inputs (the tick's body; tests call it directly).
void dynres_tick_with(const DynresTickInput &in, DynresApplyFn apply);
// A state load holds the controller for seconds at the next tick.
void dynres_note_state_load(double seconds);
// The hold still pending (0 when none).
double dynres_pending_hold_s();
// The pacing step's wait, in performance-counter ticks.
void dynres_note_pacer_wait(uint64_t ticks);

// Read-outs: enabled, the OpenGL level, the controller's floor (0 when off)
// and the renderer's ceiling.
void psx_dynres_summary(uint32_t *enabled, uint32_t *level, int32_t *floor, int32_t *ceiling);
// Forces the active controller (level <= 0 releases) and steps at once when
// the answer differs from the OpenGL level; the level, or -1 when off.
int psx_dynres_force(int level);
// The members of a JSON object (no braces) for the active controller.
int psx_dynres_status_json(char *buf, int size);
