// Verified donor media: a file, an N64 ROM in its three byte orders, a
// disc built by tools/mkdisc (with and without a CD audio track), and each
// refusal's text.
#include <string>

#include <gtest/gtest.h>

#include "mod_test_util.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime.h"

using namespace KorvantelV4;
using namespace modtest;
namespace fs = std::filesystem;

namespace {

// One call's return value, message and bytes travel together, so a test can check that all three
// agree after a success and after a refusal.
struct Loaded {
    bool ok;
    std::string message;
    ModMediaBytes bytes;
};

Loaded load(const fs::path &path, const std::string &format, uint64_t size, const std::string &sha)
{
    Loaded l;
    // Both outputs start with leftovers. A success must clear "stale" and replace the single zero
    // byte, and a refusal must leave a null pointer, so a loader that forgets to reset either
    // output fails the checks below.
    l.bytes = std::make_shared<const std::vector<uint8_t>>(1, 0);  // emptied first
    l.message = "stale";
    l.ok = load_mod_media(path, format, size, sha, l.bytes, &l.message);
    return l;
}

std::vector<uint8_t> file_bytes(const fs::path &p)
{
    std::vector<uint8_t> b;
    read_file(p, b, nullptr);
    return b;
}

} // namespace

TEST(ModMedia, FilesAndRoms)
{
    TempDir dir;
    // A big-endian ROM image and its two other byte orders.
    std::vector<uint8_t> rom(256);
    // Multiplying by 7, an odd number, gives 256 different bytes before the header is written over
    // the first four, so a byte put back in the wrong place shows up in the comparison.
    for (size_t i = 0; i < rom.size(); ++i)
        rom[i] = uint8_t(i * 7 + 3);
    // These four bytes are the big-endian N64 header that tells the byte orders apart. The
    // pair-swapped copy starts 37 80 40 12 and the word-reversed copy starts 40 12 37 80.
    rom[0] = 0x80, rom[1] = 0x37, rom[2] = 0x12, rom[3] = 0x40;
    std::vector<uint8_t> swapped = rom, reversed = rom;
    for (size_t i = 0; i < rom.size(); i += 2)
        std::swap(swapped[i], swapped[i + 1]);
    // Each group of four is turned around by swapping its outer pair and then its inner pair: 80
    // 37 12 40 becomes 40 12 37 80.
    for (size_t i = 0; i < rom.size(); i += 4) {
        std::swap(reversed[i], reversed[i + 3]);
        std::swap(reversed[i + 1], reversed[i + 2]);
    }
    write_bytes(dir / "rom.z64", rom);
    write_bytes(dir / "rom.v64", swapped);
    write_bytes(dir / "rom.n64", reversed);
    // The hash is taken from the big-endian file alone, and all three loads are given it. They can
    // only succeed if the bytes are put into big-endian order before they are hashed.
    const std::string rom_sha = sha256sum(dir / "rom.z64");
    for (const char *name : {"rom.z64", "rom.v64", "rom.n64"}) {
        const Loaded l = load(dir / name, "n64-rom", 256, rom_sha);
        ASSERT_TRUE(l.ok) << name << ": " << l.message;
        EXPECT_TRUE(l.message.empty());
        EXPECT_EQ(*l.bytes, rom) << name;
    }
    // As a plain file the swapped image keeps its own bytes.
    const Loaded plain = load(dir / "rom.v64", "file", 256, sha256sum(dir / "rom.v64"));
    ASSERT_TRUE(plain.ok) << plain.message;
    EXPECT_EQ(*plain.bytes, swapped);

    // 12 37 12 40 fits none of the three headers. The file is still 256 bytes long, so it passes
    // the size check and reaches the byte order check.
    std::vector<uint8_t> odd = rom;
    odd[0] = 0x12;
    write_bytes(dir / "odd.z64", odd);
    // Neither 62 nor 66 is a multiple of four, and 62 is also shorter than a 64-byte header. The
    // cases pass these same lengths as the expected size, so the refusal comes from the ROM size
    // rule and not from a mismatch.
    write_bytes(dir / "short.z64", std::vector<uint8_t>(rom.begin(), rom.begin() + 62));
    write_bytes(dir / "unaligned.z64", std::vector<uint8_t>(rom.begin(), rom.begin() + 66));
    // The expected texts also fix which check speaks first. 536870913 is one byte over 512 MiB,
    // and the hash must be 64 lowercase digits. A missing plain file is reported as a size
    // mismatch, a missing disc as one that cannot be opened. odd.z64 does not match rom_sha
    // either, yet its byte order is what gets reported.
    struct Case {
        const char *file;
        const char *format;
        uint64_t size;
        std::string sha;
        const char *message;
    } cases[] = {
        {"rom.z64", "file", 0, rom_sha, "invalid donor size or SHA-256"},
        {"rom.z64", "file", 536870913, rom_sha, "invalid donor size or SHA-256"},
        {"rom.z64", "file", 256, std::string(64, 'A'), "invalid donor size or SHA-256"},
        {"rom.z64", "file", 256, std::string(63, 'a'), "invalid donor size or SHA-256"},
        {"rom.z64", "file", 255, rom_sha, "donor file size does not match"},
        {"missing", "file", 256, rom_sha, "donor file size does not match"},
        {"rom.z64", "file", 256, std::string(64, 'a'), "donor SHA-256 does not match"},
        {"rom.v64", "file", 256, rom_sha, "donor SHA-256 does not match"},
        {"odd.z64", "n64-rom", 256, rom_sha, "unrecognized N64 ROM byte order"},
        {"short.z64", "n64-rom", 62, rom_sha, "invalid N64 ROM size"},
        {"unaligned.z64", "n64-rom", 66, rom_sha, "invalid N64 ROM size"},
        {"rom.z64", "zip", 256, rom_sha, "unsupported donor media format"},
        {"missing", "psx-disc", 256, rom_sha, "cannot open donor disc"},
        {"rom.z64", "psx-disc", 256, rom_sha, "cannot read donor volume sector"},
    };
    for (const Case &c : cases) {
        const Loaded l = load(dir / c.file, c.format, c.size, c.sha);
        EXPECT_FALSE(l.ok) << c.file;
        EXPECT_EQ(l.message, c.message) << c.file << " " << c.format;
        EXPECT_FALSE(l.bytes) << c.file;
    }
    ModMediaBytes out;
    EXPECT_FALSE(load_mod_media(dir / "odd.z64", "n64-rom", 256, rom_sha, out, nullptr));  // no message wanted
}

TEST(ModMedia, DonorDiscs)
{
    TempDir dir;
    // 5000 bytes need three 2048-byte sectors, the last one partly filled. The tone is exactly 20
    // CD audio sectors of 2352 bytes.
    write_text(dir / "root" / "DATA.TXT", std::string(5000, 'q'));
    write_bytes(dir / "tone.pcm", std::vector<uint8_t>(2352 * 20, 0x11));
    const std::string mkdisc = std::string(KV_PYTHON) + " " + KV_SOURCE_DIR + "/tools/mkdisc/mkdisc.py";
    ASSERT_EQ(run(mkdisc + " --root '" + (dir / "root").string() + "' --iso '" + (dir / "a.iso").string() +
                  "' -o '" + (dir / "a.bin").string() + "' 2>/dev/null"),
              0);
    ASSERT_EQ(run(mkdisc + " --root '" + (dir / "root").string() + "' --audio '" + (dir / "tone.pcm").string() +
                  "' --iso '" + (dir / "b.iso").string() + "' -o '" + (dir / "b.bin").string() + "' 2>/dev/null"),
              0);
    // Disc b has an audio track after its data. The result must still equal the ISO image alone,
    // so the audio may add neither bytes nor size.
    for (const char *name : {"a", "b"}) {
        const fs::path iso = dir / (std::string(name) + ".iso");
        const uint64_t size = fs::file_size(iso);
        const Loaded l = load(dir / (std::string(name) + ".cue"), "psx-disc", size, sha256sum(iso));
        ASSERT_TRUE(l.ok) << name << ": " << l.message;
        EXPECT_EQ(*l.bytes, file_bytes(iso)) << name;
        // The plain ISO image reads the same.
        const Loaded cooked = load(iso, "psx-disc", size, sha256sum(iso));
        ASSERT_TRUE(cooked.ok) << name << ": " << cooked.message;
        EXPECT_EQ(*cooked.bytes, *l.bytes);

        // One sector too many must fail on size even though the hash is right. The 64 zeros below
        // are a well-formed hash, so that load gets as far as comparing it.
        EXPECT_EQ(load(dir / (std::string(name) + ".cue"), "psx-disc", size + 2048, sha256sum(iso)).message,
                  "donor data-track size does not match");
        EXPECT_EQ(load(dir / (std::string(name) + ".cue"), "psx-disc", size, std::string(64, '0')).message,
                  "donor SHA-256 does not match");
    }

    // No volume descriptor at sector 16; a data track of 16 sectors.
    std::vector<uint8_t> blank = file_bytes(dir / "a.iso");
    // Byte 1 of sector 16 is the first letter of the "CD001" identifier. Size and hash are taken
    // from the altered file, which leaves the descriptor as the only reason to refuse it.
    blank[16 * 2048 + 1] = 'X';
    write_bytes(dir / "blank.iso", blank);
    EXPECT_EQ(load(dir / "blank.iso", "psx-disc", blank.size(), sha256sum(dir / "blank.iso")).message,
              "donor disc is not a 2048-byte ISO9660 volume");
    // Claims a 16-sector volume in both byte orders and holds 17 sectors.
    std::vector<uint8_t> small = file_bytes(dir / "a.iso");
    // Sector 16 holds the volume descriptor, so 17 sectors is the shortest image that still
    // contains it.
    small.resize(17 * 2048);
    // ISO9660 stores the volume size at offset 80 in little-endian and at 84 in big-endian order.
    // For 16 the loop writes 10 00 00 00 and then 00 00 00 10 (hex).
    for (int i = 0; i < 4; ++i) {
        small[16 * 2048 + 80 + i] = uint8_t(16 >> (8 * i));
        small[16 * 2048 + 84 + i] = uint8_t(16 >> (8 * (3 - i)));
    }
    write_bytes(dir / "small.iso", small);
    // The caller's size matches the file, 17 * 2048 = 34816 bytes, but the descriptor claims 16 *
    // 2048 = 32768. The load is refused although size and hash both describe the file correctly.
    EXPECT_EQ(load(dir / "small.iso", "psx-disc", small.size(), sha256sum(dir / "small.iso")).message,
              "donor data-track size does not match");
}
