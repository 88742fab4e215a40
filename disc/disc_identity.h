// What a disc is: whether it opens, whether it carries an ISO 9660 data
// track, the serial it boots (from SYSTEM.CNF), its television region, an
// optional CRC-32 of the image and a SHA-256 fingerprint of its table of
// contents that online play compares between players. Never throws: every
// problem ends up as text in the record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace PS1 {
class ISOReader;
}

namespace KorvantelV4 {

struct DiscIdentity {
    bool opened = false;
    bool iso_found = false;
    std::string volume_id;
    std::string serial;  // "SLUS-90741" form, empty when none was found
    // Whether the BIOS boots the disc (SYSTEM.CNF's BOOT line names a PS-X
    // EXE on it that fits in RAM), and why not.
    bool cnf_found = false;  // the volume holds SYSTEM.CNF
    bool bootable = false;
    std::string boot_file;   // the boot file SYSTEM.CNF names, as written after "cdrom:"
    std::string boot_error;  // empty when bootable
    std::string region;  // "NTSC-U", "PAL", "NTSC-J" or empty
    bool has_expected_serial = false;
    bool serial_match = false;
    bool crc_computed = false;
    uint32_t crc32 = 0;
    bool has_expected_crc = false;
    bool crc_match = false;
    bool uses_cue = false;
    bool fell_back = false;
    bool redirected_to_cue = false;
    bool toc_ok = false;
    int32_t tracks = 0;
    uint32_t leadout_lba = 0;
    std::string toc_fingerprint;  // 64 lowercase hex digits
    bool netplay_ok = true;
    std::string netplay_message;
    std::string error;
};

struct NetplayDiscExpect {
    bool require_cue = false;
    int32_t required_tracks = 0;  // 0 or less: any
    bool check_leadout = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;  // empty: no fingerprint comparison
};

DiscIdentity identify_disc(const std::filesystem::path& image_path, const std::string& expected_serial,
                           uint32_t expected_crc, bool has_expected_crc, bool compute_crc,
                           const NetplayDiscExpect* netplay);

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect);

// How one check of a disc stands: nothing to judge (no value), in favour of
// the disc, or against it.
enum class DiscCheck { None, Good, Bad };

// The verdict on an identified disc, the one every program shows: the
// launcher's verdict block, the start-up warning and disc_info. The serial
// and region are the disc's own (what it boots), never the expected ones.
struct DiscVerdict {
    int code = 3;               // 1 accepted, 2 accepted with a warning, 3 refused
    const char* heading = "";   // "Disc verified", "Disc verified (warnings)", "Disc verification failed"
    std::string game_id;        // the game's ID the disc was checked for, empty when the game names none
    std::string serial;         // the serial the disc boots, empty when it boots none
    std::string region;         // that serial's region, empty when unknown
    DiscCheck game_id_check = DiscCheck::None;
    DiscCheck serial_check = DiscCheck::None;
    DiscCheck region_check = DiscCheck::None;
    DiscCheck header_check = DiscCheck::Bad;
    std::string message;        // why it is refused or warned about; empty when plainly accepted
};

// The verdict on `id`, identified for `expected_id` (the game's ID, empty for
// none); `online` judges the netplay expectation it was identified with too.
DiscVerdict judge_disc(const DiscIdentity& id, const std::string& expected_id, bool online);

// The television region of the serial that the opened disc's SYSTEM.CNF
// boots ("NTSC-U", "PAL", "NTSC-J"), empty when it has none.
std::string disc_boot_region(PS1::ISOReader& reader);

}  // namespace KorvantelV4
