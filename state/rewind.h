// Rewind and the state self-check: their polls at the check point.
#pragma once

#include <cstdint>

struct CPUState;

void psx_rewind_poll(CPUState *ctx, uint32_t pc);
void psx_selfcheck_poll(CPUState *ctx, uint32_t pc);
int psx_selfcheck_enabled();
