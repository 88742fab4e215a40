// A slowly turning cube projected by guest code (RTPS, SWC2 into a buffer)
// in the interpreter: the words the GPU would read carry sub-pixel
// positions that follow the exact perspective within 1/16 pixel from frame
// to frame, where the whole-pixel words wobble.
#include "pgxp_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "machine/gte.h"
#include "machine/memory.h"
#include "runtime/interpreter.h"

namespace {

constexpr uint32_t kEntry = 0x80010000u, kParams = 0x80030000u, kReturn = 0x80000F00u;
constexpr int32_t kH = 250, kTrz = 600;

void ram_write(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &v, 4); }
uint32_t ram_read(uint32_t addr)
{
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFF), 4);
    return v;
}

class PgxpSceneTest : public PgxpTest {
protected:
    void SetUp() override
    {
        PgxpTest::SetUp();
        FILE *f = std::fopen(PGXP_SCENE_BIN, "rb");
        ASSERT_NE(f, nullptr) << PGXP_SCENE_BIN;
        std::vector<uint8_t> code(4096);
        const size_t n = std::fread(code.data(), 1, code.size(), f);
        std::fclose(f);
        ASSERT_GT(n, 0u);
        std::memcpy(memory_get_ram_ptr() + (kEntry & 0x1FFFFF), code.data(), n);
    }

    void run_guest()
    {
        ctx.gpr[31] = kReturn;
        uint32_t pc = kEntry;
        for (int steps = 0; pc != kReturn; ++steps) {
            ASSERT_LT(steps, 100000);
            uint32_t next = 0;
            const int r = exec_one_fetched(&ctx, pc, ram_read(pc), &next);
            ASSERT_EQ(g_unsupported_seen, 0) << std::hex << pc;
            pc = r ? ctx.pc : next;
        }
    }
};

TEST_F(PgxpSceneTest, TurningCubeKeepsSubPixelVerticesWithoutWobble)
{
    pgxp_set_preserve_projection(1);
    pgxp_set_tolerance(2.0f);
    gte_write_ctrl(&ctx, 7, kTrz);
    gte_write_ctrl(&ctx, 24, 160u << 16);
    gte_write_ctrl(&ctx, 25, 120u << 16);
    gte_write_ctrl(&ctx, 26, kH);

    int16_t verts[8][3];
    for (int k = 0; k < 8; ++k) {
        verts[k][0] = int16_t(k & 1 ? 100 : -100);
        verts[k][1] = int16_t(k & 2 ? 80 : -80);
        verts[k][2] = int16_t(k & 4 ? 90 : -90);
        ram_write(kParams + 0x100 + 8 * k, (uint32_t(uint16_t(verts[k][1])) << 16) | uint16_t(verts[k][0]));
        ram_write(kParams + 0x104 + 8 * k, uint16_t(verts[k][2]));
    }
    ram_write(kParams + 20, 8);

    double worst_precise = 0, worst_integer = 0;
    for (int frame = 0; frame < 24; ++frame) {
        // A turn about Y of 0.2 degrees per frame, in 4.12 fixed point.
        const double a = frame * 0.0035;
        const int32_t c = int32_t(std::lround(std::cos(a) * 4096)), s = int32_t(std::lround(std::sin(a) * 4096));
        const int32_t rot[9] = {c, 0, s, 0, 4096, 0, -s, 0, c};
        ram_write(kParams + 0, uint16_t(rot[0]) | uint32_t(uint16_t(rot[1])) << 16);
        ram_write(kParams + 4, uint16_t(rot[2]) | uint32_t(uint16_t(rot[3])) << 16);
        ram_write(kParams + 8, uint16_t(rot[4]) | uint32_t(uint16_t(rot[5])) << 16);
        ram_write(kParams + 12, uint16_t(rot[6]) | uint32_t(uint16_t(rot[7])) << 16);
        ram_write(kParams + 16, uint16_t(rot[8]));
        run_guest();

        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE(testing::Message() << "frame " << frame << " vertex " << k);
            const uint32_t addr = kParams + 0x1000 + 4 * k;
            const uint32_t word = ram_read(addr);
            // The GPU reads 11-bit signed coordinates.
            const int32_t gx = int32_t(word << 21) >> 21, gy = int32_t(word << 5) >> 21;
            int32_t x, y;
            uint32_t z;
            ASSERT_EQ(pgxp_get_precise_vertex(addr, word, gx, gy, &x, &y, &z), 2);
            int64_t m[3];
            for (int i = 0; i < 3; ++i)
                m[i] = (i == 2 ? int64_t(kTrz) * 4096 : 0) + int64_t(rot[3 * i]) * verts[k][0] +
                       int64_t(rot[3 * i + 1]) * verts[k][1] + int64_t(rot[3 * i + 2]) * verts[k][2];
            const double ex = 160.0 + double(m[0]) * kH / double(m[2]);
            const double ey = 120.0 + double(m[1]) * kH / double(m[2]);
            EXPECT_NEAR(x / 65536.0, ex, 1.0 / 16);
            EXPECT_NEAR(y / 65536.0, ey, 1.0 / 16);
            EXPECT_EQ(z, uint32_t(m[2] >> 12));
            worst_precise = std::max({worst_precise, std::fabs(x / 65536.0 - ex), std::fabs(y / 65536.0 - ey)});
            worst_integer = std::max({worst_integer, std::fabs(gx - ex), std::fabs(gy - ey)});
        }
    }
    EXPECT_LT(worst_precise, 1.0 / 16);
    EXPECT_GT(worst_integer, 0.5);  // what the whole-pixel words would draw
}

}  // namespace
