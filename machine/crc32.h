// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320), the checksum the
// whole system shares for BIOS identification, disc identity, state digests
// and mod/overlay bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>

// Continues a CRC over len bytes. No inversion on entry or exit: start with
// 0xFFFFFFFF and complement the final value yourself for the standard CRC.
uint32_t crc32_update(uint32_t crc, const void *data, size_t len);

// Standard CRC-32 of a buffer: ~crc32_update(0xFFFFFFFF, data, len).
uint32_t crc32_compute(const void *data, size_t len);
