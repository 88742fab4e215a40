// Dynamic-resolution controllers: two pure state machines that pick the
// renderer's internal scale level (1..32) from measured frame load. Neither
// touches the renderer; the host frontend samples one of them once per guest
// frame and applies a changed answer.
//  - dynres_*: judges the main thread's busy time over the frame period while
//    the renderer draws on the main thread;
//  - dynrt_*: judges the render thread's measured cost per frame and how long
//    the main thread waited on the render ring.
// Times are seconds on one monotonic clock chosen by the caller.
#pragma once

#include <cstdint>

inline constexpr int kDynresLevels = 33;  // per-level tables, index 0..32

struct DynresParams {
    double window_s;
    double late_factor;
    double gap_factor;
    double gap_hold_s;
    double busy_load;
    int32_t busy_late_frames;
    double sustained_load;
    double down_target_load;
    double down_interval_s;
    int32_t down_interval_late_frames;
    double not_bound_ratio;
    double undo_delay_s;
    double not_bound_block_s;
    double not_bound_block_max_s;
    double not_bound_forget_s;
    double up_load;
    double up_headroom_s;
    double up_after_up_s;
    double up_after_down_s;
    double up_fail_window_s;
    double up_block_s;
    double up_block_max_s;
    double up_block_forget_s;
    double scaled_share;
    double scaled_share_rate;
    double step_cost_s;
};

struct DynrtParams {
    double window_s;
    double budget_margin;
    int32_t over_budget_windows;
    double interval_load;
    double queue_full;
    double queue_clear;
    double guest_interval_factor;
    double guest_cost_factor;
    double up_load;
    double up_headroom_s;
    double up_after_step_s;
    double not_bound_ratio;
    double down_block_s;
    double down_block_max_s;
    double down_block_forget_s;
    double strike_s;
    double up_fail_window_s;
    double up_block_s;
    double up_block_max_s;
    double up_block_forget_s;
    double scaled_share;
    double scaled_share_rate;
    double gap_factor;
    double gap_hold_s;
    double min_frame_share;
    double descent_s;
    double descent_load;
};

struct DynresController {
    DynresParams params;
    int32_t floor, max_level, level, forced;
    double scaled_share;
    double win_period_s, win_busy_s, win_elapsed_s;
    int32_t win_frames, win_late;
    double load, vblank_hz;
    int32_t late, have_window;
    double prev_load;  // -1 = none
    double hold_until;
    double headroom_s;
    int32_t up_ready;
    double last_step_at, last_down_at;
    int32_t last_step_up;  // 1 after an up step or undo, 0 after a down step
    double entered_up_at[kDynresLevels];
    double up_blocked_until[kDynresLevels];
    double up_block_s[kDynresLevels];
    double down_blocked_until;
    double not_bound_block_s;
    double last_not_bound_at;
    int32_t verify_pending, verify_from, verify_to, verify_windows, verify_down;
    double verify_load, verify_predicted;
    int32_t undo_level;  // 0 = none
    double undo_at;
    double step_cost_s;
    uint64_t downs, ups, undos, relapses, windows, held_windows;
    const char *last_reason;
    double last_reason_at;
};

struct DynrtController {
    DynrtParams params;
    int32_t floor, max_level, level, forced;
    double scaled_share;
    double win_period_s, win_elapsed_s, win_cost_s, win_blocked_s, win_framegen_s;
    int32_t win_samples, win_frames;
    double load;  // J: render cost per frame over the mean period
    double bp_share;  // u: share of wall time blocked on the render ring
    double guest_hz;
    double load_without_framegen;
    int32_t have_window, guest_bound;
    int32_t over, over_budget_windows;
    double hold_until;
    double headroom_s;
    double last_step_at, last_down_at;
    double entered_up_at[kDynresLevels];
    double up_blocked_until[kDynresLevels];
    double up_block_s[kDynresLevels];
    double down_blocked_until, down_block_s, last_undo_at;
    int32_t verify_pending, verify_from, verify_to, verify_windows, verify_down;
    double verify_load, verify_predicted, verify_bp_share;
    int32_t strike, strike_level;
    double strike_at;
    int32_t descent_armed, descent_used;
    double descent_until;
    uint64_t downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
    const char *last_reason;
    double last_reason_at;
};

// One guest frame as the main thread saw it.
struct DynresSample {
    double period_s;   // guest frame period, > 0
    double elapsed_s;  // wall time since the previous sample
    double busy_s;     // elapsed minus pacing and present waits
    int32_t skip;      // not a measurable frame
};

// One guest frame as the render thread measured it.
struct DynrtSample {
    double period_s;
    double elapsed_s;
    int32_t frames;     // render-thread frames measured since the previous sample
    double cost_s;      // their render cost, frame generation included
    double blocked_s;   // main-thread wait on the render ring
    int32_t skip;
    double framegen_s;  // the frame-generation part of cost_s
};

void dynres_default_params(DynresParams *p);
void dynrt_default_params(DynrtParams *p);

// params null = defaults. Levels are clamped to 1..32 (min within max).
void dynres_init(DynresController *c, const DynresParams *params, int32_t min_level, int32_t max_level,
                 int32_t start_level);
void dynrt_init(DynrtController *c, const DynrtParams *params, int32_t min_level, int32_t max_level,
                int32_t start_level);

// The level to use after this frame (a null sample changes nothing).
int32_t dynres_sample(DynresController *c, double now, const DynresSample *s);
int32_t dynrt_sample(DynrtController *c, double now, const DynrtSample *s);

// level > 0 forces (clamped), level <= 0 releases; answers the level in force.
int32_t dynres_force(DynresController *c, int32_t level);
int32_t dynrt_force(DynrtController *c, int32_t level);

void dynres_hold(DynresController *c, double now, double seconds);
void dynrt_hold(DynrtController *c, double now, double seconds);

double dynres_up_blocked_s(const DynresController *c, uint32_t level, double now);
double dynrt_up_blocked_s(const DynrtController *c, uint32_t level, double now);

double dynres_predict(const DynresController *c, double load, int32_t from, int32_t to);
double dynrt_predict(const DynrtController *c, double load, int32_t from, int32_t to);

// Feeds one measured level change; answers the previous estimate (0 for a
// duration <= 0, which changes nothing).
double dynres_note_step_cost(DynresController *c, double seconds);

void dynrt_arm_descent(DynrtController *c);
int32_t dynrt_descent_target(const DynrtController *c, double load, int32_t level);
