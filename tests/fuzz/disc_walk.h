// What the fuzz targets of the disc readers do with an image that opened:
// the calls start-up, the drive and disc identification make, each bounded
// (a few sectors at the start and the end, the file system from the root).
#pragma once

#include <cstdint>
#include <vector>

#include "disc/boot_exe.h"
#include "disc/iso_reader.h"

namespace fuzz {

inline void walk_disc(PS1::ISOReader &r)
{
    uint8_t raw[2352], user[2048], q[12];
    bool flag = false;
    const uint32_t n = r.GetSectorCount();
    for (uint32_t lba = 0; lba < 24; ++lba) {
        r.ReadRawSector(lba, raw);
        r.ReadSector(lba, user);
        r.ReadSubChannelQ(lba, q, &flag);
    }
    for (uint32_t back = 1; back <= 4 && back <= n; ++back) {
        r.ReadRawSector(n - back, raw);
        r.ReadSector(n - back, user);
        r.ReadSubChannelQ(n - back, q, &flag);
    }
    r.ReadSector(n, user);
    for (int t = 0; t <= r.TrackCount() + 1; ++t) {
        r.TrackStartLBA(t);
        r.TrackPregapLBA(t);
        r.TrackIsAudio(t);
    }
    std::vector<uint8_t> file(64 * 1024);
    r.ReadFile("SYSTEM.CNF", file.data(), 4096);
    r.GetFileSize("PSX.EXE");
    // The boot reader start-up, disc identity and the guard use, and the
    // BIOS's look-up at depth.
    std::vector<uint8_t> exe;
    KorvantelV4::disc_boot_load(r, KorvantelV4::disc_boot_find(r), &exe, nullptr);
    PS1::ISOFileEntry deep;
    r.FindPath("\\A\\B\\C\\D\\E\\F\\G\\H;1", deep);
    for (const PS1::ISOFileEntry &e : r.ListFiles("")) {
        if (e.is_directory) {
            for (const PS1::ISOFileEntry &f : r.ListFiles(e.name))
                r.ReadFile(e.name + "/" + f.name, file.data(), file.size());
        } else {
            r.ReadFile(e.name, file.data(), file.size());
        }
    }
}

} // namespace fuzz
