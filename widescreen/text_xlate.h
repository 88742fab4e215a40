// Run-time translation of the game's text: its dispatch hook.
#pragma once

#include <cstdint>

struct CPUState;

void text_xlate_on_dispatch(CPUState *ctx, uint32_t addr);

// The language the game's text is translated into ("en": none).
void text_xlate_set_language(const char *code);
