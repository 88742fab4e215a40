// Dynamic-resolution controllers. Both work in windows of summed frame
// periods, step down quickly when busy and up slowly with headroom, learn how
// much of the load scales with pixel count, block levels that failed and undo
// steps that did not help. Every decision leaves a short reason text.
#include "render/dynres_controller.h"

#include <algorithm>
#include <cstring>

namespace {

// A time so far in the past that every "long enough since" test passes, so a fresh controller is
// not held back by steps that never happened.
constexpr double kNever = -1e9;
// Absorbs rounding in summed periods: thirty periods of 1/60 s may add up to slightly less than
// 0.5 and must still close the window.
constexpr double kWindowEps = 1e-9;

int32_t clamp_level(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Splits the load into a part that scales with pixel area and a fixed rest. With share 0.6, load
// 0.9 and a step from 4 to 3, the area ratio is 9/16, giving 0.9 * (0.5625 * 0.6 + 0.4) = 0.66.
// Levels of zero or less return the load unchanged.
double predicted(double share, double load, int32_t from, int32_t to) {
    if (from <= 0 || to <= 0) return load;
    const double r = static_cast<double>(to) * to / (static_cast<double>(from) * from);
    return load * (r * share + (1.0 - share));
}

// After a verified step from f to t with load l0 before and l1 after.
void learn_share(double *share, double rate, int32_t f, int32_t t, double l0, double l1) {
    // Very small loads would make the ratio below mostly noise, and equal levels would divide by a
    // zero area change.
    if (!(l0 > 0.05) || f == t || f <= 0 || t <= 0) return;
    const double area = static_cast<double>(t) * t / (static_cast<double>(f) * f) - 1.0;
    // Solves predicted() for the share. From 4 to 3 with the load falling from 0.9 to 0.7, the
    // area change is -0.4375 and the load change -0.222, so r is about 0.51. At rate 0.3 a share
    // of 0.6 then moves to about 0.57. The clamp keeps one odd measurement from teaching an
    // extreme.
    double r = (l1 / l0 - 1.0) / area;
    r = std::clamp(r, 0.1, 0.95);
    *share += (r - *share) * rate;
}

template <class C>
void set_reason(C *c, const char *why, double now) {
    // Only the pointer is kept, so the text must outlive the controller; the callers here pass
    // string literals.
    c->last_reason = why;
    c->last_reason_at = now;
}

// A level left by a down step shortly after an up step entered it is blocked
// for up steps, longer each time.
template <class C>
void note_up_fail(C *c, double now) {
    // Reads the level being left, so it must run before c->level changes. With the default
    // parameters, repeated failures block a level for 10, 20, 40, 80 and then at most 160 seconds.
    const int32_t l = c->level;
    if (now - c->entered_up_at[l] < c->params.up_fail_window_s) {
        c->up_blocked_until[l] = now + c->up_block_s[l];
        c->up_block_s[l] = std::min(c->params.up_block_max_s, 2.0 * c->up_block_s[l]);
        ++c->relapses;
    }
    c->entered_up_at[l] = kNever;
}

template <class C>
void forget_up_block(C *c, double now) {
    const int32_t l = c->level;
    // Staying long enough at a level resets its next block to the base length. A block already
    // running is not shortened. A level with no recorded up step holds kNever and passes at once.
    if (now - c->entered_up_at[l] >= c->params.up_block_forget_s) {
        c->entered_up_at[l] = kNever;
        c->up_block_s[l] = c->params.up_block_s;
    }
}

template <class C>
double up_blocked_left(const C *c, uint32_t level, double now) {
    // The level is unsigned, so a negative value passed by a caller turns into a huge one and is
    // rejected here too.
    if (!c || level >= static_cast<uint32_t>(kDynresLevels)) return 0.0;
    return std::max(0.0, c->up_blocked_until[level] - now);
}

template <class C>
void init_common(C *c, int32_t min_level, int32_t max_level, int32_t start_level) {
    // The maximum is clamped first, then the floor against it, then the start between both, so 1
    // <= floor <= level <= max_level holds even for swapped arguments. Levels therefore start at
    // 1, which leaves 0 free to mean "none" in forced and undo_level. Params must be filled in
    // before this runs.
    c->max_level = clamp_level(max_level, 1, 32);
    c->floor = clamp_level(min_level, 1, c->max_level);
    c->level = clamp_level(start_level, c->floor, c->max_level);
    c->scaled_share = c->params.scaled_share;
    c->last_step_at = kNever;
    c->last_down_at = kNever;
    for (int i = 0; i < kDynresLevels; ++i) {
        c->entered_up_at[i] = kNever;
        c->up_block_s[i] = c->params.up_block_s;
    }
    c->last_reason = "start";
}

// Drops the partial window together with the evidence built on earlier ones: headroom, a ready up
// step and a pending verification. A prev_load of -1 means no previous window, so the
// sustained-load test needs two fresh ones. A scheduled undo survives.
void res_clear_window(DynresController *c) {
    if (c->win_frames > 0) ++c->held_windows;
    c->win_period_s = c->win_busy_s = c->win_elapsed_s = 0.0;
    c->win_frames = c->win_late = 0;
    c->headroom_s = 0.0;
    c->up_ready = 0;
    c->verify_pending = 0;
    c->prev_load = -1.0;
}

// Unlike res_clear_window this also restarts the count of over-budget windows, so those on either
// side of a break are not taken as consecutive. A strike and the fast-descent state are kept.
void rt_clear_window(DynrtController *c) {
    if (c->win_samples > 0) ++c->held_windows;
    c->win_period_s = c->win_elapsed_s = c->win_cost_s = c->win_blocked_s = c->win_framegen_s = 0.0;
    c->win_samples = c->win_frames = 0;
    c->headroom_s = 0.0;
    c->verify_pending = 0;
    c->over_budget_windows = 0;
}

// Records what a step promises so that later windows can check it. Call it before c->level is
// changed, because the current level is stored as the origin.
template <class C>
void start_verify(C *c, int32_t to, int32_t down, double load, double predicted_load) {
    c->verify_pending = 1;
    c->verify_from = c->level;
    c->verify_to = to;
    c->verify_windows = 0;
    c->verify_down = down;
    c->verify_load = load;
    c->verify_predicted = predicted_load;
}

// The drop a down step achieved fell short of its prediction.
template <class C>
bool fell_short(const C *c, double load_now) {
    // With a load of 0.9 predicted to fall to 0.66, the promise is 0.24, and at ratio 0.3 a drop
    // under 0.072 falls short: 0.85 fails, 0.80 passes. A step that promised no drop cannot fall
    // short.
    const double promised = c->verify_load - c->verify_predicted;
    return promised > 0.0 && promised * c->params.not_bound_ratio > c->verify_load - load_now;
}

}  // namespace

void dynres_default_params(DynresParams *p) {
    if (!p) return;
    std::memset(p, 0, sizeof *p);
    p->window_s = 0.5;
    // Both factors multiply the frame period. At 60 Hz a frame is late beyond about 18.3 ms and
    // counts as a gap beyond about 66.7 ms.
    p->late_factor = 1.1;
    p->gap_factor = 4.0;
    p->gap_hold_s = 1.0;
    p->busy_load = 0.9;
    p->busy_late_frames = 2;
    p->sustained_load = 0.92;
    p->down_target_load = 0.8;
    p->down_interval_s = 2.0;
    p->down_interval_late_frames = 6;
    p->not_bound_ratio = 0.3;
    p->undo_delay_s = 1.0;
    p->not_bound_block_s = 30.0;
    p->not_bound_block_max_s = 480.0;
    p->not_bound_forget_s = 300.0;
    // Kept well under busy_load, so an up step that behaves as predicted does not at once trigger
    // a down step. Bringing the two closer invites oscillation.
    p->up_load = 0.75;
    p->up_headroom_s = 3.0;
    p->up_after_up_s = 3.0;
    p->up_after_down_s = 5.0;
    p->up_fail_window_s = 10.0;
    p->up_block_s = 10.0;
    p->up_block_max_s = 160.0;
    p->up_block_forget_s = 60.0;
    p->scaled_share = 0.6;
    p->scaled_share_rate = 0.3;
    p->step_cost_s = 0.004;
}

void dynrt_default_params(DynrtParams *p) {
    if (!p) return;
    std::memset(p, 0, sizeof *p);
    p->window_s = 0.25;
    // The budget ends at 1 - 0.15 = 0.85 of the period. Both up_load and descent_load lie below
    // that, so a step landing where predicted stays within budget.
    p->budget_margin = 0.15;
    p->over_budget_windows = 2;
    p->interval_load = 1.0;
    p->queue_full = 0.05;
    p->queue_clear = 0.01;
    p->guest_interval_factor = 1.03;
    p->guest_cost_factor = 0.9;
    p->up_load = 0.7;
    p->up_headroom_s = 3.0;
    p->up_after_step_s = 2.0;
    p->not_bound_ratio = 0.3;
    p->down_block_s = 20.0;
    p->down_block_max_s = 320.0;
    p->down_block_forget_s = 300.0;
    p->strike_s = 2.0;
    p->up_fail_window_s = 10.0;
    p->up_block_s = 10.0;
    p->up_block_max_s = 160.0;
    p->up_block_forget_s = 60.0;
    p->scaled_share = 0.8;
    p->scaled_share_rate = 0.3;
    p->gap_factor = 4.0;
    p->gap_hold_s = 1.0;
    p->min_frame_share = 0.5;
    p->descent_s = 6.0;
    p->descent_load = 0.78;
}

void dynres_init(DynresController *c, const DynresParams *params, int32_t min_level, int32_t max_level,
                 int32_t start_level) {
    if (!c) return;
    // Zero is a meaningful start state: nothing forced, no undo scheduled, no hold and no blocks.
    // Times for which zero would look recent are set to kNever afterwards.
    std::memset(c, 0, sizeof *c);
    if (params) c->params = *params;
    else dynres_default_params(&c->params);
    init_common(c, min_level, max_level, start_level);
    c->prev_load = -1.0;
    c->last_not_bound_at = kNever;
    c->not_bound_block_s = c->params.not_bound_block_s;
    c->step_cost_s = c->params.step_cost_s;
}

void dynrt_init(DynrtController *c, const DynrtParams *params, int32_t min_level, int32_t max_level,
                int32_t start_level) {
    if (!c) return;
    std::memset(c, 0, sizeof *c);
    if (params) c->params = *params;
    else dynrt_default_params(&c->params);
    init_common(c, min_level, max_level, start_level);
    c->last_undo_at = kNever;
    c->down_block_s = c->params.down_block_s;
    // A descent_s of zero or less turns the fast descent off; dynrt_arm_descent applies the same
    // test.
    c->descent_armed = c->params.descent_s > 0.0 ? 1 : 0;
}

int32_t dynres_sample(DynresController *c, double now, const DynresSample *s) {
    if (!c) return 0;
    const DynresParams &p = c->params;
    // Written as a negated comparison so that a NaN period is rejected along with zero and
    // negative ones.
    if (c->forced || !s || !(s->period_s > 0.0)) return c->level;
    if (s->skip) {
        res_clear_window(c);
        return c->level;
    }
    if (now < c->hold_until) {
        if (c->win_frames > 0) res_clear_window(c);
        return c->level;
    }
    if (s->elapsed_s > p.gap_factor * s->period_s) {
        // The maximum keeps a gap from shortening a longer hold that is already running.
        c->hold_until = std::max(c->hold_until, now + std::max(p.gap_hold_s, 0.0));
        res_clear_window(c);
        set_reason(c, "gap", now);
        return c->level;
    }

    // The up step waits for a frame with room for the change itself.
    if (c->up_ready && s->period_s - std::max(s->busy_s, 0.0) >= c->step_cost_s && c->level < c->max_level) {
        const int32_t to = c->level + 1;
        // Verification and prediction both need the old level, so they come before the assignment.
        // This sample is not added to the window, but the sums gathered so far stay in it.
        start_verify(c, to, 0, c->load, predicted(c->scaled_share, c->load, c->level, to));
        c->level = to;
        c->entered_up_at[to] = now;
        ++c->ups;
        c->last_step_up = 1;
        c->headroom_s = 0.0;
        c->up_ready = 0;
        c->prev_load = -1.0;
        set_reason(c, "headroom", now);
        c->last_step_at = now;
        return c->level;
    }

    c->win_period_s += s->period_s;
    c->win_busy_s += std::max(s->busy_s, 0.0);
    c->win_elapsed_s += s->elapsed_s;
    ++c->win_frames;
    if (s->elapsed_s > s->period_s * p.late_factor) ++c->win_late;
    // The window closes on nominal periods, not on elapsed time, so late frames do not reduce the
    // number of samples: at 60 Hz and 0.5 s it takes 30.
    if (c->win_period_s < p.window_s - kWindowEps) return c->level;

    const double window_periods = c->win_period_s;
    c->load = c->win_busy_s / c->win_period_s;
    c->late = c->win_late;
    c->vblank_hz = c->win_elapsed_s > 0.0 ? c->win_frames / c->win_elapsed_s : 0.0;
    ++c->windows;
    c->have_window = 1;
    c->win_period_s = c->win_busy_s = c->win_elapsed_s = 0.0;
    c->win_frames = c->win_late = 0;

    // The first window to close after an up step can still contain frames from the old level, so
    // the result is judged on the second.
    if (c->verify_pending && ++c->verify_windows >= 2) {
        c->verify_pending = 0;
        if (c->verify_down && fell_short(c, c->load)) {
            // Failed down steps block further ones for 30, 60, 120, 240 and then 480 seconds by
            // default. After 300 seconds without a failure the length starts over. The test needs
            // the old last_not_bound_at, which is overwritten below.
            if (now - c->last_not_bound_at > p.not_bound_forget_s) c->not_bound_block_s = p.not_bound_block_s;
            c->down_blocked_until = now + c->not_bound_block_s;
            c->not_bound_block_s = std::min(p.not_bound_block_max_s, 2.0 * c->not_bound_block_s);
            c->last_not_bound_at = now;
            c->undo_level = c->verify_from;
            c->undo_at = now + p.undo_delay_s;
            set_reason(c, "down step did not lower the load (not resolution-bound)", now);
        } else {
            learn_share(&c->scaled_share, p.scaled_share_rate, c->verify_from, c->verify_to, c->verify_load, c->load);
        }
    }

    if (c->undo_level && now >= c->undo_at) {
        // The undo returns to the level before the failed step, clamped to the current range. It
        // starts no verification, and last_step_up is set so that the next up step waits
        // up_after_up_s. The block set with the failure keeps a busy load from stepping straight
        // down again.
        const int32_t target = clamp_level(c->undo_level, c->floor, c->max_level);
        c->undo_level = 0;
        if (target != c->level) {
            c->level = target;
            ++c->undos;
            c->prev_load = -1.0;
            c->last_step_up = 1;
            c->headroom_s = 0.0;
            c->up_ready = 0;
            set_reason(c, "undo", now);
            c->last_step_at = now;
            return c->level;
        }
    }

    forget_up_block(c, now);

    const double prev = c->prev_load;
    c->prev_load = c->load;
    // While a step is being verified or an undo is due, loads are recorded but no new step is
    // chosen, since it would spoil the measurement.
    if (c->verify_pending || c->undo_level) return c->level;

    // By default either a load of 0.9 with two late frames in one window, or two windows in a row
    // above 0.92. The -1 in prev_load after a step or a cleared window cannot pass the second
    // test.
    const bool busy = (c->load >= p.busy_load && c->late >= p.busy_late_frames) ||
                      (c->load > p.sustained_load && prev > p.sustained_load);
    if (busy) {
        c->headroom_s = 0.0;
        c->up_ready = 0;
        if (c->level <= c->floor || now < c->down_blocked_until) return c->level;
        // Down steps keep their distance unless enough frames are late, six by default, to make
        // waiting worse than stepping again.
        if (now - c->last_down_at < p.down_interval_s && c->late < p.down_interval_late_frames) return c->level;
        set_reason(c, c->late < p.busy_late_frames ? "busy for two windows" : "busy with late frames", now);
        int32_t target = c->floor;
        // Finds the highest lower level predicted to meet the target, or takes the floor. At level
        // 6 with load 1.0 and share 0.6, level 5 gives 0.82 and misses 0.8, while level 4 gives
        // 0.67 and is chosen.
        for (int32_t n = c->level - 1; n > c->floor; --n) {
            if (predicted(c->scaled_share, c->load, c->level, n) <= p.down_target_load) {
                target = n;
                break;
            }
        }
        // Both calls read c->level as the level being left, so they must precede its change.
        note_up_fail(c, now);
        start_verify(c, target, 1, c->load, predicted(c->scaled_share, c->load, c->level, target));
        ++c->downs;
        c->level = target;
        c->prev_load = -1.0;
        c->last_step_up = 0;
        c->last_step_at = c->last_down_at = now;
        return c->level;
    }

    // Besides ending the search at the top, this keeps the level + 1 lookups below within
    // max_level.
    if (c->level >= c->max_level) {
        c->headroom_s = 0.0;
        c->up_ready = 0;
        return c->level;
    }
    // One late frame or one window without room restarts the count. At level 4 with load 0.5 and
    // share 0.6, level 5 is predicted at 0.67, under 0.75, so the window counts; six such windows
    // of 0.5 s make up the 3 s needed.
    if (c->late > 0 || predicted(c->scaled_share, c->load, c->level, c->level + 1) > p.up_load)
        c->headroom_s = 0.0;
    else
        c->headroom_s += window_periods;
    const double settle = c->last_step_up ? p.up_after_up_s : p.up_after_down_s;
    // Only marks the step as ready; a later sample with enough idle time takes it. The flag is
    // worked out again at each window that gets this far, so a bad one withdraws it.
    c->up_ready = (c->headroom_s >= p.up_headroom_s - kWindowEps && now - c->last_step_at >= settle &&
                   now >= c->up_blocked_until[c->level + 1])
                      ? 1
                      : 0;
    return c->level;
}

int32_t dynrt_sample(DynrtController *c, double now, const DynrtSample *s) {
    if (!c) return 0;
    const DynrtParams &p = c->params;
    if (c->forced || !s || !(s->period_s > 0.0)) return c->level;
    if (s->skip) {
        rt_clear_window(c);
        return c->level;
    }
    if (now < c->hold_until) {
        if (c->win_samples > 0) rt_clear_window(c);
        return c->level;
    }
    // Time spent blocked is taken out first, so a long wait on the queue is not mistaken for a
    // gap. At 60 Hz, 80 ms elapsed with 30 ms blocked leaves 50 ms, below the 66.7 ms limit.
    if (s->elapsed_s - std::max(s->blocked_s, 0.0) > p.gap_factor * s->period_s) {
        c->hold_until = std::max(c->hold_until, now + std::max(p.gap_hold_s, 0.0));
        rt_clear_window(c);
        set_reason(c, "gap", now);
        return c->level;
    }

    ++c->win_samples;
    c->win_period_s += s->period_s;
    c->win_elapsed_s += s->elapsed_s;
    // A sample without frames or with a negative cost still counts in win_samples, which lets the
    // thin-window test below see how few samples brought a frame.
    if (s->frames > 0 && s->cost_s >= 0.0) {
        c->win_frames += s->frames;
        c->win_cost_s += s->cost_s;
        // Limited to between 0 and the cost, so the load without it cannot become negative.
        c->win_framegen_s += std::min(s->cost_s, std::max(s->framegen_s, 0.0));
    }
    if (s->blocked_s > 0.0) c->win_blocked_s += s->blocked_s;
    if (c->win_period_s < p.window_s - kWindowEps) return c->level;

    const double periods = c->win_period_s, elapsed = c->win_elapsed_s, cost = c->win_cost_s;
    const double blocked = c->win_blocked_s, framegen = c->win_framegen_s;
    const int32_t samples = c->win_samples, frames = c->win_frames;
    ++c->windows;
    c->win_period_s = c->win_elapsed_s = c->win_cost_s = c->win_blocked_s = c->win_framegen_s = 0.0;
    c->win_samples = c->win_frames = 0;

    // With 15 samples and a share of 0.5, seven frames are too few and eight are enough. A thin
    // window also cancels a pending verification, because its average cost would prove little.
    if (frames <= 0 || frames < p.min_frame_share * samples) {
        ++c->thin_windows;
        c->over_budget_windows = 0;
        c->headroom_s = 0.0;
        c->verify_pending = 0;
        return c->level;
    }

    const double h = periods / samples;
    // The cost is averaged over frames, not samples, so missing frames do not make the load look
    // lighter. Ten frames costing 150 ms in total at a 16.7 ms period give 0.9.
    const double j = (cost / frames) / h;
    const double u = elapsed > 0.0 ? blocked / elapsed : 0.0;
    c->load = j;
    c->load_without_framegen = ((cost - framegen) / frames) / h;
    c->bp_share = u;
    c->guest_hz = elapsed > 0.0 ? samples / elapsed : 0.0;
    c->have_window = 1;

    if (c->descent_armed) {
        // The time limit of the fast descent starts at the first usable window after arming, not
        // at arming itself; 0.0 marks it as not started.
        if (c->descent_until == 0.0) c->descent_until = now + p.descent_s;
        else if (now > c->descent_until) c->descent_armed = 0;
    }

    const double interval = elapsed / samples;
    // The interval is too long although the queue is clear and rendering has time to spare, so
    // lower resolution would not help. At 60 Hz, an interval of 20 ms with a cost of 12 ms
    // qualifies: 20 is above 17.2 and 12 is below 18.
    c->guest_bound = (u < p.queue_clear && interval > p.guest_interval_factor * h &&
                      cost / frames < p.guest_cost_factor * interval)
                         ? 1
                         : 0;
    if (c->guest_bound) ++c->guest_bound_windows;

    if (c->verify_pending) {
        if (++c->verify_windows < 2) {
            forget_up_block(c, now);
            return c->level;
        }
        c->verify_pending = 0;
        // A down step that emptied a full queue did its job even when the cost per frame hardly
        // moved, so it earns no strike.
        const bool relieved = c->verify_bp_share >= p.queue_full && u < p.queue_clear;
        if (c->verify_down && fell_short(c, j) && !relieved) {
            c->descent_armed = 0;
            if (!c->strike) {
                // The first failure keeps the lower level and only remembers where the step came
                // from, since one poor result may be chance.
                c->strike = 1;
                c->strike_level = c->verify_from;
                c->strike_at = now;
                set_reason(c, "down step removed less than predicted (one strike)", now);
            } else {
                c->strike = 0;
                if (now - c->last_undo_at > p.down_block_forget_s) c->down_block_s = p.down_block_s;
                // Two failures are undone together by returning to the higher origin: after 6 to 5
                // and 5 to 4 the target is 6.
                const int32_t target =
                    clamp_level(std::max(c->verify_from, c->strike_level), c->floor, c->max_level);
                c->down_blocked_until = now + c->down_block_s;
                c->down_block_s = std::min(p.down_block_max_s, 2.0 * c->down_block_s);
                c->last_undo_at = now;
                if (target != c->level) {
                    ++c->undos;
                    c->level = target;
                    c->last_step_at = now;
                }
                c->headroom_s = 0.0;
                c->over_budget_windows = 0;
                set_reason(c, "two down steps did not lower the cost: undone, down steps blocked", now);
                return c->level;
            }
        } else {
            // Only a successful down step clears the strike; an up step leaves it standing. Both
            // kinds teach the share.
            if (c->verify_down) c->strike = 0;
            learn_share(&c->scaled_share, p.scaled_share_rate, c->verify_from, c->verify_to, c->verify_load, j);
        }
    }

    // Expiry is tested after the verification above, so a second failure found in this same window
    // still counts against the strike.
    if (c->strike && now - c->strike_at > p.strike_s) c->strike = 0;
    forget_up_block(c, now);

    if (c->guest_bound) {
        c->over = 0;
        c->over_budget_windows = 0;
        if (c->descent_used) c->descent_armed = 0;
        set_reason(c, "guest-bound (no step)", now);
    } else if (j >= 1.0 - p.budget_margin || u >= p.queue_full) {
        c->over = 1;
        ++c->over_budget_windows;
        c->headroom_s = 0.0;
        if (c->level <= c->floor) {
            set_reason(c, "over budget at the floor", now);
            return c->level;
        }
        if (now < c->down_blocked_until) return c->level;

        // Decides between one level down and a fast descent. A full queue or a cost over the whole
        // interval acts on a single window, while a cost merely over budget must last
        // over_budget_windows in a row.
        bool search = false;
        if (u >= p.queue_full) {
            set_reason(c, "queue full (render thread behind)", now);
            if (c->descent_armed) {
                if (j >= p.interval_load || c->over_budget_windows >= p.over_budget_windows) search = true;
                else c->descent_used = 1;
            }
        } else if (j >= p.interval_load) {
            set_reason(c, "render cost over the interval", now);
            search = c->descent_armed != 0;
        } else {
            if (c->over_budget_windows < p.over_budget_windows) return c->level;
            set_reason(c, "render cost over budget", now);
            search = c->descent_armed != 0;
        }
        int32_t target = c->level - 1;
        if (search) {
            c->descent_used = 1;
            const int32_t k = dynrt_descent_target(c, j, c->level);
            // A fast target is used only when it goes further than one level or reaches the floor;
            // otherwise the plain single step stands.
            if (k < c->level - 1 || k == c->floor) {
                target = k;
                ++c->fast_downs;
                set_reason(c, "fast descent (predicted from area)", now);
            }
        }
        start_verify(c, target, 1, j, predicted(c->scaled_share, j, c->level, target));
        c->verify_bp_share = u;
        note_up_fail(c, now);
        ++c->downs;
        c->over_budget_windows = 0;
        c->level = target;
        c->last_step_at = c->last_down_at = now;
        return c->level;
    }

    // Neither over budget nor queue-bound (or guest-bound): look for headroom.
    c->over = 0;
    c->over_budget_windows = 0;
    // Once a descent has been used and the load is back within budget, it is disarmed, and later
    // overloads go down one level at a time until dynrt_arm_descent is called.
    if (c->descent_used) c->descent_armed = 0;
    if (c->level >= c->max_level) {
        c->headroom_s = 0.0;
        return c->level;
    }
    if (u < p.queue_clear && predicted(c->scaled_share, j, c->level, c->level + 1) <= p.up_load)
        c->headroom_s += periods;
    else
        c->headroom_s = 0.0;
    // Unlike in dynres_sample, the up step is taken right here at the end of the window, without
    // waiting for a frame with spare time.
    if (c->headroom_s >= p.up_headroom_s - kWindowEps && now - c->last_step_at >= p.up_after_step_s &&
        now >= c->up_blocked_until[c->level + 1]) {
        c->descent_armed = 0;
        const int32_t to = c->level + 1;
        start_verify(c, to, 0, j, predicted(c->scaled_share, j, c->level, to));
        c->verify_bp_share = u;
        c->entered_up_at[to] = now;
        set_reason(c, "headroom", now);
        c->level = to;
        ++c->ups;
        c->headroom_s = 0.0;
        c->last_step_at = now;
    }
    return c->level;
}

int32_t dynres_force(DynresController *c, int32_t level) {
    if (!c) return 0;
    if (level > 0) {
        // A level above zero pins the controller to the clamped value; zero or less releases it,
        // and it carries on from the level it has. A scheduled undo is dropped when forcing, or it
        // would move the level after the release.
        c->level = clamp_level(level, c->floor, c->max_level);
        c->forced = c->level;
        c->last_reason = "forced";
        c->undo_level = 0;
    } else {
        c->forced = 0;
        c->last_reason = "force released";
    }
    res_clear_window(c);
    return c->level;
}

int32_t dynrt_force(DynrtController *c, int32_t level) {
    if (!c) return 0;
    if (level > 0) {
        c->level = clamp_level(level, c->floor, c->max_level);
        c->forced = c->level;
        c->last_reason = "forced";
    } else {
        c->forced = 0;
        c->last_reason = "force released";
    }
    rt_clear_window(c);
    return c->level;
}

void dynres_hold(DynresController *c, double now, double seconds) {
    if (!c) return;
    // A hold can only be extended, never cut short. Negative seconds count as zero but still clear
    // the window.
    c->hold_until = std::max(c->hold_until, now + std::max(seconds, 0.0));
    res_clear_window(c);
}

void dynrt_hold(DynrtController *c, double now, double seconds) {
    if (!c) return;
    c->hold_until = std::max(c->hold_until, now + std::max(seconds, 0.0));
    rt_clear_window(c);
}

double dynres_up_blocked_s(const DynresController *c, uint32_t level, double now) {
    return up_blocked_left(c, level, now);
}

double dynrt_up_blocked_s(const DynrtController *c, uint32_t level, double now) {
    return up_blocked_left(c, level, now);
}

double dynres_predict(const DynresController *c, double load, int32_t from, int32_t to) {
    return c ? predicted(c->scaled_share, load, from, to) : load;
}

double dynrt_predict(const DynrtController *c, double load, int32_t from, int32_t to) {
    return c ? predicted(c->scaled_share, load, from, to) : load;
}

double dynres_note_step_cost(DynresController *c, double seconds) {
    if (!c || !(seconds > 0.0)) return 0.0;
    const double prev = c->step_cost_s;
    // Moves the estimate 30% towards the new measurement and returns the old one: with 4 ms stored
    // and 10 ms measured it becomes 5.8 ms and 4 ms is returned. dynres_sample uses it to judge
    // whether a frame has room for an up step.
    c->step_cost_s += (seconds - c->step_cost_s) * 0.3;
    return prev;
}

void dynrt_arm_descent(DynrtController *c) {
    if (!c || !(c->params.descent_s > 0.0)) return;
    c->descent_armed = 1;
    c->descent_used = 0;
    // Zero makes the next usable window start a new time limit.
    c->descent_until = 0.0;
}

int32_t dynrt_descent_target(const DynrtController *c, double load, int32_t level) {
    if (!c) return level;
    // With at most one level left above the floor there is nothing to search. The minimum ensures
    // that a level already below the floor is not raised.
    if (level - 1 <= c->floor) return std::min(level, c->floor);
    const double l2 = static_cast<double>(level) * level;
    // Assumes that the whole load scales with area, so it predicts larger drops than predicted()
    // does with a share below 1. At level 8 with load 1.2, level 7 gives 0.92 and level 6 gives
    // 0.675, the first at or under 0.78.
    for (int32_t k = level - 1; k > c->floor; --k)
        if (static_cast<double>(k) * k * load / l2 <= c->params.descent_load) return k;
    return c->floor;
}
