// The unknown-address trap over guest code built with the cross assembler,
// with PSX_FAIL_FAST_UNKNOWN_DISPATCH unset (FAIL_FAST=1) or "0".
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/memory.h"
#include "runtime/psx_dispatch.h"
#include "runtime/psx_runloop.h"
#include "runtime/traps.h"
#include "irq_fixture.h"
#include "tests/support/scoped_temp_cwd.h"

using namespace irqfx;

namespace {

// Runs the unknown-address trap over small code samples and checks where it leaves the guest. The
// fixture fixes the environment switch first, then does the base set-up and copies the assembled
// binary to guest address 0x80005000. One test calls the trap directly on samples picked by
// offset; the other reaches it through psx_dispatch. In both, FAIL_FAST decides whether unmatched
// code must throw or end with pc 0 and reason 4.
class Unknown : public Irq {
protected:
    void SetUp() override
    {
        // Read once per process: every test of this program sets the same.
        if (FAIL_FAST)
            unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
        else
            setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
        Irq::SetUp();
        std::ifstream f(IRQ_VENEERS_BIN, std::ios::binary);
        const std::vector<uint8_t> code((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The samples start 0x10 apart and the last at 0x50, so 0x60 bytes cover all six. An
        // unreadable file gives an empty vector and stops here, before the test body runs.
        ASSERT_GE(code.size(), 0x60u);
        // Bytes are joined in little-endian order; a tail shorter than four bytes is dropped.
        for (size_t i = 0; i + 4 <= code.size(); i += 4)
            psx_write_word(0x80005000 + (uint32_t)i,
                           code[i] | code[i + 1] << 8 | code[i + 2] << 16 | (uint32_t)code[i + 3] << 24);
    }
};

}  // namespace

TEST_F(Unknown, PatternsAndTheUnmatchedStop)
{
    struct Case {
        const char *name;
        uint32_t offset;
        bool matched;
        // For the J sample, the instruction holds only the low 28 bits of the target, and the top
        // four come from its own region: 0x0012340 becomes 0x80012340.
        uint32_t expect_pc;
    } cases[] = {
        {"li/jr/li BIOS veneer", 0x00, true, 0xB0},
        {"J keeps the KSEG0 top bits", 0x10, true, 0x80012340},
        {"lui/addiu/jr", 0x20, true, 0x8000FFF0},
        {"jr a1", 0x30, true, 0x80031110},
        {"ordinary code", 0x40, false, 0},
        {"jump through another register", 0x50, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A value no case expects, so a pc left untouched can't pass, not even where 0 is
        // expected.
        ctx.pc = 0x1111;
        ctx.gpr[5] = 0x80031110;
        ctx.gpr[9] = 0;
        ctx.gpr[31] = 0x80077770;
        // Cleared for each case, or a 4 from an earlier one would carry over.
        g_pc0_reason = 0;
        const uint32_t addr = 0x80005000 + c.offset;
        if (c.matched || !FAIL_FAST) {
            psx_unknown_dispatch(&ctx, addr, addr & 0x1FFFFFFF);
            EXPECT_EQ(ctx.pc, c.expect_pc);
            EXPECT_EQ(g_pc0_reason, c.matched ? 0 : 4);
            if (c.offset == 0) {
                EXPECT_EQ(ctx.gpr[9], 0x3Du) << "the veneer's delay-slot li is performed";
            }
            continue;
        }
        // Must outlive the try block, since the note is opened below by a relative name.
        ScopedTempCwd cwd;
        try {
            psx_unknown_dispatch(&ctx, addr, addr & 0x1FFFFFFF);
            ADD_FAILURE() << "returned";
        } catch (const std::runtime_error &e) {
            char expect[96];
            std::snprintf(expect, sizeof expect, "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x80077770",
                          addr, addr & 0x1FFFFFFF);
            // rfind from position 0 tests for a prefix, so the message may go on after ra.
            EXPECT_EQ(std::string(e.what()).rfind(expect, 0), 0u) << e.what();
        }
        std::ifstream note("psx_crash.txt");
        std::string text((std::istreambuf_iterator<char>(note)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.rfind("FAIL-FAST unknown dispatch: addr=", 0), 0u);
    }
}

// ROM addresses without translated code (RAM code would go to the
// interpreter instead).
TEST_F(Unknown, DispatchOfUnmatchedCodeAndMisalignedTargets)
{
    ctx.gpr[31] = 0;
    if (FAIL_FAST) {
        EXPECT_THROW(psx_dispatch(&ctx, 0xBFC0F000), std::runtime_error);
    } else {
        // The flow ends quietly with pc 0.
        psx_dispatch(&ctx, 0xBFC0F000);
        EXPECT_EQ(ctx.pc, 0u);
        EXPECT_EQ(g_pc0_reason, 4);
    }
    // A misaligned target stops the system with the switch in either state.
    try {
        psx_dispatch(&ctx, 0xBFC0F002);
        ADD_FAILURE() << "returned";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()).rfind("DISPATCH FATAL: misaligned target 0xBFC0F002\n", 0), 0u);
    }
}
