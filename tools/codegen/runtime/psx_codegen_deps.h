// Runtime services that translated code calls and that are not declared by
// a core header yet.
#pragma once

#include <cstdint>

#include "runtime/psx_cpu_state.h"

// Precise interrupt slicing: offered every block start while slicing is on;
// non-zero means the slicer took over and pc holds where to continue. The
// symbol is weak until the slicer is part of the build; g_psx_precise_slice
// is only ever set by the slicer itself, so the call is never made without it.
__attribute__((weak)) int psx_slice_block_impl(CPUState *ctx, uint32_t pc, uint32_t n, int flags);
