// Guest memory as mods read and write it: reads through the bus's ordinary
// read path, writes as host stores; a patched instruction word also marks
// its page as code written at run time.
#include "machine/memory.h"
#include "mods/mod_runtime.h"
#include "runtime/dirty_ram.h"
#include "runtime/fntrace.h"

extern "C" {

uint8_t psx_mod_read_byte(uint32_t addr) { return static_cast<uint8_t>(psx_read_byte(addr)); }

uint32_t psx_mod_read_half(uint32_t addr) { return psx_read_half(addr) & 0xFFFFu; }

uint32_t psx_mod_read_word(uint32_t addr) { return psx_read_word(addr); }

void psx_mod_write_byte(uint32_t addr, uint8_t value) { psx_host_write_byte(addr, value); }

void psx_mod_write_half(uint32_t addr, uint16_t value) { psx_host_write_half(addr, value); }

void psx_mod_write_word(uint32_t addr, uint32_t value) { psx_host_write_word(addr, value); }

void psx_mod_write_code_word(uint32_t addr, uint32_t value)
{
    psx_host_write_word(addr, value);
    dirty_ram_mark_executable_range(addr & 0x1FFFFFFFu, 4);
}

int psx_mod_game_started() { return fntrace_is_game_started(); }

} // extern "C"
