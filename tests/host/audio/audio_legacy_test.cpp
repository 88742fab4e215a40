// The host audio stream in legacy mode (KORVANTEL_AUDIO_LEGACY): frames go
// straight into the device queue, a queue above 200 ms makes the pass
// discard, an emptied queue counts an underrun, a state load clears it.
// The mode is read once per process, so this program sets it before any
// test runs. SDL's dummy driver; the test holds the stream lock so SDL's
// audio thread never drains the queue.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <vector>

#include "audio/audio_ring.h"
#include "audio/audio_trace.h"
#include "audio/spu.h"
#include "host/audio_stream.h"
#include "host/osd.h"
#include "host/sdl_layer.h"

namespace {

const bool s_env_set = [] {
    setenv("KORVANTEL_AUDIO_LEGACY", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    return true;
}();

void spu_holds(int frames)
{
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2, 1000);
    spu_output_append(v.data(), static_cast<uint32_t>(frames));
}

TEST(AudioLegacy, QueueLimitUnderrunsResyncAndStats)
{
    ASSERT_TRUE(s_env_set);
    EXPECT_TRUE(audio_legacy_mode());
    spu_init();
    spu_output_flush();
    host_volume_set(100);
    sdl_audio_start(true, 0);
    ASSERT_NE(sdl_audio_device, 0u) << SDL_GetError();
    psx_sdl_audio_lock(sdl_audio_device);

    // 8,192 bytes a pass until the queue holds more than 35,280 bytes.
    const uint32_t expect[] = {8192, 16384, 24576, 32768, 40960, 40960, 40960};
    uint64_t seq = audio_trace_events_total();
    for (uint32_t q : expect) {
        spu_holds(2048);
        sdl_audio_update(0, 0);
        EXPECT_EQ(psx_sdl_audio_queued_size(), q);
        EXPECT_EQ(spu_output_available(), 0u) << "discarded passes still pop";
    }
    std::vector<AudioTraceEvent> ev(64);
    uint32_t n = audio_trace_events_get(ev.data(), 64);
    int skips = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (ev[i].seq >= seq && ev[i].type == AUDIO_TRACE_SKIP) {
            EXPECT_EQ(ev[i].value, 40960);
            ++skips;
        }
    EXPECT_EQ(skips, 2);
    EXPECT_EQ(audio_trace_tap_total(2), 5u * 2048u) << "queued frames are accounted on tap 2";

    double fill = 0, target = -1, adj = -1;
    uint64_t u = 9, o = 9;
    int legacy = 0, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &u, &o, &adj, &legacy, &rate), 1);
    EXPECT_DOUBLE_EQ(fill, 40960 / 176400.0 * 1000.0);
    EXPECT_EQ(target, 0.0);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(legacy, 1);
    EXPECT_EQ(rate, 44100);

    // The queue runs dry after audio was queued: one underrun per pass.
    psx_sdl_audio_clear();
    spu_holds(100);
    sdl_audio_pump(false);
    EXPECT_EQ(g_legacy_underruns, 1u);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 400u);

    // A state load: the next pass clears the queue and the SPU's ring.
    spu_holds(500);
    g_audio_cycle_resync = true;
    sdl_audio_pump(false);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 0u);
    EXPECT_EQ(spu_output_available(), 0u);
    EXPECT_FALSE(g_audio_unmute_resync) << "legacy mode clears the queue instead";

    psx_sdl_audio_unlock(sdl_audio_device);
    sdl_audio_shutdown();
    EXPECT_EQ(sdl_audio_device, 0u);
    EXPECT_EQ(psx_audio_out_stats(&fill, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    SDL_Quit();
}

}  // namespace
