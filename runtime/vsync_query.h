// High-level emulation of the game's VSync query.
#pragma once

#include <cstdint>

struct CPUState;

int psx_vsync_query_hle_try(CPUState *ctx, uint32_t pc);
