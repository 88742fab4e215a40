// Rewind and the state self-check: their polls at the check point.
#pragma once

#include <cstdint>

struct CPUState;

void psx_rewind_poll(CPUState *ctx, uint32_t pc);
void psx_selfcheck_poll(CPUState *ctx, uint32_t pc);
int psx_selfcheck_enabled();

// Start-up's configuration of rewind and the self-check, and the shut-down.
void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry);
void psx_rewind_shutdown();
void psx_selfcheck_init(CPUState *cpu, uint32_t bios_checksum, uint32_t entry);

// The rewind strip over the picture: its ARGB image (authored for a 480-line
// screen) while visible, and how far it has slid in (0 hidden .. 1 in).
int psx_rewind_overlay_image(uint32_t **pixels, int *w, int *h);
float psx_rewind_slide();
