// Internal scale policy: the surface scale, window mode and clamp reasons
// from the request, the GPU's largest dimension and the memory budget.
#include <gtest/gtest.h>

#include "gpu/gl/gl_internal.h"

namespace {

constexpr uint64_t MiB = 1048576ull;

struct PlanCase {
    int requested, max_dim;
    uint64_t budget;
    int hiw_env;
    int hr, out, hiw, reason;
};

TEST(GlScalePlan, Table) {
    const PlanCase cases[] = {
        {1, 16384, 2048 * MiB, -1, 1, 1, 0, 0},       // scale 1: no clamp, no window mode
        {1, 0, 0, 1, 1, 1, 0, 0},                     // forcing window mode needs a request above 1
        {4, 16384, 2048 * MiB, -1, 4, 4, 0, 0},
        {32, 16384, 2048 * MiB, -1, 1, 32, 1, 0},     // window mode at 32x, VRAM at 1x
        {32, 16384, 2048 * MiB, 0, 16, 16, 0, 3},     // window mode forbidden: texture limit and budget
        {8, 4096, 0, 0, 4, 4, 0, 1},                  // texture limit only
        {8, 0, 64 * MiB, 0, 4, 4, 0, 2},              // budget: 16 MiB per 2x2, 4x = 64 MiB
        {8, 4096, 0, -1, 1, 8, 1, 0},                 // 512 * 8 = 4096 fits the window
        {8, 4096, 0, 1, 1, 8, 1, 0},
        {4, 4096, 0, 1, 1, 4, 1, 0},                  // forced even where it does not help
        {40, 0, 0, 0, 32, 32, 0, 4},                  // above the ceiling
        {3, 2048, 0, 0, 2, 2, 0, 1},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "req " << c.requested << " dim " << c.max_dim << " budget "
                                        << c.budget / MiB << " env " << c.hiw_env);
        const GlScalePlan p = gl_scale_plan(c.requested, c.max_dim, c.budget, c.hiw_env);
        EXPECT_EQ(p.hr_scale, c.hr);
        EXPECT_EQ(p.out_scale, c.out);
        EXPECT_EQ(p.hiw, c.hiw);
        EXPECT_EQ(p.clamp_reason, c.reason);
    }
}

TEST(GlScalePlan, HostableScale) {
    EXPECT_EQ(gl_scale_hostable(0, 0), 32);
    EXPECT_EQ(gl_scale_hostable(0, 2048 * MiB), 22);     // 22^2 * 4 MiB = 1936 MiB
    EXPECT_EQ(gl_scale_hostable(16384, 0), 32);           // 16 < 16384 / 512
    EXPECT_EQ(gl_scale_hostable(16384, 2048 * MiB), 32);  // 16 < 16384 / 512: window mode hosts 32
    EXPECT_EQ(gl_scale_hostable(8192, 0), 16);            // 8 < 16: 8192 / 512
    EXPECT_EQ(gl_scale_hostable(512, 0), 1);
}

TEST(GlScalePlan, EnvironmentTexts) {
    EXPECT_EQ(gl_parse_budget_mb(nullptr), 2048 * MiB);
    EXPECT_EQ(gl_parse_budget_mb(""), 2048 * MiB);
    EXPECT_EQ(gl_parse_budget_mb("abc"), 2048 * MiB);
    EXPECT_EQ(gl_parse_budget_mb("12x"), 2048 * MiB);
    EXPECT_EQ(gl_parse_budget_mb("-5"), 2048 * MiB);
    EXPECT_EQ(gl_parse_budget_mb("0"), 0u);
    EXPECT_EQ(gl_parse_budget_mb("512"), 512 * MiB);
    EXPECT_EQ(gl_parse_budget_mb("16777216"), 16777216 * MiB);
    EXPECT_EQ(gl_parse_budget_mb("16777217"), 16777217 * MiB);
    EXPECT_EQ(gl_parse_budget_mb("167772170"), 2048 * MiB);  // stops past the limit with text left
    EXPECT_EQ(gl_parse_max_dim("4096"), 4096);
    EXPECT_EQ(gl_parse_max_dim("0"), 0);
    EXPECT_EQ(gl_parse_max_dim("-1"), 0);
    EXPECT_EQ(gl_parse_max_dim("big"), 0);
    EXPECT_EQ(gl_parse_max_dim(nullptr), 0);
}

}  // namespace
