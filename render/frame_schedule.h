// Present schedule and flip tracker: pure helpers for presenting above the
// guest frame rate. The schedule lays one guest-frame window on the counter
// time line with present slots on a fixed grid and a blend weight per
// present; the tracker follows the guest's flips across VBlanks and says
// which share of a guest frame each VBlank covers. Both work on records the
// caller owns (one thread at a time); a null record reads as off.
#pragma once

#include <cstdint>

struct FrameSchedule {
    double anchor;          // end of the last window (equal to window_end after a begin)
    double next_due;        // tick of the next present slot
    double window_start;
    double window_end;
    double present_period;  // ticks between slots; 0 = off
    double weight_from;     // blend weight at the window start, 0..1
    double weight_to;       // at the window end, weight_from..1
};

struct FrameFlipTracker {
    uint32_t vblanks_since_flip;  // 1 just after a flip, 0 after a reset; stops at 65,535
    uint32_t cadence;             // VBlanks per guest frame, 1..4
    uint32_t flips;               // flips since the reset; saturates
};

void frame_interpolation_schedule_reset(FrameSchedule *s);
// 1 when a window was laid (weights 0 to 1, or from the phases); 0 when the
// rates or frequency are refused, which switches the schedule off.
int32_t frame_interpolation_schedule_begin(FrameSchedule *s, uint64_t now, uint64_t freq, double guest_hz,
                                           double present_hz);
int32_t frame_interpolation_schedule_begin_phase(FrameSchedule *s, uint64_t now, uint64_t freq, double guest_hz,
                                                 double present_hz, double phase_lo, double phase_hi);
// The next present of the window (its tick and weight); 0 when none is left.
int32_t frame_interpolation_schedule_next(FrameSchedule *s, uint64_t now, uint64_t *present_tick, float *weight);
// 1 when a slot is due by now and not beyond limit (not consumed).
int32_t frame_interpolation_schedule_due(FrameSchedule *s, uint64_t now, double limit, uint64_t *slot_tick);
void frame_interpolation_schedule_consume(FrameSchedule *s);
// The window end, rounded; 0 when off.
uint64_t frame_interpolation_schedule_end(const FrameSchedule *s);

void frame_flip_tracker_reset(FrameFlipTracker *t);
int32_t frame_flip_is_new_frame(int32_t reset_needed, int32_t nothing_captured, int32_t content_changed,
                                int32_t origin_x, int32_t origin_y, int32_t prev_origin_x, int32_t prev_origin_y);
// Index of this VBlank within the current guest frame (0 on a flip) and the
// share [phase_lo, phase_hi] of the frame it covers.
uint32_t frame_flip_tracker_vblank(FrameFlipTracker *t, int32_t flipped, double *phase_lo, double *phase_hi);
