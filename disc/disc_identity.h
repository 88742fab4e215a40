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

// The television region of the serial that the opened disc's SYSTEM.CNF
// boots ("NTSC-U", "PAL", "NTSC-J"), empty when it has none.
std::string disc_boot_region(PS1::ISOReader& reader);

}  // namespace KorvantelV4
