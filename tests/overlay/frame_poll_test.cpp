// The program's frame callback drives the compile provider: once per VBlank
// it calls the active provider's poll after the capture tick. With a
// recording provider the calls are counted; with the real provider a compile
// runs in the background (the C shard back end and gcc, started as the
// compile child) while frames go by, and the shard it publishes is loaded by
// the frame callback's poll, after which the routine dispatches natively.
#include "overlay_loader_fixture.h"

#include <chrono>
#include <thread>

#include "host/startup_options.h"
#include "host/vblank.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_capture.h"
#include "runtime/psx_runtime_deps.h"

namespace ovl_test {
namespace {

constexpr uint32_t kMixAt = 0x80100000u;
constexpr uint32_t kWordsAt = 0x80140000u;

int s_polls = 0;
uint64_t s_poll_frame = 0;
void recording_poll()
{
    ++s_polls;
    s_poll_frame = s_frame_count;
}
int no() { return 0; }

class FramePoll : public Loader {
protected:
    void SetUp() override
    {
        Loader::SetUp();
        saved_headless = g_headless;
        g_headless = 1;
        autocompile_reset_for_test();
    }
    void TearDown() override
    {
        code_provider_set_for_test(nullptr);
        autocompile_reset_for_test();
        g_headless = saved_headless;
        Loader::TearDown();
    }
    // mix(words, 7) of shardgen.s on fresh words: v0, v1.
    std::pair<uint32_t, uint32_t> mix()
    {
        for (uint32_t i = 0; i < 16; ++i)
            poke(kWordsAt + 4 * i, 0x9E3779B9u * (i + 1) ^ (i << 13));
        ctx.gpr[4] = kWordsAt;
        ctx.gpr[5] = 7;
        ctx.gpr[29] = 0x801FFF00u;
        ctx.gpr[31] = 0;
        run(kMixAt);
        return {ctx.gpr[2], ctx.gpr[3]};
    }
    int saved_headless = 0;
};

TEST_F(FramePoll, EveryVblankPollsTheActiveProviderOnce)
{
    static const CodeProvider recording = {"recording", no, no, no, recording_poll};
    code_provider_set_for_test(&recording);
    s_polls = 0;
    const uint64_t first = s_frame_count;
    for (int i = 0; i < 5; ++i)
        sdl_vblank_present();
    EXPECT_EQ(s_polls, 5);
    EXPECT_EQ(s_poll_frame, first + 5) << "polled inside the frame it counts";
    // A provider without a poll is skipped.
    static const CodeProvider silent = {"silent", no, no, no, nullptr};
    code_provider_set_for_test(&silent);
    sdl_vblank_present();
    EXPECT_EQ(s_polls, 5);
}

TEST_F(FramePoll, ABackgroundCompilePublishesAShardThatTheFrameLoopLoads)
{
    const std::vector<uint8_t> bin = read_bytes(kDir + "/shardgen.bin");
    ASSERT_EQ(bin.size(), 0x140u);
    load(kMixAt, bin);
    const auto want = mix();
    init();
    ASSERT_EQ(overlay_loader_set_diff_mode(0), 0);
    const uint64_t before = native();
    EXPECT_EQ(mix(), want);
    EXPECT_EQ(native(), before) << "nothing native before the compile";

    // The compile child translates the routine bytes, builds the shard with
    // gcc beside its manifest and moves it into the cache, then announces it.
    const fs::path work = root / "work";
    fs::create_directories(work);
    const fs::path dest = base() / "80100000_0000C0DE.so";
    fs::create_directories(dest.parent_path());
    const std::string script =
        std::string("set -e\n") + "'" + KV_PYTHON + "' '" + KV_SOURCE_DIR +
        "/tools/codegen/shard_c.py' --bin '" + kDir + "/shardgen.bin' --base 80100000 --seed 80100000 "
        "--seed 80100100 --out '" + (work / "s.c").string() + "' --ranges '" +
        overlay_cache_sibling(dest.string(), ".ranges") + "'\n" +
        "gcc -std=c11 -O1 -shared -fPIC -I'" + KV_SOURCE_DIR + "' -o '" + (work / "s.so").string() + "' '" +
        (work / "s.c").string() + "'\n" + "mv '" + (work / "s.so").string() + "' '" + dest.string() + "'\n" +
        "echo 'PSX_SHARD_PUBLISHED " + dest.string() + "'\n" + "echo 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'\n";
    ::testing::internal::CaptureStdout();
    autocompile_set_cache_paths(root.c_str(), (root / "captures.json").c_str());
    autocompile_configure_argv({"/bin/sh", "-c", script}, work.c_str());
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(autocompile_request(), 1);

    // Frames go by until the run is closed; only the frame callback polls.
    const uint64_t first = s_frame_count;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (autocompile_busy() && std::chrono::steady_clock::now() < end) {
        sdl_vblank_present();
        std::this_thread::yield();
    }
    ASSERT_FALSE(autocompile_busy()) << "the compile run did not close";
    EXPECT_GT(s_frame_count, first);
    char st[16384];
    autocompile_status_json(st, sizeof st);
    EXPECT_NE(std::string(st).find("\"fails\":0"), std::string::npos) << st;
    EXPECT_EQ(mix(), want);
    EXPECT_EQ(native(), before + 1) << "the published shard runs the routine\n" << st << "\n" << last();
}

}  // namespace
}  // namespace ovl_test
