// input.ini: how a host gamepad drives the 24 inputs of a PS1 pad, and the
// reading of a gamepad through such a mapping (button word, d-pad, stick
// bytes with a radial dead zone). Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/sdl_layer.h"

struct PlayerInput;

// One host source of a PS1 input.
enum : uint32_t {
    PAD_SOURCE_BUTTON = 1,    // gamepad button `index`
    PAD_SOURCE_AXIS_POS = 2,  // axis `index` above +threshold
    PAD_SOURCE_AXIS_NEG = 3,  // axis `index` below -threshold
};
struct PsxPadSource {
    uint32_t kind;
    uint32_t index;
    bool operator==(const PsxPadSource &o) const { return kind == o.kind && index == o.index; }
};

// One PS1 input: the pad bits it presses, its key in the file, its host
// sources (the first pressed one wins), and the bits it presses on a pad
// whose stick axes act as buttons.
struct PsxButtonMap {
    uint16_t mask;
    const char *name;
    std::vector<PsxPadSource> sources;
    uint16_t digital_mask;
};

constexpr int PSX_MAP_ENTRIES = 24;
using PsxControllerMap = std::array<PsxButtonMap, PSX_MAP_ENTRIES>;

// The default mapping, and the per-device mappings keyed by lower-cased GUID.
extern PsxControllerMap controller_map;
extern std::map<std::string, PsxControllerMap> controller_maps_by_guid;

// The token grammar of a value: comma-separated sources.
std::vector<PsxPadSource> parse_source_list(const std::string &value);
// Replaces the sources of the default-map entry `name` (one of the 24 keys).
void apply_sources_to_map(const char *name, const std::string &text);
// Rebuilds both mappings from input.ini beside the program (writing the
// default file when it is missing), then loads the keyboard bindings.
void load_input_config(const char *argv0);
// load_input_config with the folder of input.ini (and keybinds.ini) given.
void load_input_config_from(const std::string &dir);
// The text of the default input.ini.
const std::string &input_ini_default_text();

// ---- Reading a gamepad through a mapping ----

const PsxControllerMap &controller_map_for(const PlayerInput &player);
// Active-low pad word (higher bits set). analog_sticks: the stick axes are
// analog (only the triggers act as buttons); claimed: gamepad buttons
// withheld from the game.
int controller_pad_buttons(const PsxControllerMap &map, SDL_Gamepad *pad, bool analog_sticks, int deadzone,
                           uint32_t claimed);
bool controller_mapped_dpad_active(const PlayerInput &player, SDL_Gamepad *pad, int deadzone);
void pad_sticks_for(const PlayerInput &player, uint8_t out[4]);
// Radial conversion of one stick's raw axes to two pad bytes.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, uint8_t *out_x, uint8_t *out_y);
// Overlays the sticks of every connected gamepad onto out (developer input).
void dev_any_controller_sticks(uint8_t out[4]);

// The same reads on a source of gamepad state, so that they can be tested
// without SDL: button b held, axis a value.
struct PadReader {
    void *user;
    bool (*button)(void *user, int b);
    int (*axis)(void *user, int a);
};
int controller_pad_buttons_with(const PsxControllerMap &map, const PadReader &pad, bool analog_sticks, int deadzone,
                                uint32_t claimed);
void pad_sticks_with(const PsxControllerMap &map, const PadReader &pad, int deadzone, uint8_t out[4]);
