// An own-view netplay plan committed through the netplay path keeps a
// plug-in's hooks and per-frame callbacks out of the shared simulation
// (the vertical-blank count still moves); the offline plan runs them.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mod_runtime_fixture.h"
#include "mods/mod_hooks.h"
#include "mods/mod_netplay.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"
#include "overlay/overlay_abi.h"

using namespace KorvantelV4;
using namespace modtest;

namespace {

constexpr uint32_t kHooked = 0x80012340u;
// The callbacks are plain functions without a context argument, so they count into globals. The
// test zeroes both before it registers anything.
int g_vblank_calls = 0;
int g_entry_calls = 0;

void on_vblank() { ++g_vblank_calls; }
void on_entry(CPUState *, uint32_t) { ++g_entry_calls; }

} // namespace

TEST(ModNetplay, OwnViewPlanKeepsHooksAndCallbacksOutOfTheSharedGame)
{
    TempDir dir;
    g_vblank_calls = g_entry_calls = 0;
    const fs::path mods = dir / "mods";
    const fs::path bin = dir / "disc.bin";
    ASSERT_TRUE(make_disc(bin, {{"README.TXT", "korvantel"}}));
    ASSERT_EQ(psx_mod_register_vblank_plugin("test.hooked", on_vblank), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("test.hooked", kHooked, on_entry), 1);
    // The package ties the registered id "test.hooked" to the feature "cam", so enabling that
    // feature is what brings the plug-in into a plan.
    write_package(mods, "view", "1.0.0",
                  "[[target]]\ngame_id = \"GAME\"\n"
                  "[[feature]]\nid = \"cam\"\nname = \"Camera\"\n"
                  "[[plugin]]\nfeature = \"cam\"\nid = \"test.hooked\"\nnetplay = \"local_view\"\n");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(mods, "GAME", 0x80010000, fs::path(), &error)) << error;
    RuntimeMods &m = RuntimeMods::state();
    ASSERT_TRUE(m.manager.set_feature_enabled("view", "cam", true, &error)) << error;
    auto cpu = std::make_unique<CPUState>();

    ASSERT_TRUE(mod_runtime_commit_netplay_view(bin, &error)) << error;
    ASSERT_TRUE(mod_runtime_netplay_view_active());
    mod_runtime_activate_plugins();
    // The count is global, so it is compared with a baseline: two ticks must add 2 to it while
    // g_vblank_calls stays 0.
    const uint64_t vblanks = g_mod_vblanks;
    mod_runtime_on_vblank();
    mod_runtime_on_vblank();
    EXPECT_EQ(g_mod_vblanks, vblanks + 2);
    EXPECT_EQ(g_vblank_calls, 0);
    // The result is 0 under both plans, so it can't show whether on_entry ran; only g_entry_calls
    // can.
    EXPECT_EQ(psx_mod_function_entry(cpu.get(), kHooked), 0);
    EXPECT_EQ(g_entry_calls, 0);

    // The offline plan: the same plug-in acts in the game.
    mod_runtime_end_netplay();
    // The registrations stay as they were and only the plan changes, so plug-ins are activated
    // again to follow the new plan.
    ASSERT_TRUE(mod_runtime_commit(bin, &error, false)) << error;
    mod_runtime_activate_plugins();
    mod_runtime_on_vblank();
    // One call, not three: the two ticks under the view plan were not saved up.
    EXPECT_EQ(g_vblank_calls, 1);
    EXPECT_EQ(psx_mod_function_entry(cpu.get(), kHooked), 0);
    EXPECT_EQ(g_entry_calls, 1);
    // Registrations and entry hooks are process-wide, so they are cleared before other tests run.
    mod_clear_plugins_for_tests();
    clear_function_entry_hooks();
}
