// File fingerprinting. This host has no operating-system SHA-256 service, so
// the own implementation streams the file directly in one pass.
#include "machine/psx_sha256.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <new>

namespace {

constexpr size_t k_hash_read_chunk = 1u << 20;  // 1 MiB per read

PsxFileHashResult hash_file(std::ifstream &in, uint8_t out[32])
{
    std::unique_ptr<char[]> buf(new (std::nothrow) char[k_hash_read_chunk]());
    if (!buf)
        return PSX_FILE_HASH_READ_FAILED;

    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    for (;;) {
        in.read(buf.get(), std::streamsize(k_hash_read_chunk));
        const std::streamsize got = in.gcount();
        if (got > 0)
            psx_sha256_update(&ctx, buf.get(), size_t(got));
        if (!in)
            break;
    }
    // A clean stop is end of file with no hard error; anything else means the
    // digest would cover only part of the file.
    if (in.bad() || !in.eof())
        return PSX_FILE_HASH_READ_FAILED;

    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    std::memcpy(out, digest, sizeof digest);
    return PSX_FILE_HASH_OK;
}

} // namespace

PsxFileHashResult psx_sha256_file(const std::filesystem::path &path, uint8_t out[32])
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        return PSX_FILE_HASH_OPEN_FAILED;
    try {
        return hash_file(in, out);
    } catch (...) {
        // Stream errors surface as a failed read, never as an exception.
        return PSX_FILE_HASH_READ_FAILED;
    }
}
