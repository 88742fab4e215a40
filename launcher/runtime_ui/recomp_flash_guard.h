// A photosensitivity filter for 32-bit 0xAARRGGBB frames in memory. It
// watches each frame's average colour; when the average jumps by more than
// a limit from what was last shown, the new frame is blended toward the
// last shown one so that the shown change stays near the limit, and while
// the picture keeps flipping between brighter and darker it keeps doing so
// for a while. Works in place on rows of `stride` bytes and keeps one
// packed copy of the last shown frame. Every operation does nothing for a
// null state.
#pragma once

#include <cstddef>
#include <cstdint>

struct RecompFlashGuard;

struct RecompFlashGuardStats {
    uint64_t frames;
    uint64_t limited_frames;
    uint64_t flashes;
    uint32_t peak;     // largest channel-average change between input frames
    uint32_t active;   // 1 while a flash episode holds
};

constexpr int RECOMP_FLASH_GUARD_DEFAULT_LIMIT = 12;
constexpr int RECOMP_FLASH_GUARD_HOLD_FRAMES = 44;

RecompFlashGuard *recomp_flash_guard_create();
void recomp_flash_guard_destroy(RecompFlashGuard *state);
// 0..255 (clamped); 0 switches the guard off.
void recomp_flash_guard_set_limit(RecompFlashGuard *state, int limit);
int recomp_flash_guard_get_limit(const RecompFlashGuard *state);
// Forgets the shown frame and any episode; the statistics stay.
void recomp_flash_guard_reset(RecompFlashGuard *state);
// 1 when the frame was attenuated.
int recomp_flash_guard_apply(RecompFlashGuard *state, uint32_t *pixels, int width, int height, int stride);
void recomp_flash_guard_get_stats(const RecompFlashGuard *state, RecompFlashGuardStats *out);
