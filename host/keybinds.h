// keybinds.ini: keyboard keys and mouse buttons bound to the 24 inputs of
// the pads of up to five players, a primary and an optional secondary
// control per input. `keys` is SDL's 512-entry keyboard state by scancode.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

// Control codes: 0 unbound, 1..511 a scancode, 513..517 mouse buttons 1..5.
constexpr int KEYBINDS_PLAYERS = 5;
constexpr int KEYBINDS_BUTTONS = 24;
constexpr int KEYBINDS_CONTROLS = 518;
constexpr int KEYBINDS_MOUSE_BASE = 512;

void psx_keybinds_init(const char *argv0);
// The file beside the program (keybinds.ini in the program folder; bare
// "keybinds.ini" when that folder is unknown).
std::string keybinds_path_for(const char *argv0);
// The same with the file's path given (at most 1023 characters are kept).
void psx_keybinds_init_path(const char *path);
// The path the bindings are read from and written to.
const char *psx_keybinds_path();
void psx_keybinds_save();

int psx_keybinds_pad_word(const uint8_t *keys, int player);
void psx_keybinds_sticks(const uint8_t *keys, int player, uint8_t out[4]);
int psx_keybinds_dpad_active(const uint8_t *keys, int player);
void psx_keybinds_host_keys(const uint8_t *src, uint8_t *dst);

void psx_keybinds_suppress_control(int player, int code);
void psx_keybinds_release_control(int player, int code);
int psx_keybinds_control_suppressed(int player, int code);

const int32_t (*psx_keybinds_get())[KEYBINDS_BUTTONS];
int psx_keybinds_button_count();
const char *psx_keybinds_button_name(int i);
const char *psx_keybinds_button_label(int i);
int psx_keybinds_get_button(int player, int i);
int psx_keybinds_get_button_alt(int player, int i);
void psx_keybinds_set_button(int player, int i, int code);
void psx_keybinds_set_button_alt(int player, int i, int code);
void psx_keybinds_reset_player(int player);

// The file's texts for other writers of it: the header comment, the text of
// a control code ("None", "Mouse1".."Mouse5", SDL scancode names), a
// control read back from its text (SDL names, then the file's own names),
// and the default primary record.
const char *psx_keybinds_header_text();
const char *psx_keybinds_code_text(int code);
int psx_keybinds_code_from_text(const char *text);
const int32_t *psx_keybinds_default_record();

// The mouse buttons the held test reads (SDL's unless a test sets them;
// negative restores SDL's).
void psx_keybinds_set_mouse_state(int64_t buttons);
