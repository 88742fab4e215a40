// Widened guest tests in the interpreter: an assembled program whose sites
// come from its own disassembly into a game.toml, read by the configuration
// reader and handed to the layer as start-up does, run at 4:3, 16:9 squash,
// 16:9 native-wide and 21:9 squash.
#include <cstring>
#include <fstream>
#include <map>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "config/game_config.h"
#include "interp_fixture.h"
#include "machine/memory.h"
#include "runtime/psx_dispatch.h"
#include "widescreen/ws_config_apply.h"
#include "ws_test_util.h"

namespace interp_test {
namespace {

constexpr uint32_t kBase = 0x80040000u;   // where the program runs (KSEG0 form in game.toml)
constexpr uint32_t kCode = 0x00040000u;   // the same, as the interpreter starts it
constexpr uint32_t kClip = 0x00060000u;   // the clip-edge words 0 and 320
constexpr uint32_t kForward = 0x00060100u;
constexpr uint32_t kObject = 0x00060200u;  // type byte at +4
constexpr uint32_t kQueue = 0x00060300u;   // the fill count of queue 0 (capacity 8, reserve 2)

// Label offsets of the disassembly ("00000010 <site_angle>:").
std::map<std::string, uint32_t> labels() { return ws_test::labels(KV_WS_SITES_DIS); }

std::vector<uint8_t> program()
{
    std::ifstream in(KV_WS_SITES_BIN, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string game_toml(const std::map<std::string, uint32_t> &at, const std::vector<uint8_t> &code)
{
    auto addr = [&](const char *name) { return fmt::format("\"{:08X}\"", kBase + at.at(name)); };
    auto word = [&](const char *name) {
        uint32_t w;
        std::memcpy(&w, code.data() + at.at(name), 4);
        return w;
    };
    return "[game]\nname = \"sites\"\nexe = \"sites.exe\"\nload_address = \"80040000\"\ntext_size = \"1000\"\n"
           "[recompiler]\nseeds = \"seeds.txt\"\n"
           "[widescreen]\nfull_2d = true\n"
           "[widescreen.cull]\nslti_sites = [" + addr("site_slti") + "]\n"
           "clip_edge_x_load_sites = [" + addr("site_clip_zero") + ", " + addr("site_clip_width") + "]\n"
           "[[widescreen.cull.angle]]\naddress = " + addr("site_angle") +
           fmt::format("\nexpected = \"{:08X}\"\n", word("site_angle")) +
           "[[widescreen.cull.keep]]\naddress = " + addr("site_wrong_word") +
           fmt::format("\nexpected = \"{:08X}\"\nresult = 1\n", word("site_wrong_word") + 1) +
           fmt::format("[widescreen.cull.aspect_cone]\nforward_addr = \"{:08X}\"\nobject_type_offset = 4\n"
                       "object_reg = 5\nx_reg = 6\nz_reg = 7\ny_reg = 12\nhysteresis_pixels = 20\n"
                       "queue_reserve = 2\nqueue_count_addrs = [\"{:08X}\", \"0\", \"0\"]\n"
                       "queue_capacities = [8, 8, 8]\nqueue_type_masks = [\"8\", \"0\", \"0\"]\n",
                       0x80000000u | kForward, 0x80000000u | kQueue) +
           "[[widescreen.cull.aspect_cone.sites]]\naddress = " + addr("site_cone") +
           fmt::format("\nexpected = \"{:08X}\"\ncosine_threshold = 724\n", word("site_cone")) +
           "[[draw_distance.clamp]]\naddress = " + addr("site_clamp") +
           fmt::format("\nexpected = \"{:08X}\"\nreg = 16\nmax = 100\n", word("site_clamp"));
}

class WsInterp : public Interp {
protected:
    void SetUp() override
    {
        Interp::SetUp();
        ws_test::reset_layer();
        gpu_reset_state(0);
        gpu_write_gp1(0x08000001u);  // 320 pixels wide
        const std::vector<uint8_t> code = program();
        ASSERT_FALSE(code.empty());
        load(kCode, code);
        // One folder per test: the tests of this program may run at once.
        toml_path = std::filesystem::path(KV_BINARY_DIR) / "ws_interp_test" /
                    ::testing::UnitTest::GetInstance()->current_test_info()->name() / "game.toml";
        std::filesystem::create_directories(toml_path.parent_path());
        std::ofstream(toml_path) << game_toml(labels(), code);
        ws_apply_game_config(KorvantelV4::load_game_config(toml_path));
        psx_mod_set_draw_distance_clamp(1);
        text_range = PsxGameTables{nullptr, 0, nullptr, 0, 0, nullptr, 0, kCode, kCode + 0x1000};
        psx_game_tables_set(&text_range);
        poke(kClip, 0);
        poke(kClip + 4, 320);
        poke(kForward, 4096u << 16);  // fx 0, fz 4096
        poke(kForward + 4, 0);        // fy 0
        poke(kObject + 4, 3);         // type 3: queue 0
    }
    void TearDown() override
    {
        psx_game_tables_set(nullptr);
        ws_test::reset_layer();
        Interp::TearDown();
    }
    // One pass over the sites with the object at (x, 0, z).
    void run_sites(int32_t x, int32_t z, uint32_t distance = 150)
    {
        ctx.gpr[4] = 170;
        ctx.gpr[5] = 0x80000000u | kObject;
        ctx.gpr[6] = (uint32_t)x;
        ctx.gpr[7] = (uint32_t)z;
        ctx.gpr[12] = 0;
        ctx.gpr[9] = 0x80000000u | kClip;
        ctx.gpr[14] = 50;  // the game's own test culls the object
        ctx.gpr[16] = distance;
        run(kCode);
    }
    PsxGameTables text_range{};
    std::filesystem::path toml_path;
};

TEST_F(WsInterp, SitesTakeTheWidenedResultsOfEachAspect)
{
    struct Case {
        const char *name;
        int num, den, mode;
        uint32_t slti, angle;
        int32_t clip0, clip320;
        uint32_t cone;
    } cases[] = {
        {"4:3", 4, 3, 1, 0, 256, 0, 320, 1},
        {"16:9 squash", 16, 9, 1, 1, 329, -53, 373, 0},
        {"16:9 native-wide", 16, 9, 2, 1, 329, -53, 373, 0},
        {"21:9 squash", 21, 9, 1, 1, 409, -120, 440, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gpu_ws_configure(c.num, c.den, 0, 0, c.mode);
        ASSERT_EQ(g_psx_ws_interp_live, 1);
        run_sites(120, 100);
        EXPECT_EQ(ctx.gpr[2], c.slti);
        EXPECT_EQ(ctx.gpr[3], c.angle);
        EXPECT_EQ((int32_t)ctx.gpr[10], c.clip0);
        EXPECT_EQ((int32_t)ctx.gpr[11], c.clip320);
        EXPECT_EQ(ctx.gpr[13], c.cone);
        EXPECT_EQ(ctx.gpr[15], 100u);  // the clamp holds in every mode
        EXPECT_EQ(ctx.gpr[17], 0u);    // the keep site expects another word: vanilla
    }
}

TEST_F(WsInterp, SitesStayVanillaWithoutAMargin)
{
    struct Case {
        const char *name;
        int override_px, local_only, scope;
    } cases[] = {
        {"margin override 0", 0, 0, 0},
        {"local view only, outside its scope", -1, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gpu_ws_configure(16, 9, 0, 0, 1);
        gpu_ws_set_margin_override(c.override_px);
        gpu_ws_set_local_view_only(c.local_only);
        gpu_ws_set_local_view_scope(c.scope);
        run_sites(120, 100);
        EXPECT_EQ(ctx.gpr[2], 0u);
        EXPECT_EQ(ctx.gpr[3], 256u);
        EXPECT_EQ(ctx.gpr[10], 0u);
        EXPECT_EQ(ctx.gpr[11], 320u);
        EXPECT_EQ(ctx.gpr[13], 1u);
    }
    // Inside the scope the margin is back.
    gpu_ws_set_local_view_scope(1);
    gpu_ws_set_margin_override(-1);
    run_sites(120, 100);
    EXPECT_EQ(ctx.gpr[2], 1u);
}

TEST_F(WsInterp, ConeQueueGuardRejectsAHysteresisKeepWhenTheQueueIsFull)
{
    struct Case {
        const char *name;
        uint32_t queued;
        uint32_t cone;
    } cases[] = {
        {"room in the queue", 5, 0},
        {"queue at capacity minus reserve", 6, 1},
    };
    const uint32_t site = kBase + labels().at("site_cone");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new configuration starts with no object seen.
        ws_apply_game_config(KorvantelV4::load_game_config(toml_path));
        gpu_ws_configure(16, 9, 0, 0, 1);
        poke(kQueue, c.queued);
        run_sites(140, 100);  // never seen: outside the widened cone is outside
        EXPECT_EQ(ctx.gpr[13], 1u);
        run_sites(120, 100);  // inside the widened cone: kept and seen
        ASSERT_EQ(ctx.gpr[13], 0u);
        run_sites(140, 100);  // now inside the hysteresis band: the queue decides
        EXPECT_EQ(ctx.gpr[13], c.cone);
        WidescreenAspectConeSiteDebug d{};
        ASSERT_EQ(gpu_ws_get_aspect_cone_site_debug(site, &d), 1);
        EXPECT_EQ(d.address, site);
        EXPECT_EQ(d.calls, 3u);
        EXPECT_EQ(d.visible_keep, 1u);
        EXPECT_EQ(d.outside_reject, 1u);
        EXPECT_EQ(d.queue_reject + d.hysteresis_keep, 1u);
    }
}

TEST_F(WsInterp, ClampOnlyWhileTheSwitchIsOn)
{
    struct Case {
        const char *name;
        int on;
        uint32_t distance, expect;
    } cases[] = {
        {"switch off", 0, 150, 150},
        {"above the maximum", 1, 150, 100},
        {"below the maximum", 1, 90, 90},
        {"negative", 1, (uint32_t)-5, (uint32_t)-5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(psx_mod_set_draw_distance_clamp(c.on), 1);
        run_sites(0, 100, c.distance);
        EXPECT_EQ(ctx.gpr[15], c.expect);
    }
}

}  // namespace
}  // namespace interp_test
