// Dynamic resolution tick and read-outs (see dynres.h).
#include "host/dynres.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gpu/gpu.h"
#include "host/fast_forward.h"
#include "host/frontend_state.h"
#include "host/game_window.h"
#include "host/netplay.h"
#include "host/present_cadence.h"
#include "host/video_state.h"
#include "machine/mdec.h"
#include "mods/mod_runtime.h"
#include "overlay/overlay_capture.h"
#include "render/render_thread.h"
#include "runtime/fntrace.h"

// Turns the timing of each VBlank interval into one internal-scale level and keeps the result for
// traces and read-outs. Boot zeroes the shared g_dynres and sets up two controllers, one for each
// drawing mode. A tick then takes differences against the counters saved by the previous tick,
// decides whether the interval is representative, samples the active controller and applies its
// level last. Pacer waits, state loads and level changes reported between ticks accumulate in
// g_dynres until the next tick uses them. Boot must therefore run first, and the first tick after
// it merely records starting values.
HostDynres g_dynres{};

namespace {

// Falls back to 240 lines when no reference height is set, so the status text can multiply it by
// the level: level 3 then reads as 720 internal lines.
int ref_lines() { return g_video_ref_lines > 0 ? g_video_ref_lines : 240; }

// The divisor must not be zero; callers raise the frequency to at least 1 before passing it.
double seconds(uint64_t ticks, uint64_t f) { return static_cast<double>(ticks) / static_cast<double>(f); }

// Applies a level when it differs from the renderer's, timing the change.
void apply_level(int level, int gl_level, uint64_t now_before, DynresApplyFn apply, uint64_t f)
{
    // The comparison is with the renderer's level, not the controller's, so a level the renderer
    // refused still counts as different on a later tick. A null apply leaves everything unchanged.
    if (level == gl_level || !apply)
        return;
    const uint64_t t0 = now_before ? now_before : SDL_GetPerformanceCounter();
    if (!apply(level))
        return;  // refused: asked for again at the next tick while still wanted
    const uint64_t t1 = SDL_GetPerformanceCounter();
    const uint64_t spent = t1 > t0 ? t1 - t0 : 0;
    // The cost goes to the main-thread controller in both modes, so its estimate is kept up to
    // date even while the render thread draws.
    dynres_note_step_cost(&g_dynres.ctl, seconds(spent, f));
    g_dynres.last_step_from = gl_level;
    g_dynres.last_step_to = level;
    g_dynres.last_step_cost_ms = 1000.0 * seconds(spent, f);
    // The trace row waits for the next tick, because the length of the interval containing this
    // step is not known until then.
    g_dynres.step_to_trace = true;
    // Added rather than assigned: a forced step between two ticks and the tick's own step can fall
    // into the same interval, and the next tick subtracts their sum from the busy time.
    g_dynres.scale_step_ticks += spent;
}

void trace_row(const char *text)
{
    if (!g_dynres.trace)
        return;
    // Flushing after each row keeps the rows written so far in the file if the program ends
    // abruptly.
    std::fputs(text, g_dynres.trace);
    std::fflush(g_dynres.trace);
}

}  // namespace

// A later call before the next tick replaces the earlier hold instead of adding to it, and zero or
// a negative value clears it.
void dynres_note_state_load(double seconds) { g_dynres.pending_hold_s = seconds > 0 ? seconds : 0.0; }

double dynres_pending_hold_s() { return g_dynres.pending_hold_s; }

// The total keeps growing until the next boot; the tick takes differences against its saved copy
// and does not reset it.
void dynres_note_pacer_wait(uint64_t ticks)
{
    if (g_dynres.enabled)
        g_dynres.pacer_wait_ticks += ticks;
}

void dynres_tick_with(const DynresTickInput &in, DynresApplyFn apply)
{
    HostDynres &d = g_dynres;
    const uint64_t f = std::max<uint64_t>(in.frequency, 1);
    // With no earlier tick there is no interval to measure, so the counters and window size become
    // the baseline and no sample is made. Without the size, the second tick would take the window
    // for resized.
    if (d.last_tick == 0) {
        d.last_tick = in.now;
        d.last_pacer_wait = d.pacer_wait_ticks;
        d.last_ledger = in.ledger;
        d.last_px_w = in.px_w;
        d.last_px_h = in.px_h;
        return;
    }
    const double now_s = seconds(in.now, f);
    const double p = in.period_s;
    const double dt = seconds(in.now - d.last_tick, f);
    const double wait = seconds(d.pacer_wait_ticks - d.last_pacer_wait, f);
    const double interp = seconds(in.ledger.idle_ticks - d.last_ledger.idle_ticks, f);
    const double pass = seconds(in.ledger.pass_ticks - d.last_ledger.pass_ticks, f);
    const double swap = seconds(in.ledger.swap_ticks - d.last_ledger.swap_ticks, f);
    const uint64_t k = in.ledger.presents - d.last_ledger.presents;
    // With several presents in one interval, all but one average present is treated as extra and
    // later taken out of the busy time. For example, 3 presents taking 6 ms together give 6 * 2 /
    // 3 = 4 ms. A single present gives 0, so its time stays in the load.
    const double pair =
        k >= 2 ? seconds(in.ledger.present_ticks - d.last_ledger.present_ticks, f) * static_cast<double>(k - 1) / k : 0.0;
    const double step = seconds(d.scale_step_ticks, f);
    // The saved counters move forward once all differences are taken and before any case is
    // chosen, so a skipped interval is consumed too and cannot leak into the next one. Zeroing the
    // step time makes sure a level change is discounted once.
    d.last_tick = in.now;
    d.last_pacer_wait = d.pacer_wait_ticks;
    d.last_ledger = in.ledger;
    d.scale_step_ticks = 0;

    char row[256];
    // Reports the step from the previous tick, now that dt covers the interval it ran in. The
    // three empty fields keep the text in the decision column of the six-column trace.
    if (d.step_to_trace) {
        d.step_to_trace = false;
        d.last_step_interval_ms = 1000.0 * dt;
        std::snprintf(row, sizeof row, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n", now_s - d.trace_start,
                      d.last_step_to, d.last_step_from, d.last_step_to, d.last_step_cost_ms, d.last_step_interval_ms);
        trace_row(row);
    }

    // What kind of interval this was.
    const char *reason = nullptr;
    double hold = 0.0;
    bool skip = false;
    bool game_entry = false;
    if (in.movie_or_no_display) {
        reason = "FMV or no display", hold = 1, skip = true;
    } else if (in.fast_forward) {
        reason = "fast-forward", hold = 1, skip = true;
    } else if (!in.game_started) {
        reason = "boot", skip = true;
    } else if (!d.game_started_seen) {
        reason = "game entry", hold = 5, game_entry = true;
    }
    // Set even when a movie or fast-forward won the chain above, so the game entry case can match
    // on the first started tick and on no later one.
    if (in.game_started)
        d.game_started_seen = true;
    if (in.overlay_compile)
        reason = in.resim ? "resim" : "overlay compile", hold = 1, skip = true;
    if (in.resim)
        reason = "resim", hold = 1, skip = true;
    if (in.px_w != d.last_px_w || in.px_h != d.last_px_h) {
        reason = "window resize", hold = 1;
        d.last_px_w = in.px_w;
        d.last_px_h = in.px_h;
    }
    bool state_load = false;
    // The pending hold is used up here, and a longer hold from another cause wins: 0.5 s pending
    // against 1 s for fast-forward holds for 1 s.
    if (d.pending_hold_s > 0) {
        reason = "savestate load", hold = std::max(d.pending_hold_s, hold), state_load = true;
        d.pending_hold_s = 0;
    }
    // These three events can change the rendering load abruptly, so they also arm the
    // render-thread controller's descent. The main-thread branch has no use for this flag.
    const bool arms_descent = state_load || game_entry || (reason && std::strcmp(reason, "window resize") == 0);

    bool rt_sample = d.rt_mode;
    // A change of drawing mode restarts the controller that takes over from the renderer's current
    // level, since its own level and history date from before the other one ran. Parameters and
    // the forced level are copied out first because the init call rewrites the structure that
    // holds them.
    if (in.render_thread != d.rt_mode) {
        d.rt_mode = in.render_thread;
        double h = std::max(1.0, hold);
        if (!in.render_thread) {
            gl_renderer_render_thread_measure(0);
            const int forced = d.ctl.forced;
            const DynresParams params = d.ctl.params;
            dynres_init(&d.ctl, &params, d.ctl.floor, d.ctl.max_level, in.gl_level);
            if (forced > 0)
                dynres_force(&d.ctl, forced);
            dynres_hold(&d.ctl, now_s, h);
            d.last_reason = reason ? reason : "render thread stopped";
            rt_sample = false;
            hold = 0;  // the hold is taken
        } else {
            gl_renderer_render_thread_measure(1);
            const int forced = d.rt.forced;
            const DynrtParams params = d.rt.params;
            dynrt_init(&d.rt, &params, d.rt.floor, d.rt.max_level, in.gl_level);
            if (forced > 0)
                dynrt_force(&d.rt, forced);
            // Starting from the current totals makes the first render-thread sample see 0 frames
            // and no blocked time, rather than everything counted before the switch.
            d.rt_cost_base = in.rt_costs;
            d.rt_wait_base = in.rt_wait_ns;
            d.rt_cost_acc_s = 0;
            if (reason) {
                // After a game entry or state load the render-thread controller is held for just
                // half a second, even if the main-thread one would have been held for 5 s.
                if (game_entry || state_load)
                    h = 0.5;
                if (arms_descent)
                    dynrt_arm_descent(&d.rt);
                d.last_reason = reason;
            } else {
                d.last_reason = "render thread started";
                if (game_entry)
                    h = 0.5;
            }
            if (h > 0)
                dynrt_hold(&d.rt, now_s, h);
            rt_sample = true;
            // Cleared so that the sampling branch below does not take the same hold or arm the
            // descent a second time.
            hold = 0;
        }
    }

    int level;
    if (!rt_sample) {
        if (hold > 0)
            dynres_hold(&d.ctl, now_s, hold);
        // The last cause stays readable while its hold runs and is dropped once the hold has
        // expired.
        if (reason)
            d.last_reason = reason;
        else if (now_s >= d.ctl.hold_until)
            d.last_reason = nullptr;
        // A late frame keeps its swap time as load.
        const bool late_keep_swap = dt > p * d.ctl.params.late_factor && pass <= 0;
        // Busy time is what remains of the interval after waits, presentation extras and level
        // changes. With dt 16.7 ms, wait 5, swap 1, step 2 and the rest 0 it is 8.7 ms; if the
        // frame counts as late and no pass time was logged, the swap stays in and it is 9.7 ms.
        const double busy = dt - wait - interp - (late_keep_swap ? 0.0 : swap) - pass - pair - step;
        const DynresSample s{p, dt, busy, skip ? 1 : 0};
        level = dynres_sample(&d.ctl, now_s, &s);
        // A row is written when the controller's decision time has moved, not on every tick. The
        // decision text is left blank if that time lies before this tick.
        if (d.trace && d.ctl.last_reason_at != d.last_traced_decision) {
            const bool now_decided = d.ctl.last_reason_at >= now_s;
            d.last_traced_decision = d.ctl.last_reason_at;
            std::snprintf(row, sizeof row, "%.3f,%d,%.3f,%d,%.2f,%s\n", now_s - d.trace_start, level, d.ctl.load,
                          d.ctl.late, d.ctl.vblank_hz, now_decided && d.ctl.last_reason ? d.ctl.last_reason : "");
            trace_row(row);
        }
    } else {
        // Game entry and state load are capped at half a second here: a 5 s hold becomes 0.5 s,
        // while a pending 0.2 s stays 0.2 s. Other causes keep their full hold.
        if (hold > 0)
            dynrt_hold(&d.rt, now_s, (game_entry || state_load) && hold > 0.5 ? 0.5 : hold);
        if (arms_descent && hold > 0)
            dynrt_arm_descent(&d.rt);
        if (reason)
            d.last_reason = reason;
        const GlRenderThreadCosts &c = in.rt_costs;
        const uint64_t frames = c.frames - d.rt_cost_base.frames;
        // Cost can arrive in a tick where no frame finished, so it is carried until one does. 4 ms
        // with 0 frames followed by 3 ms with 1 frame hands the controller 7 ms for that frame.
        d.rt_cost_acc_s += static_cast<double>(c.cost_ns - d.rt_cost_base.cost_ns) * 1e-9;
        const double blocked = static_cast<double>(in.rt_wait_ns - d.rt_wait_base) * 1e-9;
        DynrtSample s{p, dt, static_cast<int32_t>(frames), frames ? d.rt_cost_acc_s : 0.0, blocked, skip ? 1 : 0, 0.0};
        if (frames) {
            d.sum_cpu_ms += static_cast<double>(c.cpu_ns - d.rt_cost_base.cpu_ns) * 1e-6;
            d.sum_gpu_ms += static_cast<double>(c.gpu_ns - d.rt_cost_base.gpu_ns) * 1e-6;
            d.sum_frames += frames;
            d.rt_cost_acc_s = 0;
        }
        d.rt_cost_base = c;
        d.rt_wait_base = in.rt_wait_ns;
        // Remembered before sampling, because the call below may change the level and the step
        // down is recognised by comparison.
        const int before = d.rt.level;
        level = dynrt_sample(&d.rt, now_s, &s);
        // A step down takes precedence over the load test, so a tick requests at most one of the
        // two frame-generation holds. The load threshold is the value the status text prints as
        // budget: a headroom of 0.1 makes it 0.9.
        if (level < before)
            gl_renderer_frame_gen_hold(0, 0.25);
        else if (d.rt.over_budget_windows > 0 && d.rt.load >= 1.0 - d.rt.params.up_headroom_s)
            gl_renderer_frame_gen_hold(1, 0.1);
        if (d.trace && d.rt.last_reason_at != d.last_traced_rt_decision) {
            // Render-thread rows share the file with the main-thread ones but have nine columns,
            // so their own heading is written once, before the first of them.
            if (!d.rt_header_written) {
                d.rt_header_written = true;
                trace_row("# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n");
            }
            const bool now_decided = d.rt.last_reason_at >= now_s;
            d.last_traced_rt_decision = d.rt.last_reason_at;
            // Averages cover the frames since the previous traced decision: 90 ms of CPU time over
            // 30 frames gives 3 ms. With no frames the old averages stand, which also avoids
            // dividing by zero.
            if (d.sum_frames) {
                d.avg_cpu_ms = d.sum_cpu_ms / static_cast<double>(d.sum_frames);
                d.avg_gpu_ms = d.sum_gpu_ms / static_cast<double>(d.sum_frames);
            }
            std::snprintf(row, sizeof row, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now_s - d.trace_start, level,
                          d.rt.load, d.rt.bp_share, d.rt.guest_hz, d.avg_cpu_ms, d.avg_gpu_ms, d.rt.guest_bound,
                          now_decided && d.rt.last_reason ? d.rt.last_reason : "");
            trace_row(row);
            d.sum_cpu_ms = d.sum_gpu_ms = 0;
            d.sum_frames = 0;
        }
    }
    // Runs after sampling in both modes, so the time a change takes is charged to the next
    // interval and discounted there.
    apply_level(level, in.gl_level, 0, apply, f);
}

int dynres_boot_floor(int min_lines, int target_lines, int display_px, int ref_lines, int ceiling)
{
    const int r = ref_lines > 0 ? ref_lines : 240;
    // The line target is tried before the display height, and a target that is itself -1 falls
    // through to the display.
    if (min_lines == -1 && target_lines != 0)
        min_lines = target_lines;
    if (min_lines == -1)
        min_lines = display_px;
    int level = 1;
    // Rounds up so the floor is not below the requested lines: with a reference of 240, 720 gives
    // (720 + 239) / 240 = 3 and 721 gives 4. A minimum at or under the reference stays at level 1.
    if (min_lines >= 2 && min_lines > r)
        level = std::min((min_lines + r - 1) / r, ceiling);
    // The ceiling is applied last and wins over the lower bound of 1.
    return std::min(std::max(level, 1), ceiling);
}

void dynres_boot_with(bool gl_live, bool requested, int ceiling, int target_lines, int display_px,
                      DynresApplyFn apply)
{
    HostDynres &d = g_dynres;
    // The trace must be closed before the state is zeroed, or its handle would be lost. The early
    // returns below then leave everything off.
    if (d.trace)
        std::fclose(d.trace);
    d = HostDynres{};
    if (!gl_live)
        return;
    // The ceiling decides whether there is anything to control; the request merely decides whether
    // the player is told that it is off.
    if (ceiling <= 1) {
        if (requested)
            std::printf("korvantel: dynamic resolution off: the internal scale is fixed here (1x, the "
                        "high-resolution window, or dual raster)\n");
        return;
    }
    // A non-zero environment value replaces the configured minimum.
    const int min_lines = g_video_dynres_min_env != 0 ? g_video_dynres_min_env : g_video_dynres_min;
    const int floor = dynres_boot_floor(min_lines, target_lines, display_px, g_video_ref_lines, ceiling);
    DynresParams dp;
    dynres_default_params(&dp);
    DynrtParams rp;
    dynrt_default_params(&rp);
    // Both controllers start at the ceiling with the same floor, so either can take over, and the
    // scale comes down only if measurements call for it.
    dynres_init(&d.ctl, &dp, floor, ceiling, ceiling);
    dynrt_init(&d.rt, &rp, floor, ceiling, ceiling);
    d.enabled = ceiling > floor;
    // A forced level turns the feature on even when floor and ceiling are equal, and it is given
    // to both controllers so that it survives a change of drawing mode. The level is applied
    // directly, so no step is timed or traced.
    if (const char *f = std::getenv("PSX_DYNRES_FORCE"); f && std::atoi(f) > 0) {
        d.enabled = 1;
        const int level = dynres_force(&d.ctl, std::atoi(f));
        dynrt_force(&d.rt, std::atoi(f));
        if (apply)
            apply(level);
    }
    const double f = static_cast<double>(std::max<uint64_t>(SDL_GetPerformanceFrequency(), 1));
    // Taken in seconds from the same counter the ticks use, so trace times count from boot.
    d.trace_start = static_cast<double>(SDL_GetPerformanceCounter()) / f;
    if (const char *path = std::getenv("PSX_DYNRES_TRACE"); path && *path) {
        d.trace = std::fopen(path, "w");
        if (d.trace) {
            std::fputs("t_s,level,load,late,vblank_hz,decision\n", d.trace);
            std::fflush(d.trace);
        }
    }
    std::printf("korvantel: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                d.enabled ? "on" : "inert (floor = ceiling)", floor, ceiling, floor * g_video_ref_lines,
                ceiling * g_video_ref_lines);
}

void dynres_boot(bool gl_live, int display_px)
{
    // A negative environment value means unset and leaves the choice to the configuration; 0 or
    // more overrides it.
    const bool requested = (g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres) != 0;
    const int target = video_line_target();
    // The renderer is asked for its ceiling only with a live context; otherwise 0 is passed and
    // boot stops early.
    dynres_boot_with(gl_live, requested, gl_live ? gl_renderer_dynamic_resolution_ceiling() : 0, target, display_px,
                     gl_renderer_step_internal_scale_now);
}

void dynres_tick()
{
    // Returning before anything is read leaves the saved counters alone while the feature is off
    // or OpenGL is not active.
    if (!g_dynres.enabled || !g_gl_active)
        return;
    DynresTickInput in{};
    in.now = SDL_GetPerformanceCounter();
    in.frequency = SDL_GetPerformanceFrequency();
    gl_renderer_host_ledger(&in.ledger);
    in.period_s = g_frame_period_ms / 1000.0;
    GpuDisplayInfo disp{};
    gpu_get_display_info(&disp);
    // A disabled display, 24-bit colour or recent MDEC work each mark the picture as something
    // other than ordinary game rendering, whose timing should not steer the scale.
    in.movie_or_no_display = disp.display_disabled || disp.depth24 || mdec_recently_active(2);
    in.fast_forward = psx_presentation_fast_forward() != 0;
    in.game_started = fntrace_is_game_started() != 0;
    in.overlay_compile = autocompile_busy() != 0;
    in.resim = psx_netplay_is_resimulating() != 0;
    if (sdl_window)
        SDL_GetWindowSizeInPixels(sdl_window, &in.px_w, &in.px_h);
    in.render_thread = gl_renderer_render_thread_active() != 0;
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    in.gl_level = st.level;
    // The costs stay zero while the render thread is inactive. That does no harm, because the tick
    // takes new baselines when the thread starts.
    if (in.render_thread) {
        gl_renderer_render_thread_costs(&in.rt_costs);
        RtStats rs{};
        rt_get_stats(&rs);
        in.rt_wait_ns = rs.backpressure_ns + rs.ring_full_ns;
    }
    dynres_tick_with(in, gl_renderer_step_internal_scale_now);
}

void psx_dynres_summary(uint32_t *enabled, uint32_t *level, int32_t *floor, int32_t *ceiling)
{
    // The level and ceiling come from the renderer, the floor from the controller in use. A null
    // pointer skips that value, and a negative level is reported as 0.
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    if (enabled)
        *enabled = g_dynres.enabled ? 1u : 0u;
    if (level)
        *level = static_cast<uint32_t>(std::max(st.level, 0));
    if (floor)
        *floor = g_dynres.enabled ? (g_dynres.rt_mode ? g_dynres.rt.floor : g_dynres.ctl.floor) : 0;
    if (ceiling)
        *ceiling = st.ceiling;
}

int psx_dynres_force(int level)
{
    if (!g_dynres.enabled)
        return -1;
    // Just the active controller is forced. The returned level is the controller's answer, even if
    // the renderer refuses the step made right after.
    const int got = g_dynres.rt_mode ? dynrt_force(&g_dynres.rt, level) : dynres_force(&g_dynres.ctl, level);
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    apply_level(got, st.level, 0, gl_renderer_step_internal_scale_now,
                std::max<uint64_t>(SDL_GetPerformanceFrequency(), 1));
    return got;
}

int psx_dynres_status_json(char *buf, int size)
{
    const HostDynres &d = g_dynres;
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    // The same clock and unit as the tick, so remaining hold and block times can be had by
    // subtraction.
    const double now_s =
        static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(std::max<uint64_t>(SDL_GetPerformanceFrequency(), 1));
    std::string out;
    char tmp[512];
    // snprintf returns the length it wanted, which may exceed the buffer, or a negative value on
    // error. Clamping to 0..511 appends no bytes beyond what was written.
    auto add = [&out, &tmp](int n) { out.append(tmp, static_cast<size_t>(std::clamp(n, 0, (int)sizeof tmp - 1))); };
    const int requested = d.enabled;
    const int ceiling = st.ceiling;
    auto up_blocked = [&](bool rt) {
        out += ",\"up_blocked\":{";
        bool first = true;
        // Lists just the levels that are still blocked, with the seconds left, such as "3":1.5.
        // The flag places commas between entries, and the size test bounds the text.
        for (uint32_t lv = 1; lv < static_cast<uint32_t>(kDynresLevels) && out.size() < 4096; ++lv) {
            const double left = rt ? dynrt_up_blocked_s(&d.rt, lv, now_s) : dynres_up_blocked_s(&d.ctl, lv, now_s);
            if (left <= 0)
                continue;
            add(std::snprintf(tmp, sizeof tmp, "%s\"%u\":%.1f", first ? "" : ",", lv, left));
            first = false;
        }
        out += "}";
    };
    const char *reason = d.last_reason ? d.last_reason : "";
    // The two modes report different members; the mode member itself appears only in the
    // render-thread form.
    if (d.rt_mode) {
        const DynrtController &c = d.rt;
        const double hold_s = std::max(0.0, c.hold_until - now_s);
        add(std::snprintf(tmp, sizeof tmp,
                          "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,"
                          "\"level\":%d,\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,"
                          "\"bp_share\":%.3f,\"guest_hz\":%.2f,\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,"
                          "\"over\":%d,\"scaled_share\":%.3f",
                          d.enabled, requested, ceiling, c.floor, st.level, st.level * ref_lines(),
                          c.forced, c.load, 1.0 - c.params.up_headroom_s, c.bp_share, c.guest_hz, d.avg_cpu_ms,
                          d.avg_gpu_ms, c.guest_bound, c.over, c.scaled_share));
        add(std::snprintf(tmp, sizeof tmp,
                          ",\"hold\":\"%s\",\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,"
                          "\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,\"held_windows\":%llu,"
                          "\"guest_bound_windows\":%llu,\"thin_windows\":%llu,\"steps\":%llu,\"last_from\":%d,"
                          "\"last_to\":%d,\"last_ms\":%.3f",
                          hold_s > 0 ? reason : "", hold_s, c.last_reason ? c.last_reason : "",
                          (unsigned long long)c.downs, (unsigned long long)c.ups, (unsigned long long)c.undos,
                          (unsigned long long)c.relapses, (unsigned long long)c.windows,
                          (unsigned long long)c.held_windows, (unsigned long long)c.guest_bound_windows,
                          (unsigned long long)c.thin_windows, (unsigned long long)st.steps, st.last_from, st.last_to,
                          st.last_ms));
        GlRenderThreadCosts costs{};
        gl_renderer_render_thread_costs(&costs);
        add(std::snprintf(tmp, sizeof tmp,
                          ",\"frames_measured\":%llu,\"gpu_frames\":%llu,\"frames_dropped\":%llu,"
                          "\"down_blocked_s\":%.1f",
                          (unsigned long long)costs.frames, (unsigned long long)costs.gpu_frames,
                          (unsigned long long)costs.dropped_frames, std::max(0.0, c.down_blocked_until - now_s)));
        up_blocked(true);
        add(std::snprintf(tmp, sizeof tmp, ",\"fast_downs\":%llu,\"descent_armed\":%d",
                          (unsigned long long)c.fast_downs, c.descent_armed));
    } else {
        const DynresController &c = d.ctl;
        const double hold_s = std::max(0.0, c.hold_until - now_s);
        add(std::snprintf(tmp, sizeof tmp,
                          "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
                          "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,"
                          "\"scaled_share\":%.3f,\"hold\":\"%s\",\"hold_s\":%.2f,\"last_reason\":\"%s\"",
                          d.enabled, requested, ceiling, c.floor, st.level, st.level * ref_lines(),
                          c.forced, c.load, c.late, c.vblank_hz, c.scaled_share, hold_s > 0 ? reason : "", hold_s,
                          c.last_reason ? c.last_reason : ""));
        add(std::snprintf(tmp, sizeof tmp,
                          ",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,"
                          "\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,"
                          "\"last_ms\":%.3f,\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,"
                          "\"last_rects_ms\":%.3f,\"last_wide_ms\":%.3f",
                          (unsigned long long)c.downs, (unsigned long long)c.ups, (unsigned long long)c.undos,
                          (unsigned long long)c.relapses, (unsigned long long)c.windows,
                          (unsigned long long)c.held_windows, (unsigned long long)st.steps,
                          (unsigned long long)st.deferred, st.last_from, st.last_to, st.last_ms,
                          d.last_step_interval_ms, st.last_prep_ms, st.last_seed_ms, st.last_rects_ms,
                          st.last_wide_ms));
        add(std::snprintf(tmp, sizeof tmp,
                          ",\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,\"step_cost_ms\":%.3f,\"down_blocked_s\":%.1f",
                          (unsigned long long)st.hr_reallocs, (unsigned long long)st.wide_reallocs,
                          1000.0 * c.step_cost_s, std::max(0.0, c.down_blocked_until - now_s)));
        up_blocked(false);
    }
    // Without a buffer the result is the full length, not counting the terminator. With one, the
    // text is cut to fit and the count written is returned: 900 bytes into a size of 512 store 511
    // plus the terminator and return 511.
    if (!buf || size <= 0)
        return static_cast<int>(out.size());
    const size_t n = std::min(out.size(), static_cast<size_t>(size - 1));
    std::memcpy(buf, out.data(), n);
    buf[n] = 0;
    return static_cast<int>(n);
}
