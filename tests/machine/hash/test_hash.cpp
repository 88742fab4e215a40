/*
 * Checks a CRC-32 and a SHA-256 implementation against known digests and independent ones: zlib
 * for the CRC, the sha256sum command for files. Both are fed seeded, repeatable bytes, whole and
 * in pieces, and the pieces must give the same result as one call. The file tests run in a fixture
 * that makes an empty folder before each test and deletes it afterwards. They also pin down which
 * inputs are refused, and that the output buffer stays untouched when a file can't be opened or
 * isn't regular.
 */
#include "machine/crc32.h"
#include "machine/psx_sha256.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Steps a linear congruential generator modulo 2^32 and keeps the top byte, since the low bits of
// such a generator repeat quickly. Equal seeds give equal bytes, so a failing size can be
// reproduced.
std::vector<uint8_t> pattern_bytes(size_t n, uint32_t seed = 0x1234567u)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (auto &b : v) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return v;
}

std::string hex(const uint8_t *d, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string sha_hex(const void *data, size_t len)
{
    uint8_t d[32];
    psx_sha256_compute(data, len, d);
    return hex(d, 32);
}

uint32_t zlib_crc(const std::vector<uint8_t> &v)
{
    // An empty vector may pass a null pointer here; zlib then returns 0, which is also the CRC of
    // no data.
    return uint32_t(::crc32(0L, v.data(), uInt(v.size())));
}

// A scratch folder per test process, removed afterwards.
class HashFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               (std::string("kv_hash_") + info->name() + "_" + std::to_string(::getpid()));
        // Process ids get reused, so a folder left by a run that crashed could still be here.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        fs::path p = dir_ / name;
        // The stream closes when the function returns, so the bytes are flushed before the caller
        // opens the path.
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }

    // Returns the first 64 characters of the command's output, or an empty string if the pipe
    // fails or prints nothing. Callers check the length before they compare.
    static std::string sha256sum(const fs::path &p)
    {
        std::string cmd = "sha256sum '" + p.string() + "'";
        FILE *pipe = ::popen(cmd.c_str(), "r");
        if (!pipe)
            return {};
        char line[256] = {};
        std::string out;
        if (std::fgets(line, sizeof line, pipe))
            out.assign(line, 64);
        ::pclose(pipe);
        return out;
    }

    fs::path dir_;
};

// Lengths on both sides of 8 and 64, plus 55/56 and 119/120, where SHA-style padding would spill
// into another block.
const size_t k_sizes[] = {0, 1, 7, 8, 9, 55, 56, 63, 64, 65, 119, 120, 1000, (1u << 20) + 1};

} // namespace

TEST(Crc32, StandardValuesAndEmptyInput)
{
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(crc32_compute("", 0), 0u);
    // A zero-length update must hand back the running value unchanged.
    EXPECT_EQ(crc32_update(0xDEADBEEFu, "x", 0), 0xDEADBEEFu);
    // No inversion inside update: the caller complements.
    EXPECT_EQ(~crc32_update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
}

TEST(Crc32, MatchesZlibForSizesOffsetsAndSplits)
{
    // The 16 spare bytes cover the largest slice: offset 3 plus 1048577 bytes ends at 1048580,
    // within 1048592.
    const auto all = pattern_bytes((1u << 20) + 16);
    for (size_t n : k_sizes) {
        for (size_t offset : {size_t(0), size_t(3)}) {  // unaligned starts too
            std::vector<uint8_t> v(all.begin() + long(offset), all.begin() + long(offset + n));
            const uint32_t want = zlib_crc(v);
            ASSERT_EQ(crc32_compute(v.data(), v.size()), want) << "size " << n << " offset " << offset;
            // The ternary keeps n - 1 from wrapping when n is 0. A cut equal to n is allowed and
            // makes the second update empty.
            for (size_t cut : {size_t(1), size_t(5), size_t(8), n / 2, n > 0 ? n - 1 : 0}) {
                // Without this skip, n - cut below would wrap to a huge length.
                if (cut > n)
                    continue;
                uint32_t c = crc32_update(0xFFFFFFFFu, v.data(), cut);
                c = crc32_update(c, v.data() + cut, n - cut);
                ASSERT_EQ(~c, want) << "size " << n << " cut " << cut;
            }
        }
    }
}

TEST(Sha256, PublishedVectors)
{
    EXPECT_EQ(sha_hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha_hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const char *two_block = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // 56 bytes
    EXPECT_EQ(sha_hex(two_block, std::strlen(two_block)),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1000000 is exactly 15625 blocks of 64, so the padding needs a block of its own.
    const std::vector<uint8_t> million_a(1000000, 'a');
    EXPECT_EQ(sha_hex(million_a.data(), million_a.size()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, SplitUpdatesEqualOneShotAndFinalKeepsContext)
{
    const auto data = pattern_bytes(300);
    // With 55 bytes, the 0x80 marker and 8-byte length just fill one block (55 + 1 + 8 = 64); 56
    // bytes need a second.
    for (size_t n : {size_t(55), size_t(56), size_t(63), size_t(64), size_t(65), size_t(300)}) {
        const std::string want = sha_hex(data.data(), n);
        for (size_t step : {size_t(1), size_t(3), size_t(63), size_t(64), size_t(100)}) {
            PsxSha256Ctx ctx;
            psx_sha256_init(&ctx);
            for (size_t pos = 0; pos < n; pos += step)
                psx_sha256_update(&ctx, data.data() + pos, std::min(step, n - pos));
            psx_sha256_update(&ctx, data.data(), 0);
            uint8_t d[32];
            psx_sha256_final(&ctx, d);
            ASSERT_EQ(hex(d, 32), want) << "size " << n << " step " << step;
        }
    }
    // Finishing does not reset: a second final gives the same digest, and
    // feeding more afterwards continues the same message.
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, data.data(), 100);
    uint8_t d1[32], d2[32];
    psx_sha256_final(&ctx, d1);
    psx_sha256_final(&ctx, d2);
    EXPECT_EQ(hex(d1, 32), hex(d2, 32));
    // The first 100 bytes leave 36 in a partial block, so padding from the earlier finals must not
    // have leaked into the context.
    psx_sha256_update(&ctx, data.data() + 100, 200);
    psx_sha256_final(&ctx, d1);
    EXPECT_EQ(hex(d1, 32), sha_hex(data.data(), 300));
}

TEST_F(HashFiles, FileDigestsMatchSha256sum)
{
    const auto all = pattern_bytes((2u << 20) + 1, 99);
    std::vector<size_t> sizes = {0, 55, 56, 63, 64, (1u << 20), (1u << 20) + 1, (2u << 20) + 1};
    for (size_t n : sizes) {
        std::vector<uint8_t> v(all.begin(), all.begin() + long(n));
        const fs::path p = write("f" + std::to_string(n) + ".bin", v);
        const std::string want = sha256sum(p);
        ASSERT_EQ(want.size(), 64u) << "sha256sum did not run";
        uint8_t d[32];
        ASSERT_EQ(psx_sha256_file(p, d), PSX_FILE_HASH_OK) << n;
        EXPECT_EQ(hex(d, 32), want) << "file of " << n << " bytes";
        // Hashing the same bytes from memory tells a file-reading error from a digest error.
        EXPECT_EQ(sha_hex(v.data(), v.size()), want) << "buffer of " << n << " bytes";
    }
}

TEST_F(HashFiles, MissingFileAndReadFailure)
{
    uint8_t d[32];
    // Fill with a marker value so that any write to the output shows up in the loops below.
    std::memset(d, 0xA5, sizeof d);
    EXPECT_EQ(psx_sha256_file(dir_ / "absent.bin", d), PSX_FILE_HASH_OPEN_FAILED);
    for (uint8_t b : d)
        ASSERT_EQ(b, 0xA5) << "output touched on open failure";

    // A folder, a FIFO (which would block the open) and a device (which
    // has no end) are no files to hash; output untouched.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    // Teardown removes the link itself, not the device it points to.
    fs::create_symlink("/dev/zero", dir_ / "zero.bin");
    for (const fs::path &p : {dir_, dir_ / "fifo", dir_ / "zero.bin"}) {
        EXPECT_EQ(psx_sha256_file(p, d), PSX_FILE_HASH_NOT_REGULAR) << p;
        for (uint8_t b : d)
            ASSERT_EQ(b, 0xA5) << "output touched on refusal";
    }
    // A file past the caller's cap.
    const fs::path four = write("four.bin", {1, 2, 3, 4});
    // The cap is inclusive: 4 bytes fail with a cap of 3 and pass with 4.
    EXPECT_EQ(psx_sha256_file(four, d, 3), PSX_FILE_HASH_TOO_LARGE);
    EXPECT_EQ(psx_sha256_file(four, d, 4), PSX_FILE_HASH_OK);
    // The successful call above wrote a digest, so overwrite it before the next check.
    std::memset(d, 0xA5, sizeof d);

    const fs::path empty = write("empty.bin", {});
    EXPECT_EQ(psx_sha256_file(empty, d), PSX_FILE_HASH_OK);
    EXPECT_EQ(hex(d, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
