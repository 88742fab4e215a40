// Run-time translation of the game's text: its dispatch hook.
#pragma once

#include <cstdint>

struct CPUState;

void text_xlate_on_dispatch(CPUState *ctx, uint32_t addr);
