// The effective disc: user-data sectors through the committed plan's
// patch, an ISO 9660 path walk over those sectors, and whole-file reads.
#include "mods/mod_disc_files.h"

#include <cstring>
#include <exception>

#include "disc/iso_reader.h"
#include "mods/mod_disc_patch.h"
#include "mods/runtime_mods.h"

namespace KorvantelV4 {

namespace {

constexpr uint32_t k_max_file_bytes = 737280000;  // 360,000 sectors of 2048 bytes

// Assembled byte by byte, so neither alignment nor the host's byte order matters: 10 02 00 00 in
// hex gives 0x210, or 528. The casts come before the shifts so that a high top byte does not shift
// into a sign bit.
uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// The image the game sees: the derived one, else the stock one; empty when
// there is no disc.
std::string effective_image()
{
    const RuntimeMods &mods = RuntimeMods::state();
    const std::filesystem::path &p = mods.effective_disc_path.empty() ? mods.disc_path : mods.effective_disc_path;
    return p.string();
}

// One 2048-byte user-data sector with the plan applied. Once any guard has
// failed every read reports failure.
bool read_effective_user_sector(PS1::ISOReader &reader, uint32_t lba, uint8_t out[2048])
{
    uint8_t raw[2352];
    // The full 2352-byte sector is preferred, as it shows the sector's mode; images that cannot
    // supply it fall back to plain 2048-byte reads.
    if (reader.ReadRawSector(lba, raw)) {
        // The mode byte follows 12 sync bytes and 3 address bytes.
        const uint8_t mode = raw[15];
        if (mode != 1 && mode != 2)
            return false;
        if (mode == 2 && (raw[18] & 0x20))
            return false;  // Form 2 carries no 2048-byte user data
        // The raw sector is patched before the user data is copied out of it, otherwise the
        // changes would not reach out.
        patch_committed_disc_sector(lba, 1, raw, sizeof raw);
        if (mode == 2) {
            // Mode 2 has an 8-byte subheader after the 16-byte header, so its data starts at 24
            // instead of 16.
            std::memcpy(out, raw + 24, 2048);
        } else {
            std::memcpy(out, raw + 16, 2048);
            patch_committed_disc_sector(lba, 0, out, 2048);
        }
    } else {
        if (!reader.ReadSector(lba, out))
            return false;
        patch_committed_disc_sector(lba, 0, out, 2048);
    }
    return !RuntimeMods::state().disc_guard_failed;
}

// Only a to z change, whatever the locale; other bytes in a name pass through as they are.
char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

// The path walked from the volume descriptor's root through effective
// sectors: ASCII case ignored, the disc side's version suffix removed.
bool find_effective_file(PS1::ISOReader &reader, const std::string &path, uint32_t &lba, uint32_t &size,
                         bool &is_directory)
{
    uint8_t sector[2048];
    // Sector 16 must hold the primary volume descriptor: type 1, then the standard's identifier.
    if (!read_effective_user_sector(reader, 16, sector) || sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0)
        return false;
    // The root's directory record sits at byte 156. In a record, the start sector is at offset 2
    // and the length at 10, each stored little-endian first.
    lba = le32(sector + 156 + 2);
    size = le32(sector + 156 + 10);
    is_directory = true;

    size_t at = 0;
    // lba, size and is_directory describe the object reached so far and are replaced with each
    // component. Leading, doubled and trailing separators are skipped, and an empty path leaves
    // the root directory as the result.
    while (at < path.size()) {
        if (path[at] == '/' || path[at] == '\\') {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < path.size() && path[end] != '/' && path[end] != '\\')
            ++end;
        std::string component = path.substr(at, end - at);
        at = end;
        for (char &c : component)
            c = upper(c);
        // A file followed by a further component ends here, as does an empty directory.
        if (!is_directory || size == 0)
            return false;
        // Rounded up to whole sectors: 2048 gives 1 and 2049 gives 2. The sum is taken in 64 bits
        // because a size near the 32-bit limit would wrap.
        const uint32_t sectors = (uint32_t)(((uint64_t)size + 2047) / 2048);
        bool found = false;
        for (uint32_t s = 0; s < sectors && !found; ++s) {
            if (!read_effective_user_sector(reader, lba + s, sector))
                return false;
            uint32_t pos = 0;
            while (pos < 2048) {
                // Records do not cross sectors. A length of zero marks the unused rest of this
                // one, and the search continues in the next.
                const uint32_t length = sector[pos];
                if (length == 0)
                    break;
                // Checked before the other fields are read, so they stay inside the buffer: a
                // record has 33 fixed bytes and at least one byte of name.
                if (length < 34 || pos + length > 2048)
                    return false;
                const uint32_t id_length = sector[pos + 32];
                if (length < 33 + id_length)
                    return false;
                const char *id = reinterpret_cast<const char *>(sector + pos + 33);
                std::string name;
                // The one-byte names 0 and 1 stand for the directory itself and its parent. They
                // leave name empty, so they do not match.
                if (!(id_length == 1 && (id[0] == 0 || id[0] == 1))) {
                    name.assign(id, id_length);
                    const size_t semi = name.find(';');
                    if (semi != std::string::npos)
                        name.resize(semi);
                    for (char &c : name)
                        c = upper(c);
                }
                // Only the disc's name lost its version suffix, so the caller must pass
                // "FILE.BIN", not "FILE.BIN;1".
                if (!name.empty() && name == component) {
                    lba = le32(sector + pos + 2);
                    size = le32(sector + pos + 10);
                    is_directory = (sector[pos + 25] & 2) != 0;
                    found = true;
                    break;
                }
                pos += length;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

// The effective image opened and the path found as a file of an accepted
// size; reason says why not.
bool open_file(PS1::ISOReader &reader, const std::string &path, uint32_t &lba, uint32_t &size, const char *&reason)
{
    const std::string image = effective_image();
    if (image.empty()) {
        reason = "no disc mounted";
        return false;
    }
    if (!reader.Open(image)) {
        reason = "cannot open disc";
        return false;
    }
    bool directory = false;
    // A path that leads to a directory, the empty path included, is reported as not found.
    if (!find_effective_file(reader, path, lba, size, directory) || directory) {
        reason = "not found on the disc";
        return false;
    }
    return true;
}

} // namespace

// out receives whole sectors, so it can be longer than the file: 3000 bytes give 4096, with
// out_size 3000 marking where the file ends. On failure out is empty and both numbers are 0.
bool mod_runtime_read_disc_file_sectors(const std::string &path, uint32_t max_size, std::vector<uint8_t> &out,
                                        uint32_t &out_lba, uint32_t &out_size, std::string *error)
{
    out.clear();
    out_lba = out_size = 0;
    auto fail = [&](const std::string &reason) {
        if (error)
            *error = path + ": " + reason;
        out.clear();
        return false;
    };
    try {
        PS1::ISOReader reader;
        uint32_t lba = 0, size = 0;
        const char *reason = nullptr;
        if (!open_file(reader, path, lba, size, reason))
            return fail(reason);
        // Tested before the allocation below, since the size comes from the disc. A max_size of 0
        // means no limit from the caller.
        if (size == 0 || size > k_max_file_bytes || (max_size != 0 && size > max_size))
            return fail("unsupported size " + std::to_string(size));
        const uint32_t sectors = (uint32_t)(((uint64_t)size + 2047) / 2048);
        out.resize((size_t)sectors * 2048);
        for (uint32_t s = 0; s < sectors; ++s)
            if (!read_effective_user_sector(reader, lba + s, out.data() + (size_t)s * 2048))
                return fail("unreadable sector " + std::to_string(lba + s));
        // Set only once every sector has been read, so a failure midway leaves them at 0.
        out_lba = lba;
        out_size = size;
        return true;
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}

} // namespace KorvantelV4

using namespace KorvantelV4;

// Looks the file up without reading its contents or checking its size, so an empty file succeeds
// here with size 0. Either output may be null.
int psx_mod_disc_file_extent(const char *path, uint32_t *out_lba, uint32_t *out_size)
{
    if (out_lba)
        *out_lba = 0;
    if (out_size)
        *out_size = 0;
    if (!path || !*path)
        return 0;
    try {
        PS1::ISOReader reader;
        uint32_t lba = 0, size = 0;
        const char *reason = nullptr;
        if (!open_file(reader, path, lba, size, reason))
            return 0;
        if (out_lba)
            *out_lba = lba;
        if (out_size)
            *out_size = size;
        // No exception leaves this function; one thrown on the way gives 0, like a file that is
        // not found.
        return 1;
    } catch (...) {
        return 0;
    }
}

// With out null and capacity 0 this only asks for the size, and no file sector is read. On failure
// *out_size is 0, but out may already hold the sectors read before the error.
int psx_mod_read_disc_file(const char *path, uint8_t *out, uint32_t capacity, uint32_t *out_size)
{
    if (!out_size)
        return 0;
    *out_size = 0;
    if (!path || !*path || (!out && capacity != 0))
        return 0;
    try {
        PS1::ISOReader reader;
        uint32_t lba = 0, size = 0;
        const char *reason = nullptr;
        if (!open_file(reader, path, lba, size, reason) || size == 0 || size > k_max_file_bytes)
            return 0;
        if (out) {
            // A buffer that is too small fails before anything is written to it; the file is not
            // cut short.
            if (capacity < size)
                return 0;
            uint8_t sector[2048];
            // Each sector goes through a local buffer because the last one may be partial: for
            // 3000 bytes the copies are 2048 and 952, and nothing is written past size.
            for (uint32_t done = 0, s = 0; done < size; ++s) {
                if (!read_effective_user_sector(reader, lba + s, sector))
                    return 0;
                const uint32_t n = size - done < 2048 ? size - done : 2048;
                std::memcpy(out + done, sector, n);
                done += n;
            }
        }
        *out_size = size;
        return 1;
    } catch (...) {
        return 0;
    }
}
