// The packages of the six built-in plug-ins that the build puts in the mods
// folder beside the program (<build>/bin/mods/bundled), through the program
// itself: the plug-in audit passes on them, the launcher's Mods view lists
// their features (all off), and a feature switched on in state.toml reaches
// its plug-in.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <png.h>
#include <signal.h>

#include "tests/support/launcher_harness.h"
#include "tests/support/png_read.h"
#include "tests/support/program_run.h"
#include "tests/support/program_until.h"
#include "tests/support/scoped_temp_cwd.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

const std::string kBundled = std::string(KV_BINARY_DIR) + "/bin/mods";

// The six features: package id and feature id.
const std::vector<std::pair<std::string, std::string>> kFeatures = {
    {"psx.enhancement.fast-loading", "fast-loading"}, {"psx.enhancement.cd-speed", "cd-speed"},
    {"psx.enhancement.pgxp", "pgxp"},                 {"psx.enhancement.bezel", "bezel"},
    {"psx.enhancement.8mb-ram", "8mb-ram"},           {"psx.enhancement.hd-textures", "hd-textures"},
};

struct Outcome {
    int status = -1;
    bool ran = false;
    std::string out, err;
};

// A program folder as the build makes it: the program, the built-in BIOS
// and the shipped mods folder; the hello disc beside it.
struct Tree {
    ScopedTempCwd tmp;
    fs::path root = fs::current_path();
    fs::path app = root / "app";
    fs::path disc = root / "hello_disc.cue";

    Tree()
    {
        fs::create_directories(app / "bios");
        fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/korvantel", app / "korvantel");
        fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/bios/openbios.bin", app / "bios" / "openbios.bin");
        fs::copy(kBundled, app / "mods", fs::copy_options::recursive);
        for (const char *f : {"hello_disc.cue", "hello_disc.bin"})
            fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/" + f, root / f);
    }

    // env: the whole environment's additions (child_env or window_env).
    Outcome run(const std::vector<std::string> &args, const std::vector<std::string> &envs_in = child_env({}))
    {
        std::vector<std::string> envs = envs_in;
        envs.push_back("KV_ERR=" + (root / "stderr.txt").string());
        const ProgramRun pr = program_run((app / "korvantel").string(), args, envs, root.string(),
                                          "korvantel runtime: executing from PC=0xBFC00000");
        Outcome r;
        r.status = pr.status;
        r.ran = pr.ran;
        r.out = pr.out;
        r.err = harness_slurp((root / "stderr.txt").string());
        return r;
    }

    // This environment without PSX_ and LNG_ variables, with silent audio,
    // then env.
    static std::vector<std::string> child_env(const std::vector<std::string> &env)
    {
        std::vector<std::string> envs;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name.rfind("PSX_", 0) == 0 || name.rfind("LNG_", 0) == 0 || name == "LD_PRELOAD" ||
                name == "ASAN_OPTIONS")
                continue;
            envs.push_back(entry);
        }
        envs.push_back("SDL_AUDIODRIVER=dummy");
        envs.insert(envs.end(), env.begin(), env.end());
        return envs;
    }

    // The same with display as DISPLAY and Mesa kept loaded for the leak
    // checker of the sanitizer build (see the window tests).
    static std::vector<std::string> window_env(const std::string &display, const std::vector<std::string> &env)
    {
        const char *asan = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> envs =
            child_env({"DISPLAY=" + display, "LD_PRELOAD=libGLX_mesa.so.0 /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                       std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") +
                           "verify_asan_link_order=0"});
        envs.insert(envs.end(), env.begin(), env.end());
        return envs;
    }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(BundledPackages, AuditPassesOnTheShippedFolder)
{
    Tree t;
    const Outcome r = t.run({"--audit-mod-plugins", (t.app / "mods").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "mod plugin audit: 6 manifest(s), 6 declared id(s), 6 registered id(s)\n")) << r.out;
    EXPECT_FALSE(has(r.out, "UNDECLARED")) << r.out;
    EXPECT_FALSE(has(r.out, "manifest error")) << r.out;
    EXPECT_TRUE(has(r.out, "mod plugin audit: PASS\n")) << r.out;
}

// The launcher shows the six features, each switched off, and closing it
// leaves the selections as they were (nothing on).
TEST(BundledPackages, TheLauncherListsTheSixFeaturesOff)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Tree t;
    const fs::path dump = t.root / "mods.json";
    const Outcome r =
        t.run({"--launcher", "--headless", "--disc", t.disc.string()},
              Tree::window_env(x.display(),
                               {"LNG_SCRIPT=wait 2; view 4; wait 2; click mods_features; wait 2; dump " + dump.string()}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "korvantel: launcher closed; exiting.\n")) << r.out << r.err;
    const std::string json = harness_slurp(dump.string());
    for (const auto &[package, feature] : kFeatures) {
        SCOPED_TRACE(package);
        const DumpedWidget w = dumped_widget(json, "enable_" + package + "." + feature);
        EXPECT_TRUE(w.found) << json;
        EXPECT_EQ(w.label, "off");
    }
}

// CD speed switched on with multiplier 8: the plug-in's request reaches the
// drive as divisor 8. With every feature left off nothing is requested.
TEST(BundledPackages, CdSpeedOnWithMultiplierEightSetsTheDivisor)
{
    Tree t;
    const Outcome plain = t.run({"--headless", "--disc", t.disc.string()});
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_FALSE(has(plain.out, "disc speed divisor=")) << plain.out;

    std::ofstream(t.app / "mods" / "state.toml")
        << "format_version = 2\n\n[[feature]]\npackage_id = \"psx.enhancement.cd-speed\"\nid = \"cd-speed\"\n"
           "enabled = true\n[feature.values]\n\"multiplier\" = \"8\"\n";
    const Outcome r = t.run({"--headless", "--disc", t.disc.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.ran) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "korvantel: disc speed divisor=8 (applied post-BIOS")) << r.out << r.err;
}

namespace {

// Writes a w x h PNG of one opaque colour.
bool write_solid_png(const fs::path &path, uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr) != 0;
}

}  // namespace

// HD textures switched on with a small pack on OpenGL. A first run with
// the feature's dumping on writes the demo's texture into the pack (a
// DuckStation-format pack folder); its
// replacement, the same size in pure red, then goes into replacements/.
// The second run draws the cube with it: the window's pixels, read back
// from the X server, hold no green or blue brighter than the background
// (the demo's own checker, lit blue and green at two corners, has plenty).
TEST(BundledPackages, HdTexturesDrawAReplacedTextureOnOpenGl)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Tree t;
    const fs::path pack = t.root / "pack";
    fs::create_directories(pack);
    // The demo's checker is a 16 x 16 direct-colour texture, which a pack
    // dumps only when asked to.
    std::ofstream(pack / "config.yaml") << "DumpC16Textures: true\n";
    const auto state = [&](bool dump) {
        std::ofstream(t.app / "mods" / "state.toml")
            << "format_version = 2\n\n[[feature]]\npackage_id = \"psx.enhancement.hd-textures\"\nid = \"hd-textures\"\n"
               "enabled = true\n[feature.values]\n\"dump\" = \""
            << (dump ? "true" : "false") << "\"\n\"replacements\" = \"" << (dump ? "false" : "true")
            << "\"\n[feature.resources]\n\"pack\" = \"" << pack.string() << "\"\n";
    };
    const std::vector<std::string> envs = Tree::window_env(x.display(), {"PSX_HOST_REFRESH_HZ=60"});
    const std::vector<std::string> argv = {(t.app / "korvantel").string(), "--renderer", "opengl", "--no-launcher",
                                           "--window-title", "kv-hd-textures",
                                           "--disc", std::string(KV_BINARY_DIR) + "/demo/demo.cue"};

    state(true);
    ProgramUntil r = program_until(argv, envs, t.root.string(), "demo: 60 frames", SIGTERM, 10000);
    ASSERT_TRUE(has(r.out, "korvantel: HD textures: " + pack.string() + " (replacements off, dumping on)")) << r.out;
    int replaced = 0;
    fs::create_directories(pack / "replacements");
    for (const fs::directory_entry &e : fs::directory_iterator(pack / "dumps")) {
        PngRgb dumped;
        ASSERT_TRUE(png_read_rgb(e.path().string(), dumped)) << e.path();
        ASSERT_TRUE(write_solid_png(pack / "replacements" / e.path().filename(), dumped.width, dumped.height, 255, 0,
                                    0));
        ++replaced;
    }
    ASSERT_GT(replaced, 0) << "nothing dumped\n" << r.out;

    state(false);
    const fs::path grab = t.root / "grab.png";
    r = program_until(argv, envs, t.root.string(), "demo: 60 frames", SIGTERM, 10000, [&] {
        std::string id, out;
        ASSERT_EQ(platform_process_run({"xdotool", "search", "--name", "^kv-hd-textures$"}, nullptr, &id, &out), 0)
            << out;
        id = id.substr(0, id.find('\n'));
        EXPECT_EQ(platform_process_run({"import", "-display", x.display(), "-window", id, grab.string()}, nullptr,
                                       &out, &out),
                  0)
            << out;
    });
    ASSERT_TRUE(has(r.out, "korvantel: HD textures: " + pack.string() + " (replacements on, dumping off)")) << r.out;
    PngRgb screen;
    ASSERT_TRUE(png_read_rgb(grab.string(), screen));
    int red = 0, green_or_blue = 0;
    for (uint32_t y = 0; y < screen.height; ++y)
        for (uint32_t x0 = 0; x0 < screen.width; ++x0) {
            const uint8_t *p = screen.at(x0, y);
            red += p[0] > 100 && p[1] < 16 && p[2] < 16;
            green_or_blue += p[1] > 100 || p[2] > 100;
        }
    EXPECT_GT(red, 1000) << "the cube drawn with the red replacement";
    EXPECT_EQ(green_or_blue, 0) << "the demo's own texture still shows";
}
