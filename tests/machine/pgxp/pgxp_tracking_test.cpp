// Shadows following guest data through interpreted instructions, and the
// same sequences through the translated-code helpers.
#include "pgxp_fixture.h"

#include "machine/gte.h"
#include "machine/memory.h"
#include "runtime/psx_translated.h"
#include "runtime/interpreter.h"

namespace {

constexpr uint32_t kBase = 0x80010000u;
constexpr uint32_t A0 = 4, T0 = 8, T1 = 9, T2 = 10;
constexpr uint32_t kRtps = 0x4A180001u;

const uint32_t kSwc2 = mips_i(0x3A, A0, 14, 0);
const uint32_t kLwT0 = mips_i(0x23, A0, T0, 0);
// Offset 2 is the upper half of the little-endian word at kBase, which holds y.
const uint32_t kShT1 = mips_i(0x29, A0, T1, 2);
const uint32_t kLwT2 = mips_i(0x23, A0, T2, 0);

class PgxpTrackingTest : public PgxpTest {
protected:
    void SetUp() override
    {
        PgxpTest::SetUp();
        // Identity rotation, no translation, screen centre (160, 120), H 200.
        gte_write_ctrl(&ctx, 0, 0x1000);
        // 0x1000 is 1.0 with the GTE's 12 fraction bits; control registers 0, 2 and 4 carry the
        // diagonal of the matrix.
        gte_write_ctrl(&ctx, 2, 0x1000);
        gte_write_ctrl(&ctx, 4, 0x1000);
        gte_write_ctrl(&ctx, 24, 160u << 16);
        gte_write_ctrl(&ctx, 25, 120u << 16);
        gte_write_ctrl(&ctx, 26, 200);
        // The vertex is (101, 33, 300). Its x projects to 160 + 101 * 200 / 300, about 227.33,
        // which leaves a fraction to follow.
        gte_write_data(&ctx, 0, (33u << 16) | 101u);
        gte_write_data(&ctx, 1, 300);
        ctx.gpr[A0] = kBase;
        ctx.gpr[T1] = 0x0077;
    }

    // Suits straight-line code only, as the address just moves on by 4 and the next address
    // reported is ignored. A failed ASSERT leaves this helper but not the calling test.
    void exec(uint32_t insn)
    {
        uint32_t next = 0;
        ASSERT_EQ(exec_one_fetched(&ctx, kPc, insn, &next), 0) << std::hex << insn;
        ASSERT_EQ(g_unsupported_seen, 0);
        kPc += 4;
    }

    PGXPValue gpr(uint32_t r)
    {
        // Zeroed first, so a lookup that writes nothing reads as a shadow without flags.
        PGXPValue v{};
        pgxp_test_gpr_shadow(r, &v);
        return v;
    }

    PGXPValue mem(uint32_t a)
    {
        PGXPValue v{};
        pgxp_test_mem_shadow(a, &v);
        return v;
    }

    // Not a constant despite its prefix: exec advances it, and each test starts afresh with its
    // own fixture object.
    uint32_t kPc = 0x80020000u;
};

// Leaves out the generation, which differs between the two runs because everything is invalidated
// in between.
void expect_same(const PGXPValue &a, const PGXPValue &b)
{
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
    EXPECT_EQ(a.flags, b.flags);
    EXPECT_EQ(a.raw, b.raw);
}

TEST_F(PgxpTrackingTest, ProjectedVertexFollowsStoreLoadAndLosesTheRewrittenHalf)
{
    exec(kRtps);
    uint32_t raw;
    int32_t px, py;
    uint16_t z;
    int valid;
    pgxp_test_get_gte_sxy(2, &raw, &px, &py, &z, &valid);
    ASSERT_EQ(valid, 1);
    EXPECT_EQ(raw, ctx.gte_data[14]);
    // The whole part of the precise position must equal the integer coordinate the guest sees.
    EXPECT_EQ(px >> 16, int16_t(raw));
    EXPECT_EQ(py >> 16, int16_t(raw >> 16));
    EXPECT_NE(px & 0xFFFF, 0);  // 101 * 200 / 300 is not a whole pixel
    EXPECT_EQ(z, 300);

    exec(kSwc2);
    exec(kLwT0);
    const PGXPValue t0 = gpr(T0);
    EXPECT_EQ(t0.x, px);
    EXPECT_EQ(t0.y, py);
    EXPECT_EQ(t0.z, 300);
    EXPECT_EQ(t0.flags & 7, 7);
    EXPECT_EQ(t0.raw, raw);

    exec(kShT1);  // rewrite y with a register that has no precise value
    exec(kLwT2);
    const PGXPValue t2 = gpr(T2);
    EXPECT_EQ(t2.raw, (0x77u << 16) | (raw & 0xFFFFu));
    // Rewriting y costs the word its depth as well; only x is still precise.
    EXPECT_EQ(t2.flags & (PGXP_F_X | PGXP_F_Y | PGXP_F_Z), PGXP_F_X);
    EXPECT_EQ(t2.x, px);
    EXPECT_EQ(t2.z, 0);

    // Translated code through the helpers leaves the same shadows.
    const PGXPValue i_t0 = gpr(T0), i_t2 = gpr(T2), i_mem = mem(kBase);
    // Drops the interpreter's shadows so that the helpers cannot pass by leaving old ones in
    // place. The copies to compare with have to be taken before this.
    pgxp_invalidate_all();
    ctx.gpr[T1] = 0x0077;
    // The command passed on is the low 25 bits of the instruction.
    gte_execute(&ctx, kRtps & 0x1FFFFFFu);
    const uint32_t v = gte_read_data(&ctx, 14);
    ctx.mem.mem_write32(kBase, v);
    // The helper only follows the data; the guest store itself is the line before.
    psx_pgxp_track_cop2(&ctx, kSwc2, v, kBase);
    ctx.gpr[T0] = psx_cyc_load_word(&ctx, kBase, T0, 1u << A0);
    psx_pgxp_track_load(&ctx, kLwT0, kBase, ctx.gpr[T0]);
    ctx.mem.mem_write16(kBase + 2, ctx.gpr[T1] & 0xFFFFu);
    psx_pgxp_track_store(&ctx, kShT1, kBase + 2, ctx.gpr[T1]);
    ctx.gpr[T2] = psx_cyc_load_word(&ctx, kBase, T2, 1u << A0);
    psx_pgxp_track_load(&ctx, kLwT2, kBase, ctx.gpr[T2]);
    expect_same(gpr(T0), i_t0);
    expect_same(gpr(T2), i_t2);
    expect_same(mem(kBase), i_mem);
}

TEST_F(PgxpTrackingTest, ShiftsBySixteenMoveHalvesInCpuModeOnly)
{
    // With 100.5 in x, a shift by 16 carries the precise value into y and the shift back returns
    // it to x. A shift by 15 lines up with no half, so the precision goes although the integer
    // still comes back as 100.
    struct Case {
        bool cpu;
        uint32_t sa;
        bool precise;
    } cases[] = {{true, 16, true}, {true, 15, false}, {false, 16, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "cpu " << c.cpu << " sa " << c.sa);
        pgxp_set_cpu_mode(c.cpu);
        ctx.gpr[T0] = 100;
        pgxp_test_set_gpr_shadow(T0, pgxp_shadow(100, 100 * 65536 + 0x8000, 0, 3));
        exec(mips_r(0, T0, T1, c.sa, 0x00));  // SLL t1, t0, sa
        const PGXPValue s = gpr(T1);
        EXPECT_EQ(s.raw, 100u << c.sa);
        EXPECT_EQ((s.flags & PGXP_F_Y) != 0 && s.y == 100 * 65536 + 0x8000, c.precise);
        exec(mips_r(0, T1, T2, c.sa, 0x03));  // SRA t2, t1, sa
        const PGXPValue b = gpr(T2);
        EXPECT_EQ(b.raw, 100u);
        EXPECT_EQ((b.flags & PGXP_F_X) != 0 && b.x == 100 * 65536 + 0x8000, c.precise);
        if (!c.precise) {
            EXPECT_EQ(b.flags, 0);
        }
    }
}

TEST_F(PgxpTrackingTest, AddiuKeepsTheFractionInCpuModeAndCopiesForZero)
{
    for (bool cpu : {true, false}) {
        SCOPED_TRACE(cpu);
        pgxp_set_cpu_mode(cpu);
        ctx.gpr[T0] = 100;
        pgxp_test_set_gpr_shadow(T0, pgxp_shadow(100, 100 * 65536 + 0x4000, 0, 3));
        exec(mips_i(0x09, T0, T1, 8));
        const PGXPValue s = gpr(T1);
        EXPECT_EQ(s.raw, 108u);
        if (cpu) {
            // 100.25 + 8: the immediate is added to the whole part and the fraction 0x4000 stays.
            EXPECT_EQ(s.x, 108 * 65536 + 0x4000);  // 108.25
            EXPECT_EQ(s.flags & 3, 3);
            double d = 0;
            ASSERT_TRUE(pgxp_test_gpr_value(T1, 108, &d));
            EXPECT_DOUBLE_EQ(d, 108.25);
        } else {
            EXPECT_EQ(s.flags, 0);
        }
        exec(mips_i(0x09, T0, T2, 0));  // move: a copy in any mode
        EXPECT_EQ(gpr(T2).x, 100 * 65536 + 0x4000);
    }
}

TEST_F(PgxpTrackingTest, CpuModeNumbersSurviveArithmeticAndStores)
{
    pgxp_set_cpu_mode(1);
    ctx.gpr[T0] = 12;
    pgxp_test_set_gpr_shadow(T0, pgxp_shadow(12, 12 * 65536 + 0xC000, 0, 3));  // 12.75
    exec(mips_i(0x09, T0, T1, 4));           // 16.75
    // The guest integers go 12, 16, 32 while the precise numbers go 12.75, 16.75, 33.5, so the
    // doubled fraction ends 1.5 above the integer.
    exec(mips_r(T1, T1, T2, 0, 0x21));       // ADDU: 33.5 behind the integer 32
    double d = 0;
    // The lookup takes the integer the register really holds, 32, not the whole part of the
    // precise number.
    ASSERT_TRUE(pgxp_test_gpr_value(T2, 32, &d));
    EXPECT_DOUBLE_EQ(d, 33.5);
    exec(mips_i(0x2B, A0, T2, 0x10));        // SW keeps the fraction in memory
    PGXPValue m = mem(kBase + 0x10);
    EXPECT_EQ(m.x, 33 * 65536 + 0x8000);
    EXPECT_EQ(m.flags, 0x13);  // more than a pixel beyond its integer
}

TEST_F(PgxpTrackingTest, AndiKeepsThePreciseLowBitsAndMtc2PushesTheFifo)
{
    ctx.gpr[T0] = 0x0864;  // 2148; & 0x7FF = 100
    // Only x is marked precise. The mask removes 2048 from 2148 and keeps the fraction, giving
    // 100.125.
    pgxp_test_set_gpr_shadow(T0, pgxp_shadow(0x0864, 0x0864 * 65536 + 0x2000, 0, 1));
    exec(mips_i(0x0C, T0, T1, 0x7FF));
    const PGXPValue a = gpr(T1);
    EXPECT_EQ(a.raw, 100u);
    EXPECT_EQ(a.x, 100 * 65536 + 0x2000);
    EXPECT_EQ(a.flags & 3, 3);  // the high half is zero and exact

    // Seeds the newest FIFO entry, so the push below can be seen moving (5, 5) down to entry 1.
    pgxp_test_seed_gte_sxy(2, 0x00050005u, 5 << 16, 5 << 16, 0, 1);
    ctx.gpr[T0] = 0x00640064u;
    pgxp_test_set_gpr_shadow(T0, pgxp_shadow(0x00640064u, 100 * 65536 + 1, 100 * 65536 + 2, 3));
    exec((0x12u << 26) | (4u << 21) | (T0 << 16) | (15u << 11));  // MTC2 t0, SXYP
    uint32_t raw1 = 0, raw2 = 0, rawp = 0;
    int32_t x2 = 0, xp = 0;
    pgxp_test_get_gte_sxy(1, &raw1, nullptr, nullptr, nullptr, nullptr);
    pgxp_test_get_gte_sxy(2, &raw2, &x2, nullptr, nullptr, nullptr);
    pgxp_test_get_gte_sxy(3, &rawp, &xp, nullptr, nullptr, nullptr);
    EXPECT_EQ(raw1, 0x00050005u);
    EXPECT_EQ(raw2, 0x00640064u);
    // Reading the push register gives the newest entry again.
    EXPECT_EQ(rawp, raw2);
    EXPECT_EQ(x2, 100 * 65536 + 1);
    EXPECT_EQ(xp, x2);
}

TEST_F(PgxpTrackingTest, MvmvaGivesValueShadowsToRowsThatDidNotOverflow)
{
    auto cop2 = [](uint32_t rs, uint32_t rt, uint32_t rd) { return (0x12u << 26) | (rs << 21) | (rt << 16) | (rd << 11); };
    pgxp_set_cpu_mode(1);
    ctx.gpr[T0] = 100;
    pgxp_test_set_gpr_shadow(T0, pgxp_shadow(100, 100 * 65536 + 0x8000, 0, 3));  // 100.5
    exec(mips_i(0x09, T0, T1, 0));  // the number rides on t1's value shadow
    for (uint32_t ir = 9; ir <= 11; ++ir)
        exec(cop2(4, T1, ir));  // MTC2 t1, IRn
    // The largest positive translation plus 100 no longer fits, so row 1 sets its overflow flag;
    // rows 2 and 3 have no translation and give exactly 100.
    gte_write_ctrl(&ctx, 5, 0x7FFFFFFFu);  // TRX: row 1 overflows
    exec(0x4A000000u | 0x12u | (1u << 19) | (3u << 15));  // MVMVA rt * ir + tr
    ASSERT_NE(ctx.gte_ctrl[31] & 0x40000000u, 0u);
    const uint32_t T3 = 11;
    // MAC1 to MAC3, then IR1 to IR3; the first of each three belongs to the overflowed row and
    // must carry no number.
    for (uint32_t reg : {25u, 26u, 27u, 9u, 10u, 11u}) {
        SCOPED_TRACE(reg);
        exec(cop2(0, T3, reg));  // MFC2
        double d = 0;
        const bool row1 = reg == 25 || reg == 9;
        EXPECT_EQ(pgxp_test_gpr_value(T3, ctx.gpr[T3], &d), !row1);
        if (!row1) {
            EXPECT_EQ(ctx.gpr[T3], 100u);
            EXPECT_DOUBLE_EQ(d, 100.5);
        }
    }
}

TEST_F(PgxpTrackingTest, NothingIsTrackedWhileOff)
{
    pgxp_set_enabled(0);
    ctx.gpr[T0] = 5;
    exec(mips_i(0x2B, A0, T0, 0x20));
    // Starts as 1 so that the lookup has to clear it for the test to pass.
    int valid = 1;
    pgxp_debug_shadow(0, kBase + 0x20, &valid, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(valid, 0);
}

}  // namespace
