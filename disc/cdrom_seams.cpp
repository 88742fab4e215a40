// Inert stand-in while the host frontend's frame counter is not built.
#include "disc/cdrom_deps.h"

#include "machine/psx_cycles.h"

// Without the frontend's counter, frames are counted from the guest clock
// (one 60 Hz frame = 564,480 cycles), so "frames since the last sector"
// still means something.
__attribute__((weak)) uint64_t host_frame_count() { return psx_cycle_count / 564480u; }
