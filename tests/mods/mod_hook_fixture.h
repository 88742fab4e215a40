// The interpreter over the real memory bus with the hook guest loaded at
// 0x00120000, and a committed plan built by hand from plug-in entries, for
// the hook, activation and executable-patch tests.
#pragma once

#include <string>
#include <vector>

#include "interp_fixture.h"
#include "mods/mod_hooks.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"
#include "tests/support/read_file.h"

namespace modhook {

constexpr uint32_t kCaller = 0x00120000;
constexpr uint32_t kCallee = 0x00120100;
constexpr uint32_t kCalleeSecond = 0x00120104;  // addiu $4, $0, 3
constexpr uint32_t kCalleeSecondWord = 0x24040003;

inline std::vector<uint8_t> hook_guest()
{
    const std::vector<uint8_t> bytes = read_file(KV_HOOK_GUEST_BIN);
    EXPECT_GE(bytes.size(), 0x110u);
    return bytes;
}

class Hooks : public interp_test::Interp {
protected:
    void SetUp() override
    {
        Interp::SetUp();
        KorvantelV4::mod_clear_plugins_for_tests();
        reset_mods();
    }
    void TearDown() override
    {
        reset_mods();
        Interp::TearDown();
    }
    static void reset_mods()
    {
        using namespace KorvantelV4;
        RuntimeMods &m = RuntimeMods::state();
        m.initialized = false;
        m.committed_plan = ModResolution();
        m.netplay_plan_active = false;
        m.main_plan_done = false;
        m.active_plugin = nullptr;
        m.hook_cpu = nullptr;
        m.finish_requested = false;
        m.appended_extents.clear();
        m.appended_cdda_tracks.clear();
        m.appended_extent_start = 0;
        clear_function_entry_hooks();
        const ModFunctionEntryContext zero{};
        mod_runtime_function_entry_context_restore(&zero);
    }
    // Commits a plan naming these plug-ins (package "pkg.<id>", feature
    // "f") and activates it.
    static void activate(const std::vector<std::string> &plugin_ids)
    {
        using namespace KorvantelV4;
        RuntimeMods &m = RuntimeMods::state();
        m.initialized = true;
        m.committed_plan = ModResolution();
        m.committed_plan.ok = true;
        m.committed_plan.fingerprint = "f00d";
        for (const std::string &id : plugin_ids)
            m.committed_plan.plugins.push_back(ModResolution::Plugin{id, "pkg." + id, "f", false, false});
        mod_runtime_activate_plugins();
    }
};

} // namespace modhook
