#include "disc/disc_identity.h"
#include "disc/disc_limits.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "machine/crc32.h"
#include "machine/psx_sha256.h"
#include "disc/boot_exe.h"
#include "disc/cue_sheet.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "platform/file.h"

namespace KorvantelV4 {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPvdOffsetRaw = 37656;   // sector 16 of 2352-byte sectors + 24
constexpr uint64_t kPvdOffsetUser = 32768;  // sector 16 of 2048-byte sectors
constexpr uint64_t kScanBytes = 16ull * 1024 * 1024;
constexpr uint32_t kScanSectorsChd = 8192;
constexpr size_t kCrcBlock = 1024 * 1024;

bool is_pvd(const uint8_t* b) {
    return b[0] == 1 && std::memcmp(b + 1, "CD001", 5) == 0 && b[6] == 1;
}

std::string pvd_volume_id(const uint8_t* b) {
    std::string id(reinterpret_cast<const char*>(b + 40), 32);
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
    return id;
}

std::string upper(const std::string& s) {
    std::string u = s;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

std::string utf8(const fs::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string scan_boot_serial(const uint8_t* bytes, size_t n) {
    if (bytes == nullptr || n < 6) return {};
    static const char kTag[] = "cdrom:";
    for (size_t pos = 0; pos + 6 < n; ++pos) {
        bool hit = true;
        for (size_t k = 0; k < 6; ++k) {
            if (std::tolower(bytes[pos + k]) != kTag[k]) {
                hit = false;
                break;
            }
        }
        if (!hit) continue;
        size_t p = pos + 6;
        while (p < n && (bytes[p] == '\\' || bytes[p] == '/')) ++p;
        std::string token;
        while (p < n && token.size() < 33) {
            const uint8_t c = bytes[p];
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            token.push_back(static_cast<char>(c));
            ++p;
        }
        const std::string serial = boot_name_serial(token);
        if (!serial.empty()) return serial;
    }
    return {};
}

std::string region_from_serial(const std::string& serial) {
    if (serial.size() <= 3) return {};
    const std::string p = upper(serial.substr(0, 4));
    if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
    return {};
}

bool is_alnum(uint8_t c) {
    return c < 0x80 && std::isalnum(c) != 0;
}

// Whether `needle` stands in buf as a whole: no letter or digit right
// before or after it.
bool buffer_holds_whole(const std::vector<uint8_t>& buf, const std::string& needle) {
    if (needle.empty() || needle.size() > buf.size()) return false;
    auto at = buf.begin();
    while ((at = std::search(at, buf.end(), needle.begin(), needle.end())) != buf.end()) {
        const auto after = at + static_cast<std::ptrdiff_t>(needle.size());
        if ((at == buf.begin() || !is_alnum(*(at - 1))) && (after == buf.end() || !is_alnum(*after)))
            return true;
        ++at;
    }
    return false;
}

// The serial an expected ID writes, "SLUS-12345" or as a boot file names it,
// "SLUS_123.45" (either letter case); empty when it writes none.
std::string expected_as_serial(const std::string& upper_id) {
    const std::string& e = upper_id;
    auto letters = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i)
            if (!std::isalpha(static_cast<unsigned char>(e[i]))) return false;
        return true;
    };
    auto digits = [&](size_t from, size_t n) {
        for (size_t i = from; i < from + n; ++i)
            if (!std::isdigit(static_cast<unsigned char>(e[i]))) return false;
        return true;
    };
    if (e.size() == 10 && e[4] == '-' && letters(0, 4) && digits(5, 5)) return e;
    if (e.size() == 11 && e[4] == '_' && e[8] == '.' && letters(0, 4) && digits(5, 3) && digits(9, 2))
        return e.substr(0, 4) + "-" + e.substr(5, 3) + e.substr(9, 2);
    return {};
}

// The game's ID is on the disc: a serial that the disc boots or that stands
// whole in its data, in either form; an ID that is not a serial (a home-made
// disc's "KVDEMO") names the disc's volume. A part of a serial matches
// nothing.
bool serial_match(const std::vector<uint8_t>& scan, const std::string& expected, const std::string& serial,
                  const std::string& volume_id) {
    const std::string e = upper(expected);
    const std::string as_serial = expected_as_serial(e);
    if (as_serial.empty()) return !e.empty() && e == upper(volume_id);
    if (!serial.empty() && serial == as_serial) return true;
    const std::string boot_form =
        as_serial.substr(0, 4) + "_" + as_serial.substr(5, 3) + "." + as_serial.substr(8, 2);
    return buffer_holds_whole(scan, as_serial) || buffer_holds_whole(scan, boot_form);
}

std::string hex_lower(const uint8_t* b, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kHex[b[i] >> 4]);
        s.push_back(kHex[b[i] & 15]);
    }
    return s;
}

// How the disc image reader reads the data-track file: by the sector size
// its cue sheet's track type declares, or (when the sheet declares none, or
// there is no sheet) by the file's content.
struct DataLayout {
    bool declared = false;
    bool raw = false;  // 2,352-byte sectors
};

void fill_toc_from_mount(DiscIdentity& id, const DiscPathResolution& res, DataLayout& layout) {
    id.uses_cue = res.uses_cue;
    id.fell_back = res.fell_back;
    id.redirected_to_cue = res.redirected_to_cue;

    auto reader = std::make_unique<PS1::ISOReader>();
    if (!reader->Open(utf8(res.mount_path))) {
        id.toc_ok = false;
        if (id.error.empty())
            id.error = "Could not mount the disc image for TOC inspection (missing track FILE or "
                       "unreadable cue).";
        return;
    }
    id.toc_ok = true;
    const fs::path data = res.data_path.lexically_normal();
    for (const PS1::BinSegment& seg : reader->Segments()) {
        if (seg.declared && fs::u8path(seg.path).lexically_normal() == data) {
            layout.declared = true;
            layout.raw = seg.raw;
            break;
        }
    }

    uint8_t sector[2048];
    if (reader->ReadSector(16, sector) && is_pvd(sector)) {
        // The serial is the one SYSTEM.CNF boots, read as the BIOS reads it.
        const DiscBoot boot = disc_boot_find(*reader);
        id.cnf_found = boot.cnf_found;
        id.serial = boot.cnf.serial;
        id.boot_file = boot.cnf.path;
        id.bootable = boot.bootable;
        id.boot_error = boot.error;
    } else {
        id.boot_error = "The disc has no ISO 9660 volume to boot from.";
    }

    id.tracks = std::max(1, reader->TrackCount());
    id.leadout_lba = reader->GetSectorCount();

    std::string text = "korvantel-toc-v1\n";
    text += "tracks=" + std::to_string(id.tracks) + "\n";
    text += "leadout=" + std::to_string(id.leadout_lba) + "\n";
    for (int t = 1; t <= id.tracks; ++t) {
        text += "t=" + std::to_string(t) + ",a=" + (reader->TrackIsAudio(t) ? "1" : "0") +
                ",start=" + std::to_string(reader->TrackStartLBA(t)) +
                ",pregap=" + std::to_string(reader->TrackPregapLBA(t)) + "\n";
    }
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    id.toc_fingerprint = hex_lower(digest, sizeof digest);
}

void identify_chd(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected_serial,
                  uint32_t expected_crc, bool compute_crc) {
    auto reader = std::make_unique<PS1::ISOReader>();
    if (!reader->Open(utf8(res.mount_path))) {
        id.error = "Could not open or decode the CHD disc image.";
        return;
    }
    id.opened = true;
    uint8_t sector[2048];
    if (!reader->ReadSector(16, sector) || !is_pvd(sector)) {
        id.error = "No ISO9660 CD001 header was found in the CHD data track.";
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.iso_found = true;
    id.volume_id = pvd_volume_id(sector);

    const uint32_t total = reader->GetSectorCount();
    const uint32_t n = std::min(total, kScanSectorsChd);
    std::vector<uint8_t> scan(static_cast<size_t>(n) * 2048, 0);
    bool scanned = true;
    for (uint32_t i = 0; i < n; ++i) {
        if (!reader->ReadSector(i, scan.data() + static_cast<size_t>(i) * 2048)) {
            scanned = false;
            break;
        }
    }
    if (!scanned) {
        id.error = "The CHD header is present, but its data track could not be scanned.";
    } else {
        if (id.serial.empty() && !id.cnf_found) id.serial = scan_boot_serial(scan.data(), scan.size());
        if (id.has_expected_serial)
            id.serial_match = serial_match(scan, expected_serial, id.serial, id.volume_id);
    }
    id.region = region_from_serial(id.serial.empty() ? expected_serial : id.serial);

    if (compute_crc) {
        uint32_t crc = 0xFFFFFFFFu;
        // Every sector as the image holds it: whole for raw and audio
        // tracks, the stored part for cooked ones (a MODE1 image made from
        // an ISO sums as that ISO).
        uint8_t held[2352];
        for (uint32_t lba = 0; lba < total; ++lba) {
            uint32_t bytes = 0;
            if (!reader->ReadCHDStoredSector(lba, held, &bytes)) {
                id.crc_computed = false;
                id.error = "The CHD opened, but a sector could not be decoded.";
                return;
            }
            crc = crc32_update(crc, held, bytes);
        }
        id.crc32 = ~crc;
        id.crc_computed = true;
        if (id.has_expected_crc) id.crc_match = id.crc32 == expected_crc;
    }
}

struct CloseFd {
    int fd = -1;
    ~CloseFd() {
        if (fd >= 0) ::close(fd);
    }
};

void identify_raw(DiscIdentity& id, const DiscPathResolution& res, const DataLayout& layout,
                  const std::string& expected_serial, uint32_t expected_crc, bool compute_crc) {
    // Opened first, without waiting, and judged on the opened file: a FIFO
    // put under the name is refused, not waited on.
    CloseFd in;
    uint64_t size = 0;
    in.fd = platform_open_regular(utf8(res.data_path).c_str(), kDiscImageMaxBytes);
    struct stat st;
    if (in.fd >= 0 && ::fstat(in.fd, &st) == 0) size = static_cast<uint64_t>(st.st_size);
    if (in.fd < 0) {
        id.error = !res.notice.empty() ? res.notice
                                       : "Could not open the disc image or its CUE-referenced BIN file.";
        return;
    }
    id.opened = true;

    uint8_t block[2048];
    bool found = false;
    const auto probe = [&](uint64_t at) {
        return size >= at + sizeof block && platform_read_at(in.fd, at, block, sizeof block) && is_pvd(block);
    };
    if (layout.declared) {
        // Sector 16 where the reader takes it: the track's declared sector
        // size decides, as it does for every read of the disc.
        found = probe(layout.raw ? kPvdOffsetRaw : kPvdOffsetUser);
    } else {
        found = probe(kPvdOffsetRaw) || probe(kPvdOffsetUser);
    }
    if (!found) {
        if (layout.declared)
            id.error = std::string("No ISO9660 CD001 header was found in sector 16 of the data track, read as the ") +
                       (layout.raw ? "2352" : "2048") + "-byte sectors its cue sheet declares.";
        else
            id.error = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected_serial);
        return;
    }
    id.iso_found = true;
    id.volume_id = pvd_volume_id(block);

    const uint64_t m = std::min(size, kScanBytes);
    std::vector<uint8_t> scan(static_cast<size_t>(m), 0);
    if (!platform_read_at(in.fd, 0, scan.data(), scan.size())) {
        id.error = "The ISO header is present, but the image could not be scanned.";
    } else {
        if (id.serial.empty() && !id.cnf_found) id.serial = scan_boot_serial(scan.data(), scan.size());
        if (id.has_expected_serial)
            id.serial_match = serial_match(scan, expected_serial, id.serial, id.volume_id);
    }
    id.region = region_from_serial(id.serial.empty() ? expected_serial : id.serial);

    if (compute_crc) {
        std::vector<uint8_t> buf(kCrcBlock);
        uint32_t crc = 0xFFFFFFFFu;
        bool ok = true;
        uint64_t done = 0;
        while (done < size) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - done));
            if (!platform_read_at(in.fd, done, buf.data(), want)) {
                ok = false;  // the file shrank or failed under us: no verdict
                break;
            }
            crc = crc32_update(crc, buf.data(), want);
            done += want;
        }
        if (ok) {
            id.crc32 = ~crc;
            id.crc_computed = true;
            if (id.has_expected_crc) id.crc_match = id.crc32 == expected_crc;
        }
    }
}

}  // namespace

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect) {
    id.netplay_ok = true;
    id.netplay_message.clear();
    char msg[160];
    if (!id.toc_ok) {
        id.netplay_ok = false;
        id.netplay_message = "Disc TOC could not be opened for netplay.";
    } else if (expect.require_cue && !(id.uses_cue && !id.fell_back)) {
        id.netplay_ok = false;
        id.netplay_message =
            "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (expect.required_tracks >= 1 && id.tracks != expect.required_tracks) {
        std::snprintf(msg, sizeof msg,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      id.tracks, expect.required_tracks);
        id.netplay_ok = false;
        id.netplay_message = msg;
    } else if (expect.check_leadout && id.leadout_lba != expect.required_leadout_lba) {
        std::snprintf(msg, sizeof msg, "Disc lead-out LBA %u != required %u.", id.leadout_lba,
                      expect.required_leadout_lba);
        id.netplay_ok = false;
        id.netplay_message = msg;
    } else if (!expect.required_disc_fp.empty() && id.toc_fingerprint != expect.required_disc_fp) {
        id.netplay_ok = false;
        id.netplay_message = "Disc TOC fingerprint does not match this build's required dump.";
    }
}

DiscVerdict judge_disc(const DiscIdentity& id, const std::string& expected_id, bool online) {
    DiscVerdict v;
    v.game_id = upper(expected_id);
    v.serial = id.serial;
    v.region = id.serial.empty() ? std::string() : id.region;
    v.header_check = id.iso_found ? DiscCheck::Good : DiscCheck::Bad;
    const bool wrong_disc = !v.game_id.empty() && !id.serial_match;
    if (!v.game_id.empty()) v.game_id_check = wrong_disc ? DiscCheck::Bad : DiscCheck::Good;
    // What a disc that is not the game's carries counts against it.
    const DiscCheck own = wrong_disc ? DiscCheck::Bad : DiscCheck::Good;
    if (!v.serial.empty()) v.serial_check = own;
    if (!v.region.empty()) v.region_check = own;

    if (!id.opened || !id.iso_found || wrong_disc || !id.bootable) {
        v.code = 3;
        if (!id.error.empty())
            v.message = id.error;
        else if (!id.opened)
            v.message = "The disc image could not be opened.";
        else if (!id.iso_found)
            v.message = "No ISO 9660 volume was found on the disc.";
        else if (wrong_disc && !v.serial.empty())
            v.message = "This disc is " + v.serial + ", not " + v.game_id + ", the game's disc.";
        else if (wrong_disc)
            v.message = "This disc does not carry the game's ID " + v.game_id + ".";
        else
            v.message = "The BIOS cannot boot this disc: " + id.boot_error;
    } else if (online && !id.netplay_ok) {
        v.code = 2;
        v.message = id.netplay_message;
    } else if (id.has_expected_crc && id.crc_computed && !id.crc_match) {
        v.code = 2;
        char msg[96];
        std::snprintf(msg, sizeof msg, "The image's CRC-32 %08x differs from the game's dump.", id.crc32);
        v.message = msg;
    } else {
        v.code = 1;
    }
    v.heading = v.code == 1   ? "Disc verified"
                : v.code == 2 ? "Disc verified (warnings)"
                              : "Disc verification failed";
    return v;
}

std::string disc_boot_region(PS1::ISOReader& reader) {
    return region_from_serial(disc_boot_find(reader).cnf.serial);
}

DiscIdentity identify_disc(const fs::path& image_path, const std::string& expected_serial,
                           uint32_t expected_crc, bool has_expected_crc, bool compute_crc,
                           const NetplayDiscExpect* netplay) {
    DiscIdentity id;
    id.has_expected_serial = !expected_serial.empty();
    id.has_expected_crc = has_expected_crc;

    const DiscPathResolution res = resolve_disc_path(image_path);
    DataLayout layout;
    fill_toc_from_mount(id, res, layout);

    std::string ext = utf8(res.mount_path.extension());
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".chd") identify_chd(id, res, expected_serial, expected_crc, compute_crc);
    else identify_raw(id, res, layout, expected_serial, expected_crc, compute_crc);
    // One rule for every kind of image: the online-play expectation is judged
    // on the table of contents, which the mount above read the same way for
    // cue sheets, raw images and CHD files. Without an expectation, a disc
    // whose image could not be opened is not fit for online play either.
    if (netplay != nullptr) apply_netplay_disc_expect(id, *netplay);
    else if (!id.opened) id.netplay_ok = id.toc_ok;
    return id;
}

}  // namespace KorvantelV4
