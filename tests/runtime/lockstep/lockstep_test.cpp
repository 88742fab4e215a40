// The lockstep access trace as the bus feeds it: its capacity, the
// refusals of the begin calls, the suppression count, the plain-path words
// the mode changes keep, and the per-function check's bookkeeping.
#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "machine/interrupts.h"
#include "machine/memory.h"
#include "machine/psx_cycles.h"
#include "runtime/dirty_ram.h"
#include "runtime/lockstep.h"
#include "runtime/psx_dispatch.h"

namespace interp_test {
namespace {

class Lockstep : public Interp {
protected:
    void SetUp() override
    {
        Interp::SetUp();
        ls_reset_for_tests();
    }
    void TearDown() override
    {
        ls_reset_for_tests();
        Interp::TearDown();
    }
};

TEST_F(Lockstep, ATraceOfMoreThan65536AccessesOverflows)
{
    for (int extra = 0; extra < 2; ++extra) {
        SCOPED_TRACE(extra ? "65,537 accesses" : "65,536 accesses");
        ls_reset_for_tests();
        ASSERT_EQ(ls_shadow_record_begin(), 1);
        for (int k = 0; k < LS_TRACE_CAPACITY + extra; ++k)
            psx_read_word(0x80100000u + 4u * (uint32_t)(k & 0xFF));
        int entries = 0;
        EXPECT_EQ(ls_shadow_record_end(&entries, nullptr), extra ? 0 : 1);
        EXPECT_EQ(entries, LS_TRACE_CAPACITY);
        EXPECT_EQ(ls_shadow_replay_begin(), extra ? 0 : 1);
        ls_shadow_abort();
    }
}

TEST_F(Lockstep, ModeChangesKeepTheInlinePathsOff)
{
    ASSERT_EQ(g_psx_store_not_plain & PSX_STORE_NP_LOCKSTEP, 0u);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_NE(g_psx_store_not_plain & PSX_STORE_NP_LOCKSTEP, 0u);
    // A store and a load through the bus are recorded in order.
    psx_write_word(0x80100010u, 0x1234u);
    EXPECT_EQ(psx_read_half(0x80100010u), 0x1234u);
    int entries = 0;
    ASSERT_EQ(ls_shadow_record_end(&entries, nullptr), 1);
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(g_psx_store_not_plain & PSX_STORE_NP_LOCKSTEP, 0u);

    ASSERT_EQ(ls_shadow_replay_begin(), 1);
    EXPECT_EQ(g_ls_replay_active, 1);
    EXPECT_NE(g_psx_cyc_not_plain & 2u, 0u);
    EXPECT_NE(g_psx_store_not_plain & PSX_STORE_NP_LOCKSTEP, 0u);
    // Replayed: the write is compared, not performed; the read is served
    // from the trace.
    psx_write_word(0x80100010u, 0x1234u);
    psx_write_word(0x80100010u, 0);  // a write where a read was recorded
    int cursor = 0, kind = -1;
    EXPECT_EQ(ls_shadow_replay_end(&cursor, &kind, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(cursor, 1);
    EXPECT_EQ(g_ls_replay_active, 0);
    EXPECT_EQ(g_psx_cyc_not_plain & 2u, 0u);
    EXPECT_EQ(g_psx_store_not_plain & PSX_STORE_NP_LOCKSTEP, 0u);
    uint32_t w;
    std::memcpy(&w, g_psx_ram + 0x100010, 4);
    EXPECT_EQ(w, 0x1234u);  // only the recorded store landed
}

TEST_F(Lockstep, ReplayMismatchesOfAddressAndWidth)
{
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    psx_read_word(0x80100020u);
    psx_write_half(0x80100030u, 7);
    ASSERT_EQ(ls_shadow_record_end(nullptr, nullptr), 1);
    struct Case {
        bool read_other;
        int kind;
        uint32_t expected, actual;
    } cases[] = {{true, 1, 0x80100024u, 0x80100020u}, {false, 2, 0x80100034u, 0x80100030u}};
    for (const Case &c : cases) {
        ASSERT_EQ(ls_shadow_replay_begin(), 1);
        if (c.read_other) {
            EXPECT_EQ(psx_read_word(0x80100024u), 0u);
        } else {
            psx_read_word(0x80100020u);
            psx_write_half(0x80100034u, 7);
        }
        int kind = 0;
        uint32_t exp = 0, act = 0;
        EXPECT_EQ(ls_shadow_replay_end(nullptr, &kind, nullptr, nullptr, &exp, &act), 0);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(exp, c.expected);
        EXPECT_EQ(act, c.actual);
    }
}

TEST_F(Lockstep, BeginCallsRefuseWhileAnotherUserHoldsTheTrace)
{
    ASSERT_EQ(ls_shadow_replay_begin(), 1);  // empty trace, nothing refuses
    EXPECT_EQ(ls_shadow_record_begin(), 0);
    EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0);  // not the recording owner
    ls_shadow_abort();
    EXPECT_EQ(g_ls_mode, 0);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
    ls_shadow_record_unreplayable();
    EXPECT_EQ(ls_shadow_record_end(nullptr, nullptr), 0);  // side effects: not replayable
    EXPECT_EQ(ls_shadow_replay_begin(), 0);
}

TEST_F(Lockstep, SuppressionCountsDownNotBelowZero)
{
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 0);
    ls_suppress_begin();
    ls_suppress_begin();
    EXPECT_EQ(g_ls_suppress_record, 2);
    EXPECT_EQ(g_irq_quick_credit, 0u);  // the inline quick exit cannot see the count
    ls_suppress_end();
    ls_suppress_end();
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 0);
    // Nothing is recorded while suppressed.
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    ls_suppress_begin();
    psx_read_word(0x80100000u);
    ls_suppress_end();
    int entries = -1;
    ls_shadow_record_end(&entries, nullptr);
    EXPECT_EQ(entries, 0);
}

// With the function window on, a native call made from interpreted code is
// bracketed but never recorded (no leader hook runs): it counts as
// skipped-unhandled.
constexpr uint32_t kCaller = 0x00120000;
constexpr uint32_t kCallee = 0x00010000;
void translated_callee(CPUState *c) { c->pc = 0; }
const PsxGameDispatchEntry kRows[] = {{kCallee, 0, 0, 1, translated_callee}, {0, 0, 0, 0, nullptr}};
const uint32_t kIndex[1] = {1};
const PsxGameCodeRange kRanges[] = {{kCallee, 0x10}};
const PsxGameTables kTables = {kRows, 1, kIndex, 1, kCallee, kRanges, 1, 0x10000, 0x11000};
uint8_t s_text[0x1000];

TEST_F(Lockstep, FunctionCheckCountsANativeCallAsUnhandled)
{
    dirty_ram_register_text_image(0x10000, s_text, sizeof s_text);
    psx_game_tables_set(&kTables);
    // jal kCallee; nop; jr $zero; nop
    load(kCaller, {0x00, 0x40, 0x00, 0x0C, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0});
    ctx.gpr[29] = 0x801FFF00;
    ls_func_set_window(0, 0xFFFFFFFFu);
    run(kCaller);
    char buf[2048];
    const int n = ls_get_func_json(buf, sizeof buf);
    const std::string j(buf, (size_t)n);
    EXPECT_NE(j.find("\"found\":0,\"kind\":\"none\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"skipped_unhandled\":1,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"window\":[0,4294967295]"), std::string::npos) << j;
    EXPECT_EQ(j.substr(j.size() - 2), "]}");
    EXPECT_EQ(g_ls_mode, 0);
    // A buffer too small for the whole record still ends cleanly.
    char small[40];
    const int m = ls_get_func_json(small, sizeof small);
    EXPECT_LT(m, (int)sizeof small);
    EXPECT_EQ(small[m], '\0');
    psx_game_tables_set(nullptr);
}

}  // namespace
}  // namespace interp_test
