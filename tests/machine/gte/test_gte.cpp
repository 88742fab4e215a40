// GTE register rules, divider and command arithmetic. Expected values are
// worked out by hand from the hardware's fixed-point rules (inputs are chosen
// so that the products come out exact where possible).
#include "machine/gte.h"
#include "machine/psx_cycles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

using namespace Korvantel::GTE;

namespace {

// Data registers.
namespace d {
// List position is the register number, so OTZ is 7, SXYP 15, MAC0 24 and LZCR 31. Inserting or
// reordering an entry would silently redirect the tests to other registers.
enum : uint8_t {
    VXY0, VZ0, VXY1, VZ1, VXY2, VZ2, RGBC, OTZ, IR0, IR1, IR2, IR3, SXY0, SXY1, SXY2, SXYP,
    SZ0, SZ1, SZ2, SZ3, RGB0, RGB1, RGB2, RES1, MAC0, MAC1, MAC2, MAC3, IRGB, ORGB, LZCS, LZCR,
};
}
// Control registers.
namespace c {
// Numbered by position like the data registers: H is 26 and FLAG 31. A name with two element
// numbers holds two 16-bit values, the first in the low half, so L13_21 carries element 13 in bits
// 0-15 and element 21 in bits 16-31.
enum : uint8_t {
    RT11_12, RT13_21, RT22_23, RT31_32, RT33, TRX, TRY, TRZ, L11_12, L13_21, L22_23, L31_32, L33,
    RBK, GBK, BBK, LR1_2, LR3_G1, LG2_3, LB1_2, LB3, RFC, GFC, BFC, OFX, OFY, H, DQA, DQB, ZSF3,
    ZSF4, FLAG,
};
}

// Command words: opcode plus sf (bit 19), lm (bit 10) and the MVMVA selectors.
constexpr uint32_t cmd(uint32_t op, bool sf = true, bool lm = false) { return op | (sf ? 1u << 19 : 0) | (lm ? 1u << 10 : 0); }
// Each selector is two bits wide and is not masked here, so it must be 0 to 3 or it spills into
// its neighbour. mvmva(0, 0, 2) gives 0x80000 | 0x4000 | 0x12 = 0x84012. In the tables below v = 3
// selects the IR vector, cv = 3 adds no translation and mx = 3 is the reserved matrix.
constexpr uint32_t mvmva(uint32_t mx, uint32_t v, uint32_t cv, bool sf = true, bool lm = false)
{
    return cmd(0x12, sf, lm) | (mx << 17) | (v << 15) | (cv << 13);
}
// Unscoped on a uint32_t base, so a name goes straight into cmd(). MVMVA has no entry because it
// needs selectors and is built by mvmva().
enum : uint32_t {
    RTPS = 0x01, NCLIP = 0x06, OP = 0x0C, DPCS = 0x10, INTPL = 0x11, NCDS = 0x13, CDP = 0x14,
    NCDT = 0x16, NCCS = 0x1B, CC = 0x1C, NCS = 0x1E, NCT = 0x20, SQR = 0x28, DCPL = 0x29,
    DPCT = 0x2A, AVSZ3 = 0x2D, AVSZ4 = 0x2E, RTPT = 0x30, GPF = 0x3D, GPL = 0x3E, NCCT = 0x3F,
};

// The cast to 16 bits comes before widening, otherwise a negative low half would smear its sign
// over the high one: pack16(-1, 2) is 0x0002FFFF.
constexpr uint32_t pack16(int lo, int hi) { return uint32_t(uint16_t(lo)) | (uint32_t(uint16_t(hi)) << 16); }

using Regs = std::vector<std::pair<uint8_t, uint32_t>>;

// Wraps a zero-initialised CPU, so a register that a test does not set starts at 0. Many expected
// values rely on that, such as an offset or matrix element left out of a table.
struct Gte {
    CPUState cpu{};
    // Writes are made in list order, and order matters: a write to SXYP shifts the screen FIFO,
    // one to IRGB overwrites IR1 to IR3, and a register listed twice keeps the later value.
    void data(const Regs &r) { for (auto [n, v] : r) gte_write_data(&cpu, n, v); }
    void ctrl(const Regs &r) { for (auto [n, v] : r) gte_write_ctrl(&cpu, n, v); }
    uint32_t rd(uint8_t n) { return gte_read_data(&cpu, n); }
    uint32_t rc(uint8_t n) { return gte_read_ctrl(&cpu, n); }
};

// Identity matrices (1.0 = 0x1000) for the rotation, light and light colour.
const Regs kIdentityRT = {{c::RT11_12, 0x1000}, {c::RT13_21, 0}, {c::RT22_23, 0x1000}, {c::RT31_32, 0}, {c::RT33, 0x1000}};
// Lists just the registers that hold a diagonal element, each in its low half. The off-diagonal
// words are left at the zero they start with, so this table needs a fresh Gte.
const Regs kIdentityLights = {{c::L11_12, 0x1000}, {c::L22_23, 0x1000}, {c::L33, 0x1000},
                              {c::LR1_2, 0x1000},  {c::LG2_3, 0x1000},  {c::LB3, 0x1000}};

// ---------------------------------------------------------------------------
// The projection scene shared with the guest program: identity rotation,
// screen centre (160, 120), H = 200 and three vertices at power-of-two depths
// so that the divider's result is exact (n = H * 0x10000 / SZ3).

const Regs kSceneCtrl = {{c::RT11_12, 0x1000}, {c::RT22_23, 0x1000}, {c::RT33, 0x1000}, {c::OFX, 0x00A00000},
                         {c::OFY, 0x00780000}, {c::H, 200},          {c::DQA, 0x10},     {c::DQB, 0x100000},
                         {c::ZSF3, 0x155}};
// X sits in the low half and Y in the high one: 0x00320064 is (100, 50) and 0x012CFF38 is (-200,
// 300). SZ3 is seeded with 7 to show the depth FIFO moving: three pushes by RTPT carry it down to
// SZ0, while a single RTPS leaves it in SZ2.
const Regs kSceneData = {{d::VXY0, 0x00320064}, {d::VZ0, 512}, {d::VXY1, 0x012CFF38}, {d::VZ1, 1024},
                         {d::VXY2, 0xFED40000}, {d::VZ2, 256}, {d::SZ3, 7}};
// (100,50,512): n = 25600, SX = 160 + 39, SY = 120 + 19
// (-200,300,1024): n = 12800, SX = 160 - 40, SY = 120 + 58
// (0,-300,256): n = 51200, SX = 160, SY = 120 - 235; MAC0 = 0x10 * 51200 + 0x100000
const Regs kSceneRtpt = {{d::SXY0, 0x008B00C7}, {d::SXY1, 0x00B20078}, {d::SXY2, 0xFF8D00A0}, {d::SXYP, 0xFF8D00A0},
                         {d::SZ0, 7},           {d::SZ1, 512},         {d::SZ2, 1024},        {d::SZ3, 256},
                         {d::IR0, 0x1C8},       {d::IR1, 0},           {d::IR2, 0xFFFFFED4},  {d::IR3, 256},
                         {d::MAC0, 0x1C8000},   {d::MAC1, 0},          {d::MAC2, 0xFFFFFED4}, {d::MAC3, 256},
                         {d::IRGB, 0x800}};
// 199*(178+115) + 120*(-115-139) + 160*(139-178)
constexpr uint32_t kSceneNclip = 21587;
// 0x155 * (512 + 1024 + 256) = 611072; >> 12 = 149
constexpr uint32_t kSceneAvszMac0 = 611072, kSceneAvszOtz = 149;

// ---------------------------------------------------------------------------
// Register rules.

struct RegCase {
    // Shown through SCOPED_TRACE, so a failed comparison deep in the table names its row.
    const char *what;
    // Data writes are made before control writes, each list in order. Registers missing from the
    // expect lists are not checked, so a side effect has to be listed to be tested.
    Regs data_writes, ctrl_writes;
    Regs data_expect, ctrl_expect;
};

// The FLAG rows pin two rules: bits 0-11 cannot be written, and bit 31 is derived, not stored as
// given. Writing 0x2000 reads back 0x80002000, while the IR3, colour and IR0 bits (22, 21-19 and
// 12) leave the summary clear. The LZCR rows count leading bits equal to the sign bit, so
// 0x00FF0000 gives 8, 0xFFFF0000 gives 16, and both 0 and -1 give 32.
TEST(GteRegisters, RuleTable)
{
    // IRGB and ORGB are views of IR1 to IR3. Writing a five-bit field stores it times 0x80, so 31
    // becomes 0xF80; reading shifts right by 7 and clamps to 0..31, so 0x100 reads as 2, 0x7FFF as
    // 31 and a negative IR as 0. IR1 is the lowest field, which is why IR3 = 0x7FFF shows up as 31
    // << 10.
    const RegCase cases[] = {
        {"VZ sign-extends", {{d::VZ0, 0x12345678}, {d::VZ1, 0xF000}}, {}, {{d::VZ0, 0x5678}, {d::VZ1, 0xFFFFF000}}, {}},
        {"IR1 positive", {{d::IR1, 0x12345678}}, {}, {{d::IR1, 0x5678}, {d::IRGB, 0x1F}, {d::ORGB, 0x1F}}, {}},
        {"IR1 negative clears its IRGB field", {{d::IR1, 0x100}, {d::IR1, 0xFFFF8000}}, {},
         {{d::IR1, 0xFFFF8000}, {d::IRGB, 0}}, {}},
        {"IR0 sign-extends", {{d::IR0, 0x0001F000}}, {}, {{d::IR0, 0xFFFFF000}}, {}},
        {"OTZ and SZ zero-extend", {{d::OTZ, 0xFFFF1234}, {d::SZ2, 0x8001FFFF}}, {}, {{d::OTZ, 0x1234}, {d::SZ2, 0xFFFF}}, {}},
        {"SXYP pushes the FIFO", {{d::SXY0, 0xA}, {d::SXY1, 0xB}, {d::SXY2, 0xC}, {d::SXYP, 0xD}}, {},
         {{d::SXY0, 0xB}, {d::SXY1, 0xC}, {d::SXY2, 0xD}, {d::SXYP, 0xD}}, {}},
        {"SXY2 mirrors into SXYP", {{d::SXY2, 0x12345678}}, {}, {{d::SXYP, 0x12345678}, {d::SXY1, 0}}, {}},
        {"IRGB expands to IR", {{d::IRGB, 0x7FFF}}, {},
         {{d::IR1, 0xF80}, {d::IR2, 0xF80}, {d::IR3, 0xF80}, {d::IRGB, 0x7FFF}, {d::ORGB, 0x7FFF}}, {}},
        {"IRGB keeps 15 bits", {{d::IRGB, 0xFFFF8421}}, {}, {{d::IR1, 0x80}, {d::IR2, 0x80}, {d::IR3, 0x80}, {d::IRGB, 0x421}}, {}},
        {"ORGB is read-only", {{d::IR1, 0x100}, {d::ORGB, 0x7FFF}}, {}, {{d::IR1, 0x100}, {d::ORGB, 2}, {d::IRGB, 2}}, {}},
        {"IR colour saturates at 31", {{d::IR3, 0x7FFF}}, {}, {{d::IRGB, 31u << 10}}, {}},
        {"LZCS 0", {{d::LZCS, 0}}, {}, {{d::LZCR, 32}}, {}},
        {"LZCS -1", {{d::LZCS, 0xFFFFFFFF}}, {}, {{d::LZCR, 32}}, {}},
        {"LZCS 1", {{d::LZCS, 1}}, {}, {{d::LZCR, 31}}, {}},
        {"LZCS min", {{d::LZCS, 0x80000000}}, {}, {{d::LZCR, 1}}, {}},
        {"LZCS counts ones", {{d::LZCS, 0xFFFF0000}}, {}, {{d::LZCR, 16}, {d::LZCS, 0xFFFF0000}}, {}},
        {"LZCR is read-only", {{d::LZCS, 0x00FF0000}, {d::LZCR, 5}}, {}, {{d::LZCR, 8}}, {}},
        {"plain words stay whole", {{d::MAC0, 0xDEADBEEF}, {d::RGBC, 0x80402010}, {d::RES1, 0xFFFF0001}, {d::VXY0, 0x80007FFF}}, {},
         {{d::MAC0, 0xDEADBEEF}, {d::RGBC, 0x80402010}, {d::RES1, 0xFFFF0001}, {d::VXY0, 0x80007FFF}}, {}},
        {"FLAG all ones", {}, {{c::FLAG, 0xFFFFFFFF}}, {}, {{c::FLAG, 0xFFFFF000}}},
        {"FLAG IR0 bit has no summary", {}, {{c::FLAG, 0x1000}}, {}, {{c::FLAG, 0x1000}}},
        {"FLAG SY2 bit raises summary", {}, {{c::FLAG, 0x2000}}, {}, {{c::FLAG, 0x80002000}}},
        {"FLAG IR1 bit raises summary", {}, {{c::FLAG, 0x00800000}}, {}, {{c::FLAG, 0x80800000}}},
        {"FLAG IR3 bit has no summary", {}, {{c::FLAG, 0x00400000}}, {}, {{c::FLAG, 0x00400000}}},
        {"FLAG colour bits have no summary", {}, {{c::FLAG, 0x00380000}}, {}, {{c::FLAG, 0x00380000}}},
        {"H reads back sign-extended", {}, {{c::H, 0x0000FFFF}}, {}, {{c::H, 0xFFFFFFFF}}},
        {"single 16-bit control words", {}, {{c::RT33, 0x12348000}, {c::L33, 0x7FFF}, {c::LB3, 0xFFFF}, {c::DQA, 0x18000}, {c::ZSF3, 0xABCD8001}, {c::ZSF4, 0x10}},
         {}, {{c::RT33, 0xFFFF8000}, {c::L33, 0x7FFF}, {c::LB3, 0xFFFFFFFF}, {c::DQA, 0xFFFF8000}, {c::ZSF3, 0xFFFF8001}, {c::ZSF4, 0x10}}},
        {"32-bit control words", {}, {{c::DQB, 0x80000001}, {c::OFX, 0x12345678}, {c::RT11_12, 0xFFFF8000}, {c::TRZ, 0xFFFFFFFF}},
         {}, {{c::DQB, 0x80000001}, {c::OFX, 0x12345678}, {c::RT11_12, 0xFFFF8000}, {c::TRZ, 0xFFFFFFFF}}},
    };
    for (const RegCase &rc : cases) {
        SCOPED_TRACE(rc.what);
        // A new register block for each row keeps rows independent. The SXY2 mirror row needs
        // this: it expects SXY1 to be 0, which shows that a plain SXY2 write does not push the
        // FIFO.
        Gte g;
        g.data(rc.data_writes);
        g.ctrl(rc.ctrl_writes);
        for (auto [n, v] : rc.data_expect)
            EXPECT_EQ(g.rd(n), v) << "data " << int(n);
        for (auto [n, v] : rc.ctrl_expect)
            EXPECT_EQ(g.rc(n), v) << "ctrl " << int(n);
    }
}

// 32 is the first number past the end. If numbers were masked to five bits it would alias VXY0 and
// the read back would return 0xFFFFFFFF, not 0.
TEST(GteRegisters, OutOfRangeNumbersAreInert)
{
    Gte g;
    g.data({{d::MAC1, 5}});
    gte_write_data(&g.cpu, 32, 0xFFFFFFFF);
    gte_write_ctrl(&g.cpu, 200, 0xFFFFFFFF);
    EXPECT_EQ(gte_read_data(&g.cpu, 32), 0u);
    EXPECT_EQ(gte_read_ctrl(&g.cpu, 255), 0u);
    EXPECT_EQ(g.rd(d::MAC1), 5u);
}

TEST(GteRegisters, RawStoresAreCanonicalised)
{
    Gte g;
    // These pointers store into the register arrays directly, bypassing the write accessors, so
    // the values below keep forms that gte_write_data would have normalised.
    uint32_t *dw = g.cpu.gte_data, *cw = g.cpu.gte_ctrl;
    dw[d::VZ0] = 0x1234F000;
    dw[d::SZ1] = 0xFFFF0010;
    dw[d::SXYP] = 0xDEAD;
    // The low half 0x0100 is what survives. It also drives the colour views: 0x100 >> 7 = 2 in the
    // green field, giving 2 << 5, with red and blue zero because IR1 and IR3 were never set.
    dw[d::IR2] = 0x00010100;
    dw[d::LZCS] = 0x0000FFFF;
    cw[c::H] = 0x1234FFFF;
    cw[c::FLAG] = 0x00000FFF;  // left alone by the canonical pass
    // Derived registers are rebuilt from their sources and not the other way round: SXYP takes the
    // value of SXY2 (still 0 here), and LZCR becomes 16 from the sixteen leading zeros of LZCS.
    gte_canonicalize_cpu_state(&g.cpu);
    EXPECT_EQ(dw[d::VZ0], 0xFFFFF000u);
    EXPECT_EQ(dw[d::SZ1], 0x10u);
    EXPECT_EQ(dw[d::SXYP], dw[d::SXY2]);
    EXPECT_EQ(dw[d::IR2], 0x100u);
    EXPECT_EQ(dw[d::IRGB], 2u << 5);
    EXPECT_EQ(dw[d::ORGB], 2u << 5);
    EXPECT_EQ(dw[d::LZCR], 16u);
    EXPECT_EQ(cw[c::H], 0xFFFFFFFFu);
    EXPECT_EQ(cw[c::FLAG], 0x00000FFFu);

    // Any register write normalises the whole block first.
    dw[d::VZ2] = 0x00018000;
    // RES1 has nothing to do with VZ2, so the sign extension checked next can come only from the
    // pass over the whole block.
    gte_write_data(&g.cpu, d::RES1, 1);
    EXPECT_EQ(dw[d::VZ2], 0xFFFF8000u);

    // A command rewrites SXYP from SXY2 whatever register 15 held.
    dw[d::SXY2] = 0x00050005;
    dw[d::SXYP] = 0x12345678;
    // NCLIP reads the screen FIFO without pushing to it, so the change in SXYP comes from writing
    // the state back and not from a new vertex.
    psx_hle_gte_execute(&g.cpu, cmd(NCLIP));
    EXPECT_EQ(dw[d::SXYP], 0x00050005u);
}

TEST(GteRegisters, StateAccessorsFollowTheSameRules)
{
    // Works on the typed GTEState with no CPUState around it, which lets the test check how packed
    // words are split into fields as well as what reads back.
    GTEState s{};
    gte_mtc2(&s, d::VZ0, 0x12345678);
    EXPECT_EQ(gte_mfc2(&s, d::VZ0), 0x5678u);
    gte_mtc2(&s, d::SXY2, 3);
    gte_mtc2(&s, d::SXYP, 4);
    // The 3 first written to SXY2 has moved down one slot, pushed by the write of 4 to SXYP.
    EXPECT_EQ(s.SXY[1], 3u);
    EXPECT_EQ(gte_mfc2(&s, d::SXYP), 4u);
    gte_mtc2(&s, d::IRGB, 0x7FFF);
    EXPECT_EQ(s.IR[1], 0xF80);
    EXPECT_EQ(gte_mfc2(&s, d::ORGB), 0x7FFFu);
    gte_ctc2(&s, c::FLAG, 0x2000);
    EXPECT_EQ(gte_cfc2(&s, c::FLAG), 0x80002000u);
    // One word fills two neighbouring matrix elements across a row boundary. The low half 0x7FFF
    // goes to LC[2], the last of row one, and the high half 0x8001 is -0x7FFF in LC[3], the first
    // of row two.
    gte_ctc2(&s, c::LR3_G1, 0x80017FFF);
    EXPECT_EQ(s.LC[2], 0x7FFF);
    EXPECT_EQ(s.LC[3], -0x7FFF);
    EXPECT_EQ(gte_cfc2(&s, c::LR3_G1), 0x80017FFFu);
    gte_ctc2(&s, c::H, 0xFFFF);
    // H is held unsigned, which is how the divider uses it, but a control read sign-extends it.
    // Both views are pinned so that neither gets changed to match the other.
    EXPECT_EQ(s.H, 0xFFFF);
    EXPECT_EQ(gte_cfc2(&s, c::H), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// Division.

TEST(GteDivide, TableMatchesRoundedReciprocal)
{
    // Entry i is 2^17 / (i + 256) rounded to nearest, less 0x101, floored at
    // zero; the last entry repeats its neighbour.
    const uint8_t *t = gte_div_table();
    // 257 entries are checked, index 256 included, since the divider can reach it: the 0xFFFF /
    // 0xFFFF case below does. For entry 1 the formula gives 131072 / 257 = 510.008, rounded to
    // 510, less 257 = 253.
    for (int i = 0; i < 257; ++i) {
        const int ref = i < 256 ? std::max(0L, std::lround(131072.0 / (i + 256)) - 0x101) : 0;
        EXPECT_EQ(t[i], ref) << "entry " << i;
    }
    // Literal bytes back up the formula, so a mistake shared by the table and the floating-point
    // reference would still show at the start of the table.
    const uint8_t head[16] = {0xFF, 0xFD, 0xFB, 0xF9, 0xF7, 0xF5, 0xF3, 0xF1,
                              0xEF, 0xEE, 0xEC, 0xEA, 0xE8, 0xE6, 0xE4, 0xE3};
    EXPECT_EQ(std::memcmp(t, head, sizeof head), 0);
}

// Overflow begins at h >= 2 * sz3, and the rows sit on both sides of that edge. 0xFFFF over 0x7FFF
// overflows because 0xFFFF >= 0xFFFE, while 0xFFFF over 0x8000 does not and yields 0x1FFFE. A
// depth of 0 overflows for h = 0 too, and each overflow returns 0x1FFFF.
TEST(GteDivide, EdgeCases)
{
    struct Case { uint32_t h; uint16_t sz3; uint32_t n; bool overflow; };
    const Case cases[] = {
        {0, 0, 0x1FFFF, true},        {100, 0, 0x1FFFF, true},    {2, 1, 0x1FFFF, true},
        {200, 100, 0x1FFFF, true},    {0xFFFF, 0x7FFF, 0x1FFFF, true},
        {1, 1, 0x10000, false},       {0, 5, 0, false},           {200, 512, 25600, false},
        {0xFFFF, 0x8000, 0x1FFFE, false}, {0x8000, 0x8000, 0x10000, false}, {0xFFFF, 0xFFFF, 0xFFFF, false},  // seed 256 gives u = 0x101: one unit short
    };
    for (const Case &k : cases) {
        // Starts as the opposite of the expected value, so the check fails if gte_divide leaves
        // the flag unwritten in either outcome.
        bool of = !k.overflow;
        EXPECT_EQ(gte_divide(k.h, k.sz3, &of), k.n) << k.h << "/" << k.sz3;
        EXPECT_EQ(of, k.overflow) << k.h << "/" << k.sz3;
    }
}

TEST(GteDivide, StaysWithinThreeUnitsOfTheQuotient)
{
    // One Newton step from an 8-bit seed: a few units of 2^-16 at worst,
    // never beyond the 0x1FFFF ceiling.
    for (uint32_t sz = 1; sz <= 0xFFFF; ++sz)
        for (uint32_t h : {1u, 199u, 1000u, 4097u, 32767u, 65535u}) {
            // These pairs overflow and return the ceiling instead of a quotient, so the error
            // bound does not apply to them. sz is 32 bits wide so that doubling it cannot wrap.
            if (h >= 2 * sz)
                continue;
            bool of = true;
            const uint32_t n = gte_divide(h, uint16_t(sz), &of);
            const double exact = std::min(double(h) * 65536.0 / sz, double(0x1FFFF));
            // ASSERT rather than EXPECT: the loops try close to 400,000 pairs, and a broken
            // divider would otherwise flood the log.
            ASSERT_FALSE(of);
            ASSERT_LE(std::fabs(n - exact), 3.0) << h << "/" << sz;
            ASSERT_LE(n, 0x1FFFFu);
        }
}

// ---------------------------------------------------------------------------
// Commands.

struct CmdCase {
    const char *what;
    uint32_t command;
    Regs ctrl, data;   // set up through CTC2 / MTC2
    Regs expect;       // data registers after the command
    uint32_t flag;     // FLAG after the command
};

// Loads the control registers, then the data registers, runs one command and compares. Data
// registers are checked only where listed, but FLAG is compared as a whole word in each row, so an
// unexpected saturation or overflow bit fails the row even when the results are right.
void run_cases(const std::vector<CmdCase> &cases)
{
    for (const CmdCase &k : cases) {
        SCOPED_TRACE(k.what);
        Gte g;
        g.ctrl(k.ctrl);
        g.data(k.data);
        gte_execute(&g.cpu, k.command);
        for (auto [n, v] : k.expect)
            EXPECT_EQ(g.rd(n), v) << "data " << int(n);
        EXPECT_EQ(g.rc(c::FLAG), k.flag);
    }
}

// Appends instead of merging. As writes are made in order, the right-hand list overrides the left:
// ncdsCtrl + Regs{{c::RFC, 0x10000}} writes RFC twice and the second value stays. The left operand
// is taken by value, so the shared constant tables are not altered.
Regs operator+(Regs a, const Regs &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Saturation is decided on the wide sum, not on the 32 bits kept in MAC0. For "screen X beyond 32
// bits" n is 0x8000, so 0x7FFFFFFF + 0x100 * 0x8000 = 0x807FFFFF: SX clamps to 0x3FF, where a
// wrapped sum would be negative and clamp to -0x400. "Depth cue overflows up" likewise reaches
// 0x17FFD8000, so MAC0 keeps 0x7FFD8000 and IR0 clamps to 0x1000.
TEST(GteCommands, Projection)
{
    // The IR3 flag in RTPS follows the depth, not the value stored. With sf = 0, MAC3 is 0x9000
    // and IR3 clamps to 0x7FFF, yet the depth of 9 is in range and FLAG stays 0. In the
    // accumulator row 0x7FFFFFFF000 + 0x3FFF0001 = 0x8003FFEF001 passes the signed 44-bit limit,
    // so MAC1 turns negative, IR1 clamps to -0x8000 and bits 30 and 24 are raised with the
    // summary.
    run_cases({
        {"RTPT scene", cmd(RTPT), kSceneCtrl, kSceneData, kSceneRtpt, 0},
        {"RTPS scene vertex 0", cmd(RTPS), kSceneCtrl, kSceneData,
         {{d::SXY2, 0x008B00C7}, {d::SZ3, 512}, {d::SZ2, 7}, {d::MAC0, 0x10 * 25600 + 0x100000}, {d::IR0, (0x10 * 25600 + 0x100000) >> 12}},
         0},
        {"SZ3 = 0 overflows the divider", cmd(RTPS), {{c::H, 100}, {c::DQA, 1}}, {},
         {{d::SZ3, 0}, {d::MAC0, 0x1FFFF}, {d::IR0, 31}, {d::SXY2, 0}}, 0x80020000},
        {"H = 0 gives n = 0", cmd(RTPS), kIdentityRT + Regs{{c::DQA, 1}, {c::DQB, 5}}, {{d::VZ0, 512}},
         {{d::SZ3, 512}, {d::MAC0, 5}}, 0},
        {"H = 0xFFFF is unsigned", cmd(RTPS), kIdentityRT + Regs{{c::H, 0xFFFF}, {c::TRZ, 0x8000}, {c::DQA, 1}}, {},
         {{d::SZ3, 0x8000}, {d::MAC0, 0x1FFFE}, {d::IR0, 0x1F}, {d::IR3, 0x7FFF}}, 0x00400000},
        {"behind the viewer", cmd(RTPS), kIdentityRT + Regs{{c::H, 100}}, {{d::VZ0, 0xFF9C}},
         {{d::MAC3, 0xFFFFFF9C}, {d::IR3, 0xFFFFFF9C}, {d::SZ3, 0}}, 0x80060000},
        {"sf = 0: IR3 saturates, depth in range", cmd(RTPS, false), kIdentityRT, {{d::VZ0, 9}},
         {{d::MAC3, 0x9000}, {d::IR3, 0x7FFF}, {d::SZ3, 9}}, 0},
        {"lm clamps IR3 without its flag", cmd(RTPS, true, true), kIdentityRT + Regs{{c::H, 1}}, {{d::VZ0, 0xFFFB}},
         {{d::MAC3, 0xFFFFFFFB}, {d::IR3, 0}, {d::SZ3, 0}}, 0x80060000},
        {"screen X and Y saturate", cmd(RTPS), kIdentityRT + Regs{{c::OFX, 0x04000000}, {c::OFY, 0xFBFF0000}}, {{d::VZ0, 512}},
         {{d::SXY2, 0xFC0003FF}}, 0x80006000},
        {"screen X beyond 32 bits", cmd(RTPS), kIdentityRT + Regs{{c::OFX, 0x7FFFFFFF}, {c::H, 0x100}},
         {{d::VXY0, 0x100}, {d::VZ0, 0x200}}, {{d::SXY2, 0x3FF}}, 0x80014000},
        {"IR0 clamps at 0x1000 without summary", cmd(RTPS), kIdentityRT + Regs{{c::DQB, 0x1001000}}, {{d::VZ0, 512}},
         {{d::MAC0, 0x1001000}, {d::IR0, 0x1000}}, 0x00001000},
        {"depth cue overflows up", cmd(RTPS), {{c::H, 1}, {c::DQA, 0x7FFF}, {c::DQB, 0x7FFFFFFF}}, {},
         {{d::MAC0, 0x7FFD8000}, {d::IR0, 0x1000}}, 0x80031000},
        {"depth cue overflows down", cmd(RTPS), {{c::H, 1}, {c::DQA, 0x8000}, {c::DQB, 0x80000000}}, {},
         {{d::MAC0, 0x80008000}, {d::IR0, 0}}, 0x80029000},
        {"44-bit accumulator wraps", cmd(RTPS), {{c::RT11_12, 0x7FFF}, {c::RT33, 0x1000}, {c::TRX, 0x7FFFFFFF}},
         {{d::VXY0, 0x7FFF}, {d::VZ0, 0x200}}, {{d::MAC1, 0x8003FFEF}, {d::IR1, 0xFFFF8000}, {d::SZ3, 0x200}},
         0xC1000000},
    });
}

// OTZ also comes from the wide product. In "AVSZ4 negative overflow" -0x8000 * 0x3FFFC leaves
// 0x20000 in MAC0, which would give an OTZ of 32, but the true product is negative and OTZ is 0.
// "NCLIP overflow" sums 0x7FFE8001 + 0x3FFF8000 = 0xBFFE0001, past the signed 32-bit limit, so bit
// 16 is raised.
TEST(GteCommands, ScreenAndDepth)
{
    run_cases({
        {"NCLIP scene", cmd(NCLIP), {}, {{d::SXY0, 0x008B00C7}, {d::SXY1, 0x00B20078}, {d::SXY2, 0xFF8D00A0}},
         {{d::MAC0, kSceneNclip}}, 0},
        {"NCLIP overflow", cmd(NCLIP), {}, {{d::SXY0, 0x00007FFF}, {d::SXY1, 0x7FFF0000}, {d::SXY2, 0x80008000}},
         {{d::MAC0, 0xBFFE0001}}, 0x80010000},
        {"AVSZ3 scene", cmd(AVSZ3), {{c::ZSF3, 0x155}}, {{d::SZ1, 512}, {d::SZ2, 1024}, {d::SZ3, 256}},
         {{d::MAC0, kSceneAvszMac0}, {d::OTZ, kSceneAvszOtz}}, 0},
        {"AVSZ3 overflow", cmd(AVSZ3), {{c::ZSF3, 0x7FFF}}, {{d::SZ1, 0xFFFF}, {d::SZ2, 0xFFFF}, {d::SZ3, 0xFFFF}},
         {{d::MAC0, 0x7FFB8003}, {d::OTZ, 0xFFFF}}, 0x80050000},
        {"AVSZ3 negative clamps to 0", cmd(AVSZ3), {{c::ZSF3, 0xFFFF}}, {{d::SZ1, 1}, {d::SZ2, 1}, {d::SZ3, 1}},
         {{d::MAC0, 0xFFFFFFFD}, {d::OTZ, 0}}, 0x80040000},
        {"AVSZ4", cmd(AVSZ4), {{c::ZSF4, 0x400}}, {{d::SZ0, 100}, {d::SZ1, 200}, {d::SZ2, 300}, {d::SZ3, 400}},
         {{d::MAC0, 1024000}, {d::OTZ, 250}}, 0},
        {"AVSZ4 negative overflow", cmd(AVSZ4), {{c::ZSF4, 0x8000}},
         {{d::SZ0, 0xFFFF}, {d::SZ1, 0xFFFF}, {d::SZ2, 0xFFFF}, {d::SZ3, 0xFFFF}}, {{d::MAC0, 0x20000}, {d::OTZ, 0}},
         0x80048000},
    });
}

TEST(GteCommands, VectorArithmetic)
{
    // Each element is 1.0, so each row adds up the whole vector. A missing column is then easy to
    // spot in the result.
    const Regs allOnes = {{c::RT11_12, 0x10001000}, {c::RT13_21, 0x10001000}, {c::RT22_23, 0x10001000},
                          {c::RT31_32, 0x10001000}, {c::RT33, 0x1000}};
    // (0x100, 0x200, 0x300), so a full row gives 0x600. The components differ, so 0x500 can only
    // mean that the first column was dropped.
    const Regs v0 = {{d::VXY0, 0x02000100}, {d::VZ0, 0x300}};
    // With the far colour selected, the first column plus FC still goes through a saturation check
    // before it is discarded: 0x10000 + 0x100 raises the IR1 flag although MAC1 is 0x500. The
    // reserved matrix has the rows (-R * 16, R * 16, IR0), RT13 three times and RT22 three times;
    // with R = 0x10 its first row gives -0x100 + 0x200 + 0x300 = 0x400. OP takes the matrix
    // diagonal as its vector: MAC1 = 2 * 0x200 - 3 * 0x300 = -0x500.
    run_cases({
        {"MVMVA RT*V0+TR", mvmva(0, 0, 0), allOnes + Regs{{c::TRX, 1}, {c::TRY, 0xFFFFFFFE}, {c::TRZ, 3}}, v0,
         {{d::MAC1, 0x601}, {d::MAC2, 0x5FE}, {d::MAC3, 0x603}, {d::IR2, 0x5FE}}, 0},
        {"MVMVA no translation", mvmva(0, 0, 3), allOnes, v0, {{d::MAC1, 0x600}, {d::MAC2, 0x600}, {d::MAC3, 0x600}}, 0},
        {"MVMVA far colour drops the first column", mvmva(0, 0, 2), allOnes, v0,
         {{d::MAC1, 0x500}, {d::MAC2, 0x500}, {d::MAC3, 0x500}, {d::IR1, 0x500}}, 0},
        {"MVMVA far colour flags the dropped term", mvmva(0, 0, 2), allOnes + Regs{{c::RFC, 0x10000}}, v0,
         {{d::MAC1, 0x500}, {d::IR1, 0x500}}, 0x81000000},
        {"MVMVA far colour ignores lm for the dropped term", mvmva(0, 0, 2, true, true), allOnes + Regs{{c::RFC, 0xFFFFFE00}},
         v0, {{d::MAC1, 0x500}, {d::IR1, 0x500}}, 0},
        {"MVMVA reserved matrix", mvmva(3, 0, 3), {{c::RT13_21, 0x100}, {c::RT22_23, 0x200}},
         {{d::RGBC, 0x10}, {d::IR0, 0x100}, {d::VXY0, 0x20001000}, {d::VZ0, 0x3000}},
         {{d::MAC1, 0x400}, {d::MAC2, 0x600}, {d::MAC3, 0xC00}}, 0},
        {"MVMVA light*IR+BK with lm", mvmva(1, 3, 1, true, true), kIdentityLights + Regs{{c::RBK, 1}, {c::GBK, 2}, {c::BBK, 3}},
         {{d::IR1, 0x10}, {d::IR2, 0x20}, {d::IR3, 0xFFD0}},
         {{d::MAC1, 0x11}, {d::MAC2, 0x22}, {d::MAC3, 0xFFFFFFD3}, {d::IR1, 0x11}, {d::IR3, 0}}, 0x00400000},
        {"SQR", cmd(SQR), {}, {{d::IR1, 0x1000}, {d::IR2, 0xE000}, {d::IR3, 0x7FFF}},
         {{d::MAC1, 0x1000}, {d::MAC2, 0x4000}, {d::MAC3, 0x3FFF0}, {d::IR2, 0x4000}, {d::IR3, 0x7FFF}}, 0x00400000},
        {"SQR unshifted", cmd(SQR, false), {}, {{d::IR1, 0x100}, {d::IR2, 2}, {d::IR3, 3}},
         {{d::MAC1, 0x10000}, {d::MAC2, 4}, {d::MAC3, 9}, {d::IR1, 0x7FFF}}, 0x81000000},
        {"OP", cmd(OP, true, true), {{c::RT11_12, 0x1000}, {c::RT22_23, 0x2000}, {c::RT33, 0x3000}},
         {{d::IR1, 0x100}, {d::IR2, 0x300}, {d::IR3, 0x200}},
         {{d::MAC1, 0xFFFFFB00}, {d::MAC2, 0x100}, {d::MAC3, 0x100}, {d::IR1, 0}, {d::IR2, 0x100}}, 0x81000000},
        {"GPF saturates colours only", cmd(GPF), {}, {{d::RGBC, 0x2C000000}, {d::IR0, 0x1000}, {d::IR1, 0x7FFF}, {d::IR2, 0xFFF0}, {d::IR3, 0x100}},
         {{d::MAC1, 0x7FFF}, {d::MAC2, 0xFFFFFFF0}, {d::MAC3, 0x100}, {d::RGB2, 0x2C1000FF}}, 0x00300000},
        {"GPF with lm", cmd(GPF, true, true), {}, {{d::RGBC, 0x2C000000}, {d::IR0, 0x1000}, {d::IR1, 0x7FFF}, {d::IR2, 0xFFF0}, {d::IR3, 0x100}},
         {{d::MAC2, 0xFFFFFFF0}, {d::IR2, 0}}, 0x80B00000},
        {"GPL", cmd(GPL), {}, {{d::RGBC, 0x2C000000}, {d::MAC1, 100}, {d::MAC2, 200}, {d::MAC3, 300}, {d::IR0, 0x800},
                               {d::IR1, 0x100}, {d::IR2, 0x200}, {d::IR3, 0xFD00}},
         {{d::MAC1, 228}, {d::MAC2, 456}, {d::MAC3, 0xFFFFFFAC}, {d::IR3, 0xFFFFFFAC}, {d::RGB2, 0x2C001C0E}}, 0x00080000},
    });
}

TEST(GteCommands, ColourPipeline)
{
    // With identity matrices the light stage reduces to normal plus background, for red 0x800 +
    // 0x100 = 0x900.
    const Regs ncdsCtrl = kIdentityLights + Regs{{c::RBK, 0x100}, {c::GBK, 0x80}, {c::BBK, 0x40},
                                                 {c::RFC, 0x800}, {c::GFC, 0x400}, {c::BFC, 0x200}};
    // Red traced through NCDS: 0x80 * 16 * 0x900 >> 12 = 0x480. IR0 = 0x800 is one half, so the
    // blend adds (0x800 - 0x480) / 2 and gives 0x640. The FIFO stores that shifted right by 4,
    // 0x64, below the code byte 0x30 taken from RGBC.
    const Regs ncdsData = {{d::VXY0, 0x04000800}, {d::VZ0, 0x200}, {d::RGBC, 0x30204080}, {d::IR0, 0x800}};
    const Regs rgbc = {{d::RGBC, 0x30204080}};
    // "DPCS first stage ignores lm" blends 0x800 fully towards black: the difference of -0x800 has
    // to survive, since clamping it to 0 would leave the colour unchanged. DPCT takes its colours
    // from RGB0 as the FIFO advances but the top byte from RGBC, so the outputs carry 0x2C
    // although the inputs had 0 there.
    run_cases({
        // light: IR = (0x900, 0x480, 0x240); colour products, then halfway to FC
        {"NCDS", cmd(NCDS, true, true), ncdsCtrl, ncdsData,
         {{d::MAC1, 0x640}, {d::MAC2, 0x290}, {d::MAC3, 0x124}, {d::IR1, 0x640}, {d::RGB2, 0x30122964}, {d::RGB1, 0}}, 0},
        {"NCDS saturates", cmd(NCDS, true, true), ncdsCtrl + Regs{{c::RFC, 0x10000}},
         {{d::VXY0, 0x04000800}, {d::VZ0, 0x200}, {d::RGBC, 0x302040FF}, {d::IR0, 0x1000}},
         {{d::MAC1, 0x88F6}, {d::MAC2, 0x400}, {d::MAC3, 0x200}, {d::IR1, 0x7FFF}, {d::RGB2, 0x302040FF}}, 0x81200000},
        {"DPCS", cmd(DPCS), {{c::RFC, 0xFF0}, {c::GFC, 0}, {c::BFC, 0x100}}, {{d::RGBC, 0x30FF4080}, {d::IR0, 0x800}},
         {{d::MAC1, 0xBF8}, {d::MAC2, 0x200}, {d::MAC3, 0x878}, {d::RGB2, 0x308720BF}}, 0},
        {"DPCS first stage ignores lm", cmd(DPCS, true, true), {}, {{d::RGBC, 0x30204080}, {d::IR0, 0x1000}},
         {{d::MAC1, 0}, {d::MAC2, 0}, {d::MAC3, 0}, {d::RGB2, 0x30000000}}, 0},
        {"INTPL", cmd(INTPL), {{c::RFC, 0x200}, {c::GFC, 0x200}, {c::BFC, 0x200}},
         {{d::RGBC, 0x2C000000}, {d::IR0, 0x800}, {d::IR1, 0x100}, {d::IR2, 0x200}, {d::IR3, 0x300}},
         {{d::MAC1, 0x180}, {d::MAC2, 0x200}, {d::MAC3, 0x280}, {d::RGB2, 0x2C282018}}, 0},
        {"DPCT walks the colour FIFO", cmd(DPCT), {},
         {{d::RGBC, 0x2C000000}, {d::IR0, 0x800}, {d::RGB0, 0x00402010}, {d::RGB1, 0x00080402}, {d::RGB2, 0x00FEFCFA}},
         {{d::RGB0, 0x2C201008}, {d::RGB1, 0x2C040201}, {d::RGB2, 0x2C7F7E7D}, {d::MAC1, 0x7D0}, {d::MAC3, 0x7F0}}, 0},
        {"DCPL", cmd(DCPL), {}, rgbc + Regs{{d::IR0, 0x800}, {d::IR1, 0x1000}, {d::IR2, 0x1000}, {d::IR3, 0x1000}},
         {{d::MAC1, 0x400}, {d::MAC2, 0x200}, {d::MAC3, 0x100}, {d::RGB2, 0x30102040}}, 0},
        {"NCS", cmd(NCS, true, true), kIdentityLights, rgbc + Regs{{d::VXY0, 0x02000100}, {d::VZ0, 0x300}},
         {{d::MAC1, 0x100}, {d::MAC3, 0x300}, {d::RGB2, 0x30302010}}, 0},
        {"NCT", cmd(NCT, true, true), kIdentityLights,
         rgbc + Regs{{d::VXY0, 0x02000100}, {d::VZ0, 0x300}, {d::VXY1, 0x05000400}, {d::VZ1, 0x600},
                     {d::VXY2, 0x08000700}, {d::VZ2, 0x900}},
         {{d::RGB0, 0x30302010}, {d::RGB1, 0x30605040}, {d::RGB2, 0x30908070}, {d::MAC1, 0x700}, {d::IR3, 0x900}}, 0},
        {"NCCS", cmd(NCCS, true, true), kIdentityLights, rgbc + Regs{{d::VXY0, 0x02000100}, {d::VZ0, 0x300}},
         {{d::MAC1, 0x80}, {d::MAC2, 0x80}, {d::MAC3, 0x60}, {d::RGB2, 0x30060808}}, 0},
        {"CC", cmd(CC, true, true), kIdentityLights + Regs{{c::RBK, 0x10}},
         rgbc + Regs{{d::IR1, 0x100}, {d::IR2, 0x200}, {d::IR3, 0x300}},
         {{d::MAC1, 0x88}, {d::MAC2, 0x80}, {d::MAC3, 0x60}, {d::RGB2, 0x30060808}}, 0},
        {"CDP", cmd(CDP, true, true), kIdentityLights + Regs{{c::RBK, 0x10}, {c::RFC, 0x10}, {c::GFC, 0x20}, {c::BFC, 0x30}},
         rgbc + Regs{{d::IR0, 0x1000}, {d::IR1, 0x100}, {d::IR2, 0x200}, {d::IR3, 0x300}},
         {{d::MAC1, 0x10}, {d::MAC2, 0x20}, {d::MAC3, 0x30}, {d::RGB2, 0x30030201}}, 0},
    });
}

// NCDT and NCCT light the three vectors one after another, exactly as three
// single-vector commands would, and leave all three colours in the FIFO.
TEST(GteCommands, TripleLightingEqualsThreeSingles)
{
    // Uneven matrices with mixed signs make a swapped row, column or vector change the result,
    // which identity matrices could hide.
    const Regs ctrl = Regs{{c::L11_12, 0x0F000100}, {c::L13_21, 0x00800200}, {c::L22_23, 0x0C00F000},
                           {c::L31_32, 0x01000300}, {c::L33, 0x0800},     {c::LR1_2, 0x0E000200},
                           {c::LR3_G1, 0x01000300}, {c::LG2_3, 0x00400D00}, {c::LB1_2, 0x04000080},
                           {c::LB3, 0x0A00},        {c::RBK, 0x200},      {c::GBK, 0x40},
                           {c::BBK, 0xFFFFFF00},    {c::RFC, 0x900},      {c::GFC, 0x300},
                           {c::BFC, 0x1200}};
    const uint32_t verts[3][2] = {{0x0C00F400, 0x0400}, {0xF6000200, 0x0E00}, {0x07FF0800, 0xF100}};
    for (uint32_t op : {NCDT, NCCT}) {
        // Each triple command is paired with the single one that runs the same stages: depth
        // cueing for NCDT, none for NCCT.
        const uint32_t single = op == NCDT ? NCDS : NCCS;
        for (bool lm : {false, true}) {
            Gte triple, step;
            // Both sides start from the same matrices, colour and IR0, so a difference at the end
            // comes from the commands. RGBC and IR0 are loaded once, as the three steps share
            // them.
            for (Gte *g : {&triple, &step}) {
                g->ctrl(ctrl);
                g->data({{d::RGBC, 0x5A9030C0}, {d::IR0, 0x0A00}});
            }
            triple.data({{d::VXY0, verts[0][0]}, {d::VZ0, verts[0][1]}, {d::VXY1, verts[1][0]}, {d::VZ1, verts[1][1]},
                         {d::VXY2, verts[2][0]}, {d::VZ2, verts[2][1]}});
            gte_execute(&triple.cpu, cmd(op, true, lm));
            uint32_t flags = 0;
            for (auto &v : verts) {
                // Single-vector commands read V0, so each vertex takes its turn in that slot,
                // while the triple command found them in V0, V1 and V2.
                step.data({{d::VXY0, v[0]}, {d::VZ0, v[1]}});
                gte_execute(&step.cpu, cmd(single, true, lm));
                // Each command starts FLAG afresh, so the three results must be ORed together to
                // equal what the triple command gathers in one run.
                flags |= step.rc(c::FLAG);
            }
            // Three pushes fill the colour FIFO completely, so RGB0 to RGB2 hold the colours in
            // vertex order. MAC and IR reflect the last vertex alone. The vertex registers are
            // left out because the two sides load them differently.
            for (uint8_t n : {d::RGB0, d::RGB1, d::RGB2, d::MAC1, d::MAC2, d::MAC3, d::IR1, d::IR2, d::IR3})
                EXPECT_EQ(triple.rd(n), step.rd(n)) << "op " << op << " lm " << lm << " reg " << int(n);
            EXPECT_EQ(triple.rc(c::FLAG), flags) << "op " << op << " lm " << lm;
        }
    }
}

// RTPS against a double-precision model where nothing saturates: the
// transform is exact, the divider within a few units of 2^-16, so the screen
// position may differ by one pixel at most.
TEST(GteCommands, RtpsMatchesDoubleModel)
{
    // A fixed seed repeats the same inputs on each run with a given standard library, so the
    // iteration number printed on failure can be reproduced.
    std::mt19937 rng(12345);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int iter = 0; iter < 2000; ++iter) {
        int rt[9], tr[3], v[3];
        for (int &e : rt) e = uni(-0x800, 0x800);
        // Overwrites the diagonal drawn by the loop above with one common scale of 0.75 to 1.0;
        // the other elements stay within 0.5 either way.
        rt[0] = rt[4] = rt[8] = uni(0xC00, 0x1000);
        tr[0] = uni(-200, 200);
        tr[1] = uni(-200, 200);
        // Keeps the projection clear of saturation. Rotation adds at most 300 * (1 + 0.5 + 0.5) =
        // 600, so depth is at least 3400, far above h / 2, and the divider cannot overflow. A
        // camera X of at most 800 moves the screen position by about 800 * 600 / 3400 = 141
        // pixels, well inside the limits. Widening these ranges can break the FLAG == 0 check.
        tr[2] = uni(4000, 20000);
        for (int &e : v) e = uni(-300, 300);
        const int h = uni(100, 600), ofx = uni(0, 320) << 16, ofy = uni(0, 240) << 16;

        Gte g;
        // DQA = 1 with DQB left at 0 makes MAC0 equal to the divider's result, which the test
        // otherwise could not observe.
        g.ctrl({{c::RT11_12, pack16(rt[0], rt[1])}, {c::RT13_21, pack16(rt[2], rt[3])},
                {c::RT22_23, pack16(rt[4], rt[5])}, {c::RT31_32, pack16(rt[6], rt[7])},
                {c::RT33, uint32_t(rt[8])}, {c::TRX, uint32_t(tr[0])}, {c::TRY, uint32_t(tr[1])}, {c::TRZ, uint32_t(tr[2])},
                {c::OFX, uint32_t(ofx)}, {c::OFY, uint32_t(ofy)}, {c::H, uint32_t(h)}, {c::DQA, 1}});
        g.data({{d::VXY0, pack16(v[0], v[1])}, {d::VZ0, uint32_t(v[2])}});
        gte_execute(&g.cpu, cmd(RTPS));

        double cam[3];
        for (int i = 0; i < 3; ++i)
            cam[i] = tr[i] + (rt[3 * i] * double(v[0]) + rt[3 * i + 1] * double(v[1]) + rt[3 * i + 2] * double(v[2])) / 4096.0;
        // floor matches the arithmetic right shift of the fixed-point code, which rounds towards
        // minus infinity. Truncation would be off by one for negative values, which X and Y often
        // are.
        const double sz = std::floor(cam[2]);
        const double n = h * 65536.0 / sz;
        const double sx = std::floor((ofx + std::floor(cam[0]) * n) / 65536.0);
        const double sy = std::floor((ofy + std::floor(cam[1]) * n) / 65536.0);
        // Checks the model and not the GTE: if the chosen inputs left the screen limits, the
        // clamped result could not be compared with the unclamped doubles.
        ASSERT_TRUE(sx >= -0x400 && sx <= 0x3FF && sy >= -0x400 && sy <= 0x3FF) << "test range " << iter;

        ASSERT_EQ(g.rc(c::FLAG), 0u) << iter;
        EXPECT_EQ(int32_t(g.rd(d::MAC1)), int32_t(std::floor(cam[0]))) << iter;
        EXPECT_EQ(int32_t(g.rd(d::MAC2)), int32_t(std::floor(cam[1]))) << iter;
        EXPECT_EQ(g.rd(d::SZ3), uint32_t(sz)) << iter;
        EXPECT_LE(std::fabs(double(g.rd(d::MAC0)) - n), 3.0) << iter;  // MAC0 = DQA * n
        const uint32_t sxy = g.rd(d::SXY2);
        // The int16_t casts restore the sign of each packed half; without them a slightly negative
        // coordinate would look like one near 65536.
        EXPECT_LE(std::fabs(int16_t(sxy & 0xFFFF) - sx), 1.0) << iter;
        EXPECT_LE(std::fabs(int16_t(sxy >> 16) - sy), 1.0) << iter;
    }
}

TEST(GteCommands, ChargesLatencyThroughTheTimingModel)
{
    CPUState cpu{};
    psx_hle_gte_execute(&cpu, cmd(RTPT));
    EXPECT_EQ(cpu.gte_ready_cycle, 0u);  // the uncharged entry leaves timing alone

    // The cycle counter is global and not part of the CPU state, so it may already have advanced
    // in other tests. Expectations are therefore relative to t0.
    const uint64_t t0 = psx_get_cycle_count();
    gte_execute(&cpu, cmd(RTPT));
    EXPECT_EQ(cpu.gte_ready_cycle, t0 + 22);
    // A second command first waits for the first, then starts its own.
    gte_execute(&cpu, cmd(NCDT));
    // The first command set only the ready time. The clock moves when the second one has to wait,
    // which brings it to t0 + 22, and the 43 cycles of NCDT are counted from there.
    EXPECT_EQ(psx_get_cycle_count(), t0 + 22);
    EXPECT_EQ(cpu.gte_ready_cycle, t0 + 22 + 43);
}

// A function the GTE does not define changes no register (FLAG included)
// and raises nothing: the word only takes its table time.
TEST(GteCommands, UndefinedFunctionLeavesTheRegistersAsTheyWere)
{
    for (const uint32_t command : {0x00u, 0x1Au | (1u << 19), 0x1Fu, 0x02u, 0x3Cu}) {
        SCOPED_TRACE(command);
        CPUState cpu{};
        for (uint8_t n = 0; n < 32; ++n) {
            gte_write_data(&cpu, n, 0x01010101u * (n + 1));
            // Gives each register its own nonzero pattern. FLAG matters most: 0x02020202 * 32 =
            // 0x40404040 is stored as 0xC0404000, so a command that merely cleared FLAG on entry
            // would be caught.
            gte_write_ctrl(&cpu, n, 0x02020202u * (n + 1));
        }
        // Taken after the writes because they affect each other: SXYP shifts the FIFO, IRGB
        // replaces IR1 to IR3 and read-only registers ignore their value. Comparing with the
        // patterns written would fail.
        CPUState before = cpu;
        psx_hle_gte_execute(&cpu, command);
        for (uint8_t n = 0; n < 32; ++n) {
            EXPECT_EQ(gte_read_data(&cpu, n), gte_read_data(&before, n)) << "data " << int(n);
            EXPECT_EQ(gte_read_ctrl(&cpu, n), gte_read_ctrl(&before, n)) << "ctrl " << int(n);
        }
        EXPECT_EQ(cpu.gte_ready_cycle, 0u);  // the uncharged entry leaves timing alone
    }
}

// ---------------------------------------------------------------------------
// A guest program built with the cross compiler, run by a minimal executor
// that knows only the instructions the program uses. COP2 traffic goes
// through the same accessors the interpreter uses.

struct MiniMips {
    // Load address of the image and also its entry point: run() starts fetching here, and word()
    // subtracts it to index mem.
    static constexpr uint32_t kBase = 0x80010000u;
    // Code, data and results share these 4 KiB, zero-filled before loading. The size is spelled
    // out this way because a default member initialiser cannot use parentheses directly.
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x1000);
    CPUState cpu{};

    // Returns a reference so that instruction fetch, loads and stores share one path. Words use
    // the host's byte order, which must match that of the guest image.
    uint32_t &word(uint32_t addr)
    {
        const uint32_t off = addr - kBase;
        if (off + 4 > mem.size() || (off & 3))
            throw std::runtime_error("guest access out of range");
        return *reinterpret_cast<uint32_t *>(&mem[off]);
    }

    // Runs until BREAK; returns the number of instructions executed.
    int run()
    {
        uint32_t pc = kBase;
        // An alias into cpu.gpr, so the final registers remain readable after run() returns; the
        // guest test takes the result address from there.
        uint32_t *r = cpu.gpr;
        // The step limit turns a guest that never reaches BREAK into an exception instead of a
        // hung test.
        for (int steps = 1; steps < 10000; ++steps) {
            const uint32_t insn = word(pc);
            // The program counter only ever moves forward. No branch or jump is decoded, so the
            // guest must be straight-line code and no delay slots need modelling.
            pc += 4;
            const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
            // Both forms are needed: ADDIU and the load and store offsets use the sign-extended
            // one, ORI and LUI the raw 16 bits. An offset of 0xFFFC thus means -4.
            const uint32_t imm = insn & 0xFFFF, simm = uint32_t(int32_t(int16_t(imm)));
            switch (op) {
            case 0x00:
                // The count returned includes the BREAK itself.
                if ((insn & 0x3F) == 0x0D)
                    return steps;
                if ((insn & 0x3F) != 0x00)
                    throw std::runtime_error("unexpected SPECIAL");
                // SLL is the one shift supported, and it covers NOP too, since the all-zero word
                // is a shift of register 0 by 0.
                r[rd] = r[rt] << ((insn >> 6) & 31);
                break;
            case 0x09: r[rt] = r[rs] + simm; break;
            case 0x0D: r[rt] = r[rs] | imm; break;
            case 0x0F: r[rt] = imm << 16; break;
            case 0x2B: word(r[rs] + simm) = r[rt]; break;
            // In LWC2 and SWC2 the rt field names a GTE data register, while rs is still a CPU
            // register that holds the base address.
            case 0x32: gte_write_data(&cpu, uint8_t(rt), word(r[rs] + simm)); break;
            case 0x3A: word(r[rs] + simm) = gte_read_data(&cpu, uint8_t(rt)); break;
            case 0x12:
                // Bit 25 tells a GTE command from a register move. The command keeps its low 25
                // bits, so sf, lm and the selectors reach gte_execute unchanged.
                if (insn & (1u << 25)) {
                    gte_execute(&cpu, insn & 0x1FFFFFF);
                    break;
                }
                // With bit 25 clear, rs selects the move: 0 is MFC2, 2 CFC2, 4 MTC2 and 6 CTC2. rd
                // names the GTE register and rt the CPU register.
                switch (rs) {
                case 0: r[rt] = gte_read_data(&cpu, uint8_t(rd)); break;
                case 2: r[rt] = gte_read_ctrl(&cpu, uint8_t(rd)); break;
                case 4: gte_write_data(&cpu, uint8_t(rd), r[rt]); break;
                case 6: gte_write_ctrl(&cpu, uint8_t(rd), r[rt]); break;
                default: throw std::runtime_error("unexpected COP2 move");
                }
                break;
            default: throw std::runtime_error("unexpected opcode");
            }
            // Register 0 must read as zero, so whatever an instruction stored there, a NOP
            // included, is undone before the next one.
            r[0] = 0;
        }
        throw std::runtime_error("guest did not stop");
    }
};

TEST(GteGuest, ProgramResultsMatchTheTable)
{
    FILE *f = std::fopen(GTE_GUEST_BIN, "rb");
    ASSERT_NE(f, nullptr) << GTE_GUEST_BIN;
    MiniMips m;
    const size_t len = std::fread(m.mem.data(), 1, m.mem.size(), f);
    std::fclose(f);
    // Rejects an empty or stub image. The upper bound matters as well: a read that fills mem
    // completely may have cut the file short.
    ASSERT_GT(len, 64u);
    ASSERT_LT(len, m.mem.size());

    // A low step count would mean an early BREAK, after which the result block could hold stale
    // zeros that match some of the expected values.
    ASSERT_GT(m.run(), 50);
    const uint32_t results = m.cpu.gpr[4];  // $a0 holds the result block
    auto out = [&](int i) { return m.word(results + 4 * i); };

    // Stored in this order by the program.
    const uint8_t order[] = {d::SXY0, d::SXY1, d::SXY2, d::SXYP, d::SZ0,  d::SZ1,  d::SZ2,  d::SZ3,  d::IR0,
                             d::IR1,  d::IR2,  d::IR3,  d::MAC0, d::MAC1, d::MAC2, d::MAC3};
    // Looks registers up by number, so the order of kSceneRtpt does not have to follow the guest's
    // store order.
    for (int i = 0; i < 16; ++i) {
        bool found = false;
        for (auto [n, v] : kSceneRtpt)
            if (n == order[i]) {
                EXPECT_EQ(out(i), v) << "register " << int(n);
                found = true;
            }
        // Without this, a register missing from the table would be skipped in silence and its
        // stored value never checked.
        EXPECT_TRUE(found) << int(order[i]);
    }
    EXPECT_EQ(out(16), 0u);      // FLAG after RTPT
    // Follows from the last vertex: IR3 = 256 gives 256 >> 7 = 2 in the blue field, 2 << 10 =
    // 0x800, while IR1 = 0 and IR2 = -300 both contribute 0.
    EXPECT_EQ(out(17), 0x800u);  // IRGB
    EXPECT_EQ(out(18), kSceneNclip);
    EXPECT_EQ(out(19), 0u);
    EXPECT_EQ(out(20), kSceneAvszOtz);
    EXPECT_EQ(out(21), kSceneAvszMac0);
    EXPECT_EQ(out(22), 0u);
}

} // namespace
