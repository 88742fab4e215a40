// Verified donor media: a file, a console ROM (brought into big-endian byte
// order) or another game's disc (the user data of its data track), loaded
// whole into one shared read-only buffer and checked against its declared
// size and SHA-256.
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "disc/iso_reader.h"
#include "machine/psx_sha256.h"
#include "mods/mod_packages.h"
#include "mods/mod_runtime.h"

namespace KorvantelV4 {

namespace fs = std::filesystem;

namespace {

// Each failed check throws through refuse, and load_mod_media catches the exception and turns it
// into a false return plus a message. It checks the declared size and digest first, then lets
// load_disc or load_whole_file fill a fresh vector to exactly that size, and hashes the result
// last. The caller's pointer is set only after the hash matches, so a failed load leaves it null.
constexpr uint64_t k_media_max_bytes = 536870912;  // 512 MiB
constexpr uint64_t k_n64_min_bytes = 64;
constexpr uint64_t k_n64_max_bytes = 67108864;  // 64 MiB

[[noreturn]] void refuse(const char *message) { throw std::runtime_error(message); }

// The 2048 user bytes of a sector: from the raw frame when the image keeps
// one (mode 1 or mode 2 only), else the image's cooked sector.
void read_disc_sector(PS1::ISOReader &reader, uint32_t lba, uint8_t *out)
{
    uint8_t raw[2352];
    if (reader.ReadRawSector(lba, raw)) {
        // Byte 15 is the mode byte, after 12 sync and 3 address bytes. Mode 1 data follows at 16;
        // mode 2 has an 8-byte subheader first, so its data starts at 24.
        if (raw[15] == 1)
            std::memcpy(out, raw + 16, 2048);
        else if (raw[15] == 2)
            std::memcpy(out, raw + 24, 2048);
        else
            refuse("donor volume contains a non-data sector");
        return;
    }
    if (!reader.ReadSector(lba, out))
        refuse("cannot read donor volume sector");
}

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t *p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

void load_disc(const fs::path &path, uint64_t size, std::vector<uint8_t> &bytes)
{
    PS1::ISOReader reader;
    if (!reader.Open(path.string()))
        refuse("cannot open donor disc");
    uint8_t pvd[2048];
    read_disc_sector(reader, 16, pvd);
    // The logical block size, 2048, stored little-endian (00 08) and then big-endian (08 00).
    static const uint8_t k_block[4] = {0x00, 0x08, 0x08, 0x00};
    if (pvd[0] != 1 || std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1 || std::memcmp(pvd + 128, k_block, 4) != 0)
        refuse("donor disc is not a 2048-byte ISO9660 volume");
    const uint32_t volume = le32(pvd + 80);
    // With a single track the data runs to the end of the image; otherwise it stops where track
    // 2's pregap begins.
    const uint32_t data = reader.TrackCount() < 2 ? reader.GetSectorCount() : reader.TrackPregapLBA(2);
    // The volume size is stored in both byte orders and the copies must agree. It may exceed the
    // data track but not fall short of it. At least 17 sectors are needed to include the
    // descriptor at sector 16. For example, 1000 data sectors require a declared size of 2048000.
    if (reader.TrackIsAudio(1) || reader.TrackStartLBA(1) != 0 || volume != be32(pvd + 84) || volume < data ||
        data < 17 || size != uint64_t(data) * 2048)
        refuse("donor data-track size does not match");
    bytes.resize(size_t(size));
    for (uint32_t lba = 0; lba < data; ++lba)
        read_disc_sector(reader, lba, bytes.data() + size_t(lba) * 2048);
}

void load_whole_file(const fs::path &path, uint64_t size, bool n64, std::vector<uint8_t> &bytes)
{
    std::error_code ec;
    const uintmax_t on_disk = fs::file_size(path, ec);
    if (ec || on_disk != size)
        refuse("donor file size does not match");
    // The multiple of 4 keeps the swap loops below inside the buffer, and the minimum covers the
    // four bytes tested for byte order.
    if (n64 && (size < k_n64_min_bytes || size > k_n64_max_bytes || size % 4 != 0))
        refuse("invalid N64 ROM size");
    std::ifstream in(path, std::ios::binary);
    bytes.resize(size_t(size));
    // The peek must hit end of file, which catches a file that grew after its size was taken.
    if (!in || !in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(size)) ||
        in.peek() != std::char_traits<char>::eof())
        refuse("cannot read complete donor file");
    if (!n64)
        return;
    const uint8_t *b = bytes.data();
    if (b[0] == 0x80 && b[1] == 0x37 && b[2] == 0x12 && b[3] == 0x40)
        return;
    // Swapped in pairs: 37 80 40 12 becomes 80 37 12 40.
    if (b[0] == 0x37 && b[1] == 0x80 && b[2] == 0x40 && b[3] == 0x12) {
        for (size_t i = 0; i < bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    } else if (b[0] == 0x40 && b[1] == 0x12 && b[2] == 0x37 && b[3] == 0x80) {
        // Reversed words: 40 12 37 80 becomes 80 37 12 40.
        for (size_t i = 0; i < bytes.size(); i += 4) {
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
    } else {
        refuse("unrecognized N64 ROM byte order");
    }
}

} // namespace

bool load_mod_media(const fs::path &path, const std::string &format, uint64_t size, const std::string &sha256,
                    std::shared_ptr<const std::vector<uint8_t>> &out, std::string *message)
{
    out.reset();
    if (message)
        message->clear();
    try {
        if (size < 1 || size > k_media_max_bytes || !lowercase_sha256(sha256))
            refuse("invalid donor size or SHA-256");
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        if (format == "psx-disc")
            load_disc(path, size, *bytes);
        else if (format == "file" || format == "n64-rom")
            load_whole_file(path, size, format == "n64-rom", *bytes);
        else
            refuse("unsupported donor media format");
        // The hash covers the converted bytes, so a ROM's digest must be that of its big-endian
        // form, whichever order the file uses.
        if (fingerprint_text(*bytes) != sha256)
            refuse("donor SHA-256 does not match");
        out = std::move(bytes);
        return true;
    } catch (const std::exception &e) {
        if (message)
            *message = e.what();
        return false;
    }
}

} // namespace KorvantelV4
