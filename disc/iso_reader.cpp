/*
 * Opens a disc image and turns an LBA into bytes, whichever files lie behind it. Open first closes
 * what was open, then finds the files, settles the sector size of each and lets BuildTables lay
 * them out as spans and tracks; a CHD image branches off early and keeps its own state. Sector
 * reads then go from LBA to span to file offset, or straight to the CHD functions while chd is
 * set. The Q subchannel is not read from the image but built from the track table. A plain-file
 * open that fails leaves the reader empty.
 */
#include "disc/iso_reader.h"
#include "disc/disc_limits.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file.h"

namespace PS1 {

namespace {

constexpr uint32_t kRawSectorBytes = 2352;
constexpr uint32_t kUserSectorBytes = 2048;
constexpr uint32_t kMode2UserOffset = 24;  // sync 12 + header 4 + subheader 8
constexpr uint64_t kMaxLba = std::numeric_limits<uint32_t>::max();

// Packs two decimal digits into one byte, so v has to be 0 to 99: 42 becomes 4 * 16 + 2 = 0x42.
uint8_t to_bcd(uint32_t v) {
    return static_cast<uint8_t>((v / 10) * 16 + v % 10);
}

// Splits a sector count into minutes, seconds and frames at 75 frames a second, 4500 a minute. For
// 4653 that is 4653 / 4500 = 1, 62 % 60 = 2 and 4653 % 75 = 3, written as 01 02 03.
void lba_to_msf_bcd(uint32_t v, uint8_t* out) {
    out[0] = to_bcd(v / 4500);
    out[1] = to_bcd((v / 75) % 60);
    out[2] = to_bcd(v % 75);
}

// Bitwise CRC with polynomial 0x1021, start value 0 and the highest bit first; subq_build does the
// final inversion.
uint16_t crc16_ccitt(const uint8_t* data, size_t len) {
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(data[i]) << 8));
        for (int b = 0; b < 8; ++b) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// A range past the end of the file, a failed read and differing bytes all give false, so callers
// learn only that the pattern was not found. The buffer limits n to 12, the length of the sync
// pattern.
bool bytes_at(int fd, uint64_t size, uint64_t offset, const uint8_t* want, size_t n) {
    uint8_t got[12];
    if (n > sizeof got || offset + n > size || !platform_read_at(fd, offset, got, n)) return false;
    return std::memcmp(got, want, n) == 0;
}

// Whether an image file holds 2352-byte raw sectors. The sector size a cue
// sheet's track type gives (MODE1/2048, MODE2/2352, AUDIO) for the file's
// first track decides; without one, the content: a file whose size is a
// multiple of 2352 is raw when it starts with a sector's sync pattern or
// has the volume descriptor of raw sectors (sector 16 of Mode 2 or Mode 1),
// and holds 2048-byte sectors when the descriptor stands at 16 x 2048
// instead (a plain ISO of 147 x k sectors); any other such file (audio) is
// raw. A size that is no multiple of 2352 is 2048-byte sectors.
int32_t declared_sector_bytes(const std::vector<KorvantelV4::CueTrack>& cue_tracks, size_t file) {
    for (const KorvantelV4::CueTrack& t : cue_tracks)
        if (t.file_index == file) return t.sector_bytes;
    // 0 means that no size was declared, which sends segment_is_raw on to the content tests.
    return 0;
}

bool segment_is_raw(int fd, uint64_t size, const std::vector<KorvantelV4::CueTrack>& cue_tracks, size_t file) {
    const int32_t declared = declared_sector_bytes(cue_tracks, file);
    if (declared != 0) return declared == 2352;
    if (size % kRawSectorBytes != 0) return false;
    static const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    static const uint8_t kPvd[6] = {0x01, 'C', 'D', '0', '0', '1'};
    if (bytes_at(fd, size, 0, kSync, sizeof kSync)) return true;
    if (bytes_at(fd, size, 16ull * kRawSectorBytes + 24, kPvd, sizeof kPvd) ||
        bytes_at(fd, size, 16ull * kRawSectorBytes + 16, kPvd, sizeof kPvd))
        return true;
    // Both sizes can divide the same file: 147 x 2048 and 128 x 2352 are both 301056 bytes.
    // Divisibility alone therefore cannot rule out a plain ISO, and this test has to come before
    // the raw default.
    if (bytes_at(fd, size, 16ull * kUserSectorBytes, kPvd, sizeof kPvd)) return false;
    return true;
}

}  // namespace

void subq_build(uint8_t* out, uint8_t control_adr, uint32_t track, uint32_t rel_lba, uint32_t abs_lba) {
    std::memset(out, 0, 12);
    out[0] = control_adr;
    // Track numbers outside 0..99 have no BCD form; they are reduced the way
    // a two-digit display would show them.
    out[1] = to_bcd(track % 100);
    out[2] = 0x01;
    lba_to_msf_bcd(rel_lba, out + 3);
    lba_to_msf_bcd(abs_lba, out + 6);
    out[9] = 0;
    // The checksum covers bytes 0 to 9, so it comes after all of them have been filled in.
    const uint16_t crc = static_cast<uint16_t>(~crc16_ccitt(out, 10));
    out[10] = static_cast<uint8_t>(crc & 0xFF);
    out[11] = static_cast<uint8_t>(crc >> 8);
}

void ISOReader::FinishOpen() {
    // ReadSector refuses while open is false, so the flag has to be set before the descriptor is
    // parsed. A failed parse only clears the volume fields; the reader stays open.
    open = true;
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_lba = 0;
        root_size = 0;
    }
}

ISOReader::ISOReader() = default;

ISOReader::~ISOReader() {
    Close();
}

// Returns the reader to its initial state and may be called repeatedly: the pointer, the
// descriptors and the lists are reset once released. Open, its failure paths and the destructor
// all rely on this.
void ISOReader::Close() {
    if (chd != nullptr) {
        chd_state_free(chd);
        chd = nullptr;
    }
    for (BinSegment& s : segments) {
        if (s.fd >= 0) ::close(s.fd);
        s.fd = -1;
    }
    segments.clear();
    spans.clear();
    tracks.clear();
    sector_count = 0;
    image_path.clear();
    volume_id.clear();
    root_lba = 0;
    root_size = 0;
    open = false;
}

bool ISOReader::Open(const std::string& path) {
    namespace fs = std::filesystem;
    Close();

    const fs::path p = fs::u8path(path);
    // With an error_code the existence test reports a file-system error through ec instead of
    // throwing.
    std::error_code ec;
    if (!fs::exists(p, ec) || ec) return false;

    if (KorvantelV4::path_has_extension_ci(p, ".chd")) return OpenCHD(path);

    std::vector<std::string> files;
    std::vector<KorvantelV4::CueTrack> cue_tracks;
    if (KorvantelV4::path_has_extension_ci(p, ".cue")) {
        KorvantelV4::CueSheet sheet = KorvantelV4::parse_cue_sheet(p);
        if (!sheet.parsed || sheet.files.empty()) return false;
        for (const KorvantelV4::CueFileRef& f : sheet.files) {
            if (!f.binary) return false;
            // u8string() yields char or char8_t elements depending on the language standard;
            // copying by iterators builds a std::string from either.
            const auto u8 = f.path.u8string();
            files.emplace_back(u8.begin(), u8.end());
        }
        cue_tracks = std::move(sheet.tracks);
    } else {
        files.push_back(path);
    }

    segments.reserve(files.size());
    for (const std::string& f : files) {
        // Opened first and judged on the opened file: a FIFO or device put
        // under the name is refused by the open itself, never waited on.
        segments.emplace_back();
        BinSegment& seg = segments.back();
        seg.path = f;
        // The segment is already in the list at this point, so the Close() calls below also
        // release its descriptor.
        seg.fd = platform_open_regular(f.c_str());
        struct stat st;
        if (seg.fd < 0 || ::fstat(seg.fd, &st) != 0 || st.st_size < 1) {
            Close();
            return false;
        }
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        if (size > kDiscImageMaxBytes) {
            Close();
            return false;
        }
        seg.raw = segment_is_raw(seg.fd, size, cue_tracks, segments.size() - 1);
        seg.declared = declared_sector_bytes(cue_tracks, segments.size() - 1) != 0;
        // The division drops an incomplete last sector: 5000 bytes of 2048-byte sectors count as
        // 2.
        const uint64_t count = size / (seg.raw ? kRawSectorBytes : kUserSectorBytes);
        if (count > kMaxLba) {
            Close();
            return false;
        }
        seg.sector_count = static_cast<uint32_t>(count);
    }

    if (!BuildTables(cue_tracks)) {
        Close();
        return false;
    }

    // For a cue sheet this is the path of its first data file, not of the sheet. The list cannot
    // be empty here, since a sheet without files was refused above.
    image_path = segments.front().path;
    FinishOpen();
    return true;
}

// Lays the files and the cue's gaps out as one gap-free run of LBAs. The
// running LBA is kept in 64 bits; a sheet whose gaps push the disc past the
// 32-bit LBA range is refused.
bool ISOReader::BuildTables(const std::vector<KorvantelV4::CueTrack>& cue_tracks) {
    uint64_t sum = 0;
    bool overflow = false;
    // Appends count sectors at the running LBA; segment -1 makes them a gap. Empty runs are
    // skipped, so every span holds at least one sector. On overflow nothing is added and the loops
    // stop on the flag.
    auto add_span = [&](uint64_t count, int32_t segment, uint64_t file_sector) {
        if (count == 0) return;
        if (sum + count > kMaxLba || file_sector > kMaxLba || count > kMaxLba) {
            overflow = true;
            return;
        }
        spans.push_back(BinSpan{static_cast<uint32_t>(sum), static_cast<uint32_t>(count), segment,
                                static_cast<uint32_t>(file_sector)});
        sum += count;
    };

    for (size_t i = 0; i < segments.size() && !overflow; ++i) {
        const int64_t len = segments[i].sector_count;
        // Taken before the file's tracks are laid out, so a PREGAP of its first track begins at
        // this LBA too.
        segments[i].first_lba = static_cast<uint32_t>(std::min<uint64_t>(sum, kMaxLba));
        int64_t cursor = 0;
        for (size_t k = 0; k < cue_tracks.size() && !overflow; ++k) {
            const KorvantelV4::CueTrack& t = cue_tracks[k];
            if (t.file_index != i) continue;
            // The track's area starts at INDEX 00 if there is one. With 2000 sectors in the file,
            // INDEX 00 at 1000 and INDEX 01 at 1150, sectors 0 to 999 go out first, pregap_lba is
            // 1000 and start_lba is 1000 + 150 = 1150. The clamp to cursor and len keeps
            // out-of-order or oversized indexes inside the file.
            const int64_t region = t.has_index0 ? t.index0 : t.index1;
            const int64_t r = std::min(len, std::max(region, cursor));
            if (cursor < r) add_span(static_cast<uint64_t>(r - cursor), static_cast<int32_t>(i),
                                     static_cast<uint64_t>(cursor));
            const uint64_t pregap_lba = sum;
            if (t.pregap > 0) add_span(static_cast<uint64_t>(t.pregap), -1, 0);
            const uint64_t start = (r < t.index1) ? sum + static_cast<uint64_t>(t.index1 - r) : sum;
            if (start > kMaxLba || pregap_lba > kMaxLba) {
                overflow = true;
                break;
            }
            tracks.push_back(CDTrack{t.number, t.audio, static_cast<uint32_t>(start),
                                     static_cast<uint32_t>(pregap_lba)});
            // A postgap follows the track's own sectors, so these are emitted now, up to where the
            // next track of the same file begins, or to the end of the file. The cursor then moves
            // there so they are not laid out twice.
            if (t.postgap > 0) {
                int64_t next = len;
                for (size_t n = k + 1; n < cue_tracks.size(); ++n) {
                    if (cue_tracks[n].file_index != i) continue;
                    const int64_t v = cue_tracks[n].has_index0 ? cue_tracks[n].index0
                                                               : cue_tracks[n].index1;
                    next = std::min(len, std::max(r, v));
                    break;
                }
                if (r < next) add_span(static_cast<uint64_t>(next - r), static_cast<int32_t>(i),
                                       static_cast<uint64_t>(r));
                add_span(static_cast<uint64_t>(t.postgap), -1, 0);
                cursor = next;
            } else {
                cursor = r;
            }
        }
        if (!overflow && cursor < len)
            add_span(static_cast<uint64_t>(len - cursor), static_cast<int32_t>(i),
                     static_cast<uint64_t>(cursor));
    }
    if (overflow) return false;

    sector_count = static_cast<uint32_t>(std::min<uint64_t>(sum, kMaxLba));
    // Without cue tracks the whole disc counts as one data track, number 1, from LBA 0.
    if (tracks.empty()) tracks.push_back(CDTrack{1, false, 0, 0});
    return true;
}

// Comparing lba - start_lba with the count avoids forming start + count, which could wrap in 32
// bits. The pointer refers into spans and is valid until the next Open or Close.
const BinSpan* ISOReader::SpanForLBA(uint32_t lba) const {
    for (const BinSpan& s : spans) {
        if (lba >= s.start_lba && lba - s.start_lba < s.count) return &s;
    }
    return nullptr;
}

uint32_t ISOReader::GetSectorCount() const {
    if (!open) return 0;
    if (chd != nullptr) return chd_total_frames(*chd);
    return sector_count;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* out) {
    if (!open || out == nullptr) return false;
    if (chd != nullptr) {
        return read_chd_sector(*chd, lba, out);
    }
    const BinSpan* span = SpanForLBA(lba);
    if (span == nullptr) return false;
    if (span->segment < 0) {
        std::memset(out, 0, kUserSectorBytes);
        return true;
    }
    if (static_cast<size_t>(span->segment) >= segments.size()) return false;
    BinSegment& seg = segments[static_cast<size_t>(span->segment)];
    // The span's offset is added to its first sector in the file. If a 150-sector gap precedes a
    // file, LBA 160 is sector 10 of that file, at byte 20480 with 2048-byte sectors.
    const uint64_t sector = static_cast<uint64_t>(lba - span->start_lba) + span->file_sector;
    const uint64_t offset = seg.raw ? sector * kRawSectorBytes + kMode2UserOffset
                                    : sector * kUserSectorBytes;
    return platform_read_at(seg.fd, offset, out, kUserSectorBytes);
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* out) {
    if (!open || out == nullptr) return false;
    if (chd != nullptr) return read_chd_raw(*chd, lba, out, nullptr);
    const BinSpan* span = SpanForLBA(lba);
    if (span == nullptr) return false;
    if (span->segment < 0) {
        std::memset(out, 0, kRawSectorBytes);
        return true;
    }
    if (static_cast<size_t>(span->segment) >= segments.size()) return false;
    BinSegment& seg = segments[static_cast<size_t>(span->segment)];
    // A file of 2048-byte sectors has no sync, header or error-correction bytes to return, so the
    // read fails instead of inventing them.
    if (!seg.raw) return false;
    const uint64_t sector = static_cast<uint64_t>(lba - span->start_lba) + span->file_sector;
    return platform_read_at(seg.fd, sector * kRawSectorBytes, out, kRawSectorBytes);
}

bool ISOReader::ReadCHDStoredSector(uint32_t lba, uint8_t* out, uint32_t* bytes) {
    if (!open || out == nullptr || bytes == nullptr || chd == nullptr) return false;
    return read_chd_stored(*chd, lba, out, bytes);
}

// An unknown track number gives 0, which is also a valid start, so callers cannot tell the two
// apart by the result.
uint32_t ISOReader::TrackStartLBA(int track) const {
    for (const CDTrack& t : tracks) {
        if (t.number == track) return t.start_lba;
    }
    return 0;
}

uint32_t ISOReader::TrackPregapLBA(int track) const {
    for (const CDTrack& t : tracks) {
        if (t.number == track) return t.pregap_lba;
    }
    return 0;
}

bool ISOReader::TrackIsAudio(int track) const {
    for (const CDTrack& t : tracks) {
        if (t.number == track) return t.audio;
    }
    return false;
}

bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* out, bool* flag) const {
    if (out == nullptr || flag == nullptr || !open) return false;

    int32_t number = 1;
    // Picks the last track that starts at or before lba; stopping at the first later start relies
    // on the table being in ascending order. An LBA before the first start keeps number 1.
    for (const CDTrack& t : tracks) {
        if (lba < t.start_lba) break;
        number = t.number;
    }
    const CDTrack* entry = nullptr;
    for (const CDTrack& t : tracks) {
        if (t.number == number) {
            entry = &t;
            break;
        }
    }
    uint32_t rel = lba;
    if (entry != nullptr) rel = lba >= entry->start_lba ? lba - entry->start_lba : 0;

    // Control 4 marks a data track and 0 an audio track, each with ADR 1. The absolute time runs
    // 150 sectors ahead: LBA 1150 gives 1300, or 00:17:25. The sum is made in 64 bits and capped
    // so that it cannot wrap.
    subq_build(out, (entry != nullptr && entry->audio) ? 0x01 : 0x41, static_cast<uint32_t>(number), rel,
               static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(lba) + 150, kMaxLba)));
    *flag = true;
    return true;
}

}  // namespace PS1
