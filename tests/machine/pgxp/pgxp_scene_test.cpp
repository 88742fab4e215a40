// A slowly turning cube projected by guest code (RTPS, SWC2 into a buffer)
// in the interpreter: the words the GPU would read carry sub-pixel
// positions that follow the exact perspective within 1/16 pixel from frame
// to frame, where the whole-pixel words wobble.
#include "pgxp_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gr_backend.h"
#include "gpu/sw_renderer.h"
#include "machine/gte.h"
#include "machine/gte_precision.h"
#include "machine/memory.h"
#include "runtime/interpreter.h"

namespace {

constexpr uint32_t kEntry = 0x80010000u, kParams = 0x80030000u, kReturn = 0x80000F00u;
constexpr int32_t kH = 250, kTrz = 600;

// The mask turns a guest address into an offset in the 2 MB of RAM: 0x80030000 becomes 0x30000.
// The copy goes straight to host memory, not through the guest's store path.
void ram_write(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &v, 4); }
uint32_t ram_read(uint32_t addr)
{
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFF), 4);
    return v;
}

// Loads a small guest program into RAM and interprets it, so that vertices pass through real guest
// instructions. Tests fill the parameter block at kParams, call run_guest, then read the projected
// words from kParams + 0x1000.
class PgxpSceneTest : public PgxpTest {
protected:
    void SetUp() override
    {
        // Must precede the copy below, since it sets up the RAM that receives the code.
        PgxpTest::SetUp();
        FILE *f = std::fopen(PGXP_SCENE_BIN, "rb");
        ASSERT_NE(f, nullptr) << PGXP_SCENE_BIN;
        std::vector<uint8_t> code(4096);
        const size_t n = std::fread(code.data(), 1, code.size(), f);
        std::fclose(f);
        // An empty file would otherwise leave blank RAM to be executed.
        ASSERT_GT(n, 0u);
        std::memcpy(memory_get_ram_ptr() + (kEntry & 0x1FFFFF), code.data(), n);
    }

    // Calls the guest program like a function: the return address register holds kReturn, and the
    // loop ends when the program jumps there. Nothing at that address is executed, because the
    // loop tests pc before fetching.
    void run_guest()
    {
        ctx.gpr[31] = kReturn;
        uint32_t pc = kEntry;
        for (int steps = 0; pc != kReturn; ++steps) {
            // Bounds a guest loop that does not end, for example because of a wrong vertex count.
            ASSERT_LT(steps, 100000);
            uint32_t next = 0;
            const int r = exec_one_fetched(&ctx, pc, ram_read(pc), &next);
            ASSERT_EQ(g_unsupported_seen, 0) << std::hex << pc;
            // A non-zero result means the next address is in ctx.pc; otherwise it is the one
            // returned through next.
            pc = r ? ctx.pc : next;
        }
    }
};

TEST_F(PgxpSceneTest, TurningCubeKeepsSubPixelVerticesWithoutWobble)
{
    // The exact quotient can fall into another pixel than the GTE's own result.
    // Preserve-projection and the tolerance of two pixels let the lookup accept such a position.
    pgxp_set_preserve_projection(1);
    pgxp_set_tolerance(2.0f);
    gte_write_ctrl(&ctx, 7, kTrz);
    gte_write_ctrl(&ctx, 24, 160u << 16);
    gte_write_ctrl(&ctx, 25, 120u << 16);
    gte_write_ctrl(&ctx, 26, kH);

    int16_t verts[8][3];
    for (int k = 0; k < 8; ++k) {
        // The bits of k choose the signs, which covers all eight corners: k = 5 is (100, -80, 90).
        verts[k][0] = int16_t(k & 1 ? 100 : -100);
        verts[k][1] = int16_t(k & 2 ? 80 : -80);
        verts[k][2] = int16_t(k & 4 ? 90 : -90);
        ram_write(kParams + 0x100 + 8 * k, (uint32_t(uint16_t(verts[k][1])) << 16) | uint16_t(verts[k][0]));
        ram_write(kParams + 0x104 + 8 * k, uint16_t(verts[k][2]));
    }
    // The vertex count, followed by the byte step between stored words. The step has to agree with
    // the 4 * k used to read them back.
    ram_write(kParams + 20, 8);
    ram_write(kParams + 24, 4);

    double worst_precise = 0, worst_integer = 0;
    for (int frame = 0; frame < 24; ++frame) {
        // A turn about Y of 0.2 degrees per frame, in 4.12 fixed point.
        const double a = frame * 0.0035;
        // In frame 1 the sine is 14.3 units and is stored as 14. The expected positions below use
        // these rounded entries, so the rounding of the matrix does not count as projection error.
        const int32_t c = int32_t(std::lround(std::cos(a) * 4096)), s = int32_t(std::lround(std::sin(a) * 4096));
        const int32_t rot[9] = {c, 0, s, 0, 4096, 0, -s, 0, c};
        // The nine entries are packed in pairs, the earlier one in the low half, in the layout of
        // the GTE's rotation registers; the ninth has a word to itself.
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
            // Verdict 2 is the sub-pixel answer; a fallback to the whole-pixel word would return
            // 0.
            ASSERT_EQ(pgxp_get_precise_vertex(addr, word, gx, gy, &x, &y, &z), 2);
            int64_t m[3];
            // Rotation entries carry 12 fraction bits, so the translation is multiplied by 4096 to
            // match, and the scale cancels in the divisions below. In frame 0, vertex 0 has depth
            // 600 - 90 = 510, giving x = 160 - 100 * 250 / 510 = 110.98.
            for (int i = 0; i < 3; ++i)
                m[i] = (i == 2 ? int64_t(kTrz) * 4096 : 0) + int64_t(rot[3 * i]) * verts[k][0] +
                       int64_t(rot[3 * i + 1]) * verts[k][1] + int64_t(rot[3 * i + 2]) * verts[k][2];
            const double ex = 160.0 + double(m[0]) * kH / double(m[2]);
            const double ey = 120.0 + double(m[1]) * kH / double(m[2]);
            EXPECT_NEAR(x / 65536.0, ex, 1.0 / 16);
            EXPECT_NEAR(y / 65536.0, ey, 1.0 / 16);
            // The depth is handed over in whole units, with the fraction dropped.
            EXPECT_EQ(z, uint32_t(m[2] >> 12));
            worst_precise = std::max({worst_precise, std::fabs(x / 65536.0 - ex), std::fabs(y / 65536.0 - ey)});
            worst_integer = std::max({worst_integer, std::fabs(gx - ex), std::fabs(gy - ey)});
        }
    }
    EXPECT_LT(worst_precise, 1.0 / 16);
    // Whole-pixel words are rounded down, so 110.98 is stored as 110, nearly a pixel off. This
    // shows that the scene really has the error that the precise positions remove.
    EXPECT_GT(worst_integer, 0.5);  // what the whole-pixel words would draw
}

// What the GPU hands the renderer before each triangle.
struct TriangleSetup {
    int precise = -1;
    int32_t x[3] = {}, y[3] = {};
    int perspective = -1;
    float q[3] = {};
};
// Kept outside the test because the backend table holds plain function pointers, which cannot
// capture local state.
TriangleSetup s_setup;

void record_precise(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    s_setup.precise = valid;
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int k = 0; k < 3; ++k) {
        s_setup.x[k] = xs[k];
        s_setup.y[k] = ys[k];
    }
}

void record_perspective(int valid, float q0, float q1, float q2)
{
    s_setup.perspective = valid;
    s_setup.q[0] = q0;
    s_setup.q[1] = q1;
    s_setup.q[2] = q2;
}

TEST_F(PgxpSceneTest, CorrectedTriangleReachesTheRendererWithSubPixelsAndPerspective)
{
    pgxp_set_preserve_projection(1);
    pgxp_set_tolerance(2.0f);
    gte_write_ctrl(&ctx, 7, kTrz);
    gte_write_ctrl(&ctx, 24, 160u << 16);
    gte_write_ctrl(&ctx, 25, 120u << 16);
    gte_write_ctrl(&ctx, 26, kH);
    // Three corners of a tilted quad at different depths.
    const int16_t verts[3][3] = {{-100, -80, -90}, {100, -80, 90}, {-100, 80, 40}};
    for (int k = 0; k < 3; ++k) {
        ram_write(kParams + 0x100 + 8 * k, (uint32_t(uint16_t(verts[k][1])) << 16) | uint16_t(verts[k][0]));
        ram_write(kParams + 0x104 + 8 * k, uint16_t(verts[k][2]));
    }
    ram_write(kParams + 20, 3);
    ram_write(kParams + 24, 8);  // the vertex words of a textured triangle packet
    const double a = 0.3;
    const int32_t c = int32_t(std::lround(std::cos(a) * 4096)), s = int32_t(std::lround(std::sin(a) * 4096));
    const int32_t rot[9] = {c, 0, s, 0, 4096, 0, -s, 0, c};
    ram_write(kParams + 0, uint16_t(rot[0]) | uint32_t(uint16_t(rot[1])) << 16);
    ram_write(kParams + 4, uint16_t(rot[2]) | uint32_t(uint16_t(rot[3])) << 16);
    ram_write(kParams + 8, uint16_t(rot[4]) | uint32_t(uint16_t(rot[5])) << 16);
    ram_write(kParams + 12, uint16_t(rot[6]) | uint32_t(uint16_t(rot[7])) << 16);
    ram_write(kParams + 16, uint16_t(rot[8]));
    // Set before the guest runs, so that it is in force while the vertices are projected.
    gte_geometry_correction_set(1);
    run_guest();

    // The packet around the stored words: command, then vertex and
    // texture-coordinate words in turn.
    constexpr uint32_t kPacket = kParams + 0x1000 - 4;
    ram_write(kPacket, 0x24808080u);
    for (int k = 0; k < 3; ++k)
        ram_write(kPacket + 8 + 8 * k, k == 1 ? 0x00080000u : 0u);

    // A copy of the software backend with two hooks replaced, so everything else still works as
    // usual.
    gr_backend_table recorder = SW_BACKEND;
    recorder.set_precise_triangle = record_precise;
    recorder.set_perspective_triangle = record_perspective;
    gr_set_backend_table_for_tests(&recorder, RENDERER_BACKEND_SOFTWARE);
    gpu_init();
    // Opens the drawing area to the whole 1024 by 512 memory and sets the drawing offset to zero.
    // The recorded positions can then be compared with the projection without correction.
    for (uint32_t w : {0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u})
        gpu_write_gp0(w);
    gpu_texture_correction_set(1);
    auto draw = [&](bool with_source) {
        // Cleared for each draw, so that values left by an earlier triangle cannot satisfy a
        // check.
        s_setup = TriangleSetup{};
        // The source is given as a physical address, without the segment bits; all ones means that
        // there is none.
        gpu_set_gp0_source(with_source ? kPacket & 0x1FFFFFFFu : 0xFFFFFFFFu);
        for (uint32_t i = 0; i < 7; ++i)
            gpu_write_gp0(ram_read(kPacket + 4 * i));
    };
    // The correction counts outlive gpu_init: what this case adds is compared.
    uint64_t corrected0 = 0, no_source0 = 0;
    gpu_texture_correction_stats(nullptr, &corrected0, nullptr, &no_source0, nullptr);
    draw(true);

    double z[3];
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        int64_t m[3];
        for (int i = 0; i < 3; ++i)
            m[i] = (i == 2 ? int64_t(kTrz) * 4096 : 0) + int64_t(rot[3 * i]) * verts[k][0] +
                   int64_t(rot[3 * i + 1]) * verts[k][1] + int64_t(rot[3 * i + 2]) * verts[k][2];
        z[k] = double(m[2] >> 12);
        const double ex = 160.0 + double(m[0]) * kH / double(m[2]);
        const double ey = 120.0 + double(m[1]) * kH / double(m[2]);
        EXPECT_NEAR(s_setup.x[k] / 65536.0, ex, 1.0 / 16);
        EXPECT_NEAR(s_setup.y[k] / 65536.0, ey, 1.0 / 16);
        // A non-zero fraction rules out a whole-pixel position that happens to lie close enough.
        EXPECT_NE(s_setup.x[k] & 0xFFFF, 0);
    }
    EXPECT_EQ(s_setup.precise, 1);
    ASSERT_EQ(s_setup.perspective, 1);
    const double zmin = std::min({z[0], z[1], z[2]});
    // Weights are relative to the nearest vertex, which gets 1. The depths here are 543, 656 and
    // 667, so the others get about 0.828 and 0.814.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(s_setup.q[k], zmin / z[k], 1e-6) << k;
    uint64_t seen = 0, corrected = 0, off = 0, no_source = 0, no_depth = 0;
    gpu_texture_correction_stats(&seen, &corrected, &off, &no_source, &no_depth);
    EXPECT_EQ(corrected - corrected0, 1u);

    // Sent by the CPU, without a source address: sub-pixel positions still
    // come from the correction cache, perspective weights do not.
    draw(false);
    EXPECT_EQ(s_setup.precise, 1);
    EXPECT_EQ(s_setup.perspective, 0);
    gpu_texture_correction_stats(&seen, &corrected, &off, &no_source, &no_depth);
    // Still measured from the start of the case, so it also shows that the first draw found its
    // source.
    EXPECT_EQ(no_source - no_source0, 1u);

    // Correction off: integer positions.
    gte_geometry_correction_set(0);
    draw(true);
    EXPECT_EQ(s_setup.precise, 0);
    // Perspective has its own switch, gpu_texture_correction_set, which is still on, and this draw
    // has a source address to find the depths by.
    EXPECT_EQ(s_setup.perspective, 1);
    // The recorder is local to this test, so the default table goes back before it ends.
    gr_set_backend_table_for_tests(nullptr, RENDERER_BACKEND_SOFTWARE);
}

}  // namespace
