// File fingerprinting. This host has no operating-system SHA-256 service, so
// the own implementation streams the file directly in one pass.
#include "machine/psx_sha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t k_hash_read_chunk = 1u << 20;  // 1 MiB per read

PsxFileHashResult hash_file(int fd, uint64_t max_bytes, uint8_t out[32])
{
    std::unique_ptr<char[]> buf(new (std::nothrow) char[k_hash_read_chunk]());
    if (!buf)
        return PSX_FILE_HASH_READ_FAILED;

    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    uint64_t total = 0;
    for (;;) {
        const ssize_t got = read(fd, buf.get(), k_hash_read_chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // A hard error means the digest would cover only part of the file.
        if (got < 0)
            return PSX_FILE_HASH_READ_FAILED;
        if (got == 0)
            break;
        total += uint64_t(got);
        // (a file that grows while it is read stops here too)
        if (total > max_bytes)
            return PSX_FILE_HASH_TOO_LARGE;
        psx_sha256_update(&ctx, buf.get(), size_t(got));
    }

    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    std::memcpy(out, digest, sizeof digest);
    return PSX_FILE_HASH_OK;
}

} // namespace

PsxFileHashResult psx_sha256_file(const std::filesystem::path &path, uint8_t out[32], uint64_t max_bytes)
{
    // The open never waits (a FIFO is refused, not waited on) and the kind is
    // checked on the opened file: a device would be hashed for ever.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return PSX_FILE_HASH_OPEN_FAILED;
    struct stat st;
    PsxFileHashResult r;
    if (fstat(fd, &st) != 0)
        r = PSX_FILE_HASH_READ_FAILED;
    else if (!S_ISREG(st.st_mode))
        r = PSX_FILE_HASH_NOT_REGULAR;
    else if (st.st_size > 0 && uint64_t(st.st_size) > max_bytes)
        r = PSX_FILE_HASH_TOO_LARGE;
    else
        r = hash_file(fd, max_bytes, out);
    close(fd);
    return r;
}
