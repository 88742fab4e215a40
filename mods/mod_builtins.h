// The built-in plug-ins' registration and activation callbacks, and the
// mod's internal-resolution request (0 none, else 120 .. 8192 lines).
#pragma once

#include <cstdint>

void psx_register_builtin_speed_plugins();
void psx_register_builtin_pgxp_plugin();
void psx_register_builtin_bezel_plugin();
void psx_register_builtin_ram_plugins();
void psx_register_builtin_hd_textures_plugin();

namespace KorvantelV4 {
// Does nothing; start-up calls it so that the linker keeps the built-in
// plug-ins (they register themselves before main) in the program.
void mod_builtins_link();
} // namespace KorvantelV4

int builtin_fast_loading_activate();
int builtin_cd_speed_activate();
int builtin_pgxp_activate();
int builtin_bezel_activate();
int builtin_8mb_ram_activate();
int builtin_hd_textures_activate();

int psx_mod_set_internal_resolution(uint32_t lines);
void psx_mod_internal_resolution_reset();
