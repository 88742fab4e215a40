// Widescreen sites in the interpreter: a keep site turns a taken BEQ into a
// fall-through, a configured SLTI site takes the widened bound, and the
// backdrop analysis recognises the camera-x-divided-by-80 column
// computation (and its clamp variant) and feeds the preload. The sites
// and the margin are the real widescreen layer's; the backdrop values are
// this file's (they replace the inert ones for this test program only).
#include <cstring>
#include <vector>

#include "interp_fixture.h"
#include "machine/memory.h"
#include "runtime/dirty_ram.h"
#include "runtime/interp_ws.h"
#include "gpu/ws_state.h"
#include "widescreen/ws_cull.h"
#include "widescreen/ws_sites.h"

namespace {

int s_preload = 0;
int s_value_calls = 0, s_ring_notes = 0;
uint32_t s_ring_r23 = 0;

// A fixed margin with one keep site and one SLTI site.
void configure(int margin, uint32_t keep_pc, uint32_t slti_pc)
{
    gpu_ws_set_margin_override(margin);
    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, &keep_pc, keep_pc ? 1 : 0);
    gpu_ws_set_explicit_cull_sites(nullptr, 0, &slti_pc, slti_pc ? 1 : 0, nullptr, 0);
}

}  // namespace

int psx_ws_backdrop_preload() { return s_preload; }
uint32_t psx_ws_backdrop_value(uint32_t source, int second_kind, int param)
{
    ++s_value_calls;
    return 0xB0000000u | ((uint32_t)second_kind << 24) | ((uint32_t)param << 12) | (source & 0xFFFu);
}
void psx_ws_backdrop_ring_note(uint32_t, int, int, uint32_t, uint32_t, int32_t r23, int32_t, uint32_t, uint32_t,
                               uint32_t)
{
    ++s_ring_notes;
    s_ring_r23 = (uint32_t)r23;
}

namespace interp_test {
namespace {

// MIPS I encodings.
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn)
{
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
uint32_t lui(uint32_t rt, uint32_t imm) { return i_type(0x0F, 0, rt, imm); }
uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(0x0D, rs, rt, imm); }
uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(0x09, rs, rt, (uint32_t)imm); }
uint32_t lh(uint32_t rt, uint32_t base, int32_t off) { return i_type(0x21, base, rt, (uint32_t)off); }
uint32_t slti(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(0x0A, rs, rt, (uint32_t)imm); }
uint32_t beq(uint32_t rs, uint32_t rt, int32_t off) { return i_type(0x04, rs, rt, (uint32_t)off); }
uint32_t bgez(uint32_t rs, int32_t off) { return i_type(0x01, rs, 1, (uint32_t)off); }
uint32_t mult(uint32_t rs, uint32_t rt) { return r_type(rs, rt, 0, 0, 0x18); }
uint32_t mfhi(uint32_t rd) { return r_type(0, 0, rd, 0, 0x10); }
uint32_t sra(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x03); }
uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0x00); }
uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x21); }
constexpr uint32_t kNop = 0;
constexpr uint32_t kJrZero = 0x00000008u;

constexpr uint32_t kCode = 0x00040000;  // dirty RAM, interpreted

// The column computation: camera x (halfword at 0x1F800176) times
// 0x66666667, high word >> 5 into r12, then r12 + q and r12 + r. The two
// adds sit at words 9 and 10.
std::vector<uint32_t> backdrop_program(int32_t q, int32_t r, uint32_t camera_off = 0x0176)
{
    return {lui(8, 0x1F80),  lh(9, 8, (int32_t)camera_off), lui(10, 0x6666), ori(10, 10, 0x6667), kNop,
            mult(9, 10),     kNop,                           mfhi(11),        sra(12, 11, 5),      addiu(13, 12, q),
            addiu(14, 12, r), kJrZero,                       kNop};
}

// The same with the clamp of the quotient between the move and the uses.
std::vector<uint32_t> clamp_program(int32_t q, int32_t r)
{
    std::vector<uint32_t> w = backdrop_program(q, r);
    w.resize(9);
    const std::vector<uint32_t> tail = {addu(15, 12, 0), sll(12, 12, 16), bgez(12, 3), addiu(12, 15, 7),
                                        addu(15, 0, 0),  addiu(12, 15, 7), addiu(13, 12, q), addiu(14, 12, r),
                                        kJrZero,         kNop};
    w.insert(w.end(), tail.begin(), tail.end());
    return w;
}

class WsHooks : public Interp {
protected:
    void SetUp() override
    {
        Interp::SetUp();
        interp_ws_reset();
        configure(0, 0, 0);
        g_psx_ws_interp_live = 1;
        s_preload = 0;
        s_value_calls = s_ring_notes = 0;
    }
    void TearDown() override
    {
        configure(-1, 0, 0);
        g_psx_ws_interp_live = 0;
        Interp::TearDown();
    }
    void put(const std::vector<uint32_t> &w, uint32_t at = kCode)
    {
        std::vector<uint8_t> b(w.size() * 4);
        std::memcpy(b.data(), w.data(), b.size());
        load(at, b);
    }
    int kind_at(uint32_t index, int32_t *param)
    {
        return psx_ws_backdrop_kind_at(64, kCode, kCode + 4 * index, param);
    }
};

TEST_F(WsHooks, BackdropAnalysisFindsBothAddsOfTheColumnComputation)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> code;
        uint32_t first, second;  // word indexes of the two adds
        int first_kind;
        int32_t param;
    } cases[] = {
        {"second immediate above the first", backdrop_program(100, 140), 9, 10, 1, 40},
        {"second immediate below the first", backdrop_program(100, 60), 9, 10, 2, 40},
        {"clamp between move and uses", clamp_program(100, 60), 15, 16, 2, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(c.code);
        int32_t p = -1;
        EXPECT_EQ(kind_at(c.first, &p), c.first_kind);
        EXPECT_EQ(p, c.param);
        EXPECT_EQ(kind_at(c.second, &p), 3 - c.first_kind);
        EXPECT_EQ(p, c.param);
        EXPECT_EQ(kind_at(c.first - 1, &p), 0);  // the quotient itself is no site
        EXPECT_EQ(p, 0);
    }
}

TEST_F(WsHooks, BackdropAnalysisRejectsOtherShapes)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> code;
    } cases[] = {
        {"camera operand from another halfword", backdrop_program(100, 140, 0x0174)},
        {"two uses with the same immediate", backdrop_program(100, 100)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        put(c.code);
        int32_t p = -1;
        for (uint32_t k = 0; k < c.code.size(); ++k)
            EXPECT_EQ(kind_at(k, &p), 0) << k;
    }
    // The magic loaded by LUI alone does not qualify.
    std::vector<uint32_t> w = backdrop_program(100, 140);
    w[3] = kNop;
    w[2] = lui(10, 0x6666);
    put(w);
    int32_t p;
    EXPECT_EQ(kind_at(9, &p), 0);
}

TEST_F(WsHooks, BackdropCacheFollowsTheWordAndTheCodeGeneration)
{
    put(backdrop_program(100, 140));
    const uint32_t site = kCode + 36;
    int32_t p;
    ASSERT_EQ(ws_backdrop_kind(site, &p), 1);
    // A store elsewhere in the window without a new code generation: the
    // cached answer stands.
    poke(kCode + 4, lh(9, 8, 0x0174));
    EXPECT_EQ(ws_backdrop_kind(site, &p), 1);
    // A new code generation runs the analysis again.
    ++g_dirty_ram_code_gen;
    EXPECT_EQ(ws_backdrop_kind(site, &p), 0);
    // Rewriting the word at the site itself does too.
    poke(kCode + 4, lh(9, 8, 0x0176));
    poke(site, addiu(13, 12, 120));
    EXPECT_EQ(ws_backdrop_kind(site, &p), 1);
    EXPECT_EQ(p, 20);
}

TEST_F(WsHooks, PreloadWritesTheBackdropValueAtDetectedSites)
{
    put(backdrop_program(100, 140));
    for (int preload = 0; preload < 2; ++preload) {
        SCOPED_TRACE(preload ? "preload on" : "preload off");
        s_preload = preload;
        s_value_calls = s_ring_notes = 0;
        g_ws_bd_from_interp = 0;
        ctx = CPUState{};
        ctx.ld_pending_reg = PSX_LD_NONE;
        ctx.ld_last = PSX_LD_NONE;
        memory_install_ops(&ctx);
        ctx.gpr[20] = 0x80100000u;
        ctx.gpr[23] = 2;
        poke(0x100008, 0x40);
        run(kCode);
        const uint32_t q = ctx.gpr[12];
        if (preload) {
            EXPECT_EQ(ctx.gpr[13], 0xB0000000u | (40u << 12) | ((q + 100) & 0xFFFu));
            EXPECT_EQ(ctx.gpr[14], 0xB1000000u | (40u << 12) | ((q + 140) & 0xFFFu));
            EXPECT_EQ(s_value_calls, 2);
            EXPECT_EQ(s_ring_notes, 2);
            EXPECT_EQ(s_ring_r23, 2u);
            EXPECT_EQ(g_ws_bd_from_interp, 1);
            EXPECT_EQ(g_ws_backdrop_lo, 0x80100000u);
            EXPECT_EQ(g_ws_backdrop_hi, 0x80100000u + 1024 + 0x40);
        } else {
            EXPECT_EQ(ctx.gpr[13], q + 100);
            EXPECT_EQ(ctx.gpr[14], q + 140);
            EXPECT_EQ(s_value_calls, 0);
            EXPECT_EQ(g_ws_bd_from_interp, 0);
        }
    }
}

TEST_F(WsHooks, KeepSiteTurnsATakenBeqIntoAFallThrough)
{
    // beq $0,$0,+3; nop; addiu $2,$0,1; addiu $3,$0,1; jr $zero; nop
    put({beq(0, 0, 3), kNop, addiu(2, 0, 1), addiu(3, 0, 1), kJrZero, kNop});
    struct Case {
        const char *name;
        int live, margin;
        uint32_t keep;
        uint32_t fell_through;
    } cases[] = {
        {"keep site, positive margin", 1, 8, kCode, 1},
        {"keep site, no margin", 1, 0, kCode, 0},
        {"another pc", 1, 8, kCode + 8, 0},
        {"hooks not live", 0, 8, kCode, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.margin, c.keep, 0);
        g_psx_ws_interp_live = c.live;
        ctx.gpr[2] = ctx.gpr[3] = 0;
        run(kCode);
        EXPECT_EQ(ctx.gpr[2], c.fell_through);
        EXPECT_EQ(ctx.gpr[3], c.fell_through);
    }
}

TEST_F(WsHooks, SltiAtAConfiguredSiteTakesTheWidenedBound)
{
    // slti $2,$4,100 (the site); slti $3,$4,100; jr $zero; nop
    put({slti(2, 4, 100), slti(3, 4, 100), kJrZero, kNop});
    configure(8, 0, kCode);
    g_psx_ws_interp_live = 1;
    ctx.gpr[4] = 105;
    run(kCode);
    EXPECT_EQ(ctx.gpr[2], 1u);  // 105 < 100 + 8
    EXPECT_EQ(ctx.gpr[3], 0u);
}

}  // namespace
}  // namespace interp_test
