// Services of neighbouring subsystems that the CD-ROM controller calls.
#pragma once

#include <cstdint>

#include "state/savestate.h"
