// Disc image reader: a cue sheet with its BINARY files, one raw image file,
// or a CHD image, presented as a flat run of CD sectors addressed by LBA
// (0 = first sector of track 1, reported by a drive as 00:02:00).
//
// Gaps that a cue sheet declares but no file stores (PREGAP, POSTGAP) read as
// zero-filled sectors. Every reader owns its own file handles; one thread
// uses a reader at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc/cue_sheet.h"
#include "disc/iso9660.h"

namespace PS1 {

struct CDTrack {
    int32_t number = 0;
    bool audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // start of the track's area (INDEX 00 or PREGAP)
};

struct BinSegment {
    std::string path;  // UTF-8
    int fd = -1;       // owned by the reader; read at offsets
    uint32_t first_lba = 0;
    uint32_t sector_count = 0;
    bool raw = false;  // 2352-byte sectors (by the cue's track type, else the content)
    bool declared = false;  // the cue's track type gave the sector size
};

struct BinSpan {
    uint32_t start_lba = 0;
    uint32_t count = 0;
    int32_t segment = -1;  // -1: zero-filled
    uint32_t file_sector = 0;
};

// Track modes of a CHD image, numbered as its metadata TYPE words.
enum class CHDTrackMode : uint32_t {
    MODE1 = 0,
    MODE1_RAW = 1,
    MODE2 = 2,
    MODE2_FORM1 = 3,
    MODE2_FORM2 = 4,
    MODE2_FORM_MIX = 5,
    MODE2_RAW = 6,
    AUDIO = 7,
};

// Per-image state of an open CHD file; defined by the CHD reader.
struct CHDState;

// Frees a CHD state (null is ignored).
void chd_state_free(CHDState* state);
// One 2352-byte frame of a CHD image; mode (optional) receives the track
// mode of the LBA.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* mode);
// The bytes the image holds for lba (2352 for raw and audio tracks, 2048,
// 2324 or 2336 for cooked ones), the count in *bytes; out takes 2352.
bool read_chd_stored(CHDState& state, uint32_t lba, uint8_t* out, uint32_t* bytes);
// The 2048 user bytes of lba, taken where the track type keeps them.
bool read_chd_sector(CHDState& state, uint32_t lba, uint8_t* out);
// Total LBAs of an open CHD image.
uint32_t chd_total_frames(const CHDState& state);

// Fills a 12-byte mode-1 Q subchannel record: control/ADR byte, track number
// (BCD of its last two digits), index 1, the relative MSF of rel_lba, a zero
// byte, the absolute MSF of abs_lba and the inverted CRC-16 (CCITT) of the
// first ten bytes, high byte first.
void subq_build(uint8_t* out, uint8_t control_adr, uint32_t track, uint32_t rel_lba, uint32_t abs_lba);

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;
    ISOReader(ISOReader&&) = delete;
    ISOReader& operator=(ISOReader&&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return open; }

    bool ReadSector(uint32_t lba, uint8_t* out);     // 2048 user bytes
    bool ReadRawSector(uint32_t lba, uint8_t* out);  // 2352 bytes
    // The bytes a CHD image holds for lba, as stored (out takes 2352; the
    // count in *bytes); false for other images.
    bool ReadCHDStoredSector(uint32_t lba, uint8_t* out, uint32_t* bytes);
    const BinSpan* SpanForLBA(uint32_t lba) const;
    uint32_t GetSectorCount() const;

    int TrackCount() const { return static_cast<int>(tracks.size()); }
    uint32_t TrackStartLBA(int track) const;
    uint32_t TrackPregapLBA(int track) const;
    bool TrackIsAudio(int track) const;
    // Q subchannel of lba synthesised from the track table (12 bytes).
    bool ReadSubChannelQ(uint32_t lba, uint8_t* out, bool* flag) const;
    std::string GetBinPath() const { return image_path; }

    // ISO 9660 (iso9660.cpp)
    bool ParseVolumeDescriptor();
    bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& out) const;
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& dir);
    bool FindFile(const std::string& path, ISOFileEntry& out);
    // Looks a path up from the root the way the console's BIOS does, at any
    // depth: parts between '\\' or '/' (runs of them count as one), each
    // with an optional version (';' and digits), matched against the
    // recorded names without letter case, version or a trailing dot, in the
    // first 64 sectors of its directory that the image holds.
    bool FindPath(const std::string& path, ISOFileEntry& out);
    uint64_t ReadFile(const std::string& path, uint8_t* dst, uint64_t max);
    // The first min(max, entry.size) bytes of an entry's extent, read
    // sector by sector; fewer after a failed read.
    uint64_t ReadEntry(const ISOFileEntry& entry, uint8_t* dst, uint64_t max);
    uint64_t GetFileSize(const std::string& path);
    std::string GetVolumeID() const { return volume_id; }
    uint64_t GetRootDirectory() const {
        return static_cast<uint64_t>(root_lba) | (static_cast<uint64_t>(root_size) << 32);
    }
    static uint32_t Read733(const uint8_t* p);

    // Read-only views for tools and tests.
    const std::vector<CDTrack>& Tracks() const { return tracks; }
    const std::vector<BinSpan>& Spans() const { return spans; }
    const std::vector<BinSegment>& Segments() const { return segments; }

private:
    bool OpenCHD(const std::string& path);
    // Marks the reader open on image_path and reads the volume descriptor; a
    // disc without one stays readable by sector.
    void FinishOpen();
    bool BuildTables(const std::vector<KorvantelV4::CueTrack>& cue_tracks);

    bool open = false;
    std::string volume_id;
    std::string image_path;
    uint32_t root_lba = 0;
    uint32_t root_size = 0;
    std::vector<CDTrack> tracks;
    std::vector<BinSegment> segments;
    std::vector<BinSpan> spans;
    uint32_t sector_count = 0;
    CHDState* chd = nullptr;  // owned; set only while a CHD image is open
};

}  // namespace PS1
