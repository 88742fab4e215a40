// Cue sheets: the files a sheet names (resolved next to it) and the tracks it
// commits, with INDEX 00 / INDEX 01 positions and gaps in CD frames (75 per
// second). The disc image reader builds its LBA map from this; disc path
// resolution uses it to decide whether a sheet can be mounted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KorvantelV4 {

struct CueFileRef {
    std::string name;            // as written in the sheet, quotes removed
    std::filesystem::path path;  // resolved next to the sheet
    bool binary = false;         // type word is BINARY (any case)
    bool exists = false;         // path names an existing non-directory
};

struct CueTrack {
    int32_t number = 0;
    bool audio = false;          // type word contains AUDIO
    int32_t sector_bytes = 0;    // 2048 or 2352 as the type word gives it (MODE1/2048, AUDIO); 0 otherwise
    size_t file_index = 0;       // index in CueSheet::files
    int32_t index1 = 0;          // frames from the start of its file
    int32_t index0 = 0;          // 0 when the track has none
    bool has_index0 = false;
    int32_t pregap = 0;          // silence not stored in the file
    int32_t postgap = 0;         // silence after the track
};

struct CueSheet {
    bool parsed = false;  // the file could be opened
    std::vector<CueFileRef> files;
    std::vector<CueTrack> tracks;  // committed tracks (INDEX 01 seen)

    // Parsed, at least one file, and every file BINARY and present.
    bool usable() const;
    bool has_non_binary_file() const;
    // file_index of the first data track that points at a listed file; 0
    // when none does.
    size_t data_file_index() const;
};

CueSheet parse_cue_sheet(const std::filesystem::path& cue);

// A FILE name resolved against the sheet's folder; backslashes are read as
// separators and the last component falls back to a case-insensitive match.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& dir,
                                                const std::string& name);

// Whether p names a regular file (following symbolic links), the only kind
// a disc or its sheet is read from: a folder is no file, a FIFO or socket
// would block the open or a read, a device has no end. A failed query
// counts as "no".
bool path_is_readable_file(const std::filesystem::path& p);

// Extension test ignoring letter case; ext includes its dot (".cue").
bool path_has_extension_ci(const std::filesystem::path& p, const char* ext);

}  // namespace KorvantelV4
