/*
 * Holds a main RAM size request that changes nothing until the apply step sets size and mask
 * together, the mask being size minus one.
 */
#include "machine/psx_ram_geometry.h"

#include "machine/memory.h"

static int s_ram_8mb_requested = 0;

int psx_ram_8mb_active() { return g_psx_ram_size > 0x200000u ? 1 : 0; }

int psx_mod_set_main_ram_8mb(int flag) {
    s_ram_8mb_requested = flag != 0;
    return 1;
}

void psx_ram_reset_size_request() { s_ram_8mb_requested = 0; }

void psx_ram_apply_size_request() {
    g_psx_ram_size = s_ram_8mb_requested ? 0x800000u : 0x200000u;
    g_psx_ram_mask = g_psx_ram_size - 1;
}
