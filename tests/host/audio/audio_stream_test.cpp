// The host audio stream in ring mode and without a device: delivery
// passes, drops, volume, fades, the movie-skip mute with its hang-over, the
// load sink, state-load resync and the statistics. SDL's dummy audio driver
// provides the device; the test holds the stream lock, so SDL's audio thread
// never pulls and the test pulls through the ring's callback itself.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/audio_ring.h"
#include "audio/audio_trace.h"
#include "audio/spu.h"
#include "host/audio_stream.h"
#include "host/osd.h"
#include "host/sdl_layer.h"

namespace {

struct Event {
    uint16_t type;
    int32_t value, extra;
    bool operator==(const Event &o) const { return type == o.type && value == o.value && extra == o.extra; }
};

std::vector<Event> events_since(uint64_t from)
{
    std::vector<AudioTraceEvent> all(4096);
    const uint32_t n = audio_trace_events_get(all.data(), 4096);
    std::vector<Event> out;
    for (uint32_t i = 0; i < n; ++i)
        if (all[i].seq >= from)
            out.push_back({all[i].type, all[i].value, all[i].extra});
    return out;
}

bool has_event(const std::vector<Event> &ev, Event e)
{
    for (const Event &x : ev)
        if (x == e)
            return true;
    return false;
}

void spu_holds(int frames, int16_t l, int16_t r)
{
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        v[2 * i] = l;
        v[2 * i + 1] = r;
    }
    spu_output_append(v.data(), static_cast<uint32_t>(frames));
}

// Frames the audio thread would pull, taken through the ring's callback.
std::vector<int16_t> pull(int frames)
{
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    sdl_drc_callback(nullptr, reinterpret_cast<uint8_t *>(out.data()), frames * 4);
    return out;
}

double fill_ms()
{
    double fill = -1, target = -1, adj = 0;
    uint64_t u = 0, o = 0;
    int legacy = -1, rate = 0;
    psx_audio_out_stats(&fill, &target, &u, &o, &adj, &legacy, &rate);
    return fill;
}

class AudioStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        spu_init();
        spu_output_flush();
        host_volume_set(100);
        sdl_audio_fadein_left = 0;
        g_audio_cycle_resync = false;
        g_audio_unmute_resync = false;
        g_turbo_audio_sink_enabled = false;
        g_turbo_audio_sink_frames = 0;
        g_audio_freq = 44100;
    }
    void TearDown() override
    {
        if (locked_)
            psx_sdl_audio_unlock(sdl_audio_device);
        sdl_audio_shutdown();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    // Opens the device with a 30 ms target and holds the stream lock.
    void open_ring()
    {
        sdl_audio_start(true, 30);
        ASSERT_NE(sdl_audio_device, 0u) << SDL_GetError();
        psx_sdl_audio_lock(sdl_audio_device);
        locked_ = true;
    }
    bool locked_ = false;
};

TEST_F(AudioStream, WithoutADeviceEveryPassStillDrainsTheSpu)
{
    sdl_audio_start(false, 0);
    EXPECT_EQ(sdl_audio_device, 0u);
    double fill = -1, target = -1, adj = -1;
    uint64_t u = 7, o = 7;
    int legacy = -1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &u, &o, &adj, &legacy, &rate), 0);
    EXPECT_EQ(fill, 0.0);
    EXPECT_EQ(target, 0.0);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(o, 0u);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    spu_holds(5000, 1, 1);
    sdl_audio_update(0, 0);
    EXPECT_EQ(spu_output_available(), 0u);
    spu_holds(100, 1, 1);
    sdl_audio_pump_midframe();
    EXPECT_EQ(spu_output_available(), 0u);
}

TEST_F(AudioStream, OnePassDropsTheOldestAndDeliversAtMost2048)
{
    open_ring();
    EXPECT_EQ(g_audio_host_rate, 44100);
    EXPECT_EQ(audio_trace_tap_rate(2), 44100u);
    const uint64_t seq = audio_trace_events_total();
    // 5,000 waiting: the oldest 2,952 go, 2,048 (the newest) are delivered.
    std::vector<int16_t> v(5000 * 2);
    for (int i = 0; i < 5000; ++i)
        v[2 * i] = v[2 * i + 1] = static_cast<int16_t>(i < 2952 ? -20000 : 12000);
    spu_output_append(v.data(), 5000);
    sdl_audio_update(0, 0);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_TRUE(has_event(events_since(seq), Event{AUDIO_TRACE_RENDER, 2048, 0}));
    // The reader starts 15 frames in.
    EXPECT_NEAR(fill_ms(), (2048 - 15) * 1000.0 / 44100, 1e-9);
    const auto out = pull(400);
    for (int i = 200; i < 400; ++i)
        ASSERT_EQ(out[2 * i], 12000) << i;
}

TEST_F(AudioStream, VolumeScalesWithTruncationTowardZero)
{
    struct Case {
        int volume;
        int16_t in, want;
    };
    const Case cases[] = {{100, 10001, 10001}, {50, 10001, 5000}, {50, -10001, -5000}, {0, 30000, 0}, {33, -7, -2}};
    for (const Case &k : cases) {
        open_ring();
        host_volume_set(k.volume);
        spu_holds(2048, k.in, k.in);
        sdl_audio_pump(false);
        const auto out = pull(600);
        EXPECT_EQ(out[2 * 500], k.want) << "volume " << k.volume << " sample " << k.in;
        psx_sdl_audio_unlock(sdl_audio_device);
        locked_ = false;
        sdl_audio_shutdown();
    }
}

TEST_F(AudioStream, FadeInRampsOver1764Frames)
{
    open_ring();
    sdl_audio_fadein_left = SDL_AUDIO_FADE_FRAMES;
    spu_holds(2048, 17640, -17640);
    sdl_audio_pump(false);
    EXPECT_EQ(sdl_audio_fadein_left, 0);
    // The pushed frame i carries trunc(17640 * i / 1764) = 10 * i; the
    // reader sits 15 frames in, and its own 3 ms fade is over by frame 133.
    // The ring is above its 30 ms target, so the rate control already
    // reads up to 0.034 % fast in this pull: half a frame by frame 1,700.
    const auto out = pull(2000);
    for (int j = 200; j < 1700; j += 50) {
        EXPECT_NEAR(out[2 * j], 10 * (j + 15), 8) << j;
        EXPECT_NEAR(out[2 * j + 1], -10 * (j + 15), 8) << j;
    }
    EXPECT_EQ(out[2 * 1900], 17640);

    // A pass shorter than the fade continues the ramp where it stopped.
    sdl_audio_fadein_left = 1000;
    spu_holds(500, 17640, 17640);
    sdl_audio_pump(false);
    EXPECT_EQ(sdl_audio_fadein_left, 500);
}

TEST_F(AudioStream, MovieSkipFadesOutMutesWithHangoverThenFadesIn)
{
    open_ring();
    spu_holds(3000, 8000, 8000);
    const uint64_t seq = audio_trace_events_total();
    sdl_audio_update(1, 0);  // fade-out of the next 1,764 frames
    EXPECT_EQ(spu_output_available(), 3000u - 1764u);
    EXPECT_EQ(spu_output_suppressed(), 1);
    EXPECT_TRUE(has_event(events_since(seq), Event{AUDIO_TRACE_MUTE, 1764, 0}));
    const auto faded = pull(1800);
    // Pushed frame i = trunc(8000 * (1 - i / 1764)); output j ~ frame j + 15.
    // The ramp falls 4.5 per frame; the truncation (1) and the rate
    // control's read-ahead (up to 0.034 %, 0.6 of a frame by frame 1,700)
    // bound the difference by 4.
    for (int j = 300; j < 1700; j += 100)
        EXPECT_NEAR(faded[2 * j], 8000.0 * (1.0 - (j + 15) / 1764.0), 4) << j;

    for (int i = 0; i < 3; ++i)
        sdl_audio_update(1, 0);  // still skipping: muted, nothing moves
    sdl_audio_pump_midframe();   // idle while muted
    EXPECT_EQ(spu_output_available(), 3000u - 1764u);
    for (int i = 0; i < 8; ++i) {
        sdl_audio_update(0, 0);  // hang-over
        EXPECT_EQ(spu_output_suppressed(), 1) << i;
        EXPECT_EQ(spu_output_available(), 3000u - 1764u);
    }
    const uint64_t seq2 = audio_trace_events_total();
    sdl_audio_update(0, 0);
    EXPECT_EQ(spu_output_suppressed(), 0);
    EXPECT_TRUE(has_event(events_since(seq2), Event{AUDIO_TRACE_UNMUTE, 1764, 0}));
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(sdl_audio_fadein_left, 1764 - 1236);
    EXPECT_FALSE(g_audio_unmute_resync) << "the pass re-based its underrun count";
}

TEST_F(AudioStream, MuteFadeStartsFromTheFadeInLevelTimesTheVolume)
{
    open_ring();
    host_volume_set(50);
    sdl_audio_fadein_left = 882;  // half way into a fade-in
    spu_holds(1764, 16000, 16000);
    sdl_audio_update(1, 0);
    EXPECT_EQ(sdl_audio_fadein_left, 0);
    const auto out = pull(300);
    // g = 0.5 * 0.5: frame i = trunc(16000 * 0.25 * (1 - i / 1764)).
    EXPECT_NEAR(out[2 * 200], 4000.0 * (1.0 - 215 / 1764.0), 3);
}

TEST_F(AudioStream, LoadSinkDiscardsAndCountsThenFadesBackIn)
{
    open_ring();
    g_turbo_audio_sink_enabled = true;
    const uint64_t seq = audio_trace_events_total();
    const double before = fill_ms();
    spu_holds(5000, 9000, 9000);
    sdl_audio_update(0, 1);
    EXPECT_TRUE(g_turbo_audio_sink_active);
    EXPECT_EQ(g_turbo_audio_sink_frames, 5000u) << "dropped and popped frames both count";
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(fill_ms(), before) << "nothing reaches the ring";
    spu_holds(300, 9000, 9000);
    sdl_audio_pump_midframe();  // the mid-frame pump sinks too
    EXPECT_EQ(g_turbo_audio_sink_frames, 5300u);
    EXPECT_EQ(spu_output_suppressed(), 0) << "the SPU keeps mixing while it is sunk";
    auto ev = events_since(seq);
    EXPECT_TRUE(has_event(ev, Event{AUDIO_TRACE_MUTE, 0, 2}));
    EXPECT_TRUE(has_event(ev, Event{AUDIO_TRACE_SINK_DROP, 2048, 0}));
    EXPECT_TRUE(has_event(ev, Event{AUDIO_TRACE_SINK_DROP, 300, 0}));

    const uint64_t seq2 = audio_trace_events_total();
    spu_holds(100, 9000, 9000);
    sdl_audio_update(0, 0);
    EXPECT_FALSE(g_turbo_audio_sink_active);
    EXPECT_TRUE(has_event(events_since(seq2), Event{AUDIO_TRACE_UNMUTE, 1764, 2}));
    EXPECT_EQ(sdl_audio_fadein_left, 1764 - 100);

    // Without the sink enabled, acceleration plays on.
    g_turbo_audio_sink_enabled = false;
    spu_holds(100, 9000, 9000);
    sdl_audio_update(0, 1);
    EXPECT_FALSE(g_turbo_audio_sink_active);
    EXPECT_EQ(g_turbo_audio_sink_frames, 5300u);
}

TEST_F(AudioStream, StateLoadResyncEmptiesTheSpuRingInsteadOfPlayingIt)
{
    open_ring();
    spu_holds(1000, 5, 5);
    g_audio_cycle_resync = true;
    sdl_audio_update(0, 0);
    EXPECT_FALSE(g_audio_cycle_resync);
    EXPECT_TRUE(g_audio_unmute_resync);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_EQ(fill_ms(), 0.0) << "nothing was pushed";
}

TEST_F(AudioStream, RingUnderrunsAreReportedOnceByTheNextPass)
{
    open_ring();
    spu_holds(2048, 100, 100);
    sdl_audio_pump(false);
    pull(2048 + 100);  // runs dry: underruns counted by the ring
    double fill, target, adj;
    uint64_t u = 0, o = 0;
    int legacy, rate;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &u, &o, &adj, &legacy, &rate), 1);
    EXPECT_GT(u, 0u);
    EXPECT_EQ(target, 30.0);
    EXPECT_EQ(legacy, 0);
    const uint64_t seq = audio_trace_events_total();
    spu_holds(10, 100, 100);
    sdl_audio_pump(false);
    EXPECT_TRUE(has_event(events_since(seq), Event{AUDIO_TRACE_UNDERRUN, static_cast<int32_t>(u), 1}));
    const uint64_t seq2 = audio_trace_events_total();
    spu_holds(10, 100, 100);
    sdl_audio_pump(false);
    for (const Event &e : events_since(seq2))
        EXPECT_NE(e.type, AUDIO_TRACE_UNDERRUN) << "reported once";
}

TEST_F(AudioStream, StreamWrapperRefusesWithoutAStreamAndFeedsInChunks)
{
    ASSERT_TRUE(sdl_layer_audio_init()) << SDL_GetError();
    EXPECT_EQ(psx_sdl_audio_open(nullptr, nullptr), 0u);
    EXPECT_EQ(psx_sdl_audio_resume(1), -1);
    EXPECT_EQ(psx_sdl_audio_queue(1, "xxxx", 4), -1);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
    psx_sdl_audio_clear();
    psx_sdl_audio_lock(1);
    psx_sdl_audio_unlock(1);

    static std::vector<int> calls;
    calls.clear();
    PsxAudioSpec want{};
    want.freq = 32000;
    want.format = 0x8010;
    want.channels = 2;
    want.samples = 1024;
    want.reserved1 = 99;
    want.callback = [](void *, uint8_t *buf, int len) {
        calls.push_back(len);
        std::memset(buf, 0x11, static_cast<size_t>(len));
    };
    PsxAudioSpec have;
    std::memset(&have, 0x77, sizeof have);
    const uint32_t dev = psx_sdl_audio_open(&want, &have);
    ASSERT_NE(dev, 0u) << SDL_GetError();
    EXPECT_EQ(have.freq, 32000);
    EXPECT_EQ(have.format, 0x8010);
    EXPECT_EQ(have.channels, 2);
    EXPECT_EQ(have.samples, 1024);
    EXPECT_EQ(have.reserved1, 0u);
    EXPECT_EQ(have.callback, nullptr);
    EXPECT_EQ(psx_sdl_audio_open(&want, nullptr), 0u) << "one stream per process";
    EXPECT_EQ(psx_sdl_audio_queue(dev, "xxxx", 4), -1) << "a pull stream takes no queue";

    psx_sdl_audio_lock(dev);
    std::vector<uint8_t> dst(40000, 0);
    PsxSdlAudioStream stream{dst.data(), 40000, 0};
    calls.clear();
    psx_sdl3_audio_feed(nullptr, &stream, 40000, 40000);
    EXPECT_EQ(calls, (std::vector<int>{16384, 16384, 7232}));
    EXPECT_EQ(stream.filled, 40000);
    EXPECT_EQ(dst[39999], 0x11);
    // A put that does not fit stops the feed.
    PsxSdlAudioStream small{dst.data(), 20000, 0};
    calls.clear();
    psx_sdl3_audio_feed(nullptr, &small, 40000, 40000);
    EXPECT_EQ(calls, (std::vector<int>{16384, 16384}));
    EXPECT_EQ(small.filled, 16384);
    psx_sdl_audio_unlock(dev);

    EXPECT_EQ(psx_sdl_audio_resume(dev), 0);
    psx_sdl_audio_close(dev);
    EXPECT_EQ(psx_sdl_audio_resume(dev), -1);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace
