// The post-load probe: armed by a state load when PSX_POST_LOAD_PROBE
// begins with "1", one line per VBlank for 300 VBlanks, stall detection
// (VBlanks without GP0 commands) and the closing line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gpu/gpu.h"
#include "host/post_load_probe.h"
#include "machine/psx_cycles.h"

namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count(const std::string &s, const std::string &what)
{
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        ++n;
    return n;
}

class PostLoadProbe : public testing::Test {
protected:
    void SetUp() override
    {
        gpu_init();
        post_load_probe_reset();
    }
    void TearDown() override
    {
        // The environment outlives the test, so the switch is removed here or a later test would
        // inherit it.
        unsetenv("PSX_POST_LOAD_PROBE");
        post_load_probe_reset();
    }
};

TEST_F(PostLoadProbe, OffUnlessTheSwitchBeginsWithOne)
{
    for (const char *v : {"0", "yes", ""}) {
        setenv("PSX_POST_LOAD_PROBE", v, 1);
        post_load_probe_reset();
        testing::internal::CaptureStderr();
        post_load_probe_arm();
        // An unarmed probe answers 0 and prints nothing.
        EXPECT_EQ(post_load_probe_on_vblank(0, 1), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << v;
        EXPECT_EQ(g_plp_cycle_diag, 0);
    }
}

TEST_F(PostLoadProbe, StallEndsWithThePcListsAndTheLastStepCloses)
{
    // Only the first character decides, so "1x" arms the probe as well.
    setenv("PSX_POST_LOAD_PROBE", "1x", 1);
    testing::internal::CaptureStderr();
    post_load_probe_arm();
    EXPECT_EQ(g_plp_cycle_diag, 1);
    // Steps 1 to 10 see no GP0 command; the command before step 11 ends the stall, hence "#11
    // after 10 vblanks".
    for (int i = 0; i < 10; ++i)
        post_load_probe_on_vblank(0, 0);
    gpu_write_gp0(0xE1000000u);  // one GP0 command
    post_load_probe_on_vblank(1, 1);
    std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 matches only at the start, so this must be the first output.
    EXPECT_EQ(err.rfind("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n", 0),
              0u);
    EXPECT_EQ(count(err, "post_load_probe STALL_END at #11 after 10 vblanks ("), 1);
    EXPECT_EQ(count(err, "post_load_probe stall_pcs (end):"), 1);
    EXPECT_EQ(count(err, "post_load_probe live_pcs (end):"), 1);
    EXPECT_NE(err.find("post_load_probe #11: "), std::string::npos);
    EXPECT_NE(err.find(" turbo=1 reached=1 "), std::string::npos);
    EXPECT_NE(err.find(" gp0=1 "), std::string::npos);

    testing::internal::CaptureStderr();
    // 289 steps (11 to 299) follow the 11 already made, which brings the total to 300.
    for (int i = 11; i < 300; ++i)
        post_load_probe_on_vblank(0, 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "post_load_probe #"), 289);
    // No GP0 command since: still stalled when the probe ends.
    EXPECT_NE(err.find("post_load_probe stall_pcs (done-still-stalled):"), std::string::npos);
    EXPECT_NE(err.find("post_load_probe DONE: n=300 "), std::string::npos);
    EXPECT_NE(err.find(" gp0_tot=1\n"), std::string::npos);
    // The last step switches the diagnostics off by itself; no reset is called.
    EXPECT_EQ(g_plp_cycle_diag, 0);

    testing::internal::CaptureStderr();
    // Step 301 finds the probe finished.
    EXPECT_EQ(post_load_probe_on_vblank(0, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PostLoadProbe, ReArmingRestartsTheCount)
{
    setenv("PSX_POST_LOAD_PROBE", "1", 1);
    testing::internal::CaptureStderr();
    post_load_probe_arm();
    for (int i = 0; i < 200; ++i)
        post_load_probe_on_vblank(0, 1);
    post_load_probe_arm();
    // 200 steps had left 100; arming again gives the full 300, neither keeping the rest nor adding
    // to it.
    EXPECT_EQ(post_load_probe_left(), 300);
    // The text is not needed, but the capture must be ended: googletest allows one stderr capture
    // at a time.
    testing::internal::GetCapturedStderr();
}

}  // namespace
