/*
 * Turns host counter ticks into evenly spaced presents inside one guest frame at a time, each with
 * a blend weight taken from its place in that frame. A begin call lays the window and hands the
 * slot grid on from the previous one. Slots are then taken either by next, which consumes as it
 * reports, or by due followed by consume. The flip tracker supplies begin_phase with its lo and
 * hi, so a guest frame held over several VBlanks is blended in matching shares.
 */
#include "render/frame_schedule.h"

#include <cmath>
#include <cstring>

namespace {

uint64_t round_tick(double t) { return (uint64_t)(t + 0.5); }

double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

}  // namespace

void frame_interpolation_schedule_reset(FrameSchedule *s)
{
    if (s)
        std::memset(s, 0, sizeof *s);
}

int32_t frame_interpolation_schedule_begin(FrameSchedule *s, uint64_t now, uint64_t freq, double guest_hz,
                                           double present_hz)
{
    return frame_interpolation_schedule_begin_phase(s, now, freq, guest_hz, present_hz, 0.0, 1.0);
}

int32_t frame_interpolation_schedule_begin_phase(FrameSchedule *s, uint64_t now, uint64_t freq, double guest_hz,
                                                 double present_hz, double lo, double hi)
{
    if (!s)
        return 0;
    const bool rates_ok = freq != 0 && std::isfinite(guest_hz) && std::isfinite(present_hz) && guest_hz >= 1.0 &&
                          guest_hz <= present_hz && guest_hz <= 1000.0 && present_hz <= 1000.0;
    const double gp = rates_ok ? (double)freq / guest_hz : 0.0;
    const double pp = rates_ok ? (double)freq / present_hz : 0.0;
    if (!rates_ok || gp < 1.0 || pp < 1.0) {
        // Zeroing the record also clears the anchor, so the next accepted begin starts a fresh
        // window at its own now.
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    const double t = (double)now;
    const double a = s->anchor;
    double start;
    // Continue only from an anchor at most one guest period ahead of now or four behind it. With a
    // period of 20,000 ticks and an anchor of 100,000, that is any now from 80,000 to 180,000.
    if (a > 0.0 && a <= t + gp && t <= a + 4.0 * gp) {
        start = a;  // continuing: windows and slots keep their phase
    } else {
        start = t;
        s->next_due = t + pp;
    }
    s->window_start = start;
    s->window_end = start + gp;
    s->anchor = s->window_end;
    s->present_period = pp;
    s->weight_from = lo > 0.0 ? clamp01(lo) : 0.0;
    const double to = hi > 0.0 ? clamp01(hi) : s->weight_from;
    // Keeps the weight from running backwards; a hi of zero or NaN holds it at weight_from.
    s->weight_to = to > s->weight_from ? to : s->weight_from;
    // Skips missed slots in whole periods so the grid stays put: due 100, period 10 and now 135
    // give 130, which is still due.
    if (t >= s->next_due + pp)
        s->next_due += std::floor((t - s->next_due) / pp) * pp;
    return 1;
}

int32_t frame_interpolation_schedule_next(FrameSchedule *s, uint64_t now, uint64_t *present_tick, float *weight)
{
    // The half tick lets a slot meant for the window end count despite fractions gathered by
    // repeated addition.
    if (!s || s->present_period <= 0.0 || s->next_due > s->window_end + 0.5)
        return 0;
    const double d = s->next_due;
    s->next_due += s->present_period;
    // A late present is weighted for the time it really happens: in a window of 1000 to 1100, slot
    // 1050 asked for at 1070 gives 0.7 on weights 0 to 1.
    double t = (double)now > d ? (double)now : d;
    if (t > s->window_end)
        t = s->window_end;
    const double len = s->window_end - s->window_start;
    const double p = len > 0.0 ? clamp01((t - s->window_start) / len) : 1.0;
    if (present_tick)
        *present_tick = round_tick(t);
    if (weight)
        *weight = (float)(s->weight_from + (s->weight_to - s->weight_from) * p);
    return 1;
}

int32_t frame_interpolation_schedule_due(FrameSchedule *s, uint64_t now, double limit, uint64_t *slot_tick)
{
    if (!s || s->present_period <= 0.0 || s->next_due <= 0.0)
        return 0;
    const double t = (double)now;
    // Moves next_due to the latest slot within both now and limit, so older ones are dropped even
    // though the reported one is not consumed.
    while (s->next_due + s->present_period <= t && s->next_due + s->present_period <= limit)
        s->next_due += s->present_period;
    if (s->next_due > t || s->next_due > limit)
        return 0;
    if (slot_tick)
        *slot_tick = round_tick(s->next_due);
    return 1;
}

void frame_interpolation_schedule_consume(FrameSchedule *s)
{
    if (s && s->present_period > 0.0)
        s->next_due += s->present_period;
}

uint64_t frame_interpolation_schedule_end(const FrameSchedule *s)
{
    if (!s || s->window_end <= 0.0)
        return 0;
    return round_tick(s->window_end);
}

void frame_flip_tracker_reset(FrameFlipTracker *t)
{
    if (!t)
        return;
    t->vblanks_since_flip = 0;
    t->cadence = 1;
    t->flips = 0;
}

int32_t frame_flip_is_new_frame(int32_t reset_needed, int32_t nothing_captured, int32_t content_changed,
                                int32_t origin_x, int32_t origin_y, int32_t prev_origin_x, int32_t prev_origin_y)
{
    return (reset_needed || nothing_captured || content_changed || origin_x != prev_origin_x ||
            origin_y != prev_origin_y)
               ? 1
               : 0;
}

uint32_t frame_flip_tracker_vblank(FrameFlipTracker *t, int32_t flipped, double *phase_lo, double *phase_hi)
{
    double lo = 0.0, hi = 1.0;
    uint32_t index = 0;
    if (t) {
        if (t->cadence == 0)
            t->cadence = 1;
        const uint32_t n = t->vblanks_since_flip;
        if (flipped) {
            if (t->flips == 0) {
                t->flips = 1;
            } else {
                // The count at a flip is the length of the frame just ended. The first flip after
                // a reset has no earlier flip to measure from and leaves the cadence alone.
                t->cadence = n < 1 ? 1 : (n > 4 ? 4 : n);
                if (t->flips != 0xFFFFFFFFu)
                    ++t->flips;
            }
            hi = 1.0 / t->cadence;
            t->vblanks_since_flip = 1;
        } else if (n == 0) {
            hi = 1.0 / t->cadence;
            t->vblanks_since_flip = 1;
        } else {
            // At cadence 2 the flip covers 0 to 0.5, the next VBlank 0.5 to 1, and a late third
            // one 1 to 1, holding the finished frame.
            lo = std::fmin(1.0, (double)n / t->cadence);
            hi = std::fmin(1.0, (double)(n + 1) / t->cadence);
            if (t->vblanks_since_flip < 65535u)
                ++t->vblanks_since_flip;
            index = n;
        }
    }
    if (phase_lo)
        *phase_lo = lo;
    if (phase_hi)
        *phase_hi = hi;
    return index;
}
