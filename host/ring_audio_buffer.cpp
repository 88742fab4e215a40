// Ring audio buffer and polyphase resampler (see ring_audio_buffer.h).
#include "host/ring_audio_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

// With ki at 0 the rate control is purely proportional. The adjustment is limited to 0.5 %, and at
// 0.75 % per second it takes about two thirds of a second to get there.
void rab_config_defaults(RabConfig *cfg) {
    if (!cfg) return;
    cfg->channels = 2;
    cfg->input_rate = 48000.0;
    cfg->output_rate = 48000.0;
    cfg->taps = 32;
    cfg->phases = 512;
    cfg->target_latency_ms = 180.0;
    cfg->capacity_latency_ms = 280.0;
    cfg->kp = 0.02;
    cfg->ki = 0.0;
    cfg->max_adjust = 0.005;
    cfg->smoothing_ms = 75.0;
    cfg->slew_pct_per_s = 0.75;
    cfg->dead_band_ms = 1.0;
    cfg->reserved_low_ms = 12.0;
    cfg->reserved_high_ms = 235.0;
}

namespace {

// Blackman-windowed sinc, one normalised row per phase.
void build_table(float *table, int taps, int phases, int half, double fc) {
    constexpr double pi = std::numbers::pi;
    for (int p = 0; p < phases; ++p) {
        // Each row serves one fractional read position between two input frames.
        const double frac = static_cast<double>(p) / phases;
        float *row = table + static_cast<size_t>(p) * taps;
        double sum = 0.0;
        for (int k = 0; k < taps; ++k) {
            // Distance of tap k from the read position. With 32 taps, tap 15 sits on the frame at
            // or before that position, tap 0 lies 15 frames earlier and tap 31 lies 16 later.
            const double x = (k + 1 - half) - frac;
            const double u = x / half;
            double w = 0.0;
            if (u > -1.0 && u < 1.0)
                w = 0.42 - 0.5 * std::cos(pi * (u + 1.0)) + 0.08 * std::cos(2.0 * pi * (u + 1.0));
            const double y = x * fc;
            // At the centre sin(x)/x would be 0/0, so its limit is used.
            const double s = (y > -1e-9 && y < 1e-9) ? fc : std::sin(pi * y) / (pi * y) * fc;
            const double c = w * s;
            row[k] = static_cast<float>(c);
            sum += c;
        }
        // Scaling each row to a sum of 1 keeps the level constant as the phase changes from frame
        // to frame.
        if (sum > 1e-12) {
            const float inv = static_cast<float>(1.0 / sum);
            for (int k = 0; k < taps; ++k) row[k] *= inv;
        }
    }
}

}  // namespace

// Returns 0 or a distinct code for each failure. Codes 1 to 5 leave the state untouched, while 6
// and 7 leave both buffers null. The state is cleared without freeing, so one in use must go
// through rab_free first.
int rab_init(RabState *st, const RabConfig *cfg) {
    if (!st || !cfg) return 1;
    if (cfg->channels != 1 && cfg->channels != 2) return 2;
    if (cfg->taps < 4 || (cfg->taps & 1)) return 3;
    if (cfg->phases < 16) return 4;
    // Written as negated comparisons so that NaN is refused too.
    if (!(cfg->input_rate > 0.0) || !(cfg->output_rate > 0.0)) return 5;

    std::memset(st, 0, sizeof(*st));
    st->cfg = *cfg;
    st->half = cfg->taps / 2;

    const size_t table_n = static_cast<size_t>(cfg->phases) * static_cast<size_t>(cfg->taps);
    st->table = static_cast<float *>(std::malloc(table_n * sizeof(float)));
    if (!st->table) return 6;
    // The cutoff follows the lower of the two rates to limit aliasing: 48000 to 44100 gives 0.92 *
    // 0.91875, about 0.845.
    const double fc = cfg->input_rate > cfg->output_rate ? 0.92 * (cfg->output_rate / cfg->input_rate) : 0.92;
    build_table(st->table, cfg->taps, cfg->phases, st->half, fc);

    const double span_ms = std::max(cfg->target_latency_ms + 40.0, cfg->capacity_latency_ms);
    const double frames = std::trunc(span_ms * cfg->input_rate / 1000.0);
    // The extra frames leave room for the filter window. The defaults give 280 ms, so 13440 + 32 +
    // 2 = 13474 frames.
    st->capacity = (frames > 0.0 ? static_cast<uint64_t>(frames) : 0u) + static_cast<uint64_t>(cfg->taps) + 2u;
    const size_t ring_n = static_cast<size_t>(st->capacity) * static_cast<size_t>(cfg->channels);
    st->ring = static_cast<float *>(std::calloc(ring_n, sizeof(float)));
    if (!st->ring) {
        std::free(st->table);
        st->table = nullptr;
        return 7;
    }
    // The first filter window then begins exactly at frame 0: with 32 taps the reader starts at 15
    // and reaches back 15 frames.
    st->read_pos = st->half - 1;
    st->step = cfg->input_rate / cfg->output_rate;
    return 0;
}

void rab_free(RabState *st) {
    if (!st) return;
    std::free(st->table);
    std::free(st->ring);
    st->table = nullptr;
    st->ring = nullptr;
}

void rab_push(RabState *st, const int16_t *frames, int count) {
    if (count > 0 && frames) {
        const int ch = st->cfg.channels;
        const uint64_t cap = st->capacity;
        // A frame that lands capacity - 1 or more ahead of the reader first
        // drops the oldest frame. Frames before that point fit as they are;
        // every frame after it drops exactly one (the gap stays put).
        const double limit = static_cast<double>(cap - 1);
        const double gap = static_cast<double>(st->write_pos) - st->read_pos;
        uint64_t fit = 0;
        // With a capacity of 10 and a gap of 7.5, the limit is 9 and two frames fit. Pushing five
        // drops three, leaving a gap of 9.5.
        if (gap < limit) fit = static_cast<uint64_t>(std::ceil(limit - gap));
        if (fit < static_cast<uint64_t>(count)) {
            const uint64_t dropped = static_cast<uint64_t>(count) - fit;
            st->overflow_frames += dropped;
            st->read_pos += static_cast<double>(dropped);
        }
        constexpr float scale = 1.0f / 32768.0f;
        uint64_t pos = st->write_pos;
        const int16_t *src = frames;
        uint64_t left = static_cast<uint64_t>(count);
        while (left > 0) {
            // Positions only grow and are reduced to a slot here, so a block that crosses the end
            // of the ring is copied in several runs.
            const uint64_t slot = pos % cap;
            const uint64_t run = std::min(left, cap - slot);
            float *dst = st->ring + slot * ch;
            const size_t n = static_cast<size_t>(run) * ch;
            for (size_t j = 0; j < n; ++j) dst[j] = static_cast<float>(src[j]) * scale;
            src += n;
            pos += run;
            left -= run;
        }
        st->write_pos += static_cast<uint64_t>(count);
        st->frames_pushed += static_cast<uint64_t>(count);
    }
}

double rab_fill_ms(const RabState *st) {
    const double fill = static_cast<double>(st->write_pos) - st->read_pos;
    // The reader starts ahead of the empty ring, so the difference can be negative and is shown as
    // 0.
    return std::max(0.0, fill) * 1000.0 / st->cfg.input_rate;
}

namespace {

// Runs once per pull, before any output. A fill above target makes the adjustment positive, which
// raises the step and drains the ring faster; a low fill does the opposite.
void control_update(RabState *st, int count) {
    const RabConfig &c = st->cfg;
    const double fill = rab_fill_ms(st);
    st->fill_ms = fill;
    // Playback waits for the target fill once. An underrun does not clear the flag, so output
    // resumes as soon as enough frames arrive.
    if (!st->started && fill >= c.target_latency_ms) st->started = 1;

    double dt = count * 1000.0 / c.output_rate;
    double dt_s;
    if (dt < 0.1) {
        dt = 0.1;
        dt_s = 0.0001;
    } else {
        dt = std::min(dt, 100.0);
        dt_s = dt / 1000.0;
    }
    const double target = c.target_latency_ms;
    double e = 0.0;
    // The error is relative to the target: a fill of 198 ms against 180 ms gives 0.1. Inside the
    // dead band it is 0.
    if (!(fill > target - c.dead_band_ms && fill < target + c.dead_band_ms)) e = (fill - target) / target;
    // With 10 ms per pull and 75 ms of smoothing, each call closes 10/85 of the remaining
    // distance.
    st->err_smoothed += dt / (c.smoothing_ms + dt) * (e - st->err_smoothed);

    const double max = c.max_adjust;
    const double u = c.kp * st->err_smoothed + st->integral;
    // While the output is at its limit the integral moves only if the error points back inside, so
    // it cannot wind up.
    const bool integrate = (u >= -max && u <= max) || (u > max && st->err_smoothed < 0.0) ||
                           (u < -max && st->err_smoothed > 0.0);
    if (integrate) st->integral = std::clamp(st->integral + c.ki * dt_s * st->err_smoothed, -max, max);
    const double want = std::clamp(u, -max, max);
    const double slew = c.slew_pct_per_s / 100.0 * dt_s;
    // Limits how fast the pitch may move: a 10 ms pull can change the adjustment by at most
    // 0.000075.
    st->adjust += std::clamp(want - st->adjust, -slew, slew);
    st->adjust_reported = st->adjust;
    st->step = (c.input_rate / c.output_rate) * (1.0 + st->adjust);
}

inline int16_t to_s16(float sample, double gain) {
    double v = static_cast<double>(sample) * gain * 32768.0;
    // Clamped before the cast, since converting an out-of-range value to int16_t would not give a
    // saturated sample.
    if (v > 32767.0) v = 32767.0;
    else if (v < -32768.0) v = -32768.0;
    return static_cast<int16_t>(std::nearbyint(v));
}

}  // namespace

// Fills all requested frames whatever the ring holds. When input is short it repeats the last
// sample while fading it out, and the reader stands still.
int rab_pull(RabState *st, int16_t *out, int count) {
    control_update(st, count);
    if (count > 0) {
        const int ch = st->cfg.channels;
        const int taps = st->cfg.taps;
        const int half = st->half;
        const int phases = st->cfg.phases;
        const uint64_t cap = st->capacity;
        const int64_t wp = static_cast<int64_t>(st->write_pos);
        // A full fade takes 3 ms, which is 144 frames at 48000 Hz.
        const double gain_step = 1.0 / (st->cfg.output_rate * 0.003);
        const float *ring = st->ring;
        for (int f = 0; f < count; ++f) {
            const double rp = st->read_pos;
            const int64_t base = static_cast<int64_t>(std::floor(rp));
            const int64_t first = base - half;
            double gain_target;
            // The last tap reads frame base + half, so that frame must already be written; the
            // last condition keeps the first tap from falling before frame 0.
            if (base + half < wp && st->started && first >= -1) {
                int phase = static_cast<int>((rp - static_cast<double>(base)) * phases);
                // Guards against rounding that would select a row past the end of the table.
                if (phase > phases - 1) phase = phases - 1;
                const float *coef = st->table + static_cast<size_t>(phase) * taps;
                const uint64_t start = static_cast<uint64_t>(first + 1) % cap;
                float l = 0.0f, r = 0.0f;
                // When the window does not wrap, the modulo per tap can be left out.
                if (start + static_cast<uint64_t>(taps) <= cap) {
                    const float *src = ring + start * ch;
                    if (ch == 2) {
                        for (int k = 0; k < taps; ++k) {
                            l += coef[k] * src[2 * k];
                            r += coef[k] * src[2 * k + 1];
                        }
                    } else {
                        for (int k = 0; k < taps; ++k) l += coef[k] * src[k];
                    }
                } else {
                    for (int k = 0; k < taps; ++k) {
                        const float *src = ring + ((start + static_cast<uint64_t>(k)) % cap) * ch;
                        l += coef[k] * src[0];
                        if (ch == 2) r += coef[k] * src[1];
                    }
                }
                // Kept so that a following gap fades from this value and does not jump to silence.
                st->last_l = l;
                st->last_r = ch == 2 ? r : 0.0f;
                st->read_pos = rp + st->step;
                gain_target = 1.0;
            } else {
                if (ch != 2) st->last_r = 0.0f;
                gain_target = 0.0;
                // Waiting for the first fill is not counted as an underrun.
                if (st->started && base + half >= wp) st->underrun_frames += 1;
            }
            // The min and max stop the ramp exactly on its target.
            if (st->gain < gain_target) st->gain = std::min(gain_target, st->gain + gain_step);
            else if (st->gain > gain_target) st->gain = std::max(gain_target, st->gain - gain_step);
            out[static_cast<size_t>(f) * ch] = to_s16(st->last_l, st->gain);
            if (ch == 2) out[static_cast<size_t>(f) * 2 + 1] = to_s16(st->last_r, st->gain);
        }
    }
    if (count > 0) st->frames_pulled += static_cast<uint64_t>(count);
    return count;
}

void rab_get_stats(const RabState *st, RabStats *out) {
    if (!st || !out) return;
    out->frames_pushed = st->frames_pushed;
    out->frames_pulled = st->frames_pulled;
    out->underrun_frames = st->underrun_frames;
    out->overflow_frames = st->overflow_frames;
    // This fill dates from the last pull; pushes made since then do not show in it.
    out->fill_ms = st->fill_ms;
    out->adjustment = st->adjust_reported;
}
