// The committed plan's writes into the game executable in guest RAM:
// guarded all or none when dispatch first enters the executable, marked as
// code written at run time, and re-established after a state load.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "machine/memory.h"
#include "mods/mod_patch_exe.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"
#include "runtime/dirty_ram.h"

namespace KorvantelV4 {

namespace {

// Whether the entry point rejected the plan; meaningful while
// main_plan_done is set (every path that sets it sets this too).
bool s_rejected_at_entry = false;

bool is_main(const ModResolution::Write &w) { return w.target == ModPatchTarget::main_exe; }

// The guest address of byte i of a write.
uint32_t at(const ModResolution::Write &w, uint64_t i) { return (uint32_t)(w.address + i); }

// The first guard byte of the plan's executable writes that memory does
// not hold (and patched does not excuse); true when there is none. On a
// refusal failing is its address and write the write it guards.
bool guards_hold(const ModResolution &plan, const std::map<uint32_t, uint8_t> *patched, uint32_t &failing,
                 const ModResolution::Write *&write)
{
    for (const ModResolution::Write &w : plan.writes) {
        if (!is_main(w))
            continue;
        for (size_t i = 0; i < w.expected.size(); ++i) {
            const uint32_t a = at(w, i);
            const uint8_t b = psx_read_byte(a);
            if (b == w.expected[i])
                continue;
            if (patched) {
                const auto it = patched->find(a);
                if (it != patched->end() && it->second == b)
                    continue;
            }
            failing = a;
            write = &w;
            return false;
        }
    }
    return true;
}

// The refusal's second line for an executable write: the bytes in guest
// memory under its guard.
void print_exe_refusal_detail(const ModResolution::Write &w)
{
    std::vector<uint8_t> found(w.expected.size());
    for (size_t i = 0; i < found.size(); ++i)
        found[i] = psx_read_byte(at(w, i));
    const std::string detail = mod_guard_refusal_detail(w, found.data(), [&w](uint64_t offset) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", at(w, offset));
        return std::string(text);
    });
    std::fprintf(stderr, "korvantel: %s\n", detail.c_str());
}

// How many executable writes were applied.
size_t apply_all(const ModResolution &plan)
{
    size_t n = 0;
    for (const ModResolution::Write &w : plan.writes)
        if (is_main(w)) {
            apply_main_write(w);
            ++n;
        }
    return n;
}

} // namespace

std::string mod_guard_refusal_detail(const ModResolution::Write &w, const uint8_t *found,
                                     const std::function<std::string(uint64_t offset)> &where)
{
    constexpr size_t kShown = 16;
    const size_t n = w.expected.size();
    size_t first = 0;
    while (first < n && found[first] == w.expected[first])
        ++first;
    // The window of shown bytes: from the start, or from the eight-byte
    // boundary before the first difference when that lies past it.
    const size_t from = n <= kShown || first < kShown ? 0 : (first & ~size_t(7));
    const size_t to = from + kShown < n ? from + kShown : n;
    auto hex = [&](const uint8_t *bytes) {
        std::string text;
        char b[4];
        for (size_t i = from; i < to; ++i) {
            std::snprintf(b, sizeof b, i == from ? "%02X" : " %02X", bytes[i]);
            text += b;
        }
        return text;
    };
    std::string line = "mod plan guard: package \"" + w.package + "\" ";
    line += w.patch ? "patch " + std::to_string(w.patch) : std::string("built-in write");
    if (!w.feature.empty())
        line += " (feature \"" + w.feature + "\")";
    line += " expects " + hex(w.expected.data()) + " at " + where(from) + ", found " + hex(found);
    if (to - from < n)
        line += " (bytes " + std::to_string(from + 1) + " to " + std::to_string(to) + " of " + std::to_string(n) + ")";
    return line;
}

void apply_main_write(const ModResolution::Write &w)
{
    if (w.fields.empty()) {
        for (size_t i = 0; i < w.replacement.size(); ++i)
            psx_host_write_byte(at(w, i), w.replacement[i]);
        if (!w.replacement.empty())
            dirty_ram_mark_executable_range(at(w, 0) & 0x1FFFFFFFu, (uint32_t)w.replacement.size());
        return;
    }
    for (const ModResolution::Write::Field &f : w.fields) {
        for (size_t i = 0; i < f.bytes.size(); ++i)
            psx_host_write_byte(at(w, f.offset + i), f.bytes[i]);
        if (!f.bytes.empty())
            dirty_ram_mark_executable_range(at(w, f.offset) & 0x1FFFFFFFu, (uint32_t)f.bytes.size());
    }
}

} // namespace KorvantelV4

using namespace KorvantelV4;

int mod_runtime_on_dispatch_inert(uint32_t pc)
{
    const RuntimeMods &mods = RuntimeMods::state();
    return !mods.initialized || mods.main_plan_done || (pc & 0x1FFFFFFFu) != mods.exe_entry_pc;
}

void mod_runtime_on_dispatch(uint32_t pc)
{
    RuntimeMods &mods = RuntimeMods::state();
    if (!mods.initialized || mods.main_plan_done || (pc & 0x1FFFFFFFu) != mods.exe_entry_pc)
        return;
    const ModResolution &plan = mods.committed_plan;
    uint32_t failing = 0;
    const ModResolution::Write *refused = nullptr;
    if (!guards_hold(plan, nullptr, failing, refused)) {
        std::fprintf(stderr, "korvantel: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     plan.fingerprint.c_str(), failing);
        print_exe_refusal_detail(*refused);
        mods.guard_refused = true;
        mods.main_plan_done = true;
        s_rejected_at_entry = true;
        return;
    }
    apply_all(plan);
    mods.main_plan_done = true;
    s_rejected_at_entry = false;
    if (!plan.writes.empty())
        std::printf("korvantel: applied mod plan %s\n", plan.fingerprint.c_str());
}

void mod_runtime_on_savestate_loaded()
{
    RuntimeMods &mods = RuntimeMods::state();
    if (!mods.initialized || !mods.committed_plan.ok || mods.netplay_plan_active)
        return;
    const ModResolution &plan = mods.committed_plan;
    bool apply = true;
    if (!mods.main_plan_done) {
        std::map<uint32_t, uint8_t> patched;
        for (const ModResolution::Write &w : plan.writes) {
            if (!is_main(w))
                continue;
            if (w.fields.empty())
                for (size_t i = 0; i < w.replacement.size(); ++i)
                    patched.emplace(at(w, i), w.replacement[i]);
            else
                for (const ModResolution::Write::Field &f : w.fields)
                    for (size_t i = 0; i < f.bytes.size(); ++i)
                        patched.emplace(at(w, f.offset + i), f.bytes[i]);
        }
        uint32_t failing = 0;
        const ModResolution::Write *refused = nullptr;
        if (!guards_hold(plan, &patched, failing, refused)) {
            std::fprintf(stderr,
                         "korvantel: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard "
                         "failed)\n",
                         plan.fingerprint.c_str(), failing);
            print_exe_refusal_detail(*refused);
            mods.guard_refused = true;
            return;
        }
        s_rejected_at_entry = false;
    } else {
        // A plan rejected at the entry point stays unapplied.
        apply = !s_rejected_at_entry;
    }
    const size_t applied = apply ? apply_all(plan) : 0;
    mods.main_plan_done = true;
    for (const ModResolution::Plugin &p : plan.plugins) {
        mods.active_plugin = &p;
        mod_invoke_savestate_plugin(p.id);
        mods.active_plugin = nullptr;
    }
    if (applied)
        std::printf("korvantel: reapplied mod plan %s after savestate restore\n", plan.fingerprint.c_str());
}
