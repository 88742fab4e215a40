// The host audio stream: moves the SPU's output ring to the audio device
// once per VBlank and after every VBlank and sound-sample event, through the
// ring audio buffer (default), straight into the device queue (legacy mode)
// or into nothing (the sink used while loads are accelerated). Also the
// mute-with-fade of movie skipping, the fade-in after every interruption,
// the master volume and the SPU's output gate.
#include "host/audio_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_ring.h"
#include "audio/audio_trace.h"
#include "audio/spu.h"
#include "host/frontend_state.h"
#include "host/netplay.h"
#include "host/osd.h"
#include "host/ring_audio_buffer.h"
#include "host/sdl_layer.h"
#include "machine/interrupts.h"
#include "state/rewind.h"

// Drains the SPU's output and decides where the samples go. sdl_audio_update runs the mute and
// fast-forward state and leaves its verdict in s_audio_gate; sdl_audio_pump_midframe and
// spu_output_suppressed follow that gate between updates. A pump lets the SPU catch up, pops
// frames into sdl_audio_buf, applies fade-in and volume, and passes them to the ring or the device
// queue. In ring mode the device callback pulls from s_drc, so pushes take the audio lock.
uint32_t sdl_audio_device = 0;
int sdl_audio_fadein_left = 0;
bool g_audio_cycle_resync = false;
bool g_audio_unmute_resync = false;
bool g_turbo_audio_sink_active = false;
uint64_t g_turbo_audio_sink_frames = 0;
uint64_t g_legacy_underruns = 0;
int g_audio_host_rate = 44100;

namespace {

RabState s_drc;
bool s_drc_ready = false;
int16_t sdl_audio_buf[SDL_AUDIO_PUMP_FRAMES * 2];
int s_audio_gate = 0;  // 0 normal, 1 muted, 2 fast-forward sink
int s_legacy_mode = -1;

// sdl_audio_update
int s_muted = 0;
int s_sink_was_active = 0;
int s_hangover = 0;
// sdl_audio_pump
int s_had_audio = 0;
uint64_t s_prev_underruns = 0;

constexpr uint32_t kLegacyQueueLimit = 35280;  // 200 ms of 44,100 Hz stereo s16
constexpr int kHangoverFrames = 8;

bool resimulating() { return psx_netplay_is_resimulating() || psx_selfcheck_resim_active(); }

// Gain from g0, moving by step per frame; samples truncated toward zero.
void scale_ramp(int16_t *frames, int n, double g0, double step)
{
    for (int i = 0; i < n; ++i) {
        const double g = g0 + step * i;
        frames[2 * i] = static_cast<int16_t>(frames[2 * i] * g);
        frames[2 * i + 1] = static_cast<int16_t>(frames[2 * i + 1] * g);
    }
}

void push_ring(const int16_t *frames, int n)
{
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, frames, n);
    psx_sdl_audio_unlock(sdl_audio_device);
}

void queue_legacy(const int16_t *frames, int n)
{
    // Tap 2 records what goes to the device: here in legacy mode, in sdl_drc_callback in ring
    // mode.
    audio_trace_pcm(2, frames, n);
    psx_sdl_audio_queue(sdl_audio_device, frames, static_cast<uint32_t>(n) * 4u);
}

}  // namespace

bool audio_legacy_mode()
{
    // Read once and kept, so the callback chosen at opening and the path taken by later pumps
    // agree. Unset, empty or starting with 0 means ring mode, so "01" does too.
    if (s_legacy_mode < 0) {
        const char *v = std::getenv("KORVANTEL_AUDIO_LEGACY");
        s_legacy_mode = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_legacy_mode != 0;
}

void sdl_drc_callback(void *, uint8_t *buf, int len)
{
    if (!s_drc_ready) {
        std::memset(buf, 0, static_cast<size_t>(len));
        return;
    }
    auto *frames = reinterpret_cast<int16_t *>(buf);
    const int n = len / 4;
    rab_pull(&s_drc, frames, n);
    audio_trace_pcm(2, frames, n);
}

// Whatever path is picked, samples are still taken from the SPU, so discarded ones cannot turn up
// later as stale sound.
void sdl_audio_pump(bool sink)
{
    // Sink or no device: discard. A ring that failed to initialise also
    // discards (its callback plays silence).
    enum { DISCARD, LEGACY, RING } path = DISCARD;
    if (!sink && sdl_audio_device) {
        if (audio_legacy_mode())
            path = LEGACY;
        else if (s_drc_ready)
            path = RING;
    }

    uint32_t queued = 0;
    bool discard_pass = false;
    if (path == LEGACY) {
        queued = psx_sdl_audio_queued_size();
        // An empty queue counts as an underrun only after something has been queued, so start-up
        // is not reported. Above the limit this pass still pops its samples but does not queue
        // them, which lets the backlog shrink.
        if (queued == 0 && s_had_audio) {
            ++g_legacy_underruns;
            audio_trace_event(AUDIO_TRACE_UNDERRUN, 0, 0);
        } else if (queued > kLegacyQueueLimit) {
            audio_trace_event(AUDIO_TRACE_SKIP, static_cast<int32_t>(queued), 0);
            discard_pass = true;
        }
    } else if (path == RING) {
        const uint64_t u = s_drc.underrun_frames;
        // After an unmute the present count becomes the baseline, so frames missed during the
        // silence are not reported. Otherwise the growth is: 480 to 500 gives an event of 20.
        if (g_audio_unmute_resync) {
            s_prev_underruns = u;
            g_audio_unmute_resync = false;
        } else if (u > s_prev_underruns) {
            audio_trace_event(AUDIO_TRACE_UNDERRUN, static_cast<int32_t>(u - s_prev_underruns), 1);
            s_prev_underruns = u;
        }
    }

    spu_catch_up();
    // Flushing follows the catch-up so that the samples just produced go too. Legacy mode with a
    // device also empties the device queue; ring mode keeps what the ring holds and asks for a new
    // underrun baseline.
    if (g_audio_cycle_resync) {
        spu_output_flush();
        g_audio_cycle_resync = false;
        if (audio_legacy_mode() && sdl_audio_device)
            psx_sdl_audio_clear();
        else
            g_audio_unmute_resync = true;
        return;
    }

    uint32_t n = spu_output_available();
    if (n == 0)
        return;
    // The buffer holds SDL_AUDIO_PUMP_FRAMES frames; with 100 more available, 100 are dropped
    // unheard. The sink total counts them as well.
    if (n > SDL_AUDIO_PUMP_FRAMES) {
        const uint32_t excess = n - SDL_AUDIO_PUMP_FRAMES;
        spu_output_drop(excess);
        if (sink)
            g_turbo_audio_sink_frames += excess;
        n = SDL_AUDIO_PUMP_FRAMES;
    }
    int32_t extra = 0;
    if (path == LEGACY)
        extra = static_cast<int32_t>(queued);
    else if (path == RING) {
        // The device callback pulls from the ring under the stream lock.
        psx_sdl_audio_lock(sdl_audio_device);
        extra = static_cast<int32_t>(rab_fill_ms(&s_drc));
        psx_sdl_audio_unlock(sdl_audio_device);
    }
    audio_trace_event(AUDIO_TRACE_RENDER, static_cast<int32_t>(n), extra);
    const int count = static_cast<int>(spu_output_pop(sdl_audio_buf, n));

    if (sink) {
        g_turbo_audio_sink_frames += static_cast<uint64_t>(count);
        audio_trace_event(AUDIO_TRACE_SINK_DROP, count, 0);
        return;
    }
    if (path == DISCARD || discard_pass)
        return;

    // Gain rises linearly with the frames already faded. With half the fade left and a quarter of
    // its length popped, it goes from 0.5 towards 0.75, and the next pump carries on from there.
    // Frames past the end of the fade keep full gain.
    if (sdl_audio_fadein_left > 0) {
        const int left = sdl_audio_fadein_left;
        const int m = std::min(left, count);
        const double g0 = 1.0 - static_cast<double>(left) / SDL_AUDIO_FADE_FRAMES;
        const double g1 = 1.0 - static_cast<double>(left - m) / SDL_AUDIO_FADE_FRAMES;
        scale_ramp(sdl_audio_buf, m, g0, (g1 - g0) / m);
        sdl_audio_fadein_left -= m;
    }
    const int v = host_volume_get();
    // Integer arithmetic truncates toward zero: -1001 at volume 50 becomes -500.
    if (v < 100) {
        for (int i = 0; i < count * 2; ++i)
            sdl_audio_buf[i] = static_cast<int16_t>(sdl_audio_buf[i] * v / 100);
    }
    if (path == RING) {
        push_ring(sdl_audio_buf, count);
    } else {
        queue_legacy(sdl_audio_buf, count);
        s_had_audio = 1;
    }
}

void sdl_audio_pump_midframe()
{
    if (s_audio_gate == 1)
        return;
    sdl_audio_pump(s_audio_gate == 2);
}

// The fast-forward gate (2) does not suppress: the SPU goes on producing, and the sink discards
// and counts the result.
int spu_output_suppressed() { return resimulating() || s_audio_gate == 1; }

void sdl_audio_update(int mute, int fast_forward)
{
    // A resimulated frame returns before touching the state, so it neither uses up the hangover
    // nor pumps sound a second time.
    if (resimulating())
        return;
    audio_trace_note_frame(static_cast<uint32_t>(s_frame_count));
    if (mute) {
        if (!s_muted) {
            const int v = host_volume_get();
            // The fade-out starts at the gain now being heard and runs to almost 0 across the
            // popped frames. Half-way through a fade-in at volume 80 that is 0.5 * 0.8 = 0.4. It
            // must be worked out before the fade-in count is cleared.
            const double g = (1.0 - static_cast<double>(sdl_audio_fadein_left) / SDL_AUDIO_FADE_FRAMES) * v / 100.0;
            sdl_audio_fadein_left = 0;
            // Done while the gate is still open, since the SPU writes nothing once it is 1.
            spu_catch_up();
            const int n = static_cast<int>(spu_output_pop(sdl_audio_buf, SDL_AUDIO_FADE_FRAMES));
            if (n > 0)
                scale_ramp(sdl_audio_buf, n, g, -g / n);
            audio_trace_event(AUDIO_TRACE_MUTE, n, 0);
            if (n > 0 && sdl_audio_device) {
                if (audio_legacy_mode())
                    queue_legacy(sdl_audio_buf, n);
                else if (s_drc_ready)
                    push_ring(sdl_audio_buf, n);
            }
            s_muted = 1;
        }
        s_audio_gate = 1;
        s_hangover = kHangoverFrames;
        return;
    }
    if (s_muted) {
        // Eight unmuted calls pass in silence and the ninth resumes, so a short gap between two
        // mutes stays silent.
        if (s_hangover > 0) {
            --s_hangover;  // the gate stays shut: the SPU writes nothing
            return;
        }
        audio_trace_event(AUDIO_TRACE_UNMUTE, SDL_AUDIO_FADE_FRAMES, 0);
        s_muted = 0;
        sdl_audio_fadein_left = SDL_AUDIO_FADE_FRAMES;
        g_audio_unmute_resync = true;
    }
    if (fast_forward && g_turbo_audio_sink_enabled) {
        if (!s_sink_was_active) {
            audio_trace_event(AUDIO_TRACE_MUTE, 0, 2);
            s_sink_was_active = 1;
        }
        g_turbo_audio_sink_active = true;
        s_audio_gate = 2;
        sdl_audio_pump(true);
        return;
    }
    g_turbo_audio_sink_active = false;
    if (s_sink_was_active) {
        audio_trace_event(AUDIO_TRACE_UNMUTE, SDL_AUDIO_FADE_FRAMES, 2);
        s_sink_was_active = 0;
        sdl_audio_fadein_left = SDL_AUDIO_FADE_FRAMES;
        g_audio_unmute_resync = true;
    }
    // The gate opens before the pump, whose catch-up would otherwise produce nothing after a mute.
    s_audio_gate = 0;
    sdl_audio_pump(false);
}

// Any of the pointers may be null. The result is 1 when the ring is ready or, failing that, when a
// device is open; in the second case target, overflows and adjustment read 0.
int psx_audio_out_stats(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *overflows,
                        double *adjustment, int *legacy, int *host_rate)
{
    const bool leg = audio_legacy_mode();
    if (legacy)
        *legacy = leg ? 1 : 0;
    if (host_rate)
        *host_rate = g_audio_host_rate;
    if (!leg && s_drc_ready) {
        psx_sdl_audio_lock(sdl_audio_device);  // the device callback pulls under it
        if (fill_ms)
            *fill_ms = rab_fill_ms(&s_drc);
        if (target_ms)
            *target_ms = s_drc.cfg.target_latency_ms;
        if (underruns)
            *underruns = s_drc.underrun_frames;
        if (overflows)
            *overflows = s_drc.overflow_frames;
        if (adjustment)
            *adjustment = s_drc.adjust_reported;
        psx_sdl_audio_unlock(sdl_audio_device);
        return 1;
    }
    const bool open = sdl_audio_device != 0;
    // 176400 bytes are one second of 44,100 Hz stereo 16-bit sound, so 35280 queued bytes read as
    // 200 ms.
    if (fill_ms)
        *fill_ms = open ? psx_sdl_audio_queued_size() / 176400.0 * 1000.0 : 0.0;
    if (target_ms)
        *target_ms = 0.0;
    if (underruns)
        *underruns = g_legacy_underruns;
    if (overflows)
        *overflows = 0;
    if (adjustment)
        *adjustment = 0.0;
    return open ? 1 : 0;
}

namespace {

// Said once per run: the game goes on silently, and the volume keys have
// nothing to act on.
void tell_sound_off(const char *why)
{
    static bool told = false;
    if (told)
        return;
    told = true;
    const char *reason = why && *why ? why : "no audio device";
    std::fprintf(stderr, "korvantel: sound is off: no audio device could be opened (%s)\n", reason);
    host_osd_push("Sound is off: no audio device", 5000);
}

} // namespace

void sdl_audio_start(bool open_device, int buffer_ms)
{
    audio_trace_init();
    g_legacy_underruns = 0;  // counted per output session
    s_prev_underruns = 0;
    if (open_device && !sdl_layer_audio_init())
        tell_sound_off(sdl_layer_error());
    else if (open_device) {
        PsxAudioSpec want{};
        want.freq = g_audio_freq;
        want.format = 0x8010;  // signed 16-bit little-endian
        want.channels = 2;
        want.samples = 1024;
        want.callback = audio_legacy_mode() ? nullptr : sdl_drc_callback;
        PsxAudioSpec have{};
        sdl_audio_device = psx_sdl_audio_open(&want, &have);
        if (sdl_audio_device) {
            if (!audio_legacy_mode()) {
                RabConfig c;
                rab_config_defaults(&c);
                c.channels = 2;
                c.input_rate = 44100.0;
                c.output_rate = have.freq;
                c.taps = 32;
                c.phases = 512;
                c.target_latency_ms = buffer_ms > 0 ? buffer_ms : 180;
                // The ring is set up before the resume and under the lock that guards it against
                // the callback. It takes 44,100 Hz in and gives out the rate reported for the
                // opened device.
                psx_sdl_audio_lock(sdl_audio_device);
                s_drc_ready = rab_init(&s_drc, &c) == 0;
                psx_sdl_audio_unlock(sdl_audio_device);
            }
            g_audio_host_rate = have.freq;
            audio_trace_set_tap_rate(2, static_cast<uint32_t>(have.freq));
            psx_sdl_audio_resume(sdl_audio_device);
        } else {
            tell_sound_off(sdl_layer_error());
        }
    }
    // Installed even without a device, so the SPU's output is still drained.
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    sdl_audio_pump_midframe();
}

void sdl_audio_shutdown()
{
    if (sdl_audio_device) {
        // The device closes before the ring is freed because its callback reads from s_drc.
        psx_sdl_audio_clear();
        psx_sdl_audio_close(sdl_audio_device);
        sdl_audio_device = 0;
    }
    if (s_drc_ready) {
        rab_free(&s_drc);
        s_drc_ready = false;
    }
    // Cleared so that a later start begins unmuted; the fade-in count and the cached mode choice
    // are kept.
    s_audio_gate = 0;
    s_muted = 0;
    s_sink_was_active = 0;
    s_hangover = 0;
    s_had_audio = 0;
    s_prev_underruns = 0;
}
