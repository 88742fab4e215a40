// Game options: the first byte picks game_options.toml (the declarations:
// a list or the reader's message) or a ".options" values file read against
// four declared options (a loaded value always lies in its option's range).
#include <climits>
#include <exception>

#include "config/game_options.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool values = data[0] & 1;
    ++data;
    --size;
    if (!values) {
        const auto path = fuzz::put("game_options.toml", data, size);
        try {
            for (const KorvantelV4::GameOption &o : KorvantelV4::load_game_options(path))
                fuzz::require(o.size == 1 || o.size == 2, "an option is one or two bytes");
        } catch (const std::exception &) {
        }
        return 0;
    }
    const auto path = fuzz::put("game.options", data, size);
    static const uint32_t addrs[4] = {0x8001F000u, 0x8001F002u, 0x8001F004u, 0x8001F006u};
    static const uint8_t sizes[4] = {1, 2, 2, 1};
    static const char *const names[4] = {"volume", "lang", "mode", "format"};
    static const int32_t mins[4] = {0, -5, INT32_MIN, 0};
    static const int32_t maxs[4] = {10, 5, INT32_MAX, 0};
    game_options_configure(path.c_str(), addrs, sizes, names, mins, maxs, 4);
    for (int i = 0; i < 4; ++i) {
        // A value substituted for the game's own store lies in range (or is
        // the game's own value, which the probe makes out of range).
        const int64_t probe = maxs[i] == INT32_MAX ? 0 : int64_t(maxs[i]) + 1;
        const uint32_t got = psx_game_option_store(addrs[i], uint32_t(probe));
        const int64_t v = int64_t(int32_t(got));
        fuzz::require(got == uint32_t(probe) || (v >= mins[i] && v <= maxs[i]), "a loaded value is in range");
    }
    static char json[8192];
    game_options_debug_json(json, sizeof json);
    return 0;
}
