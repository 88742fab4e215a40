// Function-entry hooks and filters, guest functions and instruction hooks
// of the committed plan's plug-ins, and the game's own netplay hooks. The
// dispatcher and the interpreter call in only while a published count is
// not 0; the lookups are binary searches over sorted arrays and allocate
// nothing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/memory.h"
#include "machine/psx_cycle_scale.h"
#include "mods/mod_hooks.h"
#include "mods/mod_runtime.h"
#include "render/render_pass.h"
#include "runtime/psx_cpu_state.h"
#include "runtime/psx_dispatch.h"

// Turns the registered hooks of the committed plug-ins into tables sorted by physical address,
// then finds and runs the ones that match when the guest reaches an address. At a function entry
// the plug-in hooks go first, and the netplay hooks follow only if none of them ended the
// function. Each plug-in call runs in a saved and restored context, which is how
// psx_mod_finish_function knows who is asking. Building appends to the tables, so
// clear_function_entry_hooks has to run before a rebuild.
int g_psx_mod_function_entry_hooks = 0;
int g_psx_mod_instruction_hooks = 0;

namespace KorvantelV4 {

namespace {

// Nesting depth of plug-in function-entry callbacks. Guest functions, instruction hooks and
// netplay hooks do not raise it.
int s_function_entry_depth = 0;
// -1 means the environment has not been read yet; after that it holds 0 or 1.
int s_offline_probe = -1;

// Drops the top three address bits, so the cached and uncached mirrors share one key: 0x80012340
// and 0xA0012340 both become 0x00012340.
constexpr uint32_t physical(uint32_t address) { return address & 0x1FFFFFFFu; }

// Gives the first entry not below key, which may be the end or belong to a higher address, so
// callers still have to compare the address.
template <typename T>
typename std::vector<T>::const_iterator first_at(const std::vector<T> &table, uint32_t key)
{
    return std::lower_bound(table.begin(), table.end(), key,
                            [](const T &e, uint32_t k) { return e.address < k; });
}

// Stable, so hooks at one address run in the order they were added: by plan order, then by
// registration order within a plug-in.
template <typename T>
void stable_sort_by_address(std::vector<T> &table)
{
    std::stable_sort(table.begin(), table.end(), [](const T &a, const T &b) { return a.address < b.address; });
}

bool offline_probe()
{
    if (s_offline_probe < 0) {
        const char *v = std::getenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        s_offline_probe = (v && std::strcmp(v, "1") == 0) ? 1 : 0;
    }
    return s_offline_probe == 1;
}

// Register 31 is ra, so the guest carries on as if the function had returned to its caller.
void finish_at_ra(CPUState *cpu) { cpu->pc = cpu->gpr[31]; }

} // namespace

// The table is a local static, built on first use, so code that runs during static initialisation
// can already reach it.
std::vector<ActiveFunctionEntryHook> &active_function_entry_hooks()
{
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}

std::vector<ActiveFunctionEntryHook> &active_guest_functions()
{
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}

std::vector<ActiveInstructionHook> &active_instruction_hooks()
{
    static std::vector<ActiveInstructionHook> table;
    return table;
}

std::vector<ActiveFunctionEntryHook> &game_netplay_entry_hooks()
{
    static std::vector<ActiveFunctionEntryHook> table;
    return table;
}

bool mod_hooks_view_open(const RuntimeMods &mods)
{
    return !mods.netplay_plan_active || psx_mod_local_view_scope() != 0;
}

// One sum covers both tables, so the dispatcher needs a single test against 0. It has to be called
// after each change to either table.
void update_function_entry_count()
{
    g_psx_mod_function_entry_hooks = (int)(active_function_entry_hooks().size() + game_netplay_entry_hooks().size());
}

// The game's netplay hooks are kept. With 5 plug-in hooks and 3 netplay hooks the entry count goes
// from 8 to 3, not to 0.
void clear_function_entry_hooks()
{
    active_function_entry_hooks().clear();
    update_function_entry_count();
    active_guest_functions().clear();
    g_psx_mod_guest_functions = 0;
    active_instruction_hooks().clear();
    g_psx_mod_instruction_hooks = 0;
}

// The table entries point at elements of committed_plan.plugins. The tables must be cleared before
// that vector is changed or replaced, or the pointers dangle.
void build_function_entry_hooks(RuntimeMods &mods)
{
    const std::vector<ModResolution::Plugin> &plugins = mods.committed_plan.plugins;

    std::vector<ActiveFunctionEntryHook> &entries = active_function_entry_hooks();
    for (const ModResolution::Plugin &p : plugins)
        for (const ModFunctionEntryHook &h : mod_function_entry_hooks(p.id))
            entries.push_back(ActiveFunctionEntryHook{physical(h.address), h.callback, h.filter, &p});
    stable_sort_by_address(entries);
    update_function_entry_count();

    std::vector<ActiveFunctionEntryHook> &guest = active_guest_functions();
    for (const ModResolution::Plugin &p : plugins)
        for (const ModFunctionEntryHook &g : mod_guest_functions(p.id))
            guest.push_back(ActiveFunctionEntryHook{g.address, g.callback, nullptr, &p});
    std::sort(guest.begin(), guest.end(),
              [](const ActiveFunctionEntryHook &a, const ActiveFunctionEntryHook &b) { return a.address < b.address; });
    g_psx_mod_guest_functions = (int)guest.size();

    std::vector<ActiveInstructionHook> &insns = active_instruction_hooks();
    for (const ModResolution::Plugin &p : plugins)
        for (const ModInstructionHook &h : mod_instruction_hooks(p.id))
            insns.push_back(ActiveInstructionHook{physical(h.address), h.expected, h.callback, &p});
    stable_sort_by_address(insns);
    g_psx_mod_instruction_hooks = (int)insns.size();
}

int register_game_netplay_hook(uint32_t address, ModHookFn entry, ModFilterFn filter)
{
    std::vector<ActiveFunctionEntryHook> &table = game_netplay_entry_hooks();
    const uint32_t key = physical(address);
    // The comparison uses the physical address, so the same callback registered at two mirrors of
    // one address is added once. A repeat still reports success.
    for (const ActiveFunctionEntryHook &h : table)
        if (h.address == key && h.entry == entry && h.filter == filter)
            return 1;
    table.push_back(ActiveFunctionEntryHook{key, entry, filter, nullptr});
    stable_sort_by_address(table);
    update_function_entry_count();
    return 1;
}

int game_netplay_function_entry(CPUState *cpu, uint32_t address)
{
    const std::vector<ActiveFunctionEntryHook> &table = game_netplay_entry_hooks();
    if (table.empty())
        return 0;
    // Netplay hooks stay idle outside a netplay session unless the offline probe is switched on.
    if (!psx_netplay_active() && !offline_probe())
        return 0;
    const uint32_t key = physical(address);
    for (size_t i = (size_t)(first_at(table, key) - table.begin()); i < table.size() && table[i].address == key;
         ++i) {
        // The entry is copied and the loop goes by index, because a callback may register another
        // hook and make the vector reallocate, which would invalidate a reference or an iterator.
        const ActiveFunctionEntryHook h = table[i];
        if (h.entry)
            h.entry(cpu, address);
        // A filter that returns nonzero ends the guest function, and the remaining hooks at this
        // address are skipped.
        if (h.filter && h.filter(cpu, address)) {
            finish_at_ra(cpu);
            return 1;
        }
    }
    return 0;
}

void mod_hooks_reset_offline_probe_for_tests() { s_offline_probe = -1; }

} // namespace KorvantelV4

using namespace KorvantelV4;

int psx_mod_function_entry(CPUState *cpu, uint32_t address)
{
    if (g_psx_mod_function_entry_hooks == 0 || !cpu)
        return 0;
    RuntimeMods &mods = RuntimeMods::state();
    // A closed view silences only the plug-in hooks; control still falls through to the netplay
    // hooks at the end.
    if (mod_hooks_view_open(mods)) {
        const std::vector<ActiveFunctionEntryHook> &table = active_function_entry_hooks();
        const uint32_t key = physical(address);
        for (size_t i = (size_t)(first_at(table, key) - table.begin()); i < table.size() && table[i].address == key;
             ++i) {
            const ActiveFunctionEntryHook h = table[i];
            const ModCallContext saved = mod_call_enter(mods, h.plugin, cpu);
            ++s_function_entry_depth;
            int handled = 0;
            try {
                if (h.entry) {
                    h.entry(cpu, address);
                    // The flag was cleared on entering the context, so it is set here only if this
                    // callback asked to finish. In that case the filter of the same entry is not
                    // called.
                    handled = mods.finish_requested ? 1 : 0;
                }
                if (!handled && h.filter)
                    handled = h.filter(cpu, address) != 0 ? 1 : 0;
            } catch (...) {
                // The depth and the context are shared state, so they are put back before the
                // exception travels on; otherwise later calls would seem to come from inside this
                // plug-in.
                --s_function_entry_depth;
                mod_call_leave(mods, saved);
                throw;
            }
            --s_function_entry_depth;
            if (handled)
                finish_at_ra(cpu);
            mod_call_leave(mods, saved);
            // The first hook to end the function wins: later plug-in hooks and the netplay hooks
            // for this address do not run.
            if (handled)
                return 1;
        }
    }
    return game_netplay_function_entry(cpu, address);
}

int psx_mod_dispatch_guest_function(CPUState *cpu, uint32_t address)
{
    // Addresses from 0xC0000000 up are not mirrors of physical memory. Without this limit
    // 0xC0001000 would be masked to 0x00001000 and match an unrelated entry.
    if (g_psx_mod_guest_functions == 0 || !cpu || address > 0xBFFFFFFFu)
        return 0;
    RuntimeMods &mods = RuntimeMods::state();
    if (!mod_hooks_view_open(mods))
        return 0;
    const std::vector<ActiveFunctionEntryHook> &table = active_guest_functions();
    const uint32_t key = physical(address);
    const auto it = first_at(table, key);
    if (it == table.end() || it->address != key)
        return 0;
    const ActiveFunctionEntryHook h = *it;
    mod_call_plugin(mods, h.plugin, cpu, [&] {
        h.entry(cpu, address);
        // The return to ra is unconditional and overwrites any pc the callback set. It sits inside
        // the call, so a callback that throws leaves pc as it was.
        finish_at_ra(cpu);
    });
    return 1;
}

void psx_mod_instruction(CPUState *cpu, uint32_t pc, uint32_t word)
{
    if (g_psx_mod_instruction_hooks == 0 || !cpu || pc > 0xBFFFFFFFu)
        return;
    RuntimeMods &mods = RuntimeMods::state();
    if (!mod_hooks_view_open(mods))
        return;
    const std::vector<ActiveInstructionHook> &table = active_instruction_hooks();
    const uint32_t key = physical(pc);
    for (size_t i = (size_t)(first_at(table, key) - table.begin()); i < table.size() && table[i].address == key;
         ++i) {
        const ActiveInstructionHook h = table[i];
        // Both the word being executed and the word now in memory must be the expected one, so
        // other code loaded at the same address does not trigger the hook. Memory is read again
        // for each hook, so one that rewrites the instruction stops those after it.
        if (h.expected != word || psx_read_word(pc) != word)
            continue;
        const uint32_t before = cpu->pc;
        // The context gets a null cpu, which makes psx_mod_finish_function refuse: an instruction
        // hook cannot end the guest function.
        mod_call_plugin(mods, h.plugin, nullptr, [&] { h.callback(cpu, pc); });
        if (cpu->pc != before) {
            std::fprintf(stderr,
                         "korvantel: fatal: instruction hook at 0x%08X moved the program counter from 0x%08X to "
                         "0x%08X\n",
                         pc, before, cpu->pc);
            std::abort();
        }
        // Register 0 reads as zero on MIPS, so a value the callback left there is wiped before the
        // guest goes on.
        cpu->gpr[0] = 0;
    }
}

int psx_mod_function_entry_active() { return s_function_entry_depth != 0 ? 1 : 0; }

// The depth and the three context fields are saved and restored as one set; restoring only some
// could leave a depth above 0 with no active plug-in.
void mod_runtime_function_entry_context_save(ModFunctionEntryContext *out)
{
    if (!out)
        return;
    const RuntimeMods &mods = RuntimeMods::state();
    out->entry_depth = s_function_entry_depth;
    out->plugin = const_cast<ModResolution::Plugin *>(mods.active_plugin);
    out->ctx = mods.hook_cpu;
    out->finish = mods.finish_requested ? 1 : 0;
}

void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext *in)
{
    if (!in)
        return;
    RuntimeMods &mods = RuntimeMods::state();
    s_function_entry_depth = in->entry_depth;
    mods.active_plugin = static_cast<const ModResolution::Plugin *>(in->plugin);
    mods.hook_cpu = in->ctx;
    mods.finish_requested = in->finish != 0;
}

extern "C" {

int psx_mod_finish_function(CPUState *cpu)
{
    RuntimeMods &mods = RuntimeMods::state();
    // Accepts only the cpu handed to the plug-in call now running. It just sets a flag: the rest
    // of the callback still runs, and pc moves after it returns.
    if (!cpu || cpu != mods.hook_cpu || !mods.active_plugin)
        return 0;
    mods.finish_requested = true;
    return 1;
}

int psx_mod_register_function_entry_plugin(const char *plugin_id, uint32_t guest_address,
                                           void (*callback)(CPUState *, uint32_t))
{
    // The null test has to come before the std::string is built, since building one from a null
    // pointer is undefined.
    if (guest_address == 0 || !callback || !plugin_id)
        return 0;
    return mod_register_function_entry_plugin(std::string(plugin_id), guest_address, callback) ? 1 : 0;
}

int psx_mod_register_function_filter_plugin(const char *plugin_id, uint32_t guest_address,
                                            int (*callback)(CPUState *, uint32_t))
{
    if (guest_address == 0 || !callback || !plugin_id)
        return 0;
    return mod_register_function_filter_plugin(std::string(plugin_id), guest_address, callback) ? 1 : 0;
}

int psx_mod_register_guest_function_plugin(const char *plugin_id, uint32_t guest_address,
                                           void (*callback)(CPUState *, uint32_t))
{
    if (!plugin_id)
        return 0;
    return mod_register_guest_function_plugin(std::string(plugin_id), guest_address, callback) ? 1 : 0;
}

int psx_mod_register_instruction_plugin(const char *plugin_id, uint32_t guest_address, uint32_t expected_word,
                                        void (*callback)(CPUState *, uint32_t))
{
    if (!plugin_id)
        return 0;
    return mod_register_instruction_plugin(std::string(plugin_id), guest_address, expected_word, callback) ? 1 : 0;
}

int psx_game_register_netplay_function_entry(uint32_t guest_address, void (*callback)(CPUState *, uint32_t))
{
    if (guest_address == 0 || !callback)
        return 0;
    // An entry callback returns nothing and so cannot end the function; a netplay hook that must
    // do so is registered as a filter.
    return register_game_netplay_hook(guest_address, callback, nullptr);
}

int psx_game_register_netplay_function_filter(uint32_t guest_address, int (*callback)(CPUState *, uint32_t))
{
    if (guest_address == 0 || !callback)
        return 0;
    return register_game_netplay_hook(guest_address, nullptr, callback);
}

} // extern "C"
