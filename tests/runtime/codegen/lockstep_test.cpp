// Lockstep shadow record and replay around a translated function: `lsfn`
// (tests/guest/codegen/slice.S) runs natively while its accesses are
// recorded, then runs in the interpreter from the same registers against
// the recording.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"
#include "machine/memory.h"
#include "runtime/interpreter.h"
#include "runtime/lockstep.h"

namespace cgtest {
namespace {

constexpr uint32_t kIn = 0x80100000u;
constexpr uint32_t kOut = 0x80100100u;
constexpr uint32_t kReturn = 0x00010004u;  // where lsfn's jr ra goes

uint32_t ram_word(uint32_t addr)
{
    uint32_t w;
    std::memcpy(&w, g_psx_ram + (addr & 0x1FFFFFu), 4);
    return w;
}

struct Replay {
    int ok, cursor, kind;
    uint32_t pc, addr, expected, actual;
};

// Interprets lsfn from start until it returns (or max_steps ran) with the
// recording served as its memory.
Replay replay(const CPUState &start, uint32_t entry, uint32_t a2, int max_steps, CPUState *out)
{
    CPUState c = start;
    c.gpr[6] = a2;
    Replay r{};
    EXPECT_EQ(ls_shadow_replay_begin(), 1);
    uint32_t pc = entry;
    for (int n = 0; n < max_steps && pc != kReturn; ++n) {
        uint32_t next = pc + 4;
        uint32_t w;
        std::memcpy(&w, g_psx_ram + (pc & 0x1FFFFFu), 4);
        pc = exec_one_fetched(&c, pc, w, &next) ? c.pc : next;
    }
    r.ok = ls_shadow_replay_end(&r.cursor, &r.kind, &r.pc, &r.addr, &r.expected, &r.actual);
    if (out)
        *out = c;
    return r;
}

TEST(Lockstep, TranslatedFunctionRecordedThenReplayedInTheInterpreter)
{
    const Exe exe = load_exe(std::string(CG_GUEST_DIR) + "/codegen/cg_slice.exe");
    const uint32_t lsfn = symbol_addr("codegen/cg_slice.map", "lsfn") & 0x1FFFFFFFu;
    ASSERT_NE(lsfn, 0u);
    const RunResult res = run_exe(
        exe, tables_slice(),
        [&](CPUState &ctx) {
            ls_reset_for_tests();
            const uint32_t in[2] = {0x11112222u, 0x01000001u};
            std::memcpy(g_psx_ram + (kIn & 0x1FFFFFu), in, sizeof in);
            ctx.gpr[4] = kIn;
            ctx.gpr[5] = kOut;
            ctx.gpr[6] = 0xA5A5A5A5u;
            ctx.gpr[31] = kReturn;
            ctx.gpr[29] = 0x801FFF00u;
            const CPUState start = ctx;

            // Native run, recorded. Its stores take the translated code's
            // inline path unless lockstep sends them to the bus.
            ASSERT_EQ(ls_shadow_record_begin(), 1);
            ASSERT_EQ(ls_shadow_record_begin(), 0);  // one recording at a time
            ctx.pc = 0;
            ASSERT_EQ(psx_dispatch_game_compiled(&ctx, lsfn), 1);
            int entries = -1, exc = -1;
            EXPECT_EQ(ls_shadow_record_end(&entries, &exc), 1);
            EXPECT_EQ(entries, 6);  // three loads, three stores
            EXPECT_EQ(exc, 0);
            EXPECT_EQ(ctx.pc, kReturn);
            EXPECT_EQ(ram_word(kOut), 0x12112223u);
            EXPECT_EQ(ram_word(kOut + 8), 0xA5A5A5A5u);
            const CPUState native = ctx;

            // The replay matches and stores nothing.
            std::memset(g_psx_ram + (kOut & 0x1FFFFFu), 0, 16);
            CPUState c;
            Replay r = replay(start, lsfn, 0xA5A5A5A5u, 100, &c);
            EXPECT_EQ(r.ok, 1);
            EXPECT_EQ(r.cursor, 6);
            EXPECT_EQ(r.kind, 0);
            for (int k = 0; k < 32; ++k)
                EXPECT_EQ(c.gpr[k], native.gpr[k]) << "r" << k;
            EXPECT_EQ(ram_word(kOut), 0u);
            EXPECT_EQ(ram_word(kOut + 8), 0u);

            // A store of another value: kind 3, the replay's value expected,
            // the recorded one actual.
            r = replay(start, lsfn, 0x5A5A5A5Au, 100, nullptr);
            EXPECT_EQ(r.ok, 0);
            EXPECT_EQ(r.kind, 3);
            EXPECT_EQ(r.addr, kOut + 8);
            EXPECT_EQ(r.expected, 0x5A5A5A5Au);
            EXPECT_EQ(r.actual, 0xA5A5A5A5u);

            // Fewer accesses than recorded: not a match.
            r = replay(start, lsfn, 0xA5A5A5A5u, 3, nullptr);
            EXPECT_EQ(r.ok, 0);
            EXPECT_EQ(r.kind, 0);
            EXPECT_EQ(r.cursor, 3);
            EXPECT_EQ(g_ls_mode, 0);
            EXPECT_EQ(g_ls_replay_active, 0);
        },
        false);
    EXPECT_TRUE(res.fatal.empty()) << res.fatal;
}

}  // namespace
}  // namespace cgtest
