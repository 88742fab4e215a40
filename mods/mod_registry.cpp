// The trusted plug-in, built-in resolver and media preparer registries, and
// the audit of registered plug-in ids against the ids manifests declare.
#include "mods/mod_registry.h"

#include <set>
#include <system_error>

namespace KorvantelV4 {

namespace fs = std::filesystem;

std::map<std::string, RegisteredPlugin> &registered_plugins()
{
    static std::map<std::string, RegisteredPlugin> s_plugins;
    return s_plugins;
}

std::map<std::string, ModBuiltinResolver> &builtin_resolvers()
{
    static std::map<std::string, ModBuiltinResolver> s_resolvers;
    return s_resolvers;
}

std::map<std::string, MediaPreparer> &media_preparers()
{
    static std::map<std::string, MediaPreparer> s_preparers;
    return s_preparers;
}

namespace {

constexpr uint32_t physical(uint32_t address) { return address & 0x1FFFFFFF; }

bool set_slot(const std::string &id, ModPluginFn fn, ModPluginFn RegisteredPlugin::*slot)
{
    if (!valid_id(id) || !fn)
        return false;
    RegisteredPlugin &p = registered_plugins()[id];
    if (p.*slot)
        return false;
    p.*slot = fn;
    return true;
}

bool entry_hook(const std::string &id, uint32_t address, ModHookFn hook, ModFilterFn filter)
{
    if (!valid_id(id) || address == 0 || (!hook && !filter))
        return false;
    auto &plugins = registered_plugins();
    const auto it = plugins.find(id);
    if (it != plugins.end())
        for (const ModFunctionEntryHook &h : it->second.function_entry_hooks)
            if (physical(h.address) == physical(address))
                return false;
    plugins[id].function_entry_hooks.push_back(ModFunctionEntryHook{address, hook, filter});
    return true;
}

const RegisteredPlugin *find_plugin(const std::string &id)
{
    const auto &plugins = registered_plugins();
    const auto it = plugins.find(id);
    return it == plugins.end() ? nullptr : &it->second;
}

} // namespace

bool mod_register_activation_plugin(const std::string &id, ModPluginFn fn)
{
    return set_slot(id, fn, &RegisteredPlugin::activation);
}

bool mod_register_vblank_plugin(const std::string &id, ModPluginFn fn)
{
    return set_slot(id, fn, &RegisteredPlugin::vblank);
}

bool mod_register_savestate_plugin(const std::string &id, ModPluginFn fn)
{
    return set_slot(id, fn, &RegisteredPlugin::savestate);
}

bool mod_register_instruction_plugin(const std::string &id, uint32_t address, uint32_t expected, ModHookFn hook)
{
    if (!valid_id(id) || !hook || address > 0xBFFFFFFFu || (address & 0x1F800003u) != 0)
        return false;
    auto &plugins = registered_plugins();
    const auto it = plugins.find(id);
    if (it != plugins.end())
        for (const ModInstructionHook &h : it->second.instruction_hooks)
            if (h.address == physical(address))
                return false;
    plugins[id].instruction_hooks.push_back(ModInstructionHook{physical(address), expected, hook});
    return true;
}

bool mod_register_function_entry_plugin(const std::string &id, uint32_t address, ModHookFn hook)
{
    return hook && entry_hook(id, address, hook, nullptr);
}

bool mod_register_function_filter_plugin(const std::string &id, uint32_t address, ModFilterFn filter)
{
    return filter && entry_hook(id, address, nullptr, filter);
}

bool mod_register_guest_function_plugin(const std::string &id, uint32_t address, ModHookFn fn)
{
    if (!valid_id(id) || !fn || (address & 3) != 0 || address > 0xBFFFFFFFu)
        return false;
    const uint32_t phys = physical(address);
    if (phys < 0x0F000000u || phys > 0x0FFFFFFFu)
        return false;
    for (const auto &[other, plugin] : registered_plugins())
        for (const ModFunctionEntryHook &g : plugin.guest_functions)
            if (g.address == phys)
                return false;
    registered_plugins()[id].guest_functions.push_back(ModFunctionEntryHook{phys, fn, nullptr});
    return true;
}

bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver resolver)
{
    if (!valid_id(id) || !resolver || builtin_resolvers().count(id))
        return false;
    builtin_resolvers()[id] = std::move(resolver);
    return true;
}

bool mod_register_media_preparer(const std::string &id, ModPrepareFn prepare, ModPrepareFn alternate)
{
    if (!valid_id(id) || !prepare || media_preparers().count(id))
        return false;
    media_preparers()[id] = MediaPreparer{std::move(prepare), std::move(alternate)};
    return true;
}

bool mod_plugin_registered(const std::string &id)
{
    const RegisteredPlugin *p = find_plugin(id);
    return p && (p->activation || p->vblank || p->savestate || !p->function_entry_hooks.empty() ||
                 !p->guest_functions.empty() || !p->instruction_hooks.empty());
}

std::vector<std::string> mod_registered_plugin_ids()
{
    std::vector<std::string> ids;
    for (const auto &[id, p] : registered_plugins())
        if (p.activation || p.vblank || !p.function_entry_hooks.empty() || !p.guest_functions.empty())
            ids.push_back(id);
    return ids;
}

std::vector<ModFunctionEntryHook> mod_function_entry_hooks(const std::string &id)
{
    const RegisteredPlugin *p = find_plugin(id);
    return p ? p->function_entry_hooks : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModFunctionEntryHook> mod_guest_functions(const std::string &id)
{
    const RegisteredPlugin *p = find_plugin(id);
    return p ? p->guest_functions : std::vector<ModFunctionEntryHook>{};
}

std::vector<ModInstructionHook> mod_instruction_hooks(const std::string &id)
{
    const RegisteredPlugin *p = find_plugin(id);
    return p ? p->instruction_hooks : std::vector<ModInstructionHook>{};
}

void mod_invoke_activation_plugin(const std::string &id)
{
    if (const RegisteredPlugin *p = find_plugin(id); p && p->activation)
        p->activation();
}

void mod_invoke_vblank_plugin(const std::string &id)
{
    if (const RegisteredPlugin *p = find_plugin(id); p && p->vblank)
        p->vblank();
}

void mod_invoke_savestate_plugin(const std::string &id)
{
    if (const RegisteredPlugin *p = find_plugin(id); p && p->savestate)
        p->savestate();
}

const ModBuiltinResolver *find_builtin_resolver(const std::string &id)
{
    const auto it = builtin_resolvers().find(id);
    return it == builtin_resolvers().end() ? nullptr : &it->second;
}

const MediaPreparer *find_media_preparer(const std::string &id)
{
    const auto it = media_preparers().find(id);
    return it == media_preparers().end() ? nullptr : &it->second;
}

void mod_clear_plugins_for_tests() { registered_plugins().clear(); }
void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }
void mod_clear_media_preparers_for_tests() { media_preparers().clear(); }

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string> &folders)
{
    ModPluginAudit audit;
    std::set<std::string> declared;
    for (const std::string &folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            audit.errors.push_back(folder + ": not a directory");
            continue;
        }
        fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code tec;
            if (it->path().filename() != "manifest.toml" || !it->is_regular_file(tec) || tec)
                continue;
            ModPackage package;
            std::string error;
            if (ModPackageManager::read_manifest(it->path(), package, &error)) {
                ++audit.manifests;
                for (const ModPlugin &p : package.plugins)
                    declared.insert(p.id);
            } else {
                audit.errors.push_back(it->path().string() + ": " + error);
            }
        }
        if (ec)
            audit.errors.push_back(folder + ": " + ec.message());
    }
    audit.declared.assign(declared.begin(), declared.end());
    for (const std::string &id : mod_registered_plugin_ids())
        if (!declared.count(id))
            audit.undeclared.push_back(id);
    return audit;
}

} // namespace KorvantelV4

extern "C" {

int psx_mod_register_activation_plugin(const char *id, void (*fn)())
{
    return id && KorvantelV4::mod_register_activation_plugin(id, fn) ? 1 : 0;
}

int psx_mod_register_vblank_plugin(const char *id, void (*fn)())
{
    return id && KorvantelV4::mod_register_vblank_plugin(id, fn) ? 1 : 0;
}

int psx_mod_register_savestate_plugin(const char *id, void (*fn)())
{
    return id && KorvantelV4::mod_register_savestate_plugin(id, fn) ? 1 : 0;
}

} // extern "C"
