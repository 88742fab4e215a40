// disc_info: everything the runtime learns about a disc image, for a path
// the user would give: what it mounts, the track and span tables, the
// ISO 9660 volume and root listing, the boot file SYSTEM.CNF names (as the
// BIOS reads it), and the disc identity with its CRC-32.
//
//   disc_info [--no-crc] [--serial EXPECTED] PATH
//   disc_info --boot-exe FILE PATH
//
// EXPECTED is the game's ID the disc is checked for (game.toml's id).
// --boot-exe writes the disc's boot executable (the file SYSTEM.CNF's BOOT
// line names, as Generate reads it) to FILE and prints its name on the
// disc; exit 1 with the reason when the disc has none.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disc/boot_exe.h"
#include "disc/disc_identity.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "platform/file.h"

namespace {

const char* yes_no(bool b) {
    return b ? "yes" : "no";
}

void print_listing(PS1::ISOReader& reader, const std::string& dir, int depth) {
    for (const PS1::ISOFileEntry& e : reader.ListFiles(dir)) {
        std::printf("  %s%-24s lba=%u size=%u%s\n", depth ? "  " : "",
                    (depth ? dir + "/" + e.name : e.name).c_str(), e.lba, e.size,
                    e.is_directory ? " <dir>" : "");
        if (e.is_directory && depth == 0) print_listing(reader, e.name, 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool crc = true;
    std::string expected;
    const char* boot_out = nullptr;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-crc") == 0) {
            crc = false;
        } else if (std::strcmp(argv[i], "--serial") == 0 && i + 1 < argc) {
            expected = argv[++i];
        } else if (std::strcmp(argv[i], "--boot-exe") == 0 && i + 1 < argc) {
            boot_out = argv[++i];
        } else if (path == nullptr && argv[i][0] != '-') {
            path = argv[i];
        } else {
            path = nullptr;
            break;
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr, "usage: disc_info [--no-crc] [--serial EXPECTED] PATH\n"
                             "       disc_info --boot-exe FILE PATH\n");
        return 2;
    }
    if (boot_out) {
        std::vector<uint8_t> exe;
        std::string boot, why;
        if (!disc_read_boot_exe(path, &exe, &boot, &why) ||
            !platform_write_file_atomic(boot_out, exe.data(), exe.size(), &why)) {
            std::fprintf(stderr, "disc_info: %s\n", why.c_str());
            return 1;
        }
        std::printf("boot exe:    %s (%zu bytes) written to %s\n", boot.c_str(), exe.size(), boot_out);
        return 0;
    }

    const KorvantelV4::DiscPathResolution res = KorvantelV4::resolve_disc_path(path);
    std::printf("requested:   %s\n", res.requested.string().c_str());
    std::printf("mount:       %s\n", res.mount_path.string().c_str());
    std::printf("data:        %s\n", res.data_path.string().c_str());
    std::printf("uses cue:    %s  redirected: %s  fell back: %s\n", yes_no(res.uses_cue),
                yes_no(res.redirected_to_cue), yes_no(res.fell_back));
    if (!res.notice.empty()) std::printf("notice:      %s\n", res.notice.c_str());

    PS1::ISOReader reader;
    const auto mount = res.mount_path.u8string();
    if (reader.Open(std::string(mount.begin(), mount.end()))) {
        std::printf("sectors:     %u\n", reader.GetSectorCount());
        for (const PS1::CDTrack& t : reader.Tracks())
            std::printf("track %02d:    %s start=%u pregap=%u\n", t.number, t.audio ? "audio" : "data ",
                        t.start_lba, t.pregap_lba);
        for (const PS1::BinSpan& s : reader.Spans()) {
            if (s.segment < 0)
                std::printf("span:        lba=%u count=%u silence\n", s.start_lba, s.count);
            else
                std::printf("span:        lba=%u count=%u file=%d sector=%u\n", s.start_lba, s.count,
                            s.segment, s.file_sector);
        }
        for (const PS1::BinSegment& s : reader.Segments())
            std::printf("file:        %s (%u sectors of %d bytes)\n", s.path.c_str(), s.sector_count,
                        s.raw ? 2352 : 2048);
        std::printf("volume:      %s\n", reader.GetVolumeID().c_str());
        print_listing(reader, "", 0);
    } else {
        std::printf("mount:       could not open the image\n");
    }

    const KorvantelV4::DiscIdentity id =
        KorvantelV4::identify_disc(path, expected, 0, false, crc, nullptr);
    std::printf("opened:      %s\n", yes_no(id.opened));
    std::printf("iso found:   %s  volume id: %s\n", yes_no(id.iso_found), id.volume_id.c_str());
    // The verdict the launcher shows and the start-up check gives: the
    // serial and region are the disc's own (the region of the serial it
    // boots); an expected ID only decides whether the disc is the game's.
    const KorvantelV4::DiscVerdict verdict = KorvantelV4::judge_disc(id, expected, false);
    std::printf("serial:      %s\n", verdict.serial.empty() ? "(none)" : verdict.serial.c_str());
    std::printf("region:      %s\n", verdict.region.empty() ? "(unknown)" : verdict.region.c_str());
    // The boot file as the BIOS finds it (SYSTEM.CNF's BOOT line).
    if (id.bootable)
        std::printf("boot:        %s\n", id.boot_file.c_str());
    else
        std::printf("boot:        none (%s)\n", id.boot_error.c_str());
    if (!verdict.game_id.empty())
        std::printf("game id:     %s (%s)\n", verdict.game_id.c_str(),
                    verdict.game_id_check == KorvantelV4::DiscCheck::Good ? "on the disc" : "not on the disc");
    std::printf("verdict:     %s\n", verdict.heading);
    if (!verdict.message.empty()) std::printf("why:         %s\n", verdict.message.c_str());
    if (id.crc_computed) std::printf("crc32:       %08x\n", id.crc32);
    std::printf("toc:         %s tracks=%d leadout=%u\n", id.toc_ok ? "ok" : "unreadable", id.tracks,
                id.leadout_lba);
    std::printf("fingerprint: %s\n", id.toc_fingerprint.c_str());
    if (!id.error.empty()) std::printf("error:       %s\n", id.error.c_str());
    // A refused disc (or a serial check that does not match) is a failed
    // check, not a listing.
    if (verdict.code == 3) {
        std::fprintf(stderr, "disc_info: %s\n", verdict.message.c_str());
        return 1;
    }
    return 0;
}
