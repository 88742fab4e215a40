// What start-up does before the launcher opens: the mod runtime over a mods
// root, then the provider table handed on.
#include "demo_start.h"

#include <cstdio>
#include <string>

#include "mods/mod_runtime.h"

extern "C" const RecompLauncherCModProvider *provider_demo_start(const char *mods_root, const char *game_id)
{
    std::string error;
    if (!KorvantelV4::mod_runtime_initialize(mods_root, game_id, 0x80010000, std::filesystem::path(), &error)) {
        std::fprintf(stderr, "mods unavailable: %s\n", error.c_str());
        return nullptr;
    }
    return KorvantelV4::mod_runtime_launcher_provider();
}
