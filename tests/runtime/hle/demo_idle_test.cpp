// The built-in demo disc, booted through the built-in BIOS by the headless
// runner, shows the same picture after the same guest time with the idle
// skip off and on, and the skip really happens: at the console's own speed
// and with instructions charging a quarter of their cycles (where a wait
// loop books its cycles unevenly).
#include <gtest/gtest.h>

#include <algorithm>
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

std::string run_demo(int idle, int scale, int frames = 90)
{
    const std::string bin = KV_BINARY_DIR;
    const std::string out = bin + "/hle_demo_idle_" + std::to_string(idle) + "_" + std::to_string(scale) + "_" +
                            std::to_string(frames);
    setenv("PSX_IDLE_SKIP", idle ? "1" : "0", 1);
    setenv("PSX_GUEST_CYCLE_SCALE", std::to_string(scale).c_str(), 1);
    std::string so, se;
    EXPECT_EQ(platform_process_run({bin + "/bin/psxrun", "--disc", bin + "/demo/demo.cue", "--frames",
                                    std::to_string(frames), "--out", out, "--vram-crcs", out + "/vram_crcs.txt"},
                                   nullptr, &so, &se),
              0)
        << se;
    return out;
}

double number(const std::string &json, const char *key)
{
    const size_t p = json.find(std::string("\"") + key + "\"");
    return p == std::string::npos ? -1.0 : std::atof(json.c_str() + json.find(':', p) + 1);
}

// A number of the summary's "idle_skip" record ("count" or "cycles").
double skips(const std::string &json, const char *key = "count")
{
    const size_t p = json.find("\"idle_skip\"");
    return p == std::string::npos ? -1.0 : number(json.substr(p + 12), key);
}

TEST(DemoIdleSkip, SamePictureAndGuestTime)
{
    for (const int scale : {1, 4}) {
        SCOPED_TRACE("guest cycle scale " + std::to_string(scale));
        const std::string off = run_demo(0, scale), on = run_demo(1, scale);
        const std::string a = slurp(off + "/display.png"), b = slurp(on + "/display.png");
        ASSERT_FALSE(a.empty());
        EXPECT_TRUE(a == b);
        EXPECT_TRUE(slurp(off + "/vram.png") == slurp(on + "/vram.png"));
        // The runs end at the same frame, hence at the same guest cycle: what
        // shows that the skip kept the guest's time is what the guest made of
        // it. Every frame's VRAM, the sound it keyed and the interrupts it
        // took are the same; only host time differs.
        const std::string js_off = slurp(off + "/summary.json"), js_on = slurp(on + "/summary.json");
        EXPECT_EQ(number(js_off, "frames"), 90);
        EXPECT_EQ(number(js_off, "frames"), number(js_on, "frames"));
        const std::string crcs = slurp(off + "/vram_crcs.txt");
        EXPECT_EQ(std::count(crcs.begin(), crcs.end(), '\n'), 90);
        EXPECT_TRUE(crcs == slurp(on + "/vram_crcs.txt")) << "a frame's VRAM differs";
        EXPECT_TRUE(slurp(off + "/audio.wav") == slurp(on + "/audio.wav")) << "the audio differs";
        const auto irq = [](const std::string &js) { return js.substr(js.find("\"irq\""), js.find("\"idle_skip\"") - js.find("\"irq\"")); };
        EXPECT_EQ(irq(js_off), irq(js_on));
        EXPECT_EQ(number(js_off, "tty_bytes"), number(js_on, "tty_bytes"));
        // The wait loop was skipped (the demo waits for every frame).
        EXPECT_EQ(skips(js_off), 0);
        EXPECT_GT(skips(js_on), 30) << js_on;
    }
    unsetenv("PSX_GUEST_CYCLE_SCALE");
}

// The first 30 frames are the BIOS booting the disc (the demo starts later):
// its waits for the drive's answers are loops the idle skip passes over, so
// most of that guest time is skipped, with the same picture as without.
TEST(DemoIdleSkip, BootWaitsForTheDriveAreSkipped)
{
    for (const int scale : {1, 4}) {
        SCOPED_TRACE("guest cycle scale " + std::to_string(scale));
        const std::string off = run_demo(0, scale, 30), on = run_demo(1, scale, 30);
        const std::string js_off = slurp(off + "/summary.json"), js_on = slurp(on + "/summary.json");
        EXPECT_EQ(js_on.find("demo:"), std::string::npos) << js_on;
        EXPECT_TRUE(slurp(off + "/vram.png") == slurp(on + "/vram.png"));
        EXPECT_EQ(number(js_off, "guest_cycles"), number(js_on, "guest_cycles"));
        EXPECT_GT(skips(js_on, "cycles"), 0.75 * number(js_on, "guest_cycles")) << js_on;
    }
    unsetenv("PSX_GUEST_CYCLE_SCALE");
}

}  // namespace
