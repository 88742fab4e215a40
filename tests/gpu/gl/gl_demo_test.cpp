// The demo disc recorded by psxrun --record-gpu and replayed through both
// renderers: fills, the uploaded texture and the gouraud-textured cube
// match the software rasteriser word for word;
// gl_render_demo writes the VRAM pictures.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "platform/process.h"
#include "tests/support/read_file.h"
#include "tools/gl_render_demo/gpu_replay.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new GlEnv);

const std::string kBin = KV_BINARY_DIR;

// Each test program records into its own folder, removed when it exits:
// ctest runs these tests as separate processes side by side.
const std::string& rec_dir() {
    static const std::string dir = kBin + "/gl_demo_rec_" + std::to_string(getpid());
    static const bool cleanup = std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(rec_dir(), ec);
    }) == 0;
    (void)cleanup;
    return dir;
}

// One recording of 150 demo frames (the cube turns from about frame 60) for the whole program.
const std::vector<gpu_record::Record>& demo_recording() {
    static std::vector<gpu_record::Record> recs;
    static bool done = false;
    if (!done) {
        done = true;
        const std::string& out = rec_dir();
        std::string so, se;
        const int rc = platform_process_run({kBin + "/bin/psxrun", "--disc", kBin + "/demo/demo.cue", "--frames", "150",
                                             "--out", out, "--record-gpu", out + "/demo.gpurec"},
                                            nullptr, &so, &se);
        EXPECT_EQ(rc, 0) << se;
        std::string err;
        EXPECT_TRUE(gpu_record::load(out + "/demo.gpurec", &recs, &err)) << err;
    }
    return recs;
}

std::vector<uint16_t> replay(int backend, int scale) {
    const auto& recs = demo_recording();
    if (!gpu_replay::power_on(backend, scale, GlEnv::window)) return {};
    size_t pos = 0;
    uint32_t frame = 0;
    while (gpu_replay::play_frame(recs, &pos, &frame)) {
    }
    if (backend == RENDERER_BACKEND_OPENGL) gl_renderer_sync_cpu();
    return vram_copy();
}

TEST(GlDemo, RecordingHoldsEveryFrame) {
    const auto& recs = demo_recording();
    int frames = 0, gp0 = 0, gp1 = 0;
    for (const auto& r : recs) {
        frames += r.tag == gpu_record::kFrameEnd;
        gp0 += r.tag == gpu_record::kGp0;
        gp1 += r.tag == gpu_record::kGp1;
    }
    EXPECT_EQ(frames, 150);
    EXPECT_GT(gp0, 1000);
    EXPECT_GT(gp1, 5);
}

TEST(GlDemo, ReplayMatchesTheSoftwareRasteriser) {
    if (!gl_available()) GTEST_SKIP() << "no X server or GL window";
    const auto sw = replay(RENDERER_BACKEND_SOFTWARE, 1);
    const auto gl = replay(RENDERER_BACKEND_OPENGL, 1);
    ASSERT_EQ(gl.size(), sw.size());
    // The drawing buffers hold the cube over the fill; the texture sits at
    // (640, 0), 16 x 16. A pixel that is the fill colour on one side only
    // would be a coverage difference.
    int x0 = 1024, y0 = 512, x1 = -1, y1 = -1, cube = 0, cube_far = 0;
    const uint16_t fill = (uint16_t)((0x10 >> 3) | (0x20 >> 3) << 5 | (0x40 >> 3) << 10);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const uint16_t a = sw[y * 1024 + x], b = gl[y * 1024 + x];
            if (x >= 640 && x < 656 && y < 16) {
                EXPECT_EQ(a, b) << "texture at " << x << "," << y;
                continue;
            }
            if (a == b) continue;
            if (a == fill || b == fill) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
            ++cube;
            int m = 0;
            for (int sh : {0, 5, 10}) m = std::max(m, std::abs(((a >> sh) & 31) - ((b >> sh) & 31)));
            cube_far += m > 1;
        }
    std::printf("demo: %d words of the cube differ (%d by more than one step)\n", cube, cube_far);
    // Fills and the background match word for word: every difference lies
    // on the cube, inside the 320 x 240 drawing buffer.
    for (int y = 240; y < 512; ++y)
        for (int x = 0; x < 640; ++x) ASSERT_EQ(sw[y * 1024 + x], gl[y * 1024 + x]) << x << "," << y;
    EXPECT_EQ(x1, -1) << "the two renderers cover different pixels";
    EXPECT_LT(cube_far, 320 * 240 / 8);
    // The cube's gouraud-textured faces take their texels and colours from
    // the same exact planes on both renderers.
    EXPECT_EQ(cube, 0);
}

TEST(GlDemo, ScaledReadBackEqualsScaleOne) {
    if (!gl_available()) GTEST_SKIP() << "no X server or GL window";
    const auto g1 = replay(RENDERER_BACKEND_OPENGL, 1);
    const auto g4 = replay(RENDERER_BACKEND_OPENGL, 4);
    ASSERT_EQ(g1.size(), g4.size());
    int diff = 0;
    for (size_t i = 0; i < g1.size(); ++i) diff += g1[i] != g4[i];
    EXPECT_EQ(diff, 0);
}

TEST(GlDemo, RenderDemoWritesVramPictures) {
    if (!gl_available()) GTEST_SKIP() << "no X server or GL window";
    demo_recording();
    // The SDL video driver's D-Bus connection outlives the tool.
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    const std::string out = kBin + "/gl_demo_png";
    for (const char* r : {"software", "opengl"}) {
        std::string so, se;
        const int rc = platform_process_run({kBin + "/bin/gl_render_demo", "--in", rec_dir() + "/demo.gpurec",
                                             "--renderer", r, "--scale", "2", "--every", "70", "--out",
                                             out + "/" + r},
                                            nullptr, &so, &se);
        EXPECT_EQ(rc, 0) << se;
        for (const char* f : {"/vram_f000140.png", "/vram_f000150.png"}) {
            const std::vector<uint8_t> png = read_file(out + "/" + r + f);
            ASSERT_GT(png.size(), 8u) << r << f;
            EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
        }
    }
    std::string so, se;
    EXPECT_EQ(platform_process_run({kBin + "/bin/gl_render_demo", "--in", out + "/missing.gpurec"}, nullptr, &so, &se), 1);
    EXPECT_NE(se.find("cannot open"), std::string::npos) << se;
}

}  // namespace
