// The plug-ins built into the program, by id: the list the program's own
// registration (mods/mod_builtins.cpp) takes its ids from, and that a tool
// which links none of their code (mod_plan) plans with.
#pragma once

#include <string>

namespace KorvantelV4 {

inline constexpr char k_plugin_fast_loading[] = "psx.fast-loading";
inline constexpr char k_plugin_cd_speed[] = "psx.cd-speed";
inline constexpr char k_plugin_pgxp[] = "psx.pgxp";
inline constexpr char k_plugin_bezel[] = "psx.bezel";
inline constexpr char k_plugin_8mb_ram[] = "psx.8mb-ram";
inline constexpr char k_plugin_hd_textures[] = "psx.hd-textures";

inline constexpr const char *k_builtin_plugin_ids[] = {
    k_plugin_fast_loading, k_plugin_cd_speed, k_plugin_pgxp, k_plugin_bezel, k_plugin_8mb_ram, k_plugin_hd_textures,
};

// Whether the id is one of the built-in plug-ins above.
bool mod_builtin_plugin_known(const std::string &id);

} // namespace KorvantelV4
