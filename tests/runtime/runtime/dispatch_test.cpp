// Dispatcher: returns, stack switches, bails and their counters; the
// call-vector stubs; table keys and game-table checks.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "machine/psx_cycles.h"
#include "machine/psx_icache.h"
#include "runtime/traps.h"
#include "diag/psx_fatal.h"
#include "fixture.h"
#include "tests/support/scoped_temp_cwd.h"

#include "runtime/dirty_ram.h"

using namespace fx;

namespace {

// Turns a fatal stop into an exception the tests can catch and read. std::runtime_error must not
// be built from a null pointer, hence the fallback.
[[noreturn]] void throwing_halt(const char *msg) { throw std::runtime_error(msg ? msg : ""); }

class Dispatch : public Runtime {
protected:
    void SetUp() override
    {
        Runtime::SetUp();
        psx_fatal_reset_latch();
        psx_fatal_set_handler(throwing_halt);
    }
    void TearDown() override
    {
        psx_fatal_set_handler(nullptr);
        Runtime::TearDown();
    }
};

constexpr uint32_t kRet = 0xBFC0F000;   // a return point with no code
constexpr uint32_t kSp = 0x801FFF00;

// ret is the return point given to the dispatcher, while r31 is what the guest holds; they differ
// where a case makes the flow end elsewhere. Of the presets, fn_longjmp loads sp from s1 and r31
// from s2, and fn_landing loads r31 from s3 and sp from s4.
struct CallCase {
    const char *name;
    uint32_t entry;
    uint32_t ret;
    uint32_t r31;           // r31 at the call
    uint32_t s[5];          // s0..s4 (r16..r20) preset
    std::vector<uint32_t> trace;
    uint32_t final_sp;
    // Bails raised, then those continued by a dispatcher loop, then those found to sit at that
    // loop's own return point.
    uint64_t first, flattened, resolved;
    uint32_t depth_seen;    // 0: not checked
};

// In the flattened case NEST dispatches LONGJMP with return point 0xBFC06008, but that ends with
// r31 = LANDING and sp = 0x801FFE00, so the inner loop counts a bail and returns. fn_nest sees
// g_psx_call_bail and unwinds; the outer loop is not at kRet either and continues at LANDING,
// which restores kRet and kSp. In the last case LONGJMP sets kRet and kSp itself, so the outer
// loop resolves the bail and runs nothing more.
TEST_F(Dispatch, CallReturnsAndBails)
{
    const CallCase cases[] = {
        {"leaf returns to r31", LEAF, kRet, kRet, {}, {T_LEAF}, kSp, 0, 0, 0, 0},
        {"guest call resumes the caller at its key", CALLER, kRet, kRet, {}, {T_CALLER, T_LEAF, T_CALLER_RESUME}, kSp,
         0, 0, 0, 0},
        {"changed sp is not a return: code at ret runs", SP_SHIFT, SP_FIX, SP_FIX, {}, {T_SP_SHIFT, T_SP_FIX}, kSp, 0,
         0, 0, 0},
        {"switch to the scratchpad stack returns", TO_SCRATCH, kRet, kRet, {}, {T_TO_SCRATCH}, 0x1F8003F0, 0, 0, 0, 0},
        {"pc 0 at the return point returns", END_HERE, kRet, kRet, {}, {T_END_HERE}, kSp, 0, 0, 0, 0},
        {"flow ending elsewhere bails and continues at r31", END_HERE, kRet, LANDING, {0, 0, 0, kRet, kSp},
         {T_END_HERE, T_LANDING}, kSp, 1, 1, 0, 0},
        {"nested bail is flattened by the outermost loop", NEST, kRet, kRet, {0, 0x801FFE00, LANDING, kRet, kSp},
         {T_NEST, T_LONGJMP, T_NEST_BACK, T_LANDING}, kSp, 1, 1, 0, 2},
        {"nested bail ends at the outer return point", NEST, kRet, kRet, {0, kSp, kRet, 0, 0},
         {T_NEST, T_LONGJMP, T_NEST_BACK}, kSp, 1, 0, 1, 2},
    };
    for (const CallCase &c : cases) {
        SCOPED_TRACE(c.name);
        trace.clear();
        g_psx_bail_first = g_psx_bail_flattened = g_psx_bail_resolved = 0;
        depth_seen = 0;
        ctx.gpr[2] = 0;
        ctx.gpr[29] = kSp;
        ctx.gpr[31] = c.r31;
        for (int i = 0; i < 5; ++i)
            ctx.gpr[16 + i] = c.s[i];
        psx_dispatch_call(&ctx, c.entry, c.ret);
        EXPECT_EQ(trace, c.trace);
        EXPECT_EQ(ctx.pc, 0u);
        EXPECT_EQ(ctx.gpr[29], c.final_sp);
        EXPECT_EQ(g_psx_bail_first, c.first);
        EXPECT_EQ(g_psx_bail_flattened, c.flattened);
        EXPECT_EQ(g_psx_bail_resolved, c.resolved);
        // Depth, bail flag and deferral level are global; a leftover would change how the next
        // dispatch behaves.
        EXPECT_EQ(g_psx_dispatch_depth, 0);
        EXPECT_EQ(g_psx_call_bail, 0);
        EXPECT_EQ(g_psx_cyc_bb_defer, 0);
        if (c.depth_seen) {
            EXPECT_EQ(depth_seen, c.depth_seen);
        }
    }
    // The last case set r2 to 0 and never reached the leaf, so one leaf run must give exactly 1.
    ctx.gpr[31] = kRet;
    ctx.gpr[29] = kSp;
    psx_dispatch_call(&ctx, LEAF, kRet);
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_GT(g_dispatch_static_hits, 0u);
}

TEST_F(Dispatch, DispatchWithoutReturnPointRunsUntilPcZero)
{
    ctx.gpr[31] = 0;  // the leaf returns to 0: the flow ends
    psx_dispatch(&ctx, LEAF);
    EXPECT_EQ(trace, std::vector<uint32_t>{T_LEAF});
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, UnknownAddressStopsWithCrashNote)
{
    // The stop writes psx_crash.txt to the working directory, so the test runs in a temporary one.
    ScopedTempCwd cwd;
    ctx.gpr[31] = 0x12345678;
    try {
        psx_dispatch(&ctx, 0xBFC0F000);
        FAIL() << "unknown dispatch returned";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("FAIL-FAST unknown dispatch: addr=0xBFC0F000 phys=0x1FC0F000 ra=0x12345678"),
                  std::string::npos);
    }
    std::ifstream f("psx_crash.txt");
    std::string note((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(note.rfind("FAIL-FAST unknown dispatch: addr=0xBFC0F000", 0), 0u);
}

TEST_F(Dispatch, UnknownAddressFollowsGuestVeneers)
{
    // li t2,0xB0 ; jr t2 ; li t1,0x3D at an untranslated RAM address: t1 is
    // set and the B0 vector is reached (here its table translation).
    write32(0x2000, 0x240A00B0);
    write32(0x2004, 0x01400008);
    write32(0x2008, 0x2409003D);
    // A J at a KSEG0 address keeps the top address bits.
    write32(0x3000, 0x08000000 | (0x00002000 >> 2));
    // With r31 at 0 the B0 function ends the flow when it returns. The path is the J at
    // 0x80003000, then 0x80002000, then jr to 0xB0, where RAM is zero and holds no stub, so the
    // table row runs.
    ctx.gpr[31] = 0;
    psx_dispatch(&ctx, 0x80003000);
    EXPECT_EQ(ctx.gpr[9], 0x3Du);
    EXPECT_EQ(ctx.gpr[10], 0u);  // the veneer's own li is not performed
    EXPECT_EQ(trace, std::vector<uint32_t>{T_B0_TABLE});
}

TEST_F(Dispatch, MisalignedUnknownTargetIsFatal)
{
    try {
        psx_dispatch(&ctx, 0x80001002);
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()).rfind("DISPATCH FATAL: misaligned target 0x80001002\n", 0), 0u);
    }
}

// A file that cannot be opened gives an empty vector, which the callers' size check catches; 0x88
// covers the last 16 bytes used, at offset 0x78.
std::vector<uint8_t> load_stubs()
{
    std::ifstream f(RUNTIME_STUBS_BIN, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST_F(Dispatch, CallVectorStubs)
{
    // Fetch costs of the stub words only; the cache model is off.
    setenv("PSX_ICACHE", "0", 1);
    psx_icache_reset();
    const std::vector<uint8_t> stubs = load_stubs();
    ASSERT_GE(stubs.size(), 0x88u);
    // Each word of a followed stub costs one cycle up to the delay slot of jr: lui, addiu, jr, nop
    // make 4, and the A0 form makes 3 because its fourth word is not run. t0 (r8) ends with the
    // target address; a rejected stub leaves 0xDEAD there and charges nothing.
    struct Case {
        const char *name;
        uint32_t vector;
        uint32_t stub_offset;
        uint32_t expect_trace;
        uint32_t expect_t0;
        uint64_t expect_cycles;
    } cases[] = {
        {"B0 lui/addiu/jr/nop", 0xB0, 0x00, T_STUB_TARGET, STUB_TARGET, 4},
        {"C0 lui/addiu/jr/nop", 0xC0, 0x00, T_STUB_TARGET, STUB_TARGET, 4},
        {"A0 addiu/jr/nop/nop", 0xA0, 0x10, T_STUB_TARGET_A0, STUB_TARGET_A0, 3},
        {"KSEG0 B0", 0x800000B0, 0x00, T_STUB_TARGET, STUB_TARGET, 4},
        {"bad fourth word goes to the table", 0xB0, 0x20, T_B0_TABLE, 0xDEAD, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Wipes the stub of the previous case; the vectors are 16 bytes apart, exactly one stub.
        std::memset(ram, 0, 0x100);
        std::memcpy(ram + (c.vector & 0xFF), stubs.data() + c.stub_offset, 16);
        trace.clear();
        ctx.gpr[8] = 0xDEAD;
        ctx.gpr[31] = kRet;
        ctx.gpr[29] = kSp;
        // No load overlap may be open, or it would absorb part of the fetch cost being measured.
        ctx.ld_current = 0;
        ctx.ld_countdown[0] = 0;
        const uint64_t before = psx_get_cycle_count();
        psx_dispatch_call(&ctx, c.vector, kRet);
        EXPECT_EQ(trace, std::vector<uint32_t>{c.expect_trace});
        EXPECT_EQ(ctx.gpr[8], c.expect_t0);
        EXPECT_EQ(psx_get_cycle_count() - before, c.expect_cycles);
    }
}

TEST_F(Dispatch, UnknownAddressPatterns)
{
    const std::vector<uint8_t> code = load_stubs();
    ASSERT_GE(code.size(), 0x88u);
    std::memcpy(ram + 0x5000, code.data(), code.size());
    // The indexed jump reads 0x4000 + 8 + 4 * a0, so a0 = 3 needs its entry at 0x4014.
    write32(0x4000 + 4 * 3 + 8, 0x80023450);  // table entry for a0 = 3
    // The addiu immediate is sign-extended, so 0x8000FFF0 is built from an upper half of 0x8001
    // and a low half of 0xFFF0: 0x80010000 - 16.
    struct Case {
        const char *name;
        uint32_t offset;
        uint32_t expect_pc;
    } cases[] = {
        {"lui/ori/jr", 0x30, 0x80012340},
        {"lui/addiu/jr with a negative low half", 0x40, 0x8000FFF0},
        {"table jump", 0x50, 0x80023450},
        {"jr rs", 0x70, 0x80031110},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ctx.pc = 0x1111;
        ctx.gpr[4] = 3;
        ctx.gpr[5] = 0x80031110;
        psx_unknown_dispatch(&ctx, 0x80005000 + c.offset, 0x5000 + c.offset);
        EXPECT_EQ(ctx.pc, c.expect_pc);
    }
    // A JR through another register is not followed: the stop path.
    EXPECT_THROW(psx_unknown_dispatch(&ctx, 0x80005078, 0x5078), std::runtime_error);
    // Key 0xE10 and address 0 end the flow quietly.
    ctx.pc = 0x1111;
    // The same code address has just thrown, so the key alone ends the flow here.
    psx_unknown_dispatch(&ctx, 0x80005078, 0xE10);
    EXPECT_EQ(ctx.pc, 0u);
    ctx.pc = 0x1111;
    psx_unknown_dispatch(&ctx, 0, 0);
    EXPECT_EQ(ctx.pc, 0u);
}

// Keys fold the aliases of one routine together. For the kernel copy the key is the ROM offset -
// 0x1E4D4 + 0x500: 0x22B70 gives 0x4B9C, while 0x22B74 would give 0x4BA0, the exclusive end, so it
// stays a ROM key. For the shell the key is the RAM address - 0x30000 + 0x1FC0A500: 0x43D40 gives
// 0x1FC1E240, and 0x43D44 is the exclusive end.
TEST_F(Dispatch, TableKeys)
{
    struct Case {
        uint32_t addr, key;
    } cases[] = {
        {0xBFC01000, 0x1FC01000},  // ROM through KSEG1
        {0x9FC01000, 0x1FC01000},  // ROM through KSEG0
        {0xBFC1E4D4, 0x00000500},  // ROM copy of the kernel
        {0xBFC22B70, 0x00004B9C},  // last word of the kernel copy
        {0xBFC22B74, 0x1FC22B74},  // past it
        {0x80000500, 0x00000500},  // kernel in RAM
        {0x00200500, 0x00000500},  // RAM mirror
        {0x80030000, 0x1FC0A500},  // shell copy in RAM
        {0x00043D40, 0x1FC1E240},  // last shell word
        {0x00043D44, 0x00043D44},  // past the shell
    };
    for (const Case &c : cases)
        EXPECT_EQ(psx_bios_table_key(&kTable, c.addr), c.key) << std::hex << c.addr;

    // A dispatch into the ROM copy of the kernel runs the kernel translation.
    ctx.gpr[31] = kRet;
    ctx.gpr[29] = kSp;
    psx_dispatch_call(&ctx, 0xBFC1E4D4, kRet);
    EXPECT_EQ(trace, std::vector<uint32_t>{T_KERNEL_FN});
    EXPECT_EQ(psx_bios_table_find(&kTable, 0x1FC01004), nullptr);
    EXPECT_EQ(psx_is_dispatchable(0), 0);
    EXPECT_EQ(psx_is_dispatchable(PSX_STOP_ADDRESS), 0);
    EXPECT_EQ(psx_is_dispatchable(0x80010000), 1);
}

TEST(BailLedger, CountsPerSiteAndTarget)
{
    psx_bail_ledger_reset_for_tests();
    uint64_t count = 99;
    uint32_t unique = 99, site = 1, target = 1;
    psx_bail_ledger_top(&site, &target, nullptr, nullptr, &count, &unique);
    ASSERT_EQ(count, 0u);  // empty after the reset
    // The number of unique pairs is compared with this starting value, and the first-bail globals
    // are checked only when it is 0.
    const uint32_t unique0 = unique;
    // Site and target form the key: the first, third and fourth records differ in the second and
    // last argument yet add up to 3, and the other site makes the second unique pair.
    psx_bail_record(0x1FC01000, 0x801FFF00, 0x80012340, 0x80010000);
    psx_bail_record(0x1FC02000, 0x801FFF00, 0x80012340, 0x80010000);
    psx_bail_record(0x1FC01000, 0x801FFE00, 0x80012340, 0x80010004);
    psx_bail_record(0x1FC01000, 0x801FFD00, 0x80012340, 0x80010008);
    psx_bail_ledger_top(&site, &target, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(site, 0x1FC01000u);
    EXPECT_EQ(target, 0x80012340u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(unique, unique0 + 2u);
    if (unique0 == 0) {
        EXPECT_EQ(g_bail_first_site_ra, 0x1FC01000u);
        EXPECT_EQ(g_bail_first_wild_pc, 0x80012340u);
    }
}

// Game tables: one function at 0x10000 with a resume point at 0x10008.
int g_game_calls = 0;
uint32_t g_game_pc_seen = 0;
void game_fn(CPUState *c)
{
    ++g_game_calls;
    g_game_pc_seen = c->pc;
    c->pc = c->gpr[31];
}
const PsxGameDispatchEntry kGameRows[] = {
    {0x10000, 0, 0, 1, game_fn},
    {0x10008, 0x10008, 0, 1, game_fn},
    {0, 0, 0, 0, nullptr},
};
// One slot per word from 0x10000, holding the row number + 1, with 0 for no row: 0x10008 is slot
// 2, which holds 2 and so selects kGameRows[1].
const uint32_t kGameIndex[4] = {1, 0, 2, 0};
const PsxGameCodeRange kGameRanges[] = {{0x10000, 0x10}};
const PsxGameTables kGame = {kGameRows, 2, kGameIndex, 4, 0x10000, kGameRanges, 1, 0x10000, 0x20000};

TEST_F(Dispatch, GameTables)
{
    // Translated game code runs only against a registered text image that
    // RAM still matches (both zero here).
    static uint8_t text_image[0x10000];
    g_game_calls = 0;
    g_game_pc_seen = 0;
    dirty_ram_register_text_image(0x10000, text_image, sizeof text_image);
    psx_game_tables_set(&kGame);
    EXPECT_EQ(psx_game_text_native_ok(0x10000), 1);
    EXPECT_EQ(psx_game_text_native_ok(0x80010000), 0);  // KSEG0 form never matches
    EXPECT_EQ(psx_game_text_native_ok(0x10004), 0);     // no row
    EXPECT_EQ(psx_game_text_native_ok(0x10002), 0);     // misaligned
    EXPECT_EQ(psx_game_text_native_ok(0x10010), 0);     // past the index
    EXPECT_EQ(psx_game_is_function_entry(0x10008), 1);
    // This check accepts the KSEG0 form, unlike psx_game_text_native_ok, and its upper bound
    // 0x20000 is exclusive.
    EXPECT_EQ(psx_game_address_in_text(0x8001FFFC), 1);
    EXPECT_EQ(psx_game_address_in_text(0x00020000), 0);

    ctx.gpr[31] = 0;
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x10008), 1);
    EXPECT_EQ(g_game_pc_seen, 0x10008u);  // entered with its resume key
    // Returns 0 without calling game_fn, as the count of 1 below confirms.
    EXPECT_EQ(psx_dispatch_game_compiled(&ctx, 0x80010000), 0);
    EXPECT_EQ(g_game_calls, 1);
    psx_game_tables_set(nullptr);
}

}  // namespace
