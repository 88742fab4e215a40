// The plug-in hook tables the dispatcher and the interpreter consult
// (function entries and filters, guest functions, instruction hooks), the
// separate table of game netplay hooks, and the plug-in call context every
// call into plug-in code runs under. Used inside mods/ and by its tests;
// the emulation reaches the hooks through mods/mod_runtime.h.
#pragma once

#include <cstdint>
#include <vector>

#include "mods/mod_registry.h"
#include "mods/runtime_mods.h"

namespace KorvantelV4 {

struct ActiveFunctionEntryHook {
    uint32_t address = 0;  // physical
    ModHookFn entry = nullptr;
    ModFilterFn filter = nullptr;
    const ModResolution::Plugin *plugin = nullptr;  // null for game netplay hooks
};

struct ActiveInstructionHook {
    uint32_t address = 0;  // physical
    uint32_t expected = 0;
    ModHookFn callback = nullptr;
    const ModResolution::Plugin *plugin = nullptr;
};

// The tables, sorted by address (see the builders for the order of equal
// addresses).
std::vector<ActiveFunctionEntryHook> &active_function_entry_hooks();
std::vector<ActiveFunctionEntryHook> &active_guest_functions();
std::vector<ActiveInstructionHook> &active_instruction_hooks();
std::vector<ActiveFunctionEntryHook> &game_netplay_entry_hooks();

// g_psx_mod_function_entry_hooks = plug-in entries + game netplay hooks.
void update_function_entry_count();
// Fills the three plug-in tables from the registry for the committed plan's
// plug-ins, in plan order, and publishes their counts.
void build_function_entry_hooks(RuntimeMods &mods);
// Adds a game netplay hook once (same address and callbacks: no change).
int register_game_netplay_hook(uint32_t address, ModHookFn entry, ModFilterFn filter);
int game_netplay_function_entry(CPUState *cpu, uint32_t address);
// Forgets the cached PSX_GAME_FILTER_OFFLINE_PROBE reading (tests).
void mod_hooks_reset_offline_probe_for_tests();

// Whether plug-in hooks may act now: always, except while an own-view
// netplay plan is committed and no local-view render pass is running.
bool mod_hooks_view_open(const RuntimeMods &mods);

// The plug-in call context: saved, set for one plan entry, restored after
// the call (also when the call throws).
struct ModCallContext {
    const ModResolution::Plugin *plugin;
    CPUState *cpu;
    bool finish;
};

inline ModCallContext mod_call_enter(RuntimeMods &mods, const ModResolution::Plugin *plugin, CPUState *cpu)
{
    const ModCallContext saved{mods.active_plugin, mods.hook_cpu, mods.finish_requested};
    mods.active_plugin = plugin;
    mods.hook_cpu = cpu;
    mods.finish_requested = false;
    return saved;
}

inline void mod_call_leave(RuntimeMods &mods, const ModCallContext &saved)
{
    mods.active_plugin = saved.plugin;
    mods.hook_cpu = saved.cpu;
    mods.finish_requested = saved.finish;
}

// Calls fn() under the call context of plugin.
template <typename Fn>
void mod_call_plugin(RuntimeMods &mods, const ModResolution::Plugin *plugin, CPUState *cpu, Fn &&fn)
{
    const ModCallContext saved = mod_call_enter(mods, plugin, cpu);
    try {
        fn();
    } catch (...) {
        mod_call_leave(mods, saved);
        throw;
    }
    mod_call_leave(mods, saved);
}

} // namespace KorvantelV4

// The hook registration entry points of the mod interface, and the one way
// a function-entry callback ends the guest function (pc = ra).
extern "C" {
int psx_mod_register_function_entry_plugin(const char *plugin_id, uint32_t guest_address,
                                           void (*callback)(CPUState *, uint32_t));
int psx_mod_register_function_filter_plugin(const char *plugin_id, uint32_t guest_address,
                                            int (*callback)(CPUState *, uint32_t));
int psx_mod_register_guest_function_plugin(const char *plugin_id, uint32_t guest_address,
                                           void (*callback)(CPUState *, uint32_t));
int psx_mod_register_instruction_plugin(const char *plugin_id, uint32_t guest_address, uint32_t expected_word,
                                        void (*callback)(CPUState *, uint32_t));
int psx_game_register_netplay_function_entry(uint32_t guest_address, void (*callback)(CPUState *, uint32_t));
int psx_game_register_netplay_function_filter(uint32_t guest_address, int (*callback)(CPUState *, uint32_t));
int psx_mod_finish_function(CPUState *cpu);
}
