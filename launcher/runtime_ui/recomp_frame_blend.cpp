// The two-frame blend: whole-word averages of the current and the stored
// frame, the stored copy always holding the last unblended input.
#include "launcher/runtime_ui/recomp_frame_blend.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "launcher/runtime_ui/frame_rows.h"

struct RecompFrameBlend {
    // Rows of width pixels without padding, owned by this struct and released with free; null
    // until a first resize succeeds.
    uint32_t *previous;
    // Only grows, so after a change to a smaller size it exceeds width * height.
    size_t capacity;   // pixels
    int32_t width;
    int32_t height;
    // 0 means the buffer may exist but holds no frame to blend with.
    int32_t has_previous;
};

namespace {

inline uint32_t average(uint32_t a, uint32_t b)
{
    // Shared bits count in full and differing bits by half, which avoids a carry between bytes.
    // The mask drops the bit that the shift moves into the byte below: 0x0100 and 0 give 0x0080
    // before the mask and 0 after it. Bytes 5 and 2 give 0 + (7 >> 1) = 3.
    return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu);
}

bool arguments_ok(const RecompFrameBlend *s, const uint32_t *pixels, int width, int height, int stride)
{
    // Compared in 64 bits because 4 * width can exceed an int; a negative stride fails here,
    // before the casts to size_t.
    return s && pixels && width > 0 && height > 0 && (int64_t)stride >= 4 * (int64_t)width;
}

// A new size: room for it (nothing changes when that fails), has-previous
// cleared.
bool resize(RecompFrameBlend *s, int width, int height)
{
    const size_t need = (size_t)width * (size_t)height;
    if (s->capacity < need) {
        uint32_t *grown = static_cast<uint32_t *>(std::malloc(need * sizeof(uint32_t)));
        if (!grown)
            return false;
        // The old buffer goes only once the new one exists, and its pixels are not carried over
        // because they belong to another size.
        std::free(s->previous);
        s->previous = grown;
        s->capacity = need;
    }
    s->width = width;
    s->height = height;
    s->has_previous = 0;
    return true;
}

}  // namespace

RecompFrameBlend *recomp_frame_blend_create()
{
    return new (std::nothrow) RecompFrameBlend{};
}

void recomp_frame_blend_destroy(RecompFrameBlend *state)
{
    if (!state)
        return;
    std::free(state->previous);
    delete state;
}

void recomp_frame_blend_reset(RecompFrameBlend *state)
{
    if (state)
        state->has_previous = 0;
}

int recomp_frame_blend_apply(RecompFrameBlend *state, uint32_t *pixels, int width, int height, int stride)
{
    if (!arguments_ok(state, pixels, width, height, stride))
        return 0;
    const bool same = state->previous && state->width == width && state->height == height;
    if (same && state->has_previous) {
        for (int y = 0; y < height; ++y) {
            uint8_t *row = frame_row(pixels, y, (size_t)stride);
            uint32_t *prev = state->previous + (size_t)y * (size_t)width;
            for (int x = 0; x < width; ++x) {
                const uint32_t cur = frame_load(row + 4 * (size_t)x);
                frame_store(row + 4 * (size_t)x, average(cur, prev[x]));
                // Keeping the input instead of the average stops older frames from trailing:
                // inputs 200, 0, 0 show 200, 100, 0.
                prev[x] = cur;
            }
        }
        return 1;
    }
    if (!same && !resize(state, width, height))
        return 0;
    for (int y = 0; y < height; ++y)
        std::memcpy(state->previous + (size_t)y * (size_t)width, frame_row(pixels, y, (size_t)stride),
                    (size_t)width * sizeof(uint32_t));
    state->has_previous = 1;
    return 0;
}

int recomp_frame_blend_apply_holding(RecompFrameBlend *state, uint32_t *pixels, int width, int height, int stride)
{
    if (!arguments_ok(state, pixels, width, height, stride))
        return 0;
    const bool same = state->previous && state->width == width && state->height == height;
    if (!same) {
        // The result does not matter, as neither outcome leaves a frame to blend with. After a
        // success, this function keeps returning 0 until recomp_frame_blend_apply has stored a
        // frame.
        resize(state, width, height);
        return 0;
    }
    if (!state->has_previous)
        return 0;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = frame_row(pixels, y, (size_t)stride);
        const uint32_t *prev = state->previous + (size_t)y * (size_t)width;
        for (int x = 0; x < width; ++x)
            frame_store(row + 4 * (size_t)x, average(frame_load(row + 4 * (size_t)x), prev[x]));
    }
    return 1;
}
