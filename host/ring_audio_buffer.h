// Ring audio buffer: the float ring between the SPU's output (pushed at the
// guest rate on the emulation thread) and the host audio device (pulled at
// the device rate on SDL's audio thread), with a windowed-sinc polyphase
// resampler and a rate control loop that nudges the conversion ratio by at
// most +-0.5 % to keep the ring's fill near a target latency.
//
// Plain functions over a caller-owned state record; no globals, no locks:
// the caller serialises push and pull (host/audio_stream.cpp takes the audio
// stream's lock around every push; pulls run inside the stream callback,
// which holds the same lock).
#pragma once

#include <cstdint>

struct RabConfig {
    int32_t channels;              // 1 or 2
    double input_rate;             // Hz of pushed frames
    double output_rate;            // Hz of pulled frames
    int32_t taps;                  // filter length per phase; even, >= 4
    int32_t phases;                // fractional positions of the filter table; >= 16
    double target_latency_ms;      // buffered input the controller steers to
    double capacity_latency_ms;    // sizes the ring (see rab_init)
    double kp;                     // proportional gain on the smoothed relative error
    double ki;                     // integral gain per second
    double max_adjust;             // bound of the ratio correction
    double smoothing_ms;           // time constant of the error low-pass
    double slew_pct_per_s;         // how fast the correction may move, percent per second
    double dead_band_ms;           // around the target: the error counts as zero
    double reserved_low_ms;        // carried, unused
    double reserved_high_ms;       // carried, unused
};

struct RabState {
    RabConfig cfg;
    int32_t half;                  // taps / 2
    float *table;                  // phases x taps, row p = phase p
    float *ring;                   // capacity x channels, interleaved
    uint64_t capacity;             // frames
    uint64_t write_pos;            // frames ever pushed
    double read_pos;               // input-frame position of the next output frame
    double step;                   // input frames per output frame
    double err_smoothed;
    double adjust;                 // slewed ratio correction in use
    double integral;
    double gain;                   // fade applied to every output frame, 0..1
    int32_t started;               // first prefill reached the target
    float last_l, last_r;          // last interpolated frame, held during underruns
    uint64_t frames_pushed, frames_pulled, underrun_frames, overflow_frames;
    double fill_ms;                // at the last pull
    double adjust_reported;        // after the last pull
};

struct RabStats {
    uint64_t frames_pushed, frames_pulled, underrun_frames, overflow_frames;
    double fill_ms;
    double adjustment;
};

void rab_config_defaults(RabConfig *cfg);
// 0 success; 1 null argument; 2 channels not 1 or 2; 3 taps below 4 or odd;
// 4 phases below 16; 5 a rate not above 0; 6 no memory for the table;
// 7 no memory for the ring. On failure the state must not be used.
int rab_init(RabState *st, const RabConfig *cfg);
void rab_free(RabState *st);
// Appends count interleaved frames; a full ring drops its oldest frames.
void rab_push(RabState *st, const int16_t *frames, int count);
// Produces count interleaved frames (silence or a fade while data is
// missing); always returns count.
int rab_pull(RabState *st, int16_t *out, int count);
double rab_fill_ms(const RabState *st);
void rab_get_stats(const RabState *st, RabStats *out);
