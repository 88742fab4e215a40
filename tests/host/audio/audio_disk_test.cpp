// The whole host audio chain on SDL's disk driver: a 1 kHz tone in the
// SPU's output ring (44,100 Hz) goes through the pump, the ring audio
// buffer's resampler and the device callback to a 48,000 Hz stereo file.
// The disk driver is paced at 1 ms per 1,024-frame period, so the test only
// waits for the driver to drain the ring.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include "audio/audio_ring.h"
#include "audio/spu.h"
#include "host/audio_stream.h"
#include "host/osd.h"
#include "host/sdl_layer.h"

namespace fs = std::filesystem;

TEST(AudioDisk, ToneReachesTheDeviceAtTheDeviceRate)
{
    const fs::path file = fs::temp_directory_path() / ("kv_audio_disk_" + std::to_string(getpid()) + ".raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
    spu_init();
    spu_output_flush();
    host_volume_set(100);
    g_audio_freq = 48000;
    sdl_audio_start(true, 250);
    ASSERT_NE(sdl_audio_device, 0u) << SDL_GetError();
    EXPECT_EQ(g_audio_host_rate, 48000);

    // A quarter second and a little more: enough to pass the 250 ms prefill.
    psx_sdl_audio_lock(sdl_audio_device);
    constexpr double kPi = std::numbers::pi;
    constexpr int kFrames = 11200;
    std::vector<int16_t> tone(2 * kFrames);
    for (int i = 0; i < kFrames; ++i)
        tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(std::lrint(12000 * std::sin(2 * kPi * 1000.0 * i / 44100)));
    for (int done = 0; done < kFrames; done += 2048) {
        const int n = std::min(2048, kFrames - done);
        spu_output_append(tone.data() + 2 * done, static_cast<uint32_t>(n));
        sdl_audio_pump(false);
    }
    psx_sdl_audio_unlock(sdl_audio_device);

    // Wait for the device to run the ring dry.
    uint64_t underruns = 0;
    while (underruns == 0)
        psx_audio_out_stats(nullptr, nullptr, &underruns, nullptr, nullptr, nullptr, nullptr);
    sdl_audio_shutdown();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);

    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    fs::remove(file);
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    const size_t frames = pcm.size() / 2;
    size_t first = 0, last = 0;
    for (size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(pcm[2 * i], pcm[2 * i + 1]) << i;
        if (pcm[2 * i] != 0) {
            if (!first)
                first = i;
            last = i;
        }
    }
    // 11,200 input frames minus the reader's 15 make about 12,190 output
    // frames; leave out the fades at both ends.
    ASSERT_GT(last - first, 12000u);
    const size_t a = first + 500, b = last - 500;
    double t0 = -1, t1 = -1;
    int crossings = 0, peak = 0;
    for (size_t i = a + 1; i < b; ++i) {
        const double y0 = pcm[2 * (i - 1)], y1 = pcm[2 * i];
        peak = std::max(peak, std::abs(static_cast<int>(pcm[2 * i])));
        if (y0 < 0 && y1 >= 0) {
            const double t = (i - 1) + (-y0) / (y1 - y0);
            if (t0 < 0)
                t0 = t;
            t1 = t;
            ++crossings;
        }
    }
    const double freq = (crossings - 1) / ((t1 - t0) / 48000.0);
    // The rate control may bend the pitch by at most 0.5 %; a missing or
    // wrong conversion would give 918.75 or 1088.4 Hz.
    EXPECT_NEAR(freq, 1000.0, 5.0);
    EXPECT_NEAR(peak, 12000, 150);
}
