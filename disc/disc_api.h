// Plain-function interface to a disc image, the only way the CD-ROM
// controller reaches the mounted disc. A handle is an opaque pointer to a
// disc image reader. Between the controller and the stock image these
// functions lay the mod runtime's appended data extents, its CD-audio track
// layout and its sector patches.
//
// Results: 1 success, 0 failure; counts as int; LBAs as 32-bit values.
#pragma once

#include <cstdint>

typedef void* IsoHandle;

IsoHandle iso_open(const char* path);
void iso_close(IsoHandle handle);
// The licence text of the disc's region as the drive reads it from a
// licensed disc: "SCEA" (NTSC-U), "SCEE" (PAL) or "SCEI" (NTSC-J), taken
// from the region of the serial its SYSTEM.CNF boots; "SCEA" when that is
// unknown. Never null.
const char* iso_licence_region(IsoHandle handle);

int iso_read_sector(IsoHandle handle, uint32_t lba, char* dst, int len);      // 2048 bytes
int iso_read_raw_sector(IsoHandle handle, uint32_t lba, char* dst, int len);  // 2352 bytes
int iso_read_subq(IsoHandle handle, uint32_t lba, uint8_t* out, int len, int* synthesized);

uint32_t iso_sector_count(IsoHandle handle);
int iso_track_count(IsoHandle handle);
uint32_t iso_track_start_lba(IsoHandle handle, int track);
uint32_t iso_track_pregap_lba(IsoHandle handle, int track);
int iso_track_is_audio(IsoHandle handle, int track);

int iso_cdda_track_count(IsoHandle handle);
uint32_t iso_cdda_track_start_lba(IsoHandle handle, int track);
uint32_t iso_cdda_track_pregap_lba(IsoHandle handle, int track);
int iso_cdda_track_is_audio(IsoHandle handle, int track);
uint32_t iso_cdda_sector_count(IsoHandle handle);
int iso_read_cdda_sector(IsoHandle handle, uint32_t lba, char* dst, int len);
