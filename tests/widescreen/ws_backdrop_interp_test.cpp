// Backdrop sites in the interpreter at native-wide 16:9 with auto_backdrop:
// an assembled parallax function whose two column loads the analysis finds
// (camera x at 0x1F800176 divided by 80) and a halfword store configured as
// an x site in game.toml, under each column-load mode.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "config/game_config.h"
#include "interp_fixture.h"
#include "machine/memory.h"
#include "widescreen/ws_backdrop.h"
#include "widescreen/ws_config_apply.h"
#include "ws_test_util.h"

namespace interp_test {
namespace {

// Runs a small assembled MIPS routine in the interpreter and checks how the widescreen hooks
// change its stored x coordinate and its two column loads. SetUp loads the code, writes a
// game.toml that names the store as an x site, applies it and then selects 16:9. Each run passes
// its inputs through scratchpad and registers, and the results are read back from RAM, registers
// 13 and 14 and the decision ring's JSON. The widescreen settings are globals, so the layer is
// reset before and after each test.
constexpr uint32_t kBase = 0x80040000u;
constexpr uint32_t kCode = 0x00040000u;
constexpr uint32_t kStoreTo = 0x00061000u;

std::map<std::string, uint32_t> labels() { return ws_test::labels(KV_WS_BACKDROP_DIS); }

class WsBackdropInterp : public Interp {
protected:
    void SetUp() override
    {
        Interp::SetUp();
        ws_test::reset_layer();
        gpu_reset_state(0);
        gpu_write_gp1(0x08000001u);  // 320 pixels wide
        std::ifstream in(KV_WS_BACKDROP_BIN, std::ios::binary);
        const std::vector<uint8_t> code{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(code.empty());
        load(kCode, code);
        const auto at = labels();
        // The test's name is part of the path, so tests running in parallel do not overwrite each
        // other's game.toml.
        const std::filesystem::path toml = std::filesystem::path(KV_BINARY_DIR) / "ws_backdrop_interp_test" /
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name() /
                                           "game.toml";
        std::filesystem::create_directories(toml.parent_path());
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the config is loaded from the same path.
        std::ofstream(toml) << "[game]\nname = \"backdrop\"\nexe = \"backdrop.exe\"\nload_address = \"80040000\"\n"
                               "text_size = \"1000\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
                               "[widescreen]\nfull_2d = true\n[widescreen.cull]\nauto_backdrop = true\n"
                               "[widescreen.backdrop]\nx_sites = ["
                            << fmt::format("\"{:08X}\"", kBase + at.at("site_store")) << "]\n";
        ws_apply_game_config(KorvantelV4::load_game_config(toml));
        gpu_ws_configure(16, 9, 0, 0, 2);
        ASSERT_EQ(g_psx_ws_interp_live, 1);
    }
    void TearDown() override
    {
        g_ws_bd_margin = 0;
        ws_test::reset_layer();
        Interp::TearDown();
    }
    void run_parallax(int16_t camera_x, int16_t store_x)
    {
        psx_write_half(0x1F800176u, (uint16_t)camera_x);
        ctx.gpr[4] = 0x80000000u | kStoreTo;
        // Going through uint16_t zero-extends the halfword, so a negative x does not fill the
        // upper half of the register.
        ctx.gpr[5] = (uint32_t)(uint16_t)store_x;
        run(kCode);
    }
};

TEST_F(WsBackdropInterp, XSiteStoresTheStretchedCoordinate)
{
    // The stretch is 4/3 about the centre, 160: x 0 lies 160 to the left, which becomes 213, and
    // 160 - 213 = -53. The centre itself stays put.
    struct Case {
        int16_t x;
        int16_t stored;
    } cases[] = {{0, -53}, {320, 373}, {160, 160}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        run_parallax(800, c.x);
        EXPECT_EQ((int16_t)(peek(kStoreTo) & 0xFFFFu), c.stored);
    }
    // At 4:3 the game's own value is stored.
    gpu_ws_configure(4, 3, 0, 0, 0);
    run_parallax(800, 0);
    EXPECT_EQ(peek(kStoreTo) & 0xFFFFu, 0u);
}

TEST_F(WsBackdropInterp, ColumnLoadsMoveOutwardsByMode)
{
    // Camera x 800: quotient 10, loads at 110 (left) and 150 (right), 40
    // apart; margin 53 on 320 pixels.
    struct Case {
        const char *name;
        int mode;
        uint32_t left, right;
    } cases[] = {
        {"adaptive: h = ceil(40 * 53 / 320) = 7", -2, 103, 157},
        {"whole-row", -1, 0, 0x7FFF},
        {"off", 0, 110, 150},
        {"widen 16 columns of pixels", 16, 94, 166},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_ws_bd_margin = c.mode;
        run_parallax(800, 0);
        EXPECT_EQ(ctx.gpr[13], c.left);
        EXPECT_EQ(ctx.gpr[14], c.right);
        static char buf[200000];
        const std::string json(buf, (size_t)psx_ws_backdrop_ring_json(buf, (int)sizeof buf));
        // The ring is not cleared between the cases, so fin tells them apart. Mode 0 leaves an
        // entry too, with fin equal to the original 150.
        EXPECT_NE(json.find(fmt::format("\"k\":2,\"wc\":40,\"o\":150,\"fin\":{}", (int16_t)c.right)),
                  std::string::npos);
    }
    EXPECT_EQ(gpu_ws_set_adaptive_backdrop_preload(1), -2);
    EXPECT_EQ(gpu_ws_set_adaptive_backdrop_preload(0), 0);
    // Without auto_backdrop nothing is adjusted.
    gpu_ws_set_auto_hooks(0, 0);
    // A nonzero margin makes the check count: with the hook still on, the left load would be 110 -
    // 16 = 94.
    g_ws_bd_margin = 16;
    run_parallax(800, 0);
    EXPECT_EQ(ctx.gpr[13], 110u);
}

}  // namespace
}  // namespace interp_test
