// The page gate of the interpreter sites: an assembled program over two
// pages (the near page calls the far one three times) with a screen-cull
// SLTI on each and a draw-distance clamp on the far one. Sites are moved
// between the pages, added and removed between runs; a site fires on its
// page whatever ran before, and the decoded-block runner takes the pages
// that hold no live site (and no others).
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "runtime/interpreter.h"
#include "runtime/psx_dispatch.h"
#include "widescreen/site_pages.h"
#include "ws_test_util.h"

namespace interp_test {
namespace {

constexpr uint32_t kCode = 0x00050000u;  // dirty RAM, interpreted (no other test runs code here)

class WsGate : public Interp {
protected:
    void SetUp() override
    {
        Interp::SetUp();
        ws_test::reset_layer();
        const std::vector<uint8_t> code = ws_test::file_bytes(KV_WS_GATE_BIN);
        ASSERT_GT(code.size(), 0x1000u);
        load(kCode, code);
        at = ws_test::labels(KV_WS_GATE_DIS);
        text_range = PsxGameTables{nullptr, 0, nullptr, 0, 0, nullptr, 0, kCode, kCode + 0x2000};
        gpu_ws_set_margin_override(8);
    }
    void TearDown() override
    {
        psx_game_tables_set(nullptr);
        ws_test::reset_layer();
        Interp::TearDown();
    }
    uint32_t addr(const char *label) { return 0x80000000u | (kCode + at.at(label)); }
    std::map<std::string, uint32_t> at;
    PsxGameTables text_range{};
};

TEST_F(WsGate, SitesFireOnTheirPagesAndBlocksRunElsewhere)
{
    enum Builds { kSome, kNone, kAny };
    struct Case {
        const char *name;
        bool near_site, far_site, far_clamp;
        uint32_t r2, r3, r15;
        int ws_pages, clamp_pages;
        Builds builds;  // blocks decoded during the run
    } cases[] = {
        // The far page runs in blocks for the first time.
        {"site on the near page", true, false, false, 1, 0, 150, 1, 0, kSome},
        // Its blocks are decoded but must not run now; the near page's are new.
        {"site moved to the far page", false, true, false, 0, 1, 150, 1, 0, kSome},
        {"sites on both pages", true, true, false, 1, 1, 150, 2, 0, kNone},
        {"clamp on the far page, site on the near one", true, false, true, 1, 0, 100, 1, 1, kNone},
        {"sites removed, clamp kept", false, false, true, 0, 0, 100, -1, 1, kAny},
        {"everything removed", false, false, false, 0, 0, 150, -1, 0, kAny},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> slti;
        if (c.near_site)
            slti.push_back(addr("site_near"));
        if (c.far_site)
            slti.push_back(addr("site_far"));
        gpu_ws_set_explicit_cull_sites(nullptr, 0, slti.data(), (int)slti.size(), nullptr, 0);
        const PsxDrawDistanceSite clamp{addr("site_far_clamp"), 0x02007821u, 16, 100};
        psx_draw_distance_set_clamp_sites(&clamp, c.far_clamp ? 1 : 0);
        psx_mod_set_draw_distance_clamp(1);
        // Clamps hold in the game's text only (where blocks never start).
        psx_game_tables_set(c.far_clamp ? &text_range : nullptr);
        EXPECT_EQ(g_psx_ws_interp_live, slti.empty() ? 0 : 1);
        if (c.ws_pages >= 0)
            EXPECT_EQ(psx_site_pages_count(PSX_SITE_PAGE_WS), c.ws_pages);
        EXPECT_EQ(psx_site_pages_count(PSX_SITE_PAGE_CLAMP), c.clamp_pages);

        ctx.gpr[2] = ctx.gpr[3] = 7;
        ctx.gpr[4] = 165;  // 165 < 160 + 8 only with the margin
        ctx.gpr[16] = 150;
        const uint64_t builds = g_interp_block_builds;
        run(kCode);
        EXPECT_EQ(ctx.gpr[2], c.r2);
        EXPECT_EQ(ctx.gpr[3], c.r3);
        EXPECT_EQ(ctx.gpr[15], c.r15);
        if (c.builds == kSome)
            EXPECT_GT(g_interp_block_builds, builds);
        else if (c.builds == kNone)
            EXPECT_EQ(g_interp_block_builds, builds);
    }
}

TEST_F(WsGate, AutomaticHooksAndSitesWithoutAPageAskEveryPage)
{
    const uint32_t site = addr("site_far");
    gpu_ws_set_explicit_cull_sites(nullptr, 0, &site, 1, nullptr, 0);
    EXPECT_EQ(psx_site_pages_count(PSX_SITE_PAGE_WS), 1);
    gpu_ws_set_auto_hooks(1, 0);
    EXPECT_EQ(psx_site_pages_count(PSX_SITE_PAGE_WS), (int)kPsxSitePageCount);
    gpu_ws_set_auto_hooks(0, 0);
    EXPECT_EQ(psx_site_pages_count(PSX_SITE_PAGE_WS), 1);
    // Every segment of the site's address finds its page marked.
    for (uint32_t a : {site, site & 0x1FFFFFFFu, 0xA0000000u | (site & 0x1FFFFFFFu)})
        EXPECT_NE(g_psx_site_pages[psx_site_page(a)] & PSX_SITE_PAGE_WS, 0) << std::hex << a;
    EXPECT_EQ(g_psx_site_pages[psx_site_page(addr("site_near"))] & PSX_SITE_PAGE_WS, 0);
    // A site list set while widescreen is off still marks its pages; the
    // live flag alone keeps the hooks quiet.
    gpu_ws_set_margin_override(-1);
    EXPECT_EQ(g_psx_ws_interp_live, 0);
    EXPECT_EQ(psx_site_pages_count(PSX_SITE_PAGE_WS), 1);
    // Local-viewport width sites mark their page when they are set.
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    const uint32_t width_site = addr("site_near");
    gpu_ws_set_local_viewport_width_sites(&width_site, 1);
    EXPECT_NE(g_psx_site_pages[psx_site_page(width_site)] & PSX_SITE_PAGE_WS, 0);
    EXPECT_EQ(psx_site_pages_count(PSX_SITE_PAGE_WS), 1);
}

}  // namespace
}  // namespace interp_test
