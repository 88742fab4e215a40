// Executable writes of the committed plan on the hook guest, run by the
// interpreter: guarded all or none at the entry point (reached through
// KSEG0), a 4-byte guard with a 2-byte replacement that the interpreter
// then runs, sparse fields, at most once per boot, and the state-load
// paths (re-applied through the patched bytes, rejected, kept unapplied).
#include <gtest/gtest.h>

#include "mod_hook_fixture.h"
#include "runtime/dirty_ram.h"

using namespace KorvantelV4;
using namespace modhook;

namespace {

int g_savestate_calls = 0;
const ModResolution::Plugin *g_savestate_plugin = nullptr;
void on_savestate()
{
    ++g_savestate_calls;
    g_savestate_plugin = RuntimeMods::state().active_plugin;
}

ModResolution::Write exe_write(uint32_t address, std::vector<uint8_t> guard, std::vector<uint8_t> replacement)
{
    ModResolution::Write w;
    w.target = ModPatchTarget::main_exe;
    w.address = address;
    w.expected = std::move(guard);
    w.replacement = std::move(replacement);
    w.package = "pkg";
    w.feature = "f";
    w.patch = 1;
    return w;
}

const std::vector<uint8_t> kAddiu7 = {0x07, 0x00, 0x02, 0x24};  // addiu $2, $0, 7

class ExePatch : public Hooks {
protected:
    void SetUp() override
    {
        Hooks::SetUp();
        g_savestate_calls = 0;
        g_savestate_plugin = nullptr;
        load(kCaller, hook_guest(), false);
    }
    void commit(std::vector<ModResolution::Write> writes)
    {
        RuntimeMods &m = RuntimeMods::state();
        m.initialized = true;
        m.main_plan_done = false;
        m.exe_entry_pc = kCaller;
        m.committed_plan = ModResolution();
        m.committed_plan.ok = true;
        m.committed_plan.fingerprint = "beef";
        m.committed_plan.writes = std::move(writes);
        m.committed_plan.plugins.push_back(ModResolution::Plugin{"t.save", "pkg", "f", false, false});
    }
};

TEST_F(ExePatch, TheEntryPointAppliesAllOrNone)
{
    struct Case {
        const char *name;
        std::vector<ModResolution::Write> writes;
        uint32_t v1;   // the caller's result after the run
        uint32_t a0;
        std::string out, err;
    } cases[] = {
        {"second guard fails",
         {exe_write(0x80120100u, kAddiu7, {0x09, 0x00}), exe_write(0x80120104u, {0x03, 0x00, 0x04, 0x25}, {0x05})},
         8, 3, "",
         "korvantel: mod plan beef rejected at 0x80120107 (expected-byte guard failed; booting unmodified)\n"
         "korvantel: mod plan guard: package \"pkg\" patch 1 (feature \"f\") expects 03 00 04 25 at 0x80120104, found "
         "03 00 04 24\n"},
        {"4-byte guard, 2-byte replacement", {exe_write(0x80120100u, kAddiu7, {0x09, 0x00})}, 10, 3,
         "korvantel: applied mod plan beef\n", ""},
        {"sparse fields", {[] {
             ModResolution::Write w = exe_write(0xA0120100u, {0x07, 0x00, 0x02, 0x24, 0x03, 0x00, 0x04, 0x24}, {});
             w.fields = {{0, {0x0B}}, {4, {0x06}}};
             return w;
         }()},
         12, 6, "korvantel: applied mod plan beef\n", ""},
        {"only disc writes", {[] {
             ModResolution::Write w = exe_write(0, {0x01}, {0x02});
             w.target = ModPatchTarget::disc_user;
             return w;
         }()},
         8, 3, "korvantel: applied mod plan beef\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load(kCaller, hook_guest(), false);
        commit(c.writes);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run(0x80000000u | kCaller);  // the KSEG0 view of the physical entry
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_TRUE(RuntimeMods::state().main_plan_done);
        EXPECT_EQ(ctx.gpr[3], c.v1);
        EXPECT_EQ(ctx.gpr[4], c.a0);
        if (c.v1 != 8) {
            EXPECT_TRUE(dirty_ram_is_dirty(kCallee));  // marked: the patched page interprets
        }
    }
}

TEST_F(ExePatch, AtMostOncePerBoot)
{
    commit({exe_write(0x80120100u, kAddiu7, {0x09, 0x00})});
    testing::internal::CaptureStdout();
    run(kCaller);
    EXPECT_EQ(ctx.gpr[3], 10u);
    load(kCaller, hook_guest());  // a reset loads the stock executable again
    run(kCaller);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "korvantel: applied mod plan beef\n");
    EXPECT_EQ(ctx.gpr[3], 8u);
}

TEST_F(ExePatch, StateLoadsReapplyCheckOrKeepThePlanUnapplied)
{
    ASSERT_EQ(psx_mod_register_savestate_plugin("t.save", on_savestate), 1);
    commit({exe_write(0x80120100u, kAddiu7, {0x09, 0x00})});

    // A state saved after patching, loaded before the entry was reached.
    poke(kCallee, 0x24020009);
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "korvantel: reapplied mod plan beef after savestate restore\n");
    EXPECT_TRUE(RuntimeMods::state().main_plan_done);
    EXPECT_EQ(g_savestate_calls, 1);
    EXPECT_EQ(g_savestate_plugin, &RuntimeMods::state().committed_plan.plugins[0]);
    EXPECT_EQ(RuntimeMods::state().active_plugin, nullptr);
    run(kCaller);
    EXPECT_EQ(ctx.gpr[3], 10u);

    // After the entry point: applied again over whatever the state held.
    poke(kCallee, 0x24020007);
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "korvantel: reapplied mod plan beef after savestate restore\n");
    EXPECT_EQ(peek(kCallee), 0x24020009u);

    // A state whose bytes fit neither guard nor patch: rejected, no callback.
    commit({exe_write(0x80120100u, kAddiu7, {0x09, 0x00})});
    poke(kCallee, 0x24020008);
    testing::internal::CaptureStderr();
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvantel: mod plan beef rejected after savestate restore at 0x80120100 (expected-byte guard "
              "failed)\n"
              "korvantel: mod plan guard: package \"pkg\" patch 1 (feature \"f\") expects 07 00 02 24 at 0x80120100, found "
              "08 00 02 24\n");
    EXPECT_FALSE(RuntimeMods::state().main_plan_done);
    EXPECT_EQ(g_savestate_calls, 2);

    // Rejected at the entry point: stays unapplied, the callbacks still run.
    testing::internal::CaptureStderr();
    run(kCaller);
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStdout();
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(peek(kCallee), 0x24020008u);
    EXPECT_EQ(g_savestate_calls, 3);

    // A netplay plan is not re-applied here.
    RuntimeMods::state().netplay_plan_active = true;
    mod_runtime_on_savestate_loaded();
    EXPECT_EQ(g_savestate_calls, 3);
}

} // namespace
