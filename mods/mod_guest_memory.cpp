// Guest memory as mods read and write it: reads through the bus's ordinary
// read path, writes as host stores.
#include "machine/memory.h"
#include "mods/mod_runtime.h"

uint32_t psx_mod_read_half(uint32_t addr) { return psx_read_half(addr) & 0xFFFFu; }

uint32_t psx_mod_read_word(uint32_t addr) { return psx_read_word(addr); }

void psx_mod_write_half(uint32_t addr, uint16_t value) { psx_host_write_half(addr, value); }

void psx_mod_write_word(uint32_t addr, uint32_t value) { psx_host_write_word(addr, value); }
