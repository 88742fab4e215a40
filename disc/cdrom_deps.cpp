// Weak stand-ins for the neighbour services of cdrom_deps.h.
#include "disc/cdrom_deps.h"

#include "machine/psx_cycles.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void spu_cd_audio_reset() {}
KV_WEAK void savestate_set_disc_scope(int) {}
// Without the frontend's counter, frames are counted from the guest clock
// (one 60 Hz frame = 564,480 cycles), so "frames since the last sector"
// still means something.
KV_WEAK uint64_t host_frame_count() { return psx_cycle_count / 564480u; }
