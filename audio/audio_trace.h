// Audio trace: the sound path's flight recorder.
//
// Four taps count the stereo frames that pass four points of the sound path
// (0 the SPU mix after the shadow stage, 1 the CD audio input as pushed, 2
// the host output, 3 the dry voice sum), with how many are non-silent and
// audible and their peak. An event ring records discrete happenings (SPU
// register writes, host pump calls and skips, underruns, mutes, CD pushes,
// DMA transfers), each stamped with the tap 0 frame total and the frame
// number last noted. Nothing in the sound path depends on either; the debug
// server reports them.
//
// The 16 MiB event ring is allocated with the first event. Emulation thread
// only.
#pragma once

#include <cstdint>

constexpr uint32_t AUDIO_TRACE_TAPS = 4u;
constexpr uint32_t AUDIO_TRACE_RING = 524288u;  // 2^19 events

struct AudioTraceEvent {
    uint64_t seq;
    uint64_t tap0_frames;  // tap 0 frame total when the event was recorded
    uint32_t frame;        // frame number last given to audio_trace_note_frame
    uint16_t type;
    uint16_t pad;
    int32_t value;
    int32_t extra;
};
static_assert(sizeof(AudioTraceEvent) == 32, "AudioTraceEvent is 32 bytes");

// Event types.
enum : uint16_t {
    AUDIO_TRACE_REG = 1,        // SPU register write: address, halfword
    AUDIO_TRACE_RENDER = 2,     // host pump call; extra = host queue depth
    AUDIO_TRACE_SKIP = 3,       // host pump skip
    AUDIO_TRACE_UNDERRUN = 4,   // host underrun
    AUDIO_TRACE_MUTE = 5,       // host output muted
    AUDIO_TRACE_UNMUTE = 6,     // host output unmuted
    AUDIO_TRACE_CD_PUSH = 7,    // CD audio push: low 32 bits of the cycle count, pending CD frames
    AUDIO_TRACE_DMA = 8,        // DMA to the SPU
    AUDIO_TRACE_XA_ZERO = 9,    // run of silent XA frames
    AUDIO_TRACE_SINK_DROP = 10, // host sink dropped audio
    AUDIO_TRACE_DMA_READ = 11,  // DMA from the SPU
};

struct AudioTraceStats {
    uint64_t frames[4];
    uint64_t nonzero[4];
    uint64_t audible[4];
    int32_t peak[4];
    uint64_t pump_calls;
    uint64_t pump_skips;
    uint64_t underruns;
    uint32_t queue_hiwater;
    uint32_t queue_lowater;  // 0 until the first pump call
    uint64_t mute_events;
    uint64_t unmute_events;
    uint64_t events_total;
};
static_assert(sizeof(AudioTraceStats) == 168, "AudioTraceStats is 168 bytes");

// Zeroes the taps, the event head, the noted frame and the statistics; the
// tap rates stay.
void audio_trace_init();
void audio_trace_set_tap_rate(uint32_t tap, uint32_t rate);  // tap 0-3, rate non-zero; else ignored
uint32_t audio_trace_tap_rate(uint32_t tap);                 // 44,100 for a tap above 3
void audio_trace_note_frame(uint32_t frame);
// Accounts n interleaved stereo frames on a tap (ignored for a null pointer,
// n <= 0 or a tap above 3).
void audio_trace_pcm(uint32_t tap, const int16_t* frames, int32_t n);
void audio_trace_event(uint16_t type, int32_t value, int32_t extra);
uint64_t audio_trace_tap_total(uint32_t tap);
uint64_t audio_trace_events_total();
// The newest min(max, total, 2^19) events, oldest first; 0 for a null out or max 0.
uint32_t audio_trace_events_get(AudioTraceEvent* out, uint32_t max);
void audio_trace_get_stats(AudioTraceStats* out);
// Taps keep counters, not samples: writing a tap to a WAV file is not
// available and always fails with -1.
int64_t audio_trace_dump_wav(uint32_t tap, const char* path, int64_t start, uint64_t count);
