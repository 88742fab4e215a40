// Kernel patch ranges: byte ranges of the BIOS kernel's RAM copy that may
// legitimately differ from the ROM (the kernel patches them at run time).
// Kernel bless compares RAM with ROM around them.
#pragma once

#include <cstdint>

struct PsxKernelPatchRange;

// Compares RAM byte x with ROM byte rom_off + (x - window_lo) for x in
// [start, end), skipping the bytes of the ranges (sorted by lo). Returns 1
// on a difference, 0 when equal. *skips (optional) counts the ranges that
// were skipped. ram and rom must cover the compared bytes.
int psx_kernel_patch_cmp(const PsxKernelPatchRange *ranges, uint32_t n, const uint8_t *ram, const uint8_t *rom,
                         uint32_t window_lo, uint32_t rom_off, uint32_t start, uint32_t end, uint64_t *skips);

// 1 when one of the ranges ends (exclusive hi) exactly at addr.
int psx_kernel_patch_ends_at(const PsxKernelPatchRange *ranges, uint32_t n, uint32_t addr);
