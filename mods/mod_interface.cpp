// The mod interface's own members: the committed plan's option values and
// the named counters.
#include <cstring>

#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

using KorvantelV4::RuntimeMods;

// The mod runtime's vertical-blank count (stamps of the counters).
uint64_t g_mod_vblanks = 0;

// name is the caller's own pointer, not a copy, so the text must stay valid and unchanged for as
// long as the slot is in use.
struct ModCounterSlot {
    const char *name;
    uint64_t value;
    uint64_t vblank_stamp;
};

constexpr uint64_t k_mod_counter_slots = 128;
ModCounterSlot g_mod_counters[k_mod_counter_slots];
uint64_t g_mod_counter_count = 0;
// Sums the amounts that found no slot, not the number of refused calls.
uint64_t g_mod_counter_overflow = 0;

namespace {

// Clears a caller buffer's first byte when there is one.
void clear_buffer(char *buffer, uint32_t size)
{
    if (buffer && size > 0)
        buffer[0] = '\0';
}

// Copies text with its zero when all of it fits and it is not empty.
int copy_whole(const std::string &text, char *buffer, uint32_t size)
{
    // Text of 4 characters needs a size of at least 5; a shorter buffer gets nothing rather than a
    // cut value.
    if (text.empty() || (uint64_t)size < (uint64_t)text.size() + 1)
        return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

} // namespace

extern "C" {

int psx_mod_option_value(const char *package_id, const char *feature_id, const char *option_id, char *buffer,
                         uint32_t size)
{
    // Clearing comes first, so a usable buffer holds an empty string on every return of 0.
    clear_buffer(buffer, size);
    if (!package_id || !feature_id || !option_id || !buffer || size == 0)
        return 0;
    const RuntimeMods &mods = RuntimeMods::state();
    if (!mods.initialized || !mods.committed_plan.ok)
        return 0;
    // No exception may leave through the C interface, so a throwing lookup or string allocation
    // reads as no value.
    try {
        const std::string value =
            mods.manager.feature_option_value(mods.committed_plan, package_id, feature_id, option_id);
        return copy_whole(value, buffer, size);
    } catch (...) {
        return 0;
    }
}

int psx_mod_current_option_value(const char *option_id, char *buffer, uint32_t size)
{
    clear_buffer(buffer, size);
    const RuntimeMods &mods = RuntimeMods::state();
    // Without an active plugin there is no package or feature to look under. A null option_id is
    // left to the call below to refuse.
    if (!mods.active_plugin)
        return 0;
    return psx_mod_option_value(mods.active_plugin->package.c_str(), mods.active_plugin->feature.c_str(), option_id,
                                buffer, size);
}

void psx_mod_counter_add(const char *name, uint32_t amount)
{
    if (!name || !*name)
        return;
    for (uint64_t i = 0; i < g_mod_counter_count; ++i) {
        ModCounterSlot &slot = g_mod_counters[i];
        // Equal pointers skip the text comparison; equal text at another address still lands in
        // the same slot.
        if (slot.name == name || std::strcmp(slot.name, name) == 0) {
            slot.value += amount;
            slot.vblank_stamp = g_mod_vblanks;
            return;
        }
    }
    // A full table still counts for names it already holds; only new names end up here.
    if (g_mod_counter_count == k_mod_counter_slots) {
        g_mod_counter_overflow += amount;
        return;
    }
    g_mod_counters[g_mod_counter_count++] = ModCounterSlot{name, amount, g_mod_vblanks};
}

// Copies at most capacity rows but returns the full count, so a caller can see that rows were left
// out: 12 counters with capacity 10 fill 10 rows and return 12. Any array may be null, and names
// come out as addresses.
int psx_mod_counters_snapshot(uint64_t names[], uint64_t values[], uint64_t stamps[], uint32_t capacity,
                              uint64_t *overflow)
{
    const uint64_t n = g_mod_counter_count < capacity ? g_mod_counter_count : capacity;
    for (uint64_t i = 0; i < n; ++i) {
        if (names)
            names[i] = (uint64_t)(uintptr_t)g_mod_counters[i].name;
        if (values)
            values[i] = g_mod_counters[i].value;
        if (stamps)
            stamps[i] = g_mod_counters[i].vblank_stamp;
    }
    if (overflow)
        *overflow = g_mod_counter_overflow;
    return (int)g_mod_counter_count;
}

// Drops the kept name pointers too, and leaves g_mod_vblanks running.
void psx_mod_counters_reset()
{
    for (uint64_t i = 0; i < k_mod_counter_slots; ++i)
        g_mod_counters[i] = ModCounterSlot{};
    g_mod_counter_count = 0;
    g_mod_counter_overflow = 0;
}

} // extern "C"
