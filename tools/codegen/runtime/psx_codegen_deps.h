// Runtime services that translated code calls beyond the core headers it
// includes: the precise slicer, offered every block start while slicing is
// on (non-zero means the slicer took over and pc holds where to continue).
#pragma once

#include <cstdint>

#include "runtime/precise_slice.h"
#include "runtime/psx_cpu_state.h"
