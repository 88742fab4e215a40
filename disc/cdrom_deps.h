// Services of neighbouring subsystems that the CD-ROM controller calls.
// Until their owners land, cdrom_deps.cpp holds weak stand-ins that the real
// definitions replace at link time.
#pragma once

#include <cstdint>

// SPU CD input: drop every queued CD/XA audio frame.
void spu_cd_audio_reset();
// Save-state file names: disc > 0 adds "_disc<n>", otherwise no suffix.
void savestate_set_disc_scope(int disc);
// Guest frame counter of the host frontend (its per-VBlank work counts it).
uint64_t host_frame_count();
