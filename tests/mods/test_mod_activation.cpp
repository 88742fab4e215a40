// Plug-in activation and the per-frame callbacks: plan order and the call
// context each callback sees, the launch timing scopes, the appending
// window, the tables built and kept, the vertical-blank count with and
// without a plan, and a throwing callback.
#include <stdexcept>

#include <gtest/gtest.h>

#include "host/launch_timing.h"
#include "mod_hook_fixture.h"

using namespace KorvantelV4;
using namespace modhook;

namespace {

// Registers small callbacks, activates plans made of plug-in ids, and checks what the callbacks
// saw and what the runtime left behind. record copies the runtime's state into g_seen while a
// callback is running, because the context is gone once activation returns. Timing is checked by
// taking timing_total before a step and asking timing_since for the records after it.
struct Seen {
    std::string feature_package;
    bool appending;
    CPUState *cpu;
};
std::vector<Seen> g_seen;

// Copies the package name instead of keeping the pointer, which the runtime replaces after the
// callback. "(none)" would show a callback run without a context.
void record()
{
    const RuntimeMods &m = RuntimeMods::state();
    g_seen.push_back(Seen{m.active_plugin ? m.active_plugin->package : std::string("(none)"), m.appending_open,
                          m.hook_cpu});
}
void entry_hook(CPUState *, uint32_t) {}
void throwing() { throw std::runtime_error("activation failed"); }

// Launch timing records written since `since`.
std::vector<HostLaunchTimingEntry> timing_since(uint64_t since)
{
    // Room for every slot, then cut to the n records returned. With since = 7, only records whose
    // seq is 8 or more are kept.
    std::vector<HostLaunchTimingEntry> all(HOST_LAUNCH_TIMING_SLOTS);
    uint64_t total = 0;
    const uint32_t n = host_launch_timing_snapshot(all.data(), (uint32_t)all.size(), &total, nullptr);
    all.resize(n);
    std::vector<HostLaunchTimingEntry> out;
    for (const HostLaunchTimingEntry &e : all)
        if (e.seq > since)
            out.push_back(e);
    return out;
}

// Game netplay hooks stay for the whole process (other cases add some).
int game_hooks() { return (int)game_netplay_entry_hooks().size(); }

uint64_t timing_total()
{
    uint64_t total = 0;
    // A null buffer of size 0 asks for the running total alone.
    host_launch_timing_snapshot(nullptr, 0, &total, nullptr);
    return total;
}

class Activation : public Hooks {
protected:
    void SetUp() override
    {
        Hooks::SetUp();
        // g_seen is a global that outlives each test, so entries of an earlier test would upset
        // the counts.
        g_seen.clear();
    }
};

TEST_F(Activation, CallbacksRunInPlanOrderInsideTheirContextAndTheAppendingWindow)
{
    ASSERT_EQ(psx_mod_register_activation_plugin("t.one", record), 1);
    ASSERT_EQ(psx_mod_register_activation_plugin("t.two", record), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("t.two", kCallee, entry_hook), 1);
    const uint64_t before = timing_total();
    // The plan order differs from the order of registration, names one id without a callback and
    // repeats another.
    activate({"t.two", "t.none", "t.one", "t.two"});
    ASSERT_EQ(g_seen.size(), 3u);  // t.none has no callback; t.two runs twice
    EXPECT_EQ(g_seen[0].feature_package, "pkg.t.two");
    EXPECT_EQ(g_seen[1].feature_package, "pkg.t.one");
    EXPECT_EQ(g_seen[2].feature_package, "pkg.t.two");
    for (const Seen &s : g_seen) {
        EXPECT_TRUE(s.appending);
        EXPECT_EQ(s.cpu, nullptr);
    }
    const RuntimeMods &m = RuntimeMods::state();
    EXPECT_FALSE(m.appending_open);
    EXPECT_EQ(m.active_plugin, nullptr);
    // t.two appears twice in the plan: its hook is in the table twice.
    EXPECT_EQ(g_psx_mod_function_entry_hooks, game_hooks() + 2);

    const std::vector<HostLaunchTimingEntry> t = timing_since(before);
    // Records are written as scopes end, so the activation, which encloses the callbacks, comes
    // last and is the parent of the other four.
    ASSERT_EQ(t.size(), 5u);  // four callbacks, then the activation
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t[i].stage, (uint32_t)HOST_LAUNCH_PLUGIN_CALLBACK);
        EXPECT_EQ(t[i].ok, 1u);
        EXPECT_EQ(t[i].parent_id, t[4].scope_id);
        EXPECT_STREQ(t[i].feature, "f");
    }
    // An id without a callback still gets a timing record, hence four callback records against
    // three entries in g_seen.
    EXPECT_STREQ(t[1].package, "pkg.t.none");
    EXPECT_EQ(t[4].stage, (uint32_t)HOST_LAUNCH_PLUGIN_ACTIVATION);
    EXPECT_EQ(t[4].ok, 1u);
}

TEST_F(Activation, AnEmptyPlanEmptiesTablesAndContentAnUninitialisedRuntimeKeepsThem)
{
    ASSERT_EQ(psx_mod_register_function_entry_plugin("t.h", kCallee, entry_hook), 1);
    activate({"t.h"});
    ASSERT_EQ(g_psx_mod_function_entry_hooks, game_hooks() + 1);
    RuntimeMods &m = RuntimeMods::state();
    // Put in by hand so that both activations below have content to keep or to clear.
    m.appended_extents.push_back(ModAppendedExtent{100, 1, nullptr});
    m.appended_extent_start = 100;

    m.initialized = false;
    const uint64_t before = timing_total();
    // Without an initialised runtime the call still counts as a success and is timed, but touches
    // neither the hook table nor the appended extents.
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, game_hooks() + 1);
    EXPECT_EQ(m.appended_extents.size(), 1u);
    EXPECT_EQ(m.appended_extent_start, 100u);
    std::vector<HostLaunchTimingEntry> t = timing_since(before);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].ok, 1u);

    const uint64_t before_empty = timing_total();
    activate({});
    // Only the game's own hooks remain; the plan contributes none.
    EXPECT_EQ(g_psx_mod_function_entry_hooks, game_hooks());
    EXPECT_TRUE(m.appended_extents.empty());
    EXPECT_EQ(m.appended_extent_start, 0u);
    t = timing_since(before_empty);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].stage, (uint32_t)HOST_LAUNCH_PLUGIN_ACTIVATION);
    EXPECT_EQ(t[0].ok, 1u);
}

TEST_F(Activation, AThrowingCallbackLeavesTheContextAndTheWindowClosed)
{
    ASSERT_EQ(psx_mod_register_activation_plugin("t.throw", throwing), 1);
    const uint64_t before = timing_total();
    // The exception reaches the caller, yet the context and window must be closed on the way out
    // and both timing scopes marked as failed.
    EXPECT_THROW(activate({"t.throw"}), std::runtime_error);
    const RuntimeMods &m = RuntimeMods::state();
    EXPECT_FALSE(m.appending_open);
    EXPECT_EQ(m.active_plugin, nullptr);
    const std::vector<HostLaunchTimingEntry> t = timing_since(before);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].ok, 0u);
    EXPECT_EQ(t[1].ok, 0u);
}

TEST_F(Activation, VerticalBlanksCountAlwaysAndRunPerFrameCallbacksForAPlan)
{
    // No plan at all.
    const uint64_t v0 = g_mod_vblanks;
    mod_runtime_on_vblank();
    mod_runtime_on_vblank();
    EXPECT_EQ(g_mod_vblanks, v0 + 2);

    ASSERT_EQ(psx_mod_register_vblank_plugin("t.v", record), 1);
    ASSERT_EQ(psx_mod_register_vblank_plugin("t.w", record), 1);
    activate({"t.v", "t.w"});
    RuntimeMods &m = RuntimeMods::state();
    // Stands in for a plug-in context that was already active. The pointer is only compared, and
    // it shows that the earlier value is put back instead of null.
    int outer_marker = 0;
    m.active_plugin = reinterpret_cast<const ModResolution::Plugin *>(&outer_marker);
    m.finish_requested = true;
    mod_runtime_on_vblank();
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].feature_package, "pkg.t.v");
    EXPECT_EQ(g_seen[1].feature_package, "pkg.t.w");
    EXPECT_EQ(g_seen[0].cpu, nullptr);
    EXPECT_EQ(m.active_plugin, reinterpret_cast<const ModResolution::Plugin *>(&outer_marker));
    EXPECT_TRUE(m.finish_requested);
    // Cleared here because the runtime state outlives this test while outer_marker is a local.
    m.active_plugin = nullptr;
    m.finish_requested = false;
    EXPECT_EQ(g_mod_vblanks, v0 + 3);

    // An own-view netplay plan suppresses the callbacks, not the count.
    m.netplay_plan_active = true;
    mod_runtime_on_vblank();
    EXPECT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_mod_vblanks, v0 + 4);
}

} // namespace
