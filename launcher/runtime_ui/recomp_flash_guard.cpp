// The flash guard: channel averages over a sparse sample grid, change
// detection between input frames (reversals start or extend a flash
// episode), and attenuation toward the last shown frame.
#include "launcher/runtime_ui/recomp_flash_guard.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "launcher/runtime_ui/frame_rows.h"

struct RecompFlashGuard {
    uint32_t *frame;      // last shown frame, packed rows
    size_t capacity;      // pixels
    int32_t width;
    int32_t height;
    int32_t has_previous;
    int32_t limit;
    int32_t shown[3];     // B, G, R averages of the last shown frame
    int32_t input[3];     // B, G, R averages of the previous input frame
    int32_t limited_run;
    int32_t direction;    // +1 brighter, -1 darker, 0 none yet
    int32_t hold;
    uint64_t frames;
    uint64_t limited_frames;
    uint64_t flashes;
    uint32_t peak;
};

namespace {

inline int32_t magnitude(int32_t v)
{
    return v < 0 ? -v : v;
}

// Means of B, G and R over every 4th pixel of every 2nd row from (0, 0).
void averages(uint32_t *pixels, int width, int height, size_t stride, int32_t out[3])
{
    uint64_t sum[3] = {0, 0, 0};
    uint64_t samples = 0;
    for (int y = 0; y < height; y += 2) {
        const uint8_t *row = frame_row(pixels, y, stride);
        for (int x = 0; x < width; x += 4) {
            const uint32_t p = frame_load(row + 4 * (size_t)x);
            sum[0] += p & 0xFF;
            sum[1] += (p >> 8) & 0xFF;
            sum[2] += (p >> 16) & 0xFF;
            ++samples;
        }
    }
    if (samples == 0)
        samples = 1;
    for (int c = 0; c < 3; ++c)
        out[c] = (int32_t)(sum[c] / samples);
}

void store_frame(RecompFlashGuard *s, uint32_t *pixels, int width, int height, size_t stride)
{
    for (int y = 0; y < height; ++y)
        std::memcpy(s->frame + (size_t)y * (size_t)width, frame_row(pixels, y, stride), (size_t)width * 4);
}

// Each of B, G, R moves k/256 of the way from the shown pixel to the new
// one (arithmetic shift); alpha is the new pixel's. Written to both.
void attenuate(RecompFlashGuard *s, uint32_t *pixels, int width, int height, size_t stride, int32_t k)
{
    for (int y = 0; y < height; ++y) {
        uint8_t *row = frame_row(pixels, y, stride);
        uint32_t *shown = s->frame + (size_t)y * (size_t)width;
        for (int x = 0; x < width; ++x) {
            const uint32_t n = frame_load(row + 4 * (size_t)x);
            const uint32_t o = shown[x];
            // Written out per channel (no inner loop) so the compiler keeps
            // the whole row in vector lanes.
            const int32_t nb = (int32_t)(n & 0xFF), ob = (int32_t)(o & 0xFF);
            const int32_t ng = (int32_t)((n >> 8) & 0xFF), og = (int32_t)((o >> 8) & 0xFF);
            const int32_t nr = (int32_t)((n >> 16) & 0xFF), orr = (int32_t)((o >> 16) & 0xFF);
            const uint32_t b = (uint32_t)(ob + (((nb - ob) * k) >> 8));
            const uint32_t g = (uint32_t)(og + (((ng - og) * k) >> 8));
            const uint32_t r = (uint32_t)(orr + (((nr - orr) * k) >> 8));
            const uint32_t out = (n & 0xFF000000u) | (r << 16) | (g << 8) | b;
            frame_store(row + 4 * (size_t)x, out);
            shown[x] = out;
        }
    }
}

}  // namespace

RecompFlashGuard *recomp_flash_guard_create()
{
    RecompFlashGuard *s = new (std::nothrow) RecompFlashGuard{};
    if (s)
        s->limit = RECOMP_FLASH_GUARD_DEFAULT_LIMIT;
    return s;
}

void recomp_flash_guard_destroy(RecompFlashGuard *state)
{
    if (!state)
        return;
    std::free(state->frame);
    delete state;
}

void recomp_flash_guard_set_limit(RecompFlashGuard *state, int limit)
{
    if (state)
        state->limit = limit < 0 ? 0 : limit > 255 ? 255 : limit;
}

int recomp_flash_guard_get_limit(const RecompFlashGuard *state)
{
    return state ? state->limit : 0;
}

void recomp_flash_guard_reset(RecompFlashGuard *state)
{
    if (!state)
        return;
    state->has_previous = 0;
    state->limited_run = 0;
    state->direction = 0;
    state->hold = 0;
}

int recomp_flash_guard_apply(RecompFlashGuard *s, uint32_t *pixels, int width, int height, int stride)
{
    if (!s || !pixels || width <= 0 || height <= 0 || (int64_t)stride < 4 * (int64_t)width || s->limit == 0)
        return 0;
    const size_t st = (size_t)stride;
    if (!s->frame || s->width != width || s->height != height) {
        const size_t need = (size_t)width * (size_t)height;
        if (s->capacity < need) {
            uint32_t *grown = static_cast<uint32_t *>(std::malloc(need * sizeof(uint32_t)));
            if (!grown)
                return 0;
            std::free(s->frame);
            s->frame = grown;
            s->capacity = need;
        }
        s->width = width;
        s->height = height;
        recomp_flash_guard_reset(s);
    }
    ++s->frames;
    int32_t in[3];
    averages(pixels, width, height, st, in);

    if (!s->has_previous) {
        std::memcpy(s->input, in, sizeof in);
        std::memcpy(s->shown, in, sizeof in);
        store_frame(s, pixels, width, height, st);
        s->has_previous = 1;
        s->limited_run = 0;
        return 0;
    }

    // Change between input frames: a large change against the recorded
    // direction starts (or extends) a flash episode.
    const int32_t d[3] = {in[0] - s->input[0], in[1] - s->input[1], in[2] - s->input[2]};
    int32_t m = 0;
    for (int32_t v : d)
        m = magnitude(v) > m ? magnitude(v) : m;
    const int32_t sum = d[0] + d[1] + d[2];
    const int32_t dir = sum > 0 ? 1 : sum < 0 ? -1 : 0;
    if ((uint32_t)m > s->peak)
        s->peak = (uint32_t)m;
    if (m >= s->limit && dir != 0) {
        if (s->direction != 0 && s->direction != dir) {
            if (s->hold == 0)
                ++s->flashes;
            s->direction = dir;
            s->hold = RECOMP_FLASH_GUARD_HOLD_FRAMES;
        } else {
            s->direction = dir;
            if (s->hold > 0)
                --s->hold;
        }
    } else if (s->hold > 0) {
        --s->hold;
    }
    std::memcpy(s->input, in, sizeof in);

    int32_t v = 0;
    for (int c = 0; c < 3; ++c)
        v = magnitude(in[c] - s->shown[c]) > v ? magnitude(in[c] - s->shown[c]) : v;
    if (v > s->limit && (s->limited_run <= 1 || s->hold > 0)) {
        int32_t k = s->limit * 256 / v;
        k = k > 255 ? 255 : k < 1 ? 1 : k;
        attenuate(s, pixels, width, height, st, k);
        averages(s->frame, width, height, (size_t)width * 4, s->shown);
        ++s->limited_run;
        ++s->limited_frames;
        return 1;
    }
    s->limited_run = 0;
    store_frame(s, pixels, width, height, st);
    std::memcpy(s->shown, in, sizeof in);
    return 0;
}

void recomp_flash_guard_get_stats(const RecompFlashGuard *state, RecompFlashGuardStats *out)
{
    if (!out)
        return;
    *out = RecompFlashGuardStats{};
    if (!state)
        return;
    out->frames = state->frames;
    out->limited_frames = state->limited_frames;
    out->flashes = state->flashes;
    out->peak = state->peak;
    out->active = state->hold > 0 ? 1 : 0;
}
