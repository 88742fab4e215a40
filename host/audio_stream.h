// The host audio stream: the SPU's 44,100 Hz output moved to the audio
// device once per VBlank and after every VBlank and sound-sample event,
// through the ring audio buffer's resampler (default), straight into the
// device queue (KORVANTEL_AUDIO_LEGACY), or discarded while loads are
// accelerated (the turbo audio sink). Emulation thread, except
// sdl_drc_callback (SDL's audio thread, stream lock held).
#pragma once

#include <cstdint>

// g_audio_freq (the requested device rate) and g_turbo_audio_sink_enabled
// (silence accelerated loads) are start-up settings.
#include "host/video_state.h"

constexpr int SDL_AUDIO_PUMP_FRAMES = 2048;  // frames one pass delivers at most
constexpr int SDL_AUDIO_FADE_FRAMES = 1764;  // 40 ms fade-in / fade-out

extern uint32_t sdl_audio_device;         // 0: no audio
extern int sdl_audio_fadein_left;         // frames of fade-in still to apply
extern bool g_audio_cycle_resync;         // set by state loads: the next pass empties the SPU's ring
extern bool g_audio_unmute_resync;        // the next ring pass re-bases its underrun count
extern bool g_turbo_audio_sink_active;
extern uint64_t g_turbo_audio_sink_frames;
extern uint64_t g_legacy_underruns;
extern int g_audio_host_rate;             // rate of the opened device

// Start-up: the audio trace, then (when open_device) SDL's audio, the
// device and the ring audio buffer with a target latency of buffer_ms
// (180 when not positive); always the mid-frame pump, the SPU's output gate
// and one pump. Failures leave the game silent.
void sdl_audio_start(bool open_device, int buffer_ms);
// Shut-down: clears and closes the device, frees the ring.
void sdl_audio_shutdown();

// KORVANTEL_AUDIO_LEGACY set, not empty and not beginning with '0'; read
// once for the process.
bool audio_legacy_mode();
// The pull callback of ring mode.
void sdl_drc_callback(void *userdata, uint8_t *buf, int len);
// One delivery pass; sink discards what it pops.
void sdl_audio_pump(bool sink);
// The pump the guest clock calls after VBlank and sound-sample events.
void sdl_audio_pump_midframe();
// The SPU's output gate: non-zero while netplay or the self-check
// re-simulates, or while muted for a movie skip.
int spu_output_suppressed();
// The per-VBlank step: mute = a movie is being skipped, fast_forward = load
// or boot acceleration is active.
void sdl_audio_update(int mute, int fast_forward);
// Output statistics for diagnostics: 1 with the ring's figures (ring mode)
// or the queue's (legacy mode with a device), 0 without a device.
int psx_audio_out_stats(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *overflows,
                        double *adjustment, int *legacy, int *host_rate);
