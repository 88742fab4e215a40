// The overlay tool chain end to end, in a copy of the program folder: the
// overlay host program (guest/ovlhost.c) loads overlay A and then overlay B
// to 0x80100000 by CD-ROM DMA. A psxrun run with the game description
// captures both (B in the latest store, A in history before B's transfer
// overwrote it); the bundled tool chain's gcc and tcc commands compile
// them into shards and announce them; the next run dispatches them natively
// with the interpreter-only run's TTY and no shadow-diff divergence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "../support/program_run.h"
#include "host/overlay_setup.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

const std::string kBin = KV_BIN_DIR;
const std::string kDir = KV_OVERLAY_TEST_DIR;

std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Files hard-linked (same file system), links and folders recreated.
void mirror(const fs::path &from, const fs::path &to)
{
    fs::create_directories(to);
    for (const fs::directory_entry &e : fs::directory_iterator(from)) {
        const fs::path dst = to / e.path().filename();
        if (e.is_symlink())
            fs::copy_symlink(e.path(), dst);
        else if (e.is_directory())
            mirror(e.path(), dst);
        else
            fs::create_hard_link(e.path(), dst);
    }
}

std::vector<std::string> env_with(const std::vector<std::string> &extra, const std::string &err)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string v = *e;
        if (v.rfind("PSX_", 0) != 0 && v.rfind("KV_ERR=", 0) != 0)
            env.push_back(v);
    }
    env.push_back("KV_ERR=" + err);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The number after "key": in a summary.
long long summary_value(const std::string &json, const std::string &key)
{
    const size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size() + 4);
}

std::string tty_of(const std::string &summary)
{
    const size_t at = summary.find("\"tty\": \"");
    const size_t end = summary.find("\",\n", at);
    return at == std::string::npos ? std::string() : summary.substr(at + 8, end - at - 8);
}

class Toolchain : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Outside the source tree: a game description inside it would take
        // the repository as its project root. Same file system as the build.
        std::string t = (fs::temp_directory_path() / "kv-ovltc-XXXXXX").string();
        root = mkdtemp(t.data());
        prog = root / "prog with blank";
        fs::create_directories(prog);
        fs::create_hard_link(kBin + "/psxrun", prog / "psxrun");
        fs::create_hard_link(kDir + "/ovlhost.exe", prog / "ovlhost.exe");
        mirror(kBin + "/overlay_toolchain", prog / "overlay_toolchain");
        game = prog / "game.toml";
        std::ofstream(game) << "[game]\nname = \"Overlay host\"\nid = \"KVOVL-00001\"\nexe = \"ovlhost.exe\"\n"
                               "[recompiler]\nseeds = \"seeds.txt\"\n"
                               "[runtime]\noverlay_cache = true\noverlay_capture_history = true\n";
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!std::getenv("KV_KEEP_E2E"))
            fs::remove_all(root, ec);
    }
    // psxrun on the overlay host disc; its summary.
    std::string psxrun(const std::string &out, const std::vector<std::string> &flags,
                       const std::vector<std::string> &env)
    {
        std::vector<std::string> args = {"--bios", kBin + "/bios/openbios.bin", "--disc", kDir + "/ovlhost_disc.cue",
                                         "--frames", "120", "--out", (root / out).string()};
        args.insert(args.end(), flags.begin(), flags.end());
        const std::string err = (root / (out + ".err")).string();
        const ProgramRun r = program_run((prog / "psxrun").string(), args, env_with(env, err), prog.string());
        EXPECT_EQ(r.status, 0) << r.out << slurp(err);
        return slurp(root / out / "summary.json");
    }
    // The bundled tool chain's command for a tier, run as the compile child.
    ProgramRun compile(const std::string &tier)
    {
        const std::vector<std::string> argv =
            build_compile_command(prog, tier, (prog / "overlay_captures.json").string(), game.string(), "");
        const std::string err = (root / ("compile-" + tier + ".err")).string();
        return program_run(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()),
                           env_with({"PSX_OVERLAY_ARCH_ABI=linux-x64"}, err), prog.string());
    }
    fs::path root, prog, game;
};

std::vector<std::string> published(const std::string &out)
{
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("PSX_SHARD_PUBLISHED ", 0) == 0)
            v.push_back(line.substr(20));
    return v;
}

TEST_F(Toolchain, CaptureCompilePublishAndDispatchNatively)
{
    const std::string ref = psxrun("ref", {"--interp-only"}, {});
    const std::string tty = tty_of(ref);
    ASSERT_NE(tty.find("ovl: A loaded 0\\novl: A answers "), std::string::npos) << tty;
    ASSERT_NE(tty.find("ovl: B loaded 0\\novl: B answers "), std::string::npos) << tty;
    ASSERT_NE(tty.find("ovl: done"), std::string::npos) << tty;

    // Capture: B in the latest store, A preserved before B overwrote it.
    const std::string run1 = psxrun("run1", {"--game", game.string()}, {"PSX_OVERLAY_AUTOCOMPILE_OFF=1"});
    EXPECT_EQ(tty_of(run1), tty);
    const fs::path store = prog / "overlay_captures.json";
    ASSERT_TRUE(fs::exists(store));
    const std::string check = std::string(KV_PYTHON) + " " + std::string(KV_OVERLAY_SOURCE_DIR) +
                              "/check_toolchain_store.py '" + store.string() + "' " + kDir + "/ovla.bin " + kDir +
                              "/ovlb.bin > '" + (root / "check.txt").string() + "'";
    ASSERT_EQ(std::system(check.c_str()), 0);
    const std::string facts = slurp(root / "check.txt");
    EXPECT_NE(facts.find("latest B\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("history A\n"), std::string::npos) << facts;
    EXPECT_NE(facts.find("reason preserve-outgoing\n"), std::string::npos) << facts;

    // Both tiers compile and announce every shard they make visible.
    for (const char *tier : {"gcc", "tcc"}) {
        SCOPED_TRACE(tier);
        const ProgramRun c = compile(tier);
        EXPECT_EQ(c.status, 0) << c.out;
        const std::vector<std::string> libs = published(c.out);
        EXPECT_GE(libs.size(), 2u) << c.out;
        for (const std::string &lib : libs) {
            EXPECT_TRUE(fs::exists(lib)) << lib;
            EXPECT_NE(lib.find("/cache/KVOVL-00001/" + std::string(tier) + "/linux-x64/cg18_"), std::string::npos)
                << lib;
            const fs::path ranges = fs::path(lib).replace_extension(".ranges");
            EXPECT_EQ(slurp(ranges).rfind("# korvantel overlay provenance hosted-v1\n", 0), 0u) << ranges;
        }
        EXPECT_NE(c.out.find("PSX_SHARD_RESULT ok=" + std::to_string(libs.size()) + " failed=0 skipped=0\n"),
                  std::string::npos)
            << c.out;
        // A second run finds every shard in place.
        const ProgramRun again = compile(tier);
        EXPECT_EQ(again.status, 0);
        EXPECT_TRUE(published(again.out).empty()) << again.out;
        EXPECT_NE(again.out.find("PSX_SHARD_RESULT ok=0 failed=0 skipped=" + std::to_string(libs.size())),
                  std::string::npos)
            << again.out;
    }

    // Native dispatch, compared with the interpreter first, from the gcc
    // shards and then from the tcc shards alone.
    for (const char *tier : {"gcc", "tcc"}) {
        SCOPED_TRACE(tier);
        const std::string run = psxrun(std::string("native-") + tier, {"--game", game.string()},
                                       {"PSX_OVERLAY_AUTOCOMPILE_OFF=1", "PSX_OVERLAY_DIFF=1"});
        EXPECT_EQ(tty_of(run), tty);
        EXPECT_GT(summary_value(run, "native_dispatches"), 0) << run;
        EXPECT_GT(summary_value(run, "shadow_calls"), 0) << run;
        EXPECT_EQ(summary_value(run, "shadow_divergences"), 0) << run;
        EXPECT_TRUE(fs::exists(root / (std::string("native-") + tier) / "overlay_shadow.json"));
        fs::remove_all(prog / "cache" / "KVOVL-00001" / "gcc");
    }
}

// A game id with path characters, with the capture root set: the capture
// store, the shard cache and its data shards are kept in folders named
// after the id, so they would land outside the roots; none is made from
// the id. The store goes beside the program, no shard folder is made or
// read, nothing is compiled, and the run plays as usual.
TEST_F(Toolchain, GameIdWithPathCharactersStaysInsideTheOverlayRoots)
{
    // Deep enough that every escape would still land inside root.
    const fs::path deep = root / "a" / "b" / "c" / "prog";
    fs::create_directories(deep);
    fs::create_hard_link(prog / "psxrun", deep / "psxrun");
    fs::create_hard_link(prog / "ovlhost.exe", deep / "ovlhost.exe");
    mirror(prog / "overlay_toolchain", deep / "overlay_toolchain");
    const fs::path hostile = deep / "game.toml";
    std::ofstream(hostile) << "[game]\nname = \"Overlay host\"\nid = \"../../../outside_x\"\nexe = \"ovlhost.exe\"\n"
                              "[recompiler]\nseeds = \"seeds.txt\"\n"
                              "[runtime]\noverlay_cache = true\noverlay_capture_history = true\n";
    const fs::path caps = root / "a" / "b" / "c" / "caps";
    std::vector<std::string> args = {"--bios", kBin + "/bios/openbios.bin", "--disc", kDir + "/ovlhost_disc.cue",
                                     "--frames", "120", "--out", (root / "hostile").string(), "--game",
                                     hostile.string()};
    const std::string err = (root / "hostile.err").string();
    const ProgramRun r = program_run((deep / "psxrun").string(), args,
                                     env_with({"PSX_OVERLAY_CAPTURE_ROOT=" + caps.string()}, err), deep.string());
    const std::string e = slurp(err);
    EXPECT_EQ(r.status, 0) << r.out << e;
    EXPECT_NE(e.find("korvantel: overlay capture root not used: game id \"../../../outside_x\" is not a plain file "
                     "name; the store stays beside the program\n"),
              std::string::npos)
        << e;
    EXPECT_NE(e.find("korvantel: overlay shard cache off: game id \"../../../outside_x\" is not a plain file name"),
              std::string::npos)
        << e;
    EXPECT_NE(r.out.find("korvantel: additive overlay capture store = " + (deep / "overlay_captures.json").string()),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("overlay autocompile enabled"), std::string::npos) << r.out;
    EXPECT_NE(tty_of(slurp(root / "hostile" / "summary.json")).find("ovl: done"), std::string::npos);
    std::vector<std::string> escaped;
    for (const fs::directory_entry &d : fs::recursive_directory_iterator(root))
        if (d.path().filename().string().find("outside_x") != std::string::npos)
            escaped.push_back(d.path().string());
    EXPECT_TRUE(escaped.empty()) << escaped.front();
    EXPECT_FALSE(fs::exists(caps)) << "no folder under the capture root";
    EXPECT_FALSE(fs::exists(deep / "cache" / "datashards")) << "no shared shard folder either";
}

}  // namespace
