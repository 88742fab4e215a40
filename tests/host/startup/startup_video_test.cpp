// Start-up's video settings through the program: settings.toml and the
// environment in, the summary lines and the scale each backend settles out,
// for the software, OpenGL and Vulkan renderers in a hidden window on a
// private Xvfb server whose display is 960 pixels high.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/host/startup/startup_tree.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;
using namespace startup_tree;

namespace {

struct VideoCase {
    const char *renderer;
    const char *settings;  // the [video] table of settings.toml
    std::vector<std::string> env;
    std::vector<std::string> lines;   // each present in stdout
    std::vector<std::string> absent;  // each missing from stdout
};

// Runs the cases of one renderer.
void run_cases(const char *renderer)
{
    XvfbServer x("1280x960x24");
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Tree t;
    const std::string gl_ready = "korvantel: GL GPU pipeline ready (internal scale ";
    const VideoCase cases[] = {
        {"software", "supersampling = 3\n", {},
         {"korvantel: supersampling 3x (antialiasing on, texture filter nearest)\n"}, {"clamped"}},
        {"opengl", "supersampling = 3\n", {},
         {"korvantel: supersampling 3x (antialiasing on, texture filter nearest)\n", gl_ready + "3x"}, {"clamped"}},
        {"vulkan", "supersampling = 3\n", {},
         {"korvantel: supersampling 3x (antialiasing on, texture filter nearest)\n", "vulkan present\n"},
         {"clamped"}},
        // The renderers other than OpenGL stop at 4x.
        {"vulkan", "supersampling = 8\n", {},
         {"korvantel: supersampling 8x clamped to 4x (vulkan maximum)\n",
          "korvantel: supersampling 4x (antialiasing on, texture filter nearest)\n"},
         {}},
        {"software", "supersampling = 8\n", {},
         {"korvantel: supersampling 8x clamped to 4x (software maximum)\n"}, {}},
        // A line target: 1080 lines over 240 whatever the display.
        {"opengl", "internal_resolution = \"1080p\"\ndynamic_resolution = true\n", {},
         {"korvantel: internal resolution 1080p (reference 240 lines): 5x requested\n", gl_ready + "5x",
          "korvantel: supersampling 5x (antialiasing on, texture filter nearest)\n"},
         {"korvantel: dynamic resolution off: the internal scale is fixed here"}},
        // Match display: measured on the window's display (960 pixels).
        {"opengl", "internal_resolution = \"display\"\n", {},
         {"korvantel: internal resolution Match display (reference 240 lines): measured when the game window "
          "opens\n",
          "korvantel: internal resolution Match display: 960 px -> 4x requested\n", gl_ready + "4x"},
         {}},
        // supersampling in the settings yields to the environment's target.
        {"software", "supersampling = 2\n", {"PSX_INTERNAL_RESOLUTION=720p"},
         {"korvantel: internal resolution 720p (reference 240 lines): 3x requested\n"}, {}},
        {"software", "", {"PSX_INTERNAL_RESOLUTION=720p", "PSX_SUPERSAMPLE=2.5x"},
         {"korvantel: supersample 2.5x on the internal-resolution target\n",
          "korvantel: internal resolution 720p (reference 240 lines): 4x requested\n"},
         {}},
        {"software", "", {"PSX_INTERNAL_RESOLUTION=720p", "PSX_SUPERSAMPLE=4.01"},
         {"korvantel: PSX_SUPERSAMPLE=4.01 not understood (1.0..4.0)\n",
          "korvantel: internal resolution 720p (reference 240 lines): 3x requested\n"},
         {"korvantel: supersample "}},
        {"software", "", {"PSX_SUPERSAMPLE=", "PSX_INTERNAL_RESOLUTION=2k"},
         {"korvantel: PSX_SUPERSAMPLE= not understood (1.0..4.0)\n",
          "korvantel: PSX_INTERNAL_RESOLUTION=2k not understood (native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or "
          "lines)\n"},
         {"korvantel: internal resolution ", "korvantel: supersampling "}},
        // Filter, screen colour model and precise geometry at 1x.
        {"software", "texture_filtering = \"bilinear\"\ncrt_filter = \"composite\"\ngeometry_correction = true\n", {},
         {"korvantel: supersampling 1x (antialiasing on, texture filter bilinear)\n",
          "korvantel: screen-colour model composite\n",
          "korvantel: geometry correction on, perspective texturing off (needs [video] supersampling >= 2 to be "
          "visible)\n"},
         {}},
    };
    for (const VideoCase &c : cases) {
        if (std::string(c.renderer) != renderer)
            continue;
        SCOPED_TRACE(std::string(c.renderer) + " / " + c.settings + " / " + testing::PrintToString(c.env));
        std::ofstream(t.app / "settings.toml") << "[video]\n" << c.settings;
        const Outcome r =
            t.run({"--hidden-window", "--renderer", c.renderer, "--disc", t.disc.string()}, x.display(), c.env);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, kCompleted)) << r.out;
        for (const std::string &line : c.lines)
            EXPECT_TRUE(has(r.out, line)) << line << "\n---\n" << r.out;
        for (const std::string &part : c.absent)
            EXPECT_FALSE(has(r.out, part)) << part << "\n---\n" << r.out;
    }
}

// Precise geometry on a scene drawn the way games draw it (the GTE's screen
// coordinates stored into a display list sent by DMA): with the depth
// buffer switched on, the OpenGL renderer's triangle log (enabled by its
// ".on" file) shows depth-tested triangles; switched off, none.
TEST(StartupVideo, PgxpDepthBufferDrawsDepthTestedTriangles)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Tree t;
    const fs::path guest = fs::path(KV_BINARY_DIR) / "guest" / "pgxpdma";
    for (const char *f : {"pgxpdma_disc.cue", "pgxpdma_disc.bin"})
        fs::copy_file(guest / f, t.disc.parent_path() / f);
    std::ofstream(t.app / "settings.toml") << "[video]\ngeometry_correction = true\n";
    const fs::path log = t.root / "tri.log";
    std::ofstream(log.string() + ".on") << "";
    for (const bool depth : {true, false}) {
        SCOPED_TRACE(depth);
        fs::remove(log);
        const Outcome r = t.run({"--hidden-window", "--renderer", "opengl", "--disc",
                                 (t.disc.parent_path() / "pgxpdma_disc.cue").string()},
                                x.display(), {"PSX_PGXP_TRI_LOG=" + log.string(), depth ? "PSX_PGXP_DEPTH=1" : "PSX_PGXP_DEPTH=0"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "korvantel: geometry correction on, perspective texturing off")) << r.out;
        std::ifstream in(log);
        std::string line;
        int tested = 0, logged = 0;
        while (std::getline(in, line)) {
            if (line.size() > 4 && line[0] == 'G') {
                ++logged;
                tested += line.compare(1, 3, " 1 ") == 0;
            }
        }
        EXPECT_GT(logged, 0);
        if (depth) {
            EXPECT_GT(tested, 0) << logged << " triangles logged";
        } else {
            EXPECT_EQ(tested, 0) << logged << " triangles logged";
        }
    }
}

TEST(StartupVideo, SoftwareSettlesTheScaleAndItsLines) { run_cases("software"); }
TEST(StartupVideo, OpenGlSettlesTheScaleAndItsLines) { run_cases("opengl"); }
TEST(StartupVideo, VulkanSettlesTheScaleAndItsLines) { run_cases("vulkan"); }

}  // namespace
