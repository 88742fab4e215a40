// The binding files: input.ini (with the keybinds.ini it names), keybinds.ini,
// config.ini's [KeyMap] and moderation.ini. The first byte picks the file,
// the rest is its text. Every reader takes any text; the keyboard reader
// always leaves every player with keys when its file binds none, and the
// moderation list never holds more than its limit.
#include <filesystem>

#include "fuzz_support.h"
#include "host/host_keymap.h"
#include "host/input_map.h"
#include "host/keybinds.h"
#include "launcher/online/moderation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::filesystem::path dir = [] {
        const auto d = fuzz::scratch() / "binds";
        std::filesystem::create_directories(d);
        return d;
    }();
    if (size == 0)
        return 0;
    const uint8_t which = data[0] % 4;
    ++data;
    --size;
    char label[64];
    switch (which) {
    case 0:
        fuzz::put("binds/input.ini", data, size);
        load_input_config_from(dir.string());
        break;
    case 1: {
        const auto path = fuzz::put("binds/keybinds.ini", data, size);
        psx_keybinds_init_path(path.c_str());
        for (int p = 1; p <= KEYBINDS_PLAYERS; ++p) {
            bool any = false;
            for (int i = 0; i < KEYBINDS_BUTTONS; ++i)
                any = any || psx_keybinds_get_button(p, i) != 0;
            fuzz::require(any, "every player keeps a primary key");
        }
        break;
    }
    case 2: {
        const auto path = fuzz::put("binds/config.ini", data, size);
        host_keymap_load(path.c_str());
        for (int a = 0; a < HOST_KEY_ACTIONS; ++a)
            host_keymap_label(a, label, sizeof label);
        break;
    }
    default:
        fuzz::put("binds/moderation.ini", data, size);
        recomp_moderation_load(dir.c_str());
        fuzz::require(recomp_moderation_count() <= MODERATION_MAX_ENTRIES, "the list keeps its limit");
        break;
    }
    return 0;
}
