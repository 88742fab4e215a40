// Inert stand-ins while the save-state menu and the rewind overlay are not
// built: the menu stays closed and no guard holds. Weak: the real
// definitions replace them.
#include "host/savestate_menu.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK int savestate_menu_open = 0;
KV_WEAK int savestate_menu_slot = 0;
KV_WEAK int savestate_menu_open_key = 0;
KV_WEAK int savestate_menu_ignore_toggle_release = 0;
KV_WEAK uint32_t g_savestate_input_guard_min_ms = 0;
KV_WEAK uint32_t g_savestate_input_guard_max_ms = 0;

KV_WEAK bool savestate_input_guard_active() { return false; }
KV_WEAK void savestate_menu_host_pause_loop() {}
KV_WEAK void rewind_host_pause_loop() {}
