// Host time and the frame pacer: the monotonic millisecond clock and the
// sleeps every paced loop uses, and the pacer that holds the guest to its
// frame rate (sleep in whole milliseconds, one short of the deadline, then
// spin to it).
#pragma once

#include <cstdint>

// Milliseconds on the host's monotonic clock (arbitrary origin).
int64_t psx_host_mono_ms();
// Sleep about that long. 0 returns at once. Milliseconds are clamped to
// 1,000,000.
void psx_host_sleep_micros(uint32_t micros);
void psx_host_sleep_ms(uint32_t ms);

// One per paced loop, owned by one thread. Zero-initialised = unset.
struct FramePacer {
    uint64_t next_deadline;  // counter tick the next frame is due at; 0 = unset
};

// Waits until the pacer's deadline, then moves it one period on. The first
// call only arms it; a call behind by less than twelve periods returns at
// once and keeps the phase (the following frames catch up); twelve or more
// periods behind gives up the missed frames and re-arms from now.
void frame_pacer_wait(FramePacer *pacer, double period_ms);

// The whole milliseconds the pacer sleeps before spinning, for the remaining
// time capped at `cap` ticks: one less than the remaining milliseconds when
// that is above 1, else 0 (also when now >= deadline or freq is 0).
uint32_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t freq, uint64_t cap);

// The pacer's time source: the host counter (nanoseconds) and the
// millisecond sleep unless replaced. Tests install a fake clock and a
// recording sleep; null restores the host's.
struct FramePacerClock {
    uint64_t (*counter)();
    uint64_t (*frequency)();
    void (*sleep_ms)(uint32_t ms);
};
void frame_pacer_set_clock(const FramePacerClock *clock);
