// SHA-256 (FIPS 180-4): disc and BIOS fingerprints, mod content identity,
// resident packs and the BIOS module cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// Caller-owned streaming context; every field in host byte order.
struct PsxSha256Ctx {
    uint32_t state[8];
    uint64_t total_len;  // message bytes fed so far
    uint8_t block[64];   // partial block
    uint64_t buffered;   // bytes held in block (0..63)
};

void psx_sha256_init(PsxSha256Ctx *ctx);
void psx_sha256_update(PsxSha256Ctx *ctx, const void *data, size_t len);
// Pads, writes the 32-byte digest big-endian. Does not reset the context.
void psx_sha256_final(PsxSha256Ctx *ctx, uint8_t out[32]);
void psx_sha256_compute(const void *data, size_t len, uint8_t out[32]);
// The digest as 64 lower-case hex digits.
std::string psx_sha256_hex(const uint8_t digest[32]);

// Result of hashing a file.
enum PsxFileHashResult : int {
    PSX_FILE_HASH_OK = 0,
    PSX_FILE_HASH_OPEN_FAILED = 1,
    PSX_FILE_HASH_READ_FAILED = 2,
    PSX_FILE_HASH_NOT_REGULAR = 3,  // a folder, FIFO, socket or device
    PSX_FILE_HASH_TOO_LARGE = 4,    // more than the caller's cap
};

// Digest of a whole regular file (symbolic links followed) of at most
// `max_bytes` bytes, read in 1 MiB pieces. out is written only on success.
PsxFileHashResult psx_sha256_file(const std::filesystem::path &path, uint8_t out[32],
                                  uint64_t max_bytes = UINT64_MAX);
