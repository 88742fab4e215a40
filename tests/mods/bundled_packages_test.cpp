// The packages of the six built-in plug-ins that the build puts in the mods
// folder beside the program (<build>/bin/mods/bundled), through the program
// itself: the plug-in audit passes on them, the launcher's Mods view lists
// their features (all off), and a feature switched on in state.toml reaches
// its plug-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/launcher_harness.h"
#include "tests/support/program_run.h"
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

    Outcome run(const std::vector<std::string> &args, const std::vector<std::string> &env = {})
    {
        std::vector<std::string> envs;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name.rfind("PSX_", 0) == 0 || name.rfind("LNG_", 0) == 0 || name == "LD_PRELOAD")
                continue;
            envs.push_back(entry);
        }
        envs.push_back("SDL_AUDIODRIVER=dummy");
        envs.push_back("KV_ERR=" + (root / "stderr.txt").string());
        envs.insert(envs.end(), env.begin(), env.end());
        const ProgramRun pr = program_run((app / "korvantel").string(), args, envs, root.string(),
                                          "korvantel runtime: executing from PC=0xBFC00000");
        Outcome r;
        r.status = pr.status;
        r.ran = pr.ran;
        r.out = pr.out;
        r.err = harness_slurp((root / "stderr.txt").string());
        return r;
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
    const char *asan = std::getenv("ASAN_OPTIONS");
    const Outcome r = t.run(
        {"--launcher", "--headless", "--disc", t.disc.string()},
        {"LNG_SCRIPT=wait 2; view 4; wait 2; click mods_features; wait 2; dump " + dump.string(),
         // Mesa stays loaded for the leak checker (see the window tests).
         "LD_PRELOAD=libGLX_mesa.so.0 /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
         std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0"});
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
