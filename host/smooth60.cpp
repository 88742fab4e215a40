/*
 * Compares each eligible frame with the one held in the global state and, when a new picture
 * follows a repeat, averages the two in place. The held copy is the unblended input, so the next
 * identical frame counts as a repeat and is shown as it is.
 */
#include "host/smooth60.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int g_smooth_60fps = 0;
Smooth60State g_smooth_60_state{};

namespace {

constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr uint64_t kSeed = 0x14650FB0739D0383ull;

// Leaves announced alone, so turning smoothing off and on does not print the message again; only
// the full reset clears it.
void drop(Smooth60State &s)
{
    s.prev.clear();
    s.hash = 0;
    s.width = s.height = 0;
    s.valid = 0;
    s.repeated = 0;
}

void keep(Smooth60State &s, const uint32_t *px, size_t n, uint64_t h)
{
    s.prev.assign(px, px + n);
    s.hash = h;
}

}  // namespace

void smooth_60_reset()
{
    drop(g_smooth_60_state);
    g_smooth_60_state.announced = 0;
}

void smooth_60_present(uint32_t *pixels, uint32_t w, uint32_t h, bool eligible)
{
    Smooth60State &s = g_smooth_60_state;
    if (!eligible || !pixels || g_smooth_60fps == 0) {
        if (s.valid || !s.prev.empty())
            drop(s);
        return;
    }
    const size_t n = (size_t)w * h;
    if (n == 0)
        return;
    // Samples about 4096 pixels: 640x480 gives a step of 75, and images under 8192 pixels use
    // every one.
    size_t step = n >> 12;
    if (step < 1)
        step = 1;
    uint64_t hash = kSeed;
    for (size_t i = 0; i < n; i += step)
        hash = (hash ^ pixels[i]) * kFnvPrime;
    hash = (hash ^ (uint64_t)n) * kFnvPrime;

    if (!s.valid || (size_t)s.width * s.height != n) {
        keep(s, pixels, n, hash);
        s.width = w;
        s.height = h;
        s.valid = 1;
        s.repeated = 0;
        return;
    }
    // The sampled hash can miss a change between samples, so equality is confirmed on the full
    // image.
    if (hash == s.hash && std::memcmp(s.prev.data(), pixels, n * 4) == 0) {
        s.repeated = 1;
        return;
    }
    // Two changes in a row mean there is no repeated frame to replace, so the picture passes
    // unblended.
    if (!s.repeated) {
        keep(s, pixels, n, hash);
        return;
    }
    // A new picture after a repeat: blend unless it is a scene cut.
    uint64_t m = 0, big = 0, sum = 0;
    for (size_t i = 0; i < n; i += step) {
        const uint32_t a = pixels[i], b = s.prev[i];
        const int d = std::abs((int)((a >> 16) & 0xFF) - (int)((b >> 16) & 0xFF)) +
                      std::abs((int)((a >> 8) & 0xFF) - (int)((b >> 8) & 0xFF)) +
                      std::abs((int)(a & 0xFF) - (int)(b & 0xFF));
        ++m;
        big += d > 320;
        sum += (uint64_t)d;
    }
    s.repeated = 0;
    // A cut needs both tests: with 4096 samples, more than 3072 differing by over 320, and a sum
    // above 1474560.
    if (m * 3 < big * 4 && m * 360 < sum) {
        keep(s, pixels, n, hash);
        return;
    }
    s.hash = hash;
    if (!s.announced) {
        s.announced = 1;
        std::fputs("korvantel: 60 FPS smoothing active (guest timing preserved)\n", stdout);
        std::fflush(stdout);
    }
    uint32_t *prev = s.prev.data();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t nw = pixels[i], old = prev[i];
        prev[i] = nw;
        // Halving before adding keeps each channel within 254, so nothing carries into its
        // neighbour; 255 and 1 give 127.
        pixels[i] = 0xFF000000u | (((old >> 1) & 0x7F7F7F) + ((nw >> 1) & 0x7F7F7F));
    }
}
