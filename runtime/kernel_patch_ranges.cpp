/*
 * Walks the sorted ranges with a cursor and compares just the gaps between them, then the tail
 * after the last one. One pass covers the span and ends at the first gap that differs.
 */
#include "runtime/kernel_patch_ranges.h"

#include <cstring>

#include "runtime/psx_bios_backend.h"

static inline int bytes_differ(const uint8_t *ram, const uint8_t *rom, uint32_t window_lo, uint32_t rom_off,
                               uint32_t lo, uint32_t hi)
{
    if (lo >= hi)
        return 0;
    return std::memcmp(ram + lo, rom + rom_off + (lo - window_lo), hi - lo) != 0;
}

int psx_kernel_patch_cmp(const PsxKernelPatchRange *ranges, uint32_t n, const uint8_t *ram, const uint8_t *rom,
                         uint32_t window_lo, uint32_t rom_off, uint32_t start, uint32_t end, uint64_t *skips)
{
    uint32_t p = start;
    if (p >= end)
        return 0;
    for (uint32_t i = 0; ranges && i < n; ++i) {
        const PsxKernelPatchRange &r = ranges[i];
        if (r.hi <= p)
            continue;
        if (r.lo >= end)
            break;
        if (p < r.lo && bytes_differ(ram, rom, window_lo, rom_off, p, r.lo))
            return 1;
        // Clamped to end, so a range reaching past it finishes the walk: for 0x100 to 0x200 and a
        // range 0x180 to 0x240, the cursor stops at 0x200 once 0x100 to 0x17F matched.
        p = r.hi < end ? r.hi : end;
        if (skips)
            ++*skips;
        if (p >= end)
            return 0;
    }
    return bytes_differ(ram, rom, window_lo, rom_off, p, end);
}

int psx_kernel_patch_ends_at(const PsxKernelPatchRange *ranges, uint32_t n, uint32_t addr)
{
    if (!ranges)
        return 0;
    for (uint32_t i = 0; i < n; ++i)
        if (ranges[i].hi == addr)
            return 1;
    return 0;
}
