// What a disc path the user gave actually mounts. A track file that belongs
// to a complete cue sheet is replaced by that sheet (so the dump's CD audio
// stays available); a cue sheet that cannot be mounted falls back to one
// image of its data track when there is one. Only the file system is read.
#pragma once

#include <filesystem>
#include <string>

namespace KorvantelV4 {

struct DiscPathResolution {
    std::filesystem::path requested;   // as given, made absolute
    std::filesystem::path mount_path;  // what the disc image reader opens
    std::filesystem::path data_path;   // the file holding the data track
    bool uses_cue = false;
    bool redirected_to_cue = false;
    bool fell_back = false;
    std::string notice;  // UTF-8 text for the user; empty when nothing to say
};

// Never throws for file-system reasons; failed queries count as absent files.
DiscPathResolution resolve_disc_path(const std::filesystem::path& path);

}  // namespace KorvantelV4
