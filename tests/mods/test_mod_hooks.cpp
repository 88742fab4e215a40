// Plug-in hooks with test plug-ins: function entries through the three
// views of one location and through the interpreter, finishing a function,
// filter chains down to the game netplay hooks, guest functions,
// instruction hooks (guards, register 0, a moved pc aborts), the own-view
// gate, the hook context around nested execution and a save held back
// while a hook runs.
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "machine/interrupts.h"
#include "mod_hook_fixture.h"
#include "runtime/psx_dispatch.h"

using namespace KorvantelV4;
using namespace modhook;

namespace {

// Hooks are plain function pointers without user data, so they leave their traces in globals.
// g_events and g_addresses grow together, and entry i of both belongs to the same call.
std::vector<std::string> g_events;
std::vector<uint32_t> g_addresses;
const ModResolution::Plugin *g_seen_plugin = nullptr;
CPUState *g_seen_cpu = nullptr;
// Both probe results start at -1, which stands for a probe that has not run; entry_probe fills
// them while it is itself the active hook.
int g_snapshot_safe = -1;
int g_entry_active = -1;

// Called from inside a hook. The active plug-in and hook cpu are copied right here because the
// runtime clears them once the hook is over, so a test could not read them afterwards.
void note(const char *what, uint32_t address)
{
    g_events.push_back(what);
    g_addresses.push_back(address);
    g_seen_plugin = RuntimeMods::state().active_plugin;
    g_seen_cpu = RuntimeMods::state().hook_cpu;
}

void entry_a(CPUState *, uint32_t a) { note("a", a); }
void entry_b(CPUState *, uint32_t a) { note("b", a); }
// Puts 99 into register 2, where MIPS code returns its value, and then asks to finish, so the
// caller goes on as if the guest function had returned 99.
void entry_finish(CPUState *cpu, uint32_t a)
{
    note("finish", a);
    cpu->gpr[2] = 99;
    psx_mod_finish_function(cpu);
}
// Returning 0 lets the call go on to the next filter or to the function; filter_take returns 1 and
// so counts the call as handled.
int filter_pass(CPUState *, uint32_t a)
{
    note("pass", a);
    return 0;
}
int filter_take(CPUState *, uint32_t a)
{
    note("take", a);
    return 1;
}
void game_entry(CPUState *, uint32_t a) { note("game", a); }
int game_filter(CPUState *, uint32_t a)
{
    note("game-filter", a);
    return 1;
}
// Asks both questions during the hook, the one time at which the answers differ from those outside
// it.
void entry_probe(CPUState *, uint32_t a)
{
    note("probe", a);
    g_snapshot_safe = psx_irq_resume_context_snapshot_safe_at(kCaller);
    g_entry_active = psx_mod_function_entry_active();
}
// Throws before noting anything, so what remains to be checked is the runtime state it leaves
// behind.
void entry_throw(CPUState *, uint32_t) { throw std::runtime_error("hook failed"); }

// Leaves the two probe results alone; they are read in the test that registers entry_probe.
void clear_events()
{
    g_events.clear();
    g_addresses.clear();
    g_seen_plugin = nullptr;
    g_seen_cpu = nullptr;
}

class ModHooks : public Hooks {
protected:
    void SetUp() override
    {
        Hooks::SetUp();
        clear_events();
    }
};

TEST_F(ModHooks, ThreeViewsReachOneHookWithTheAddressAsDispatched)
{
    ASSERT_EQ(psx_mod_register_function_entry_plugin("t.a", 0x80120100u, entry_a), 1);
    activate({"t.a"});
    // Hooks registered by the game stay from one test to the next, so their number is added at run
    // time and does not depend on the order of the tests.
    ASSERT_EQ(g_psx_mod_function_entry_hooks, 1 + (int)game_netplay_entry_hooks().size());
    // The same physical address 0x00120100 through the low, cached and uncached segments. The
    // lookup ignores the segment, but the hook is given the address as it was called.
    for (const uint32_t view : {0x00120100u, 0x80120100u, 0xA0120100u}) {
        clear_events();
        // A recognizable value, so that a hook call that moves the pc without handling the
        // function would show.
        ctx.pc = 0x1234;
        EXPECT_EQ(psx_mod_function_entry(&ctx, view), 0);
        ASSERT_EQ(g_events, (std::vector<std::string>{"a"}));
        EXPECT_EQ(g_addresses[0], view);
        EXPECT_EQ(g_seen_plugin, &RuntimeMods::state().committed_plan.plugins[0]);
        EXPECT_EQ(g_seen_cpu, &ctx);
        EXPECT_EQ(ctx.pc, 0x1234u);  // not handled: the function runs
    }
    clear_events();
    // One instruction further on there is no hook, so the match is on the exact address.
    EXPECT_EQ(psx_mod_function_entry(&ctx, 0x80120104u), 0);
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(RuntimeMods::state().active_plugin, nullptr);
}

TEST_F(ModHooks, FinishingInTheInterpreterSkipsTheCalleeAndReturnsToTheCaller)
{
    load(kCaller, hook_guest());
    // A run without hooks sets the baseline: the callee returns 7, the caller adds 1, and register
    // 4 becomes 3 in the callee's body.
    run(kCaller);
    EXPECT_EQ(ctx.gpr[3], 8u);  // without hooks the callee gives 7
    EXPECT_EQ(ctx.gpr[4], 3u);

    ASSERT_EQ(psx_mod_register_function_entry_plugin("t.finish", kCallee, entry_finish), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("t.b", kCallee, entry_b), 1);
    activate({"t.finish", "t.b"});
    // Register 4 still holds 3 from the first run. Cleared, it shows afterwards whether the
    // callee's body ran.
    ctx.gpr[4] = 0;
    run(kCaller);
    EXPECT_EQ(g_events, (std::vector<std::string>{"finish"}));  // the second hook does not run
    EXPECT_EQ(g_addresses[0], kCallee);
    EXPECT_EQ(ctx.gpr[3], 100u);  // 99 from the hook, then the caller's addiu
    EXPECT_EQ(ctx.gpr[4], 0u);    // the callee's body never ran
    // The request has been used up. Left set, it could end the next hooked function, which did not
    // ask for it.
    EXPECT_EQ(RuntimeMods::state().finish_requested, false);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
}

TEST_F(ModHooks, HooksAtOneAddressRunInPlanOrderAndFiltersChainToTheGameHooks)
{
    struct Case {
        const char *name;
        ModFilterFn second;
        bool probe;
        std::vector<std::string> events;
        int handled;
    } cases[] = {
        {"filter passes, game hooks off", filter_pass, false, {"b", "a", "pass"}, 0},
        {"filter passes, offline probe", filter_pass, true, {"b", "a", "pass", "game", "game-filter"}, 1},
        {"filter takes the call", filter_take, true, {"b", "a", "take"}, 1},
    };
    // Each round gets its own ids, such as t.b0 and t.a0, so registrations that must return 1 do
    // not meet an id from an earlier round.
    static int round = 0;
    const size_t game_before = game_netplay_entry_hooks().size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_mods();
        clear_events();
        const std::string b = "t.b" + std::to_string(round), a = "t.a" + std::to_string(round);
        ++round;
        ASSERT_EQ(psx_mod_register_function_entry_plugin(b.c_str(), 0x80120100u, entry_b), 1);
        ASSERT_EQ(psx_mod_register_function_entry_plugin(a.c_str(), 0x00120100u, entry_a), 1);
        // Plug-in a already has its entry hook at this location, so the filter is refused there
        // and is placed at 0x120200 instead.
        ASSERT_EQ(psx_mod_register_function_filter_plugin(a.c_str(), 0x00120100u, c.second), 0);  // one per address
        ASSERT_EQ(psx_mod_register_function_filter_plugin(a.c_str(), 0x00120200u, c.second), 1);
        activate({b, a});
        if (c.probe)
            setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
        else
            unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
        // This comes after the environment variable has been changed, so that the setting of this
        // case is the one in force.
        mod_hooks_reset_offline_probe_for_tests();
        ASSERT_EQ(psx_game_register_netplay_function_entry(0x120200u, game_entry), 1);
        ASSERT_EQ(psx_game_register_netplay_function_filter(0x120200u, game_filter), 1);
        // Registering the same filter again still reports success, but the list does not grow; the
        // size check below expects two new hooks after three calls.
        ASSERT_EQ(psx_game_register_netplay_function_filter(0x120200u, game_filter), 1);  // once only
        const size_t game = game_netplay_entry_hooks().size();
        // round has already been advanced, so 1 means the first case. Later cases find the two
        // game hooks still registered and add none.
        if (round == 1)
            EXPECT_EQ(game, game_before + 2);
        // The three plug-in hooks are b and a at 0x120100 and the filter at 0x120200.
        EXPECT_EQ(g_psx_mod_function_entry_hooks, 3 + (int)game);

        EXPECT_EQ(psx_mod_function_entry(&ctx, 0x80120100u), 0);
        // Register 31 holds the return address. A call that is handled must end with the pc there;
        // one that is not leaves the pc at the 0 set here.
        ctx.gpr[31] = 0x80120008u;
        ctx.pc = 0;
        const int handled = psx_mod_function_entry(&ctx, 0x80120200u);
        // The first call ran b then a at 0x120100, the second the filter.
        EXPECT_EQ(g_events, c.events);
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(ctx.pc, c.handled ? 0x80120008u : 0u);
    }
    unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    mod_hooks_reset_offline_probe_for_tests();
    // The game hooks stay through activations; the plug-in tables do not.
    clear_function_entry_hooks();
    EXPECT_EQ(g_psx_mod_function_entry_hooks, (int)game_netplay_entry_hooks().size());
}

TEST_F(ModHooks, RegistrationRefusals)
{
    EXPECT_EQ(psx_mod_register_function_entry_plugin(nullptr, 0x80120100u, entry_a), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("t.r", 0, entry_a), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("t.r", 0x80120100u, nullptr), 0);
    EXPECT_EQ(psx_mod_register_function_filter_plugin("t.r", 0, filter_pass), 0);
    EXPECT_EQ(psx_mod_register_guest_function_plugin(nullptr, 0x8F000000u, entry_a), 0);
    EXPECT_EQ(psx_mod_register_guest_function_plugin("t.r", 0x80120100u, entry_a), 0);  // outside the window
    EXPECT_EQ(psx_mod_register_guest_function_plugin("t.r", 0x8F000002u, entry_a), 0);  // unaligned
    EXPECT_EQ(psx_mod_register_instruction_plugin(nullptr, kCalleeSecond, 0, entry_a), 0);
    // 0x80800000 is physical 0x800000, which is exactly 8 MiB and so the first address past the
    // limit.
    EXPECT_EQ(psx_mod_register_instruction_plugin("t.r", 0x80800000u, 0, entry_a), 0);  // beyond 8 MiB
    EXPECT_EQ(psx_game_register_netplay_function_entry(0, game_entry), 0);
    EXPECT_EQ(psx_game_register_netplay_function_filter(0x120100u, nullptr), 0);
}

TEST_F(ModHooks, GuestFunctionsRunAndReturnToTheCaller)
{
    // The lambda captures nothing and so converts to the plain function pointer that registration
    // takes.
    auto fn = [](CPUState *cpu, uint32_t a) {
        note("guest", a);
        cpu->gpr[2] = 0x55;
    };
    ASSERT_EQ(psx_mod_register_guest_function_plugin("t.g", 0x8F000010u, fn), 1);
    // With the segment bits removed both addresses are 0x0F000010, so the second plug-in asks for
    // a place that is taken.
    EXPECT_EQ(psx_mod_register_guest_function_plugin("t.h", 0x0F000010u, fn), 0);  // owned by t.g
    activate({"t.g"});
    ASSERT_EQ(g_psx_mod_guest_functions, 1);
    ctx.gpr[31] = 0x80120008u;
    EXPECT_EQ(psx_mod_dispatch_guest_function(&ctx, 0xC0000010u), 0);  // above 0xBFFFFFFF
    EXPECT_EQ(psx_mod_dispatch_guest_function(&ctx, 0x8F000014u), 0);
    // Reached through the uncached view: 0xAF000010 and the registered 0x8F000010 name the same
    // location, and the function is given the address that was dispatched.
    EXPECT_EQ(psx_mod_dispatch_guest_function(&ctx, 0xAF000010u), 1);
    EXPECT_EQ(g_events, (std::vector<std::string>{"guest"}));
    EXPECT_EQ(g_addresses[0], 0xAF000010u);
    EXPECT_EQ(g_seen_cpu, &ctx);
    // The guest function does not set the pc; the dispatcher takes it from register 31.
    EXPECT_EQ(ctx.pc, 0x80120008u);
    EXPECT_EQ(ctx.gpr[2], 0x55u);
    EXPECT_EQ(RuntimeMods::state().active_plugin, nullptr);
}

TEST_F(ModHooks, InstructionHooksFireOnlyOnTheWordTheyExpect)
{
    load(kCaller, hook_guest());
    // The hook writes to register 0, which always reads as zero on MIPS, so the runtime has to
    // clear it after the hook. Register 5 counts the runs.
    auto hook = [](CPUState *cpu, uint32_t pc) {
        note("insn", pc);
        cpu->gpr[0] = 77;
        cpu->gpr[5] += 1;
    };
    ASSERT_EQ(psx_mod_register_instruction_plugin("t.i", 0x80000000u | kCalleeSecond, kCalleeSecondWord, hook), 1);
    // Same address, but a guard one higher than the real word: the hook is registered and counted,
    // yet must stay silent.
    ASSERT_EQ(psx_mod_register_instruction_plugin("t.j", kCalleeSecond, kCalleeSecondWord + 1, hook), 1);
    activate({"t.i", "t.j"});
    ASSERT_EQ(g_psx_mod_instruction_hooks, 2);

    run(kCaller);  // through the interpreter
    EXPECT_EQ(g_events, (std::vector<std::string>{"insn"}));
    EXPECT_EQ(g_addresses[0], kCalleeSecond);
    EXPECT_EQ(g_seen_cpu, nullptr);  // instruction hooks get no hook cpu
    EXPECT_EQ(ctx.gpr[5], 1u);
    EXPECT_EQ(ctx.gpr[0], 0u);

    // The fetched word matches, the word in memory no longer does.
    clear_events();
    // The call still passes the expected word as fetched, so the memory is checked as well; a hook
    // must not run once its instruction has been replaced.
    poke(kCalleeSecond, 0x24040004);
    psx_mod_instruction(&ctx, kCalleeSecond, kCalleeSecondWord);
    EXPECT_TRUE(g_events.empty());
    poke(kCalleeSecond, kCalleeSecondWord);
    // With the word restored the hook fires again, this time through the uncached view of the
    // address.
    psx_mod_instruction(&ctx, 0xA0000000u | kCalleeSecond, kCalleeSecondWord);
    EXPECT_EQ(g_events, (std::vector<std::string>{"insn"}));
}

TEST_F(ModHooks, AnInstructionHookThatMovesThePcAborts)
{
    // The threadsafe style starts the test program anew for the child process and runs this test
    // up to the death statement there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    load(kCaller, hook_guest());
    auto mover = [](CPUState *cpu, uint32_t) { cpu->pc += 4; };
    ASSERT_EQ(psx_mod_register_instruction_plugin("t.m", kCalleeSecond, kCalleeSecondWord, mover), 1);
    activate({"t.m"});
    // The hook adds 4 to this pc. An instruction hook may change registers but has to leave the pc
    // as it found it.
    ctx.pc = kCalleeSecond;
    EXPECT_DEATH(psx_mod_instruction(&ctx, kCalleeSecond, kCalleeSecondWord), "moved the program counter");
}

// A game hook registered here stays for the rest of the process, so an address shared with other
// cases would add events to them.
constexpr uint32_t kGated = 0x00120180;  // no other case hooks it

TEST_F(ModHooks, TheOwnViewGateKeepsPluginHooksOutOfTheSharedSimulation)
{
    // One plug-in holds all three kinds of hook. The guest function and the instruction hook both
    // note "b", so either of them getting through the gate would show in the events.
    ASSERT_EQ(psx_mod_register_function_entry_plugin("t.a", kGated, entry_a), 1);
    ASSERT_EQ(psx_mod_register_guest_function_plugin("t.a", 0x8F000020u, entry_b), 1);
    ASSERT_EQ(psx_mod_register_instruction_plugin("t.a", kCalleeSecond, kCalleeSecondWord, entry_b), 1);
    activate({"t.a"});
    RuntimeMods::state().netplay_plan_active = true;
    setenv("PSX_GAME_FILTER_OFFLINE_PROBE", "1", 1);
    mod_hooks_reset_offline_probe_for_tests();
    ASSERT_EQ(psx_game_register_netplay_function_entry(kGated, game_entry), 1);
    // Puts the expected word into memory, so the closed gate and not a failed guard is what keeps
    // the instruction hook quiet.
    load(kCaller, hook_guest());
    EXPECT_EQ(psx_mod_function_entry(&ctx, kGated), 0);
    EXPECT_EQ(psx_mod_dispatch_guest_function(&ctx, 0x8F000020u), 0);
    psx_mod_instruction(&ctx, kCalleeSecond, kCalleeSecondWord);
    EXPECT_EQ(g_events, (std::vector<std::string>{"game"}));  // game hooks are not gated
    // Opening the gate needs no new activation: the hooks stayed registered and the next call
    // finds them.
    RuntimeMods::state().netplay_plan_active = false;
    clear_events();
    EXPECT_EQ(psx_mod_function_entry(&ctx, kGated), 0);
    EXPECT_EQ(g_events, (std::vector<std::string>{"a", "game"}));
    unsetenv("PSX_GAME_FILTER_OFFLINE_PROBE");
    mod_hooks_reset_offline_probe_for_tests();
}

TEST_F(ModHooks, AnActiveHookHoldsBackSnapshotsAndContextsSurviveExits)
{
    ASSERT_EQ(psx_mod_register_function_entry_plugin("t.p", kCallee, entry_probe), 1);
    ASSERT_EQ(psx_mod_register_function_entry_plugin("t.x", 0x00120200u, entry_throw), 1);
    activate({"t.p", "t.x"});
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
    psx_mod_function_entry(&ctx, kCallee);
    EXPECT_EQ(g_entry_active, 1);
    EXPECT_EQ(g_snapshot_safe, 0);  // a pending save waits
    EXPECT_EQ(psx_mod_function_entry_active(), 0);

    // A throwing hook leaves the context as it was.
    EXPECT_THROW(psx_mod_function_entry(&ctx, 0x00120200u), std::runtime_error);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
    EXPECT_EQ(RuntimeMods::state().active_plugin, nullptr);
    EXPECT_EQ(RuntimeMods::state().hook_cpu, nullptr);

    // Save and restore round trip, as interrupt delivery uses them.
    RuntimeMods &m = RuntimeMods::state();
    const ModResolution::Plugin *p = &m.committed_plan.plugins[1];
    // Depth 3 and finish 7 are chosen to differ from 0 and 1: the depth must come back as 3, while
    // the finish value is kept as a yes or no and comes back as 1.
    const ModFunctionEntryContext set{3, const_cast<ModResolution::Plugin *>(p), &ctx, 7};
    mod_runtime_function_entry_context_restore(&set);
    EXPECT_EQ(psx_mod_function_entry_active(), 1);
    EXPECT_TRUE(m.finish_requested);
    EXPECT_EQ(psx_mod_finish_function(&ctx), 1);
    EXPECT_EQ(psx_mod_finish_function(nullptr), 0);
    ModFunctionEntryContext out{};
    mod_runtime_function_entry_context_save(&out);
    EXPECT_EQ(out.entry_depth, 3);
    EXPECT_EQ(out.plugin, p);
    EXPECT_EQ(out.ctx, &ctx);
    EXPECT_EQ(out.finish, 1);
    const ModFunctionEntryContext zero{};
    // Restoring an all-zero context is the same as being outside any hook. It also keeps the
    // pointer to this test's cpu from staying in the shared state.
    mod_runtime_function_entry_context_restore(&zero);
    EXPECT_EQ(psx_mod_function_entry_active(), 0);
    EXPECT_EQ(psx_mod_finish_function(&ctx), 0);  // outside any hook
}

} // namespace
