// Texture banks through the GPU's command dispatch: a shaded textured
// triangle whose packet lies in a mod's packet region and names a bank is
// drawn from the bank's texels on the OpenGL renderer, at the positions of
// the packet's precision block plus the drawing offset, and not at all on
// the software renderer; the same words from ordinary RAM draw live VRAM.
#include <cstring>

#include "mods/mod_services.h"
#include "tests/gpu/gl/gl_fixture.h"
#include "tests/support/machine_boot.h"

extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment *const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

constexpr uint16_t kBank = 0x0102;
constexpr uint16_t kLive = rgb15(0, 31, 0), kBanked = rgb15(0, 0, 31);

// GP0(34h) with neutral vertex colours over a 15-bit page at (0, 0):
// (100, 100), (131, 100), (100, 131) with texture coordinates at the same
// corners of a 32 x 32 square. The bank number rides in the unused high
// bytes of the second and third colour words.
void triangle_words(uint32_t *w, uint16_t bank)
{
    const uint32_t page = 0x100u << 16;  // 15-bit direct colour
    const uint32_t lo = (uint32_t)(bank & 0xFF) << 24, hi = (uint32_t)(bank >> 8) << 24;
    const uint32_t words[9] = {0x34808080u,      100u | 100u << 16, 0u,
                               lo | 0x808080u,   131u | 100u << 16, page | 31u,
                               hi | 0x808080u,   100u | 131u << 16, 31u << 8};
    std::memcpy(w, words, sizeof words);
}

void put_float(uint32_t address, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    psx_write_word(address, v);
}

class BankDraws : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gl_available())
            GTEST_SKIP() << "no X server or GL window";
        machine_boot(cpu);
        mod_texture_banks_reset_for_tests();
        std::vector<uint16_t> bank(64 * 64, kBanked);
        ASSERT_EQ(psx_mod_define_texture_bank(kBank, 64, 64, bank.data()), 1);
        region = psx_mod_alloc_texture_packet_memory(80, 4);
        ASSERT_NE(region, 0u);
        plain = 0x80010000u;
        uint32_t w[9];
        triangle_words(w, kBank);
        for (uint32_t i = 0; i < 9; ++i) {
            psx_write_word(region + 4 * i, w[i]);
            psx_write_word(plain + 4 * i, w[i]);
        }
    }
    void TearDown() override
    {
        gl_renderer_shutdown();
        mod_texture_banks_reset_for_tests();
    }
    // Powers the GPU on, fills the page with live texels, sets the drawing
    // offset and sends the packet read from address.
    std::vector<uint16_t> draw(int backend, uint32_t address, int dx, int dy)
    {
        EXPECT_TRUE(gpu_power_on(backend, 1));
        std::vector<uint16_t> page(64 * 64, kLive);
        gr_vram_transfer_in(0, 0, 64, 64, page.data());
        gpu_write_gp0(0xE5000000u | ((uint32_t)dy & 0x7FF) << 11 | ((uint32_t)dx & 0x7FF));
        gpu_set_gp0_source(address);
        for (uint32_t i = 0; i < 9; ++i)
            gpu_write_gp0(psx_read_word(address + 4 * i));
        gpu_set_gp0_source(0xFFFFFFFFu);
        if (backend == RENDERER_BACKEND_OPENGL)
            gl_renderer_sync_cpu();
        return vram_copy();
    }
    static uint16_t at(const std::vector<uint16_t> &v, int x, int y) { return v[(size_t)y * 1024 + x]; }
    CPUState cpu{};
    uint32_t region = 0, plain = 0;
};

TEST_F(BankDraws, BankTexelsOnOpenGlNothingOnSoftwareLiveTexelsOutsideARegion)
{
    std::vector<uint16_t> v = draw(RENDERER_BACKEND_OPENGL, region, 0, 0);
    EXPECT_EQ(at(v, 105, 105), kBanked);
    EXPECT_EQ(gl_renderer_select_texture_bank(0), 1) << "the bank was let go after the draw";

    v = draw(RENDERER_BACKEND_OPENGL, plain, 0, 0);
    EXPECT_EQ(at(v, 105, 105), kLive);

    v = draw(RENDERER_BACKEND_SOFTWARE, region, 0, 0);
    EXPECT_EQ(at(v, 105, 105), 0u) << "software: a bank triangle is not drawn";
    v = draw(RENDERER_BACKEND_SOFTWARE, plain, 0, 0);
    EXPECT_EQ(at(v, 105, 105), kLive);
}

// The renderer takes precise positions as refinements of the packet's own
// (it tracks the changed area by those), so the block moves the triangle
// by three pixels: on the row 15 below the top the packet's triangle spans
// x 100..116 and the block's 103..119, both plus the drawing offset.
TEST_F(BankDraws, PrecisionBlockPositionsTakeTheDrawingOffset)
{
    psx_write_word(region + 36, 0x48545031u);
    const float block[9] = {1.0f, 1.0f, 1.0f, 103.0f, 100.0f, 134.0f, 100.0f, 103.0f, 131.0f};
    for (uint32_t i = 0; i < 9; ++i)
        put_float(region + 40 + 4 * i, block[i]);
    std::vector<uint16_t> v = draw(RENDERER_BACKEND_OPENGL, region, 16, 8);
    EXPECT_EQ(at(v, 118 + 16, 115 + 8), kBanked);
    EXPECT_NE(at(v, 101 + 16, 115 + 8), kBanked) << "the packet's own positions are not used";

    // A block with a weight out of range is ignored as a whole.
    put_float(region + 40, 0.0f);
    v = draw(RENDERER_BACKEND_OPENGL, region, 16, 8);
    EXPECT_EQ(at(v, 101 + 16, 115 + 8), kBanked);
    EXPECT_NE(at(v, 118 + 16, 115 + 8), kBanked);
}

} // namespace
