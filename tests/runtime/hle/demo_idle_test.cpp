// The built-in demo disc, booted through the built-in BIOS by the headless
// runner, shows the same picture after the same guest time with the idle
// skip off and on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string run_demo(int idle)
{
    const std::string bin = KV_BINARY_DIR;
    const std::string out = bin + "/hle_demo_idle_" + std::to_string(idle);
    setenv("PSX_IDLE_SKIP", idle ? "1" : "0", 1);
    std::string so, se;
    EXPECT_EQ(platform_process_run({bin + "/bin/psxrun", "--disc", bin + "/demo/demo.cue", "--frames", "90", "--out",
                                    out},
                                   nullptr, &so, &se),
              0)
        << se;
    return out;
}

TEST(DemoIdleSkip, SamePictureAndGuestTime)
{
    const std::string off = run_demo(0), on = run_demo(1);
    const std::string a = slurp(off + "/display.png"), b = slurp(on + "/display.png");
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(slurp(off + "/vram.png") == slurp(on + "/vram.png"));
    // Same frame count and guest cycles; only host time differs.
    auto number = [](const std::string &json, const char *key) {
        const size_t p = json.find(std::string("\"") + key + "\"");
        return p == std::string::npos ? -1.0 : std::atof(json.c_str() + json.find(':', p) + 1);
    };
    const std::string js_off = slurp(off + "/summary.json"), js_on = slurp(on + "/summary.json");
    EXPECT_EQ(number(js_off, "frames"), 90);
    EXPECT_EQ(number(js_off, "frames"), number(js_on, "frames"));
    EXPECT_EQ(number(js_off, "guest_cycles"), number(js_on, "guest_cycles"));
}

}  // namespace
