// Services of neighbouring subsystems that the CD-ROM controller calls.
#pragma once

#include <cstdint>

#include "state/savestate.h"

// Guest frame counter of the host frontend (its per-VBlank work counts it).
uint64_t host_frame_count();
