#include "disc/disc_api.h"

#include <cstring>
#include <new>
#include <string>

#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "mods/mod_runtime.h"

// Mods may append data extents after the stock disc, replace the CD-audio
// layout and patch sector bytes (mods/mod_runtime.h).
namespace {

PS1::ISOReader* reader_of(IsoHandle handle) {
    return static_cast<PS1::ISOReader*>(handle);
}

bool extents_exist() {
    return mod_runtime_disc_extent_start() != 0;
}

bool mod_cdda_exists() {
    return mod_runtime_cdda_track_count() != 0;
}

}  // namespace

IsoHandle iso_open(const char* path) {
    if (path == nullptr) return nullptr;
    auto* reader = new (std::nothrow) PS1::ISOReader();
    if (reader == nullptr) return nullptr;
    if (!reader->Open(path)) {
        delete reader;
        return nullptr;
    }
    return reader;
}

const char* iso_licence_region(IsoHandle handle) {
    PS1::ISOReader* reader = reader_of(handle);
    if (reader == nullptr) return "SCEA";
    const std::string region = KorvantelV4::disc_boot_region(*reader);
    if (region == "PAL") return "SCEE";
    if (region == "NTSC-J") return "SCEI";
    return "SCEA";
}

void iso_close(IsoHandle handle) {
    PS1::ISOReader* reader = reader_of(handle);
    if (reader == nullptr) return;
    reader->Close();
    delete reader;
}

int iso_read_sector(IsoHandle handle, uint32_t lba, char* dst, int len) {
    if (dst == nullptr || len < 2048 || handle == nullptr) return 0;
    int r = mod_runtime_read_disc_extent(lba, 0, dst, static_cast<uint32_t>(len));
    if (r == 0 && !reader_of(handle)->ReadSector(lba, reinterpret_cast<uint8_t*>(dst))) return 0;
    mod_runtime_patch_disc_sector(static_cast<int>(lba), 0, dst, 2048);
    return 1;
}

int iso_read_raw_sector(IsoHandle handle, uint32_t lba, char* dst, int len) {
    if (dst == nullptr || len < 2352 || handle == nullptr) return 0;
    int r = mod_runtime_read_disc_extent(lba, 1, dst, static_cast<uint32_t>(len));
    if (r == 0 && !reader_of(handle)->ReadRawSector(lba, reinterpret_cast<uint8_t*>(dst))) return 0;
    mod_runtime_patch_disc_sector(static_cast<int>(lba), 1, dst, 2352);
    return 1;
}

int iso_read_subq(IsoHandle handle, uint32_t lba, uint8_t* out, int len, int* synthesized) {
    if (handle == nullptr || out == nullptr || len < 12 || synthesized == nullptr) return 0;
    PS1::ISOReader* reader = reader_of(handle);
    const uint32_t e = mod_runtime_disc_extent_start();
    if (e != 0 && lba >= e && lba < mod_runtime_disc_sector_count(e)) {
        PS1::subq_build(out, 0x41, static_cast<uint32_t>(reader->TrackCount() + 1), lba - e, lba + 150);
        *synthesized = 1;
        return 1;
    }
    bool flag = false;
    if (!reader->ReadSubChannelQ(lba, out, &flag)) return 0;
    *synthesized = flag ? 1 : 0;
    return 1;
}

uint32_t iso_sector_count(IsoHandle handle) {
    if (handle == nullptr) return 0;
    return mod_runtime_disc_sector_count(reader_of(handle)->GetSectorCount());
}

int iso_track_count(IsoHandle handle) {
    if (handle == nullptr) return 1;
    const int n = reader_of(handle)->TrackCount();
    return extents_exist() ? n + 1 : n;
}

uint32_t iso_track_start_lba(IsoHandle handle, int track) {
    if (handle == nullptr) return 0;
    PS1::ISOReader* reader = reader_of(handle);
    if (extents_exist() && track == reader->TrackCount() + 1) return mod_runtime_disc_extent_start();
    return reader->TrackStartLBA(track);
}

uint32_t iso_track_pregap_lba(IsoHandle handle, int track) {
    if (handle == nullptr) return 0;
    PS1::ISOReader* reader = reader_of(handle);
    if (extents_exist() && track == reader->TrackCount() + 1) return mod_runtime_disc_extent_start();
    return reader->TrackPregapLBA(track);
}

int iso_track_is_audio(IsoHandle handle, int track) {
    if (handle == nullptr) return 0;
    return reader_of(handle)->TrackIsAudio(track) ? 1 : 0;
}

int iso_cdda_track_count(IsoHandle handle) {
    if (mod_cdda_exists()) return mod_runtime_cdda_track_count();
    return iso_track_count(handle);
}

uint32_t iso_cdda_track_start_lba(IsoHandle handle, int track) {
    if (mod_cdda_exists()) return mod_runtime_cdda_track_start(track);
    return iso_track_start_lba(handle, track);
}

uint32_t iso_cdda_track_pregap_lba(IsoHandle handle, int track) {
    if (mod_cdda_exists()) return mod_runtime_cdda_track_start(track);
    return iso_track_pregap_lba(handle, track);
}

int iso_cdda_track_is_audio(IsoHandle handle, int track) {
    if (mod_cdda_exists()) return (track > 1 && track <= mod_runtime_cdda_track_count()) ? 1 : 0;
    return iso_track_is_audio(handle, track);
}

uint32_t iso_cdda_sector_count(IsoHandle handle) {
    if (mod_cdda_exists()) return mod_runtime_cdda_track_start(0);
    return iso_sector_count(handle);
}

int iso_read_cdda_sector(IsoHandle handle, uint32_t lba, char* dst, int len) {
    if (dst == nullptr || len < 2352 || handle == nullptr) return 0;
    if (mod_cdda_exists()) {
        int stock_lba = 0;
        const int r = mod_runtime_read_cdda_sector(lba, dst, static_cast<uint32_t>(len), &stock_lba);
        if (r == 1) return 1;
        if (r == 2)
            return reader_of(handle)->ReadRawSector(static_cast<uint32_t>(stock_lba),
                                                    reinterpret_cast<uint8_t*>(dst))
                       ? 1
                       : 0;
        return 0;
    }
    return iso_read_raw_sector(handle, lba, dst, len);
}
