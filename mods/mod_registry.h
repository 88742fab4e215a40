// The trusted plug-in, built-in resolver and media preparer registries:
// host code compiled into the program that manifests name by id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mods/mod_packages.h"

// Declares three tables that map a text id to functions compiled into the program: plug-in
// functions and hooks, resolver callables, and preparer pairs. Registration calls fill the tables,
// and later calls with the same id read the hook lists, invoke a phase function or look up a
// resolver or preparer. What separate plug-in registrations supply is gathered in one record per
// id. The tables are returned as mutable references, so they are state shared by the whole
// program.
struct CPUState;

namespace KorvantelV4 {

using ModPluginFn = void (*)();
using ModHookFn = void (*)(CPUState *, uint32_t);
using ModFilterFn = int (*)(CPUState *, uint32_t);

// The function-entry and guest-function registrations supply a ModHookFn and the filter
// registration a ModFilterFn, so either pointer here can still be null and needs a test before the
// call.
struct ModFunctionEntryHook {
    uint32_t address = 0;
    ModHookFn callback = nullptr;
    ModFilterFn filter = nullptr;
};

// Keeping the low 29 bits drops the top three: 0x80010000 becomes 0x00010000. An address has to be
// masked the same way before it is compared with this one.
struct ModInstructionHook {
    uint32_t address = 0;  // physical (low 29 bits)
    uint32_t expected = 0;
    ModHookFn callback = nullptr;
};

// Each phase has a single slot, while hooks are lists, so one id can cover many addresses.
struct RegisteredPlugin {
    ModPluginFn savestate = nullptr;
    ModPluginFn activation = nullptr;
    ModPluginFn vblank = nullptr;
    std::vector<ModFunctionEntryHook> function_entry_hooks;
    std::vector<ModFunctionEntryHook> guest_functions;
    std::vector<ModInstructionHook> instruction_hooks;
};

using ModBuiltinResolver =
    std::function<bool(const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &,
                       std::vector<ModResolutionWrite> &, std::vector<std::string> &)>;
using ModPrepareFn = std::function<bool(const ModPrepareContext &, std::map<std::string, std::filesystem::path> &,
                                        std::string &)>;
struct MediaPreparer {
    ModPrepareFn prepare;
    ModPrepareFn alternate;
};

// The registries, created on first use.
std::map<std::string, RegisteredPlugin> &registered_plugins();
std::map<std::string, ModBuiltinResolver> &builtin_resolvers();
std::map<std::string, MediaPreparer> &media_preparers();

bool mod_register_activation_plugin(const std::string &id, ModPluginFn fn);
bool mod_register_vblank_plugin(const std::string &id, ModPluginFn fn);
bool mod_register_savestate_plugin(const std::string &id, ModPluginFn fn);
bool mod_register_instruction_plugin(const std::string &id, uint32_t address, uint32_t expected, ModHookFn hook);
bool mod_register_function_entry_plugin(const std::string &id, uint32_t address, ModHookFn hook);
bool mod_register_function_filter_plugin(const std::string &id, uint32_t address, ModFilterFn filter);
bool mod_register_guest_function_plugin(const std::string &id, uint32_t address, ModHookFn fn);
bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver resolver);
bool mod_register_media_preparer(const std::string &id, ModPrepareFn prepare, ModPrepareFn alternate);

// Whether the id has any function or hook.
bool mod_plugin_registered(const std::string &id);
// The three list getters return by value: changing the result leaves the registry as it was.
std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string &id);
std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string &id);
std::vector<ModInstructionHook> mod_instruction_hooks(const std::string &id);
void mod_invoke_activation_plugin(const std::string &id);
void mod_invoke_vblank_plugin(const std::string &id);
void mod_invoke_savestate_plugin(const std::string &id);
// Null / empty when the id is not registered.
const ModBuiltinResolver *find_builtin_resolver(const std::string &id);
const MediaPreparer *find_media_preparer(const std::string &id);

void mod_clear_plugins_for_tests();
void mod_clear_builtin_resolvers_for_tests();
void mod_clear_media_preparers_for_tests();

} // namespace KorvantelV4

// Plain entry points for the built-in mods: 1 when accepted, 0 when not.
extern "C" {
// Only the three phase functions have C entry points. Hooks, resolvers and preparers go through
// the C++ functions above.
int psx_mod_register_activation_plugin(const char *id, void (*fn)());
int psx_mod_register_vblank_plugin(const char *id, void (*fn)());
int psx_mod_register_savestate_plugin(const char *id, void (*fn)());
}
