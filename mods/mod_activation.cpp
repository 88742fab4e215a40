// Plug-in activation after a plan commit (per-plan host state reset,
// activation callbacks in plan order, the hook tables built) and the
// per-frame callbacks at every vertical blank.
#include "gpu/ws_state.h"
#include "host/launch_timing.h"
#include "machine/psx_ram_geometry.h"
#include "mods/mod_hooks.h"
#include "mods/mod_runtime.h"
#include "render/projection_replay.h"
#include "textures/gpu_hd_textures.h"

using namespace KorvantelV4;

// Carries a committed plan into the running host. The resets come before the plan is checked, so
// they happen even when there is no valid plan to activate. The callbacks then run with appending
// open, and the hook tables are rebuilt only after the last callback has returned.
void mod_runtime_activate_plugins()
{
    HostLaunchTimingScope scope(HOST_LAUNCH_PLUGIN_ACTIVATION);
    psx_projection_reset_session();
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_ram_reset_size_request();
    gpu_hd_textures_shutdown();

    RuntimeMods &mods = RuntimeMods::state();
    if (!mods.initialized || !mods.committed_plan.ok) {
        // Having nothing to activate counts as success in the launch timing.
        scope.ok = 1;
        return;
    }

    mods.appended_extents.clear();
    mods.appended_cdda_tracks.clear();
    mods.appended_extent_start = 0;
    mods.appending_open = true;
    try {
        for (const ModResolution::Plugin &p : mods.committed_plan.plugins) {
            HostLaunchTimingScope callback(HOST_LAUNCH_PLUGIN_CALLBACK, p.package.c_str(), p.feature.c_str());
            mod_call_plugin(mods, &p, nullptr, [&] { mod_invoke_activation_plugin(p.id); });
            callback.ok = 1;
        }
    } catch (...) {
        // A throwing callback must not leave appending open. The rethrow skips the hook rebuild
        // and leaves scope.ok unset here.
        mods.appending_open = false;
        throw;
    }
    mods.appending_open = false;

    clear_function_entry_hooks();
    if (mods.initialized && mods.committed_plan.ok)
        build_function_entry_hooks(mods);
    scope.ok = 1;
}

void mod_runtime_on_vblank()
{
    // Counted before the checks, so the number advances even when no callbacks run, as during a
    // netplay plan.
    ++g_mod_vblanks;
    RuntimeMods &mods = RuntimeMods::state();
    if (!mods.initialized || !mods.committed_plan.ok || mods.netplay_plan_active)
        return;
    for (const ModResolution::Plugin &p : mods.committed_plan.plugins)
        mod_call_plugin(mods, &p, nullptr, [&] { mod_invoke_vblank_plugin(p.id); });
}
