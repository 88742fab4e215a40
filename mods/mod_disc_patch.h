// The disc side of the mod runtime beyond the reader's calls in
// mods/mod_runtime.h: the sector patch itself, and the plug-ins' appends of
// data extents and audio tracks (open only during plug-in activation).
#pragma once

#include <cstdint>

namespace KorvantelV4 {
// Writes, then overlays of the committed plan on one sector (raw: the raw
// pass, then the user-data pass at offset 24 for Mode 2 Form 1). Not gated
// by the drive's switch; nothing after a guard failure.
void patch_committed_disc_sector(uint32_t lba, int raw, uint8_t *data, uint32_t length);
// One audio track after the appended ones (samples: 2352-byte sectors, or
// null to read stock_lba onwards from the image); 0 on refusal.
int append_audio_track(uint32_t sector_count, uint32_t stock_lba, const uint8_t *samples, uint32_t *out_start_lba);
// The image's audio track disc_track, re-mapped into the layout.
int append_disc_audio_track(uint32_t disc_track, uint32_t *out_start_lba, uint32_t *out_sector_count);
} // namespace KorvantelV4

extern "C" {
// One audio track of psx_mod_append_cdda_tracks: samples from a resource of
// the calling feature (resource_id, offset, sector_count), or a stock audio
// track re-mapped (resource_id null, disc_track).
struct PSXModCddaTrackSpec {
    const char *resource_id;
    uint64_t offset;
    uint32_t sector_count;
    uint32_t disc_track;
};
// Appends sector_count 2336-byte Mode 2 units of the calling feature's
// resource after the disc; 1 with the first LBA stored, else 0 (0 stored).
int psx_mod_append_disc_extent(const char *resource_id, uint64_t offset, uint32_t sector_count,
                               uint32_t *out_first_lba);
// Appends count audio tracks, all or none; outputs zeroed on failure.
int psx_mod_append_cdda_tracks(const PSXModCddaTrackSpec *specs, uint32_t count, uint32_t *out_start_lbas,
                               uint32_t *out_sector_counts);
}
