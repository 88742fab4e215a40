// Shared between the render-pass transaction and its device gates.
#pragma once

#include <cstdint>

// Records a refused device read; leaves through the abort point when it is
// armed, else returns.
void render_pass_note_device_read(uint32_t addr, uint32_t width);
