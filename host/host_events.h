// Player devices and host events: each local player's gamepad (opened,
// kept or closed by its input record, steering wheels recognised), and the
// host's event queue drained once per frame (window close, gamepad
// hot-plug, key-down hotkeys). Main thread only.
#pragma once

#include <string>

void refresh_player_devices();
// True when the queue is empty; false when netplay was ended from here.
bool drain_host_events();
// Keeps from the pads the keys of shortcuts still waiting in the event
// queue (pressed since the last drain): the pads are sampled after SDL has
// taken in events the drain has not seen yet.
void host_events_keep_queued_shortcut_keys();
void fast_forward_toggle_flip();
bool dev_any_input_enabled();
std::string trim_copy(const std::string &s);
// A gamepad name that marks a steering wheel (case-insensitive tokens).
bool psx_controller_name_is_wheel(const char *name);
// Closes both players' gamepads (motors stopped first when running) and
// clears their device state.
void player_devices_close_all();
// Forgets the cached PSX_DEV_INPUT and PSX_FPS_TELEMETRY answers (tests).
void host_events_reset_env_cache();
