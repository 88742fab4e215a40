// JAL from interpreted code into a translated function: the callee runs as a
// nested host call; the interpreter continues behind the call when the
// callee kept sp and ra, and the call bail starts when it did not.
#include "runtime/dirty_ram.h"
#include "runtime/psx_dispatch.h"
#include "runtime/interpreter.h"
#include "interp_fixture.h"
#include "platform/fiber.h"
#include "platform/thread.h"

namespace interp_test {
namespace {

constexpr uint32_t kCaller = 0x00120000;  // KUSEG form: JAL targets stay physical
constexpr uint32_t kCallee = 0x00010000;

int g_calls = 0;
int g_shift_sp = 0;
int g_depth_seen = 0;

// A translated function in the contract's shape that ends its flow with
// pc 0 after doing its work.
void translated_callee(CPUState *c)
{
    c->pc = 0;
    ++g_calls;
    g_depth_seen = g_mixed_depth;
    c->gpr[2] += 100;
    if (g_shift_sp)
        c->gpr[29] -= 16;
}

const PsxGameDispatchEntry kRows[] = {{kCallee, 0, 0, 1, translated_callee}, {0, 0, 0, 0, nullptr}};
const uint32_t kIndex[1] = {1};
const PsxGameCodeRange kRanges[] = {{kCallee, 0x10}};
const PsxGameTables kTables = {kRows, 1, kIndex, 1, kCallee, kRanges, 1, 0x10000, 0x11000};
uint8_t s_text[0x1000];  // reference text: RAM there is zero as well

TEST_F(Interp, JalIntoTranslatedCodeKeepsOrBailsOnTheContract)
{
    struct Case {
        int shift_sp;
        uint64_t bails;
    } cases[] = {{0, 0}, {1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shift_sp ? "sp changed" : "contract kept");
        Interp::SetUp();
        dirty_ram_register_text_image(0x10000, s_text, sizeof s_text);
        psx_game_tables_set(&kTables);
        // jal kCallee; nop; addiu $3,$0,5; jr $zero; nop
        load(kCaller, {0x00, 0x40, 0x00, 0x0C, 0, 0, 0, 0, 0x05, 0x00, 0x03, 0x24, 0x08, 0, 0, 0, 0, 0, 0, 0});
        g_calls = 0;
        g_shift_sp = c.shift_sp;
        ctx.gpr[29] = 0x801FFF00;
        const uint64_t bail0 = g_psx_bail_first, flat0 = g_psx_bail_flattened;
        run(kCaller);
        EXPECT_EQ(g_calls, 1);
        EXPECT_EQ(g_depth_seen, 1);        // a nested host call from the interpreter
        EXPECT_EQ(ctx.gpr[2], 100u);
        EXPECT_EQ(ctx.gpr[3], 5u);         // the code behind the call ran
        EXPECT_EQ(ctx.gpr[31], kCaller + 8);
        EXPECT_EQ(g_psx_bail_first - bail0, c.bails);
        EXPECT_EQ(g_psx_bail_flattened - flat0, c.bails);  // the outer loop took the bail
        EXPECT_EQ(g_psx_call_bail, 0);
        EXPECT_EQ(ctx.pc, 0u);
        psx_game_tables_set(nullptr);
    }
}

// The host-stack limit refuses the nested call: pc = target, bail set.
TEST_F(Interp, DeepHostStackRefusesTheNestedCall)
{
    dirty_ram_register_text_image(0x10000, s_text, sizeof s_text);
    psx_game_tables_set(&kTables);
    setenv("PSX_MIXED_STACK_KB", "1", 1);  // raised to the 64 KiB floor
    interp_reset_env_cache();
    g_calls = 0;
    // Use up more than 64 KiB of host stack, then try the call. The frame's
    // pad is read after the inner call returns, so every frame stays live
    // (a read before it would let the optimiser turn the recursion into a
    // loop in one frame).
    struct Deep {
        static int call(CPUState *c, int n)
        {
            volatile char pad[4096];
            pad[0] = (char)n;
            if (n > 0) {
                const int r = call(c, n - 1);
                return r + (pad[0] == (char)n ? 0 : 2);
            }
            return interp_enter_compiled(c, kCallee);
        }
    };
    EXPECT_EQ(Deep::call(&ctx, 24), 1);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(g_psx_call_bail, 1);
    EXPECT_EQ(ctx.pc, kCallee);
    g_psx_call_bail = 0;
    EXPECT_EQ(interp_enter_compiled(&ctx, kCallee), 1);  // shallow: runs
    EXPECT_EQ(g_calls, 1);
    unsetenv("PSX_MIXED_STACK_KB");
    interp_reset_env_cache();
    psx_game_tables_set(nullptr);
}

// On a guest thread's fiber smaller than the configured limit (256 KiB
// against the default 700 KiB) the limit is bounded by the fiber's stack:
// a call made with 200 KiB of it in use is refused, well before its guard
// page, and a shallow one still runs.
struct FiberDeep {
    CPUState *ctx;
    PlatformFiber *main;
    int deep, shallow, bail;

    static int call(CPUState *c)
    {
        volatile char pad[1024];
        pad[0] = 1;
        uintptr_t lo = 0, hi = 0;
        platform_stack_bounds(&lo, &hi);
        if (hi - platform_stack_pointer() < 200 * 1024) {
            const int r = call(c);
            return r + (pad[0] == 1 ? 0 : 2);
        }
        return interp_enter_compiled(c, kCallee);
    }
    static void entry(void *p)
    {
        FiberDeep &f = *static_cast<FiberDeep *>(p);
        f.deep = call(f.ctx);
        f.bail = g_psx_call_bail;
        g_psx_call_bail = 0;
        f.shallow = interp_enter_compiled(f.ctx, kCallee);
        platform_fiber_switch(f.main);
    }
};

TEST_F(Interp, HostStackLimitIsBoundedByASmallFibersStack)
{
    dirty_ram_register_text_image(0x10000, s_text, sizeof s_text);
    psx_game_tables_set(&kTables);
    unsetenv("PSX_MIXED_STACK_KB");
    interp_reset_env_cache();
    g_calls = 0;
    FiberDeep f{&ctx, platform_fiber_convert_thread(), -1, -1, -1};
    ASSERT_NE(f.main, nullptr);
    PlatformFiber *fiber = platform_fiber_create(256 * 1024, FiberDeep::entry, &f);
    ASSERT_NE(fiber, nullptr);
    platform_fiber_switch(fiber);
    EXPECT_EQ(f.deep, 1);
    EXPECT_EQ(f.bail, 1);  // refused: pc = target, bail set
    EXPECT_EQ(f.shallow, 1);
    EXPECT_EQ(g_calls, 1);  // only the shallow call ran
    EXPECT_TRUE(platform_fiber_delete(fiber));
    platform_fiber_convert_back();
    interp_reset_env_cache();
    psx_game_tables_set(nullptr);
}

}  // namespace
}  // namespace interp_test
