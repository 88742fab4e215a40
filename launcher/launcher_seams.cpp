// Inert stand-ins while the launcher's binding stores are not built: a
// capture result goes nowhere. Each is weak; the real definition replaces
// it at link time and deletes its line here.
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"

#define KV_WEAK __attribute__((weak))

KV_WEAK void launcher_binds_set_camera(LauncherModel *, int, int) {}
KV_WEAK void launcher_binds_set_hotkey(LauncherModel *, int, int, int) {}
KV_WEAK void launcher_binds_set_pad_button(LauncherModel *, int, int, int, int, int) {}
KV_WEAK void launcher_binds_set_button(LauncherModel *, int, int, int) {}
KV_WEAK void launcher_binds_set_button_slot(LauncherModel *, int, int, int, int) {}
KV_WEAK void launcher_binds_set_field(LauncherModel *, int, int, int, int, int) {}
KV_WEAK void launcher_binds_sync_psx_pad_sources(LauncherModel *, const LauncherPadInfo *, int) {}
KV_WEAK void launcher_binds_hydrate_snes_pad_names(LauncherModel *, const LauncherPadInfo *, int) {}
KV_WEAK void launcher_binds_prepare_psx_launch(LauncherModel *, const LauncherPadInfo *, int) {}
KV_WEAK void launcher_model_set_captured_key(LauncherModel *, int) {}
KV_WEAK void launcher_model_set_captured_pad(LauncherModel *, int) {}
KV_WEAK void launcher_model_map_all_advance(LauncherModel *model) { launcher_model_cancel_capture(model); }
KV_WEAK int launcher_model_assist_pad_button_capture_binding(LauncherModel *, int, int button)
{
    return button < 32 ? button + 1 : 0;
}
