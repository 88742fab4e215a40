// game.toml: the reader either gives a record or throws its message; it
// never crashes, hangs or exhausts the stack.
#include <exception>

#include "config/game_config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool made = [] {
        fuzz::put(".git", nullptr, 0);  // the project root is the scratch folder
        return true;
    }();
    (void)made;
    const auto path = fuzz::put("game.toml", data, size);
    try {
        KorvantelV4::load_game_config(path);
    } catch (const std::exception &) {
    }
    return 0;
}
