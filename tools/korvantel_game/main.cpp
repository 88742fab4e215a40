// korvantel-game --game-toml FILE (--cache-tag | --game-id | --region-floor)...:
// what the overlay compile script needs to know of a game configuration,
// one line per request in the order asked: the game id, the tag of the
// shard cache directory this build reads for it (cg18_<build>_gc<config>_f0,
// the code-generation configuration hash of the file and this build's
// identifier), or the physical overlay region floor ("0x%08X", [runtime]
// overlay_region_floor or the default).
// Exit 2 on a usage error, 1 when the configuration cannot be read, else 0.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "config/codegen_hash.h"
#include "config/game_config.h"
#include "korvantel_build_identity.h"
#include "overlay/overlay_cache.h"
#include "runtime/dirty_ram.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: korvantel-game --game-toml FILE (--cache-tag | --game-id | --region-floor)...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string toml;
    std::vector<std::string> asks;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--game-toml" && i + 1 < argc)
            toml = argv[++i];
        else if (a == "--cache-tag" || a == "--game-id" || a == "--region-floor")
            asks.push_back(a);
        else
            return usage();
    }
    if (toml.empty() || asks.empty())
        return usage();
    try {
        const KorvantelV4::GameConfig game = KorvantelV4::load_game_config(toml);
        for (const std::string &a : asks) {
            if (a == "--game-id")
                std::printf("%s\n", game.id.c_str());
            else if (a == "--region-floor")
                std::printf("0x%08X\n", game.runtime.has_overlay_region_floor
                                             ? game.runtime.overlay_region_floor & 0x1FFFFFFFu
                                             : g_overlay_region_floor);
            else
                std::printf("%s\n", overlay_cache_tag(KORVANTEL_BUILD_CONSTANT,
                                                      KorvantelV4::overlay_codegen_config_hash(game))
                                        .c_str());
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "korvantel-game: %s\n", e.what());
        return 1;
    }
    return 0;
}
