// The launcher hand-over end to end: copies of the program (one whose
// launcher answers from the environment, tests/host/launcher/
// scripted_launcher.cpp) run in a private folder on the hello disc, with
// SDL's dummy video driver so that the launcher stage may start SDL.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_run.h"
#include "platform/process.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_temp_cwd.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

const std::string kRunning = "korvantel runtime: executing from PC=0xBFC00000";

struct Outcome {
    int status = -1;
    bool ran = false;
    std::string out, err;
};

std::string slurp(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct Tree {
    ScopedTempCwd tmp;
    fs::path root = fs::current_path();
    fs::path app = root / "app";
    fs::path work = root / "work";
    fs::path disc = root / "discs" / "hello_disc.cue";
    fs::path program;

    explicit Tree(const char *name = "korvantel_scripted")
    {
        fs::create_directories(app / "bios");
        fs::create_directories(work);
        fs::create_directories(disc.parent_path());
        program = app / name;
        fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/" + name, program);
        fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/bios/openbios.bin", app / "bios" / "openbios.bin");
        for (const char *f : {"hello_disc.cue", "hello_disc.bin"})
            fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/" + f, disc.parent_path() / f);
    }

    // stop_when_running: the program is ended once the guest starts.
    Outcome run(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                bool stop_when_running = false)
    {
        std::vector<std::string> envs;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name.rfind("PSX_", 0) == 0 ||
                name.rfind("KV_SCRIPT", 0) == 0 || name.rfind("SDL_", 0) == 0 || name == "APPIMAGE")
                continue;
            envs.push_back(entry);
        }
        envs.push_back("SDL_VIDEODRIVER=dummy");
        envs.push_back("SDL_AUDIODRIVER=dummy");
        envs.push_back("KV_ERR=" + (root / "stderr.txt").string());
        envs.insert(envs.end(), env.begin(), env.end());
        Outcome r;
        const ProgramRun pr =
            program_run(program.string(), args, envs, work.string(), kRunning.c_str(), stop_when_running);
        r.status = pr.status;
        r.ran = pr.ran;
        r.out = pr.out;
        r.err = slurp(root / "stderr.txt");
        return r;
    }

    std::vector<std::string> launch(const std::string &script)
    {
        (void)script;
        return {"--launcher", "--headless", "--disc", disc.string()};
    }
};

TEST(LauncherProgram, ClosedWritesTheChoicesAndExits)
{
    Tree t;
    const Outcome r = t.run(t.launch("1"), {"KV_SCRIPT=1", "KV_SCRIPT_WIDTH=1600"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.ran);
    EXPECT_NE(r.out.find("korvantel: launcher closed; exiting.\n"), std::string::npos) << r.out;
    const std::string settings = slurp(t.app / "settings.toml");
    EXPECT_NE(settings.find("1600"), std::string::npos) << settings;
    EXPECT_NE(settings.find("window_width"), std::string::npos) << settings;
}

TEST(LauncherProgram, HotkeysAndPadsFromSettingsSurviveTheHandOver)
{
    // The launcher is shown what settings.toml holds, so saving its
    // choices must not put the hotkeys back to their defaults.
    for (const char *result : {"1", "0"}) {
        SCOPED_TRACE(result);
        Tree t;
        {
            std::ofstream f(t.app / "settings.toml");
            f << "[hotkeys]\nrewind_pad = 1001\nsave_state_menu_pad = 0\nfast_forward_pad = 104\n\n"
                 "[controller]\np1_device = \"none\"\np2_mode = \"digital\"\nmultitap_analog = false\n"
                 "deadzone = 6553\n";
        }
        const Outcome r = t.run(t.launch(result), {std::string("KV_SCRIPT=") + result});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string settings = slurp(t.app / "settings.toml");
        for (const char *line : {"rewind_pad = 1001\n", "save_state_menu_pad = 0\n", "fast_forward_pad = 104\n",
                                 "fast_forward_toggle_pad = 0\n", "p1_device = \"none\"\n",
                                 "p2_mode   = \"digital\"\n", "multitap_analog = false\n",
                                 // 20 % of the global dead zone, for both players.
                                 "p1_deadzone = 6553\n", "p2_deadzone = 6553\n"})
            EXPECT_NE(settings.find(line), std::string::npos) << line << settings;
    }
}

TEST(LauncherProgram, PlayWithoutBiosBootsTheBuiltInImage)
{
    Tree t;
    const Outcome r = t.run(t.launch("0"), {"KV_SCRIPT=0", "KV_SCRIPT_CLEAR_BIOS=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.ran) << r.out << r.err;
    EXPECT_EQ(slurp(t.app / "bios.cfg"), "\n");
    EXPECT_NE(r.out.find("korvantel runtime: loading BIOS from "), std::string::npos);
    EXPECT_NE(r.out.find("bios/openbios.bin"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(t.app / "settings.toml"));
    // The disc that was played is remembered.
    EXPECT_NE(slurp(t.app / "disc.cfg").find("hello_disc.cue"), std::string::npos);
}

TEST(LauncherProgram, NoWindowCopiesNothingBack)
{
    Tree t;
    const Outcome r = t.run(t.launch("2"), {"KV_SCRIPT=2", "KV_SCRIPT_WIDTH=1600"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.ran);
    EXPECT_NE(r.out.find("scripted launcher: 2"), std::string::npos);
    EXPECT_FALSE(fs::exists(t.app / "settings.toml"));
    EXPECT_FALSE(fs::exists(t.app / "bios.cfg"));
}

// A run whose launcher relaunches (KV_SCRIPT=3, env added) and the line
// the relaunched program's launcher reports. It reports once, from its own
// launcher; it shares the first one's output, which therefore ends only
// after it.
Outcome run_relaunch(Tree &t, const std::vector<std::string> &args, std::vector<std::string> env, std::string *line)
{
    const fs::path fifo = t.root / "relaunch.fifo";
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] {
        std::ifstream in(fifo);
        std::getline(in, *line);
    });
    env.push_back("KV_SCRIPT=3");
    env.push_back("KV_SCRIPT_FIFO=" + fifo.string());
    const Outcome r = t.run(args, env);
    reader.join();
    return r;
}

TEST(LauncherProgram, RelaunchStartsTheProgramAgainWithTheDisc)
{
    Tree t;
    std::string line;
    const Outcome r = run_relaunch(t, t.launch("3"), {}, &line);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.ran);
    EXPECT_NE(r.out.find("korvantel: relaunch after generate/rebuild\n"), std::string::npos);
    EXPECT_EQ(line.rfind("relaunched ", 0), 0u) << line;
    EXPECT_NE(line.find("hello_disc.cue"), std::string::npos) << line;
}

// After a rebuild has replaced the program's file, the relaunch starts the
// new file under the path the program started from, with the arguments it
// started with, the disc the user chose in place of the one given: the
// words the command line took as the disc (a path the shell split at its
// blank comes in two) give way to it, and every other argument, a BIOS
// given after the disc too, stays. It inherits no descriptor of the
// program that relaunched it, and the hand-over variable is its own.
TEST(LauncherProgram, RelaunchAfterTheFileWasReplacedKeepsTheArgumentsWithTheChosenDisc)
{
    struct Case {
        const char *label;
        std::vector<std::string> (*args)(const fs::path &disc, const fs::path &split, const fs::path &bios);
        std::string (*kept)(const fs::path &bios);
    } cases[] = {
        {"an option before the disc",
         [](const fs::path &disc, const fs::path &, const fs::path &) {
             return std::vector<std::string>{"--launcher", "--headless", "--renderer", "software", "--disc",
                                             disc.string()};
         },
         [](const fs::path &) { return std::string(" --launcher --headless --renderer software"); }},
        {"a BIOS after the disc",
         [](const fs::path &disc, const fs::path &, const fs::path &bios) {
             return std::vector<std::string>{"--launcher", "--headless", "--disc", disc.string(), bios.string()};
         },
         [](const fs::path &bios) { return " --launcher --headless " + bios.string(); }},
        {"a disc split at its blank, then a BIOS",
         [](const fs::path &, const fs::path &split, const fs::path &bios) {
             const std::string text = split.string();
             const size_t blank = text.rfind(' ');
             return std::vector<std::string>{"--launcher", "--headless",           "--disc",
                                             text.substr(0, blank), text.substr(blank + 1), bios.string()};
         },
         [](const fs::path &bios) { return " --launcher --headless " + bios.string(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Tree t;
        const fs::path other = t.root / "other discs" / "hello_disc.cue";
        const fs::path split = t.root / "split discs" / "hello_disc.cue";
        for (const fs::path &dir : {other.parent_path(), split.parent_path()}) {
            fs::create_directories(dir);
            for (const char *f : {"hello_disc.cue", "hello_disc.bin"})
                fs::copy_file(t.disc.parent_path() / f, dir / f);
        }
        const fs::path bios = t.app / "bios" / "openbios.bin";
        std::string line;
        const Outcome r = run_relaunch(t, c.args(t.disc, split, bios),
                                       {"KV_SCRIPT_REPLACE=1", "KV_SCRIPT_CHOOSE=" + other.string()}, &line);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("relaunch failed"), std::string::npos) << r.err;
        // Nothing of the relaunching program's but its standard streams.
        EXPECT_EQ(line, "relaunched " + other.string() + " inherited=no handover=unset args=" + t.program.string() +
                            c.kept(bios) + " --disc " + other.string());
    }
}

TEST(LauncherProgram, BrokenSettingsAreSetAsideAndNamed)
{
    Tree t("korvantel");
    {
        std::ofstream f(t.app / "settings.toml");
        f << "[video\nrenderer = \n";
    }
    {
        std::ofstream f(t.app / "settings.toml.bad");
        f << "older\n";
    }
    const Outcome r = t.run({"--headless", "--disc", t.disc.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.ran);
    EXPECT_FALSE(fs::exists(t.app / "settings.toml"));
    EXPECT_EQ(slurp(t.app / "settings.toml.bad"), "[video\nrenderer = \n");
    const std::string bad = (t.app / "settings.toml.bad").string();
    EXPECT_NE(r.err.find("Settings file ignored: settings.toml has a TOML syntax error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The broken file was preserved as:\n" + bad), std::string::npos) << r.err;
    // The message says where: the table header on line 1 is not closed.
    EXPECT_NE(r.err.find("The parser stopped at line 1, column "), std::string::npos) << r.err;
}

// The warning names the place where the parser stopped, not the start of
// the line it quotes.
TEST(LauncherProgram, BrokenSettingsNameWhereTheParserStopped)
{
    struct Case {
        std::string text, where;
    } cases[] = {
        {"[video]\nscale = 2\nvsync = 1\nrewind = true\nrenderer = \"opengl\n",
         "The parser stopped at line 5, column 12: "},  // the quote that is never closed
        {"[video]\nrenderer = \"opengl\"\nsupersampling = \n", "The parser stopped at line 3, column 17: "},
        {"[video]\n  scale == 3\n", "The parser stopped at line 2, column 10: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Tree t("korvantel");
        std::ofstream(t.app / "settings.toml") << c.text;
        const Outcome r = t.run({"--headless", "--disc", t.disc.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.where), std::string::npos) << r.err;
    }
}

// settings.toml remembers the disc with the game it was chosen for. A run
// of another game (the demo's game.toml, through --game) leaves its disc
// and id there; the program's own game does not take that disc, says so
// and shows game.toml's. A file written before the id was kept (a path
// alone) serves only a disc of the game's; a disc no longer there is
// dropped with a line.
TEST(LauncherProgram, RememberedDiscServesOnlyTheGameItWasChosenFor)
{
    Tree t;
    const fs::path serial = t.root / "discs" / "serial_disc.cue", mine = t.root / "mine" / "serial_disc.cue";
    fs::create_directories(mine.parent_path());
    for (const char *f : {"serial_disc.cue", "serial_disc.bin"}) {
        fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/" + f, serial.parent_path() / f);
        fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/" + f, mine.parent_path() / f);
    }
    std::ofstream(t.app / "game.toml") << "[game]\nname = \"Serial\"\nid = \"SLUS-90741\"\nexe = '"
                                       << KV_BINARY_DIR << "/guest/hello.exe'\ndiscs = ['" << serial.string()
                                       << "']\n";
    const std::string demo_toml = std::string(KV_BINARY_DIR) + "/bin/game.toml";
    const std::string demo_cue = std::string(KV_BINARY_DIR) + "/bin/demo/demo.cue";
    const std::string shown = "scripted launcher: 1 title=Serial - Launcher disc=";
    const std::string taking = "; taking game.toml's discs instead\n";

    // The demo played through --game: its disc is remembered as the demo's.
    const Outcome demo = t.run({"--launcher", "--headless", "--game", demo_toml}, {"KV_SCRIPT=0"}, true);
    EXPECT_TRUE(demo.ran) << demo.out << demo.err;
    std::string settings = slurp(t.app / "settings.toml");
    EXPECT_NE(settings.find("[disc]\npath = \"" + demo_cue + "\"\ngame = \"KVDEMO\"\n"), std::string::npos)
        << settings;
    // The program's own game next: game.toml's disc, and why.
    Outcome own = t.run({"--launcher", "--headless"}, {"KV_SCRIPT=1"});
    EXPECT_EQ(own.status, 0) << own.out << own.err;
    EXPECT_NE(own.out.find("korvantel: the disc settings.toml remembers (" + demo_cue +
                           ") was chosen for the game KVDEMO, not SLUS-90741" + taking),
              std::string::npos)
        << own.out;
    EXPECT_NE(own.out.find(shown + serial.string() + " "), std::string::npos) << own.out;
    settings = slurp(t.app / "settings.toml");
    EXPECT_NE(settings.find("game = \"SLUS-90741\"\n"), std::string::npos) << settings;

    struct Case {
        const char *what;
        std::string disc_section;
        fs::path shown;
        std::string line;  // empty: no line about the remembered disc
    };
    const std::vector<Case> cases = {
        {"another game's disc, no id", "path = '" + demo_cue + "'", serial,
         "korvantel: the disc settings.toml remembers (" + demo_cue +
             ") names no game and is not one of SLUS-90741's discs" + taking},
        {"the game's disc elsewhere, no id", "path = '" + mine.string() + "'", mine, ""},
        {"the game's disc elsewhere, the game's id in other letters",
         "path = '" + mine.string() + "'\ngame = 'slus-90741'", mine, ""},
        {"the game's disc remembered for another game", "path = '" + mine.string() + "'\ngame = 'KVDEMO'", serial,
         "korvantel: the disc settings.toml remembers (" + mine.string() +
             ") was chosen for the game KVDEMO, not SLUS-90741" + taking},
        {"a disc no longer there", "path = '" + (t.root / "gone.cue").string() + "'\ngame = 'SLUS-90741'", serial,
         "korvantel: the disc settings.toml remembers (" + (t.root / "gone.cue").string() +
             ") no longer exists; it was dropped, taking game.toml's discs instead\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(t.app / "settings.toml") << "[disc]\n" << c.disc_section << "\n";
        own = t.run({"--launcher", "--headless"}, {"KV_SCRIPT=1"});
        EXPECT_EQ(own.status, 0) << own.out << own.err;
        EXPECT_NE(own.out.find(shown + c.shown.string() + " "), std::string::npos) << own.out;
        if (c.line.empty()) {
            EXPECT_EQ(own.out.find("the disc settings.toml remembers"), std::string::npos) << own.out;
        } else {
            EXPECT_NE(own.out.find(c.line), std::string::npos) << own.out;
        }
    }

    // A game.toml without an id has nothing to tell its games apart by: the
    // remembered disc serves it, whatever game it was chosen for.
    std::ofstream(t.app / "game.toml") << "[game]\nname = \"Serial\"\nid = \"\"\nexe = '" << KV_BINARY_DIR
                                       << "/guest/hello.exe'\ndiscs = ['" << serial.string() << "']\n";
    std::ofstream(t.app / "settings.toml") << "[disc]\npath = '" << mine.string() << "'\ngame = 'KVDEMO'\n";
    own = t.run({"--launcher", "--headless"}, {"KV_SCRIPT=1"});
    EXPECT_NE(own.out.find(shown + mine.string() + " "), std::string::npos) << own.out;
    EXPECT_EQ(own.out.find("the disc settings.toml remembers"), std::string::npos) << own.out;
}

TEST(LauncherProgram, SetupSelfcheckAnswersBeforeStartUp)
{
    Tree t("korvantel");
    const Outcome r = t.run({"--setup-selfcheck"}, {"PSX_LAUNCHER_BOOT_TIMING=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.ran);
    // One JSON object on one line.
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_EQ(r.out.front(), '{');
    EXPECT_EQ(r.out[r.out.size() - 2], '}');
    EXPECT_NE(r.out.find("\"ok\":false"), std::string::npos);
    EXPECT_NE(r.out.find("\"error\":\"no project root\""), std::string::npos);
    // Nothing after the code-generator host: no crash handlers, no options.
    EXPECT_NE(r.err.find("[boot-timing] host:main_enter"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("host:crash_handlers"), std::string::npos) << r.err;
}

// In the build tree the self-check judges the game the launcher would, by
// its program as the guard judges it: the boot file of the disc (--disc,
// else game.toml's first), whatever game.toml's executable is, else that
// executable; so a game of another program is "setup required" there and
// here alike.
TEST(LauncherProgram, SetupSelfcheckJudgesTheGameTomlItIsGiven)
{
    ScopedTempCwd tmp;
    const fs::path root = fs::current_path();
    const std::string program = std::string(KV_BINARY_DIR) + "/bin/korvantel";
    const std::string hello_exe = std::string(KV_BINARY_DIR) + "/guest/hello.exe",
                      hello_disc = std::string(KV_BINARY_DIR) + "/guest/hello_disc.cue",
                      demo_exe = std::string(KV_BINARY_DIR) + "/bin/demo/demo.exe",
                      demo_disc = std::string(KV_BINARY_DIR) + "/bin/demo/demo.cue";
    std::ofstream(root / "hello.toml") << "[game]\nname = \"Hello\"\nid = \"SCES-00001\"\nexe = '" << hello_exe
                                       << "'\n";
    std::ofstream(root / "broken.toml") << "[game\nname = \n";
    // Executable and disc of different programs, either way round.
    std::ofstream(root / "hello_on_demo.toml") << "[game]\nname = \"Mixed\"\nid = \"KVDEMO\"\nexe = '" << hello_exe
                                               << "'\ndiscs = ['" << demo_disc << "']\n";
    std::ofstream(root / "demo_on_hello.toml") << "[game]\nname = \"Mixed\"\nid = \"KVDEMO\"\nexe = '" << demo_exe
                                               << "'\ndiscs = ['" << hello_disc << "']\n";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int status;
        const char *sources;
    };
    const Case cases[] = {
        {"the demo's game.toml beside the program", {}, 0, "\"sources\":true"},
        {"a game.toml of another game", {"--game", (root / "hello.toml").string()}, 2, "\"sources\":false"},
        {"a game.toml that does not read", {"--game", (root / "broken.toml").string()}, 2, "\"sources\":false"},
        {"another executable, the demo's disc", {"--game", (root / "hello_on_demo.toml").string()}, 0,
         "\"sources\":true"},
        {"the demo's executable, another disc", {"--game", (root / "demo_on_hello.toml").string()}, 2,
         "\"sources\":false"},
        {"another game, --disc naming the demo's disc", {"--game", (root / "hello.toml").string(), "--disc", demo_disc},
         0, "\"sources\":true"},
        {"the demo's game, --disc naming another disc", {"--disc", hello_disc}, 2, "\"sources\":false"},
        {"the mixed game, --disc naming the demo's disc",
         {"--game", (root / "demo_on_hello.toml").string(), "--disc", demo_disc}, 0, "\"sources\":true"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.push_back("--setup-selfcheck");
        const ProgramRun r = program_run(program, args, {"PATH=/usr/bin:/bin", "KV_ERR=" + (root / "stderr.txt").string()},
                                         root.string(), kRunning.c_str(), false);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_FALSE(r.ran);
        EXPECT_NE(r.out.find(c.sources), std::string::npos) << r.out;
    }
}

// A match handed over by the online pages, in this build without the
// netplay engine: the session's split viewport takes game.toml's aspect, the
// content fingerprint carries the guest cycle scale (its line), the start is
// refused, and a session from the lobby goes back to it (status 0, the
// guest never runs) instead of ending as a failure.
TEST(LauncherProgram, OnlineMatchWithoutTheEngineReturnsToTheLobby)
{
    Tree t;
    std::ofstream(t.app / "game.toml") << "[game]\nname = \"Hello\"\nid = \"\"\nexe = '"
                                       << (fs::path(KV_BINARY_DIR) / "guest" / "hello.exe").string()
                                       << "'\ndiscs = ['" << t.disc.string() << "']\n"
                                       << "[recompiler]\nseeds = \"seeds.txt\"\n"
                                       << "[netplay]\nlocal_viewport = \"vertical_split\"\n"
                                          "local_viewport_aspect = \"16:9\"\n"
                                       << "[timing]\nguest_cycle_scale = 2\n";
    const Outcome r = t.run({"--launcher", "--headless"}, {"KV_SCRIPT=0", "KV_SCRIPT_NETPLAY=0.0.0.0:7777 10.0.0.2:7777"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("korvantel: launcher netplay slot=0 slots=2 mask=0x0 bind=0.0.0.0:7777 peer=10.0.0.2:7777 "
                         "session=7\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("korvantel: mod selected fixed display aspect 16:9\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("korvantel: netplay requires guest_cycle_scale 2 on every peer\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("korvantel: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built "
                         "without the netplay library. (slot=0 bind=0.0.0.0:7777 peer=10.0.0.2:7777)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("korvantel: netplay ended (netplay_start_failed) \xE2\x80\x94 returning to lobby\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("korvantel runtime: execution completed"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("tty: hello"), std::string::npos) << r.err;

    // The other aspect choices; without a split viewport the session shows
    // no aspect of its own, and at scale 1 there is no cycle-scale line.
    struct Case {
        std::string netplay;
        std::vector<std::string> lines, absent;
    } cases[] = {
        {"local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"21:9\"\n",
         {"korvantel: mod selected fixed display aspect 21:9\n"},
         {"fixed display aspect 16:9"}},
        {"local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"adaptive\"\n",
         {"korvantel: mod selected fixed display aspect 16:9\n",
          "korvantel: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n"},
         {}},
        // "fixed" keeps 21:9 only when the display already is 21:9; it is 4:3.
        {"local_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"fixed\"\n",
         {"korvantel: mod selected fixed display aspect 16:9\n"},
         {"adaptive display aspect"}},
        {"local_viewport = \"vertical_split\"\n", {}, {"display aspect"}},
        {"", {}, {"display aspect", "requires guest_cycle_scale"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.netplay);
        std::ofstream(t.app / "game.toml") << "[game]\nname = \"Hello\"\nid = \"\"\nexe = '"
                                           << (fs::path(KV_BINARY_DIR) / "guest" / "hello.exe").string()
                                           << "'\ndiscs = ['" << t.disc.string() << "']\n"
                                           << "[recompiler]\nseeds = \"seeds.txt\"\n[netplay]\n"
                                           << c.netplay;
        const Outcome o = t.run({"--launcher", "--headless"}, {"KV_SCRIPT=0", "KV_SCRIPT_NETPLAY=0.0.0.0:7777 x:1"});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        for (const std::string &line : c.lines)
            EXPECT_NE(o.out.find(line), std::string::npos) << line << o.out;
        for (const std::string &part : c.absent)
            EXPECT_EQ(o.out.find(part), std::string::npos) << part << o.out;
        EXPECT_NE(o.out.find("returning to lobby"), std::string::npos) << o.out;
    }
}

// The hello game as game.toml describes it (no id, one disc).
void write_hello_game(const Tree &t, const std::string &extra = "")
{
    std::ofstream(t.app / "game.toml") << "[game]\nname = \"Hello\"\nid = \"\"\nexe = '"
                                       << (fs::path(KV_BINARY_DIR) / "guest" / "hello.exe").string()
                                       << "'\ndiscs = ['" << t.disc.string() << "']\n"
                                       << "[recompiler]\nseeds = \"seeds.txt\"\n" << extra;
}

// Where `line` is in `out`, or npos.
size_t line_at(const std::string &out, const std::string &line) { return out.find(line + "\n"); }

// A match handed over by the online pages with an engine that starts it
// (tests/host/launcher/scripted_netplay.cpp): after the start line the
// program waits for both peers' tick-0 admission, then sets the run up
// for lockstep (idle skipping off) before the guest runs; the guest runs
// frames admitted one by one until the peer leaves, and the session goes
// back to the lobby (status 0). The game is the demo, which runs until then
// (hello would end first).
TEST(LauncherProgram, OnlineMatchIsAdmittedAtTickZeroBeforeTheGuestRuns)
{
    Tree t("korvantel_scripted_netplay");
    const fs::path demo = fs::path(KV_BINARY_DIR) / "demo";
    std::ofstream(t.app / "game.toml") << "[game]\nname = \"Korvantel demo\"\nid = \"\"\nexe = '"
                                       << (demo / "demo.exe").string() << "'\ndiscs = ['" << (demo / "demo.cue").string()
                                       << "']\n[recompiler]\nseeds = \"seeds.txt\"\n";
    const Outcome r = t.run({"--launcher", "--headless"},
                            {"KV_SCRIPT=0", "KV_SCRIPT_NETPLAY=0.0.0.0:7777 10.0.0.2:7777", "KV_NETPLAY_SIM_TICK=5",
                             "PSX_IDLE_SKIP=1", "KV_NETPLAY_PEER_GONE=30"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> order = {
        "scripted netplay: start slot=0 slots=2 input_player=0 -> 0",
        "korvantel: netplay transport=udp slot=0 input_player=0 delay=2 force_turn=0 bind=0.0.0.0:7777 "
        "peer=10.0.0.2:7777 session=7",
        kRunning,
        "korvantel: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6",
        "korvantel: netplay \xE2\x80\x94 idle_skip forced off",
        "korvantel: netplay lockstep armed (sim_tick=5, vsync off)",
        "scripted netplay: shut down",
        "korvantel: netplay ended (netplay_peer_disconnect) \xE2\x80\x94 returning to lobby",
    };
    size_t from = 0;
    for (const std::string &line : order) {
        const size_t at = r.out.find(line + "\n", from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << r.out;
        from = at + line.size();
    }
    // Each wait for admission says so once; the 30th finds the peer gone.
    size_t waits = 0;
    for (size_t at = r.err.find("korvantel: netplay admit waiting"); at != std::string::npos;
         at = r.err.find("korvantel: netplay admit waiting", at + 1))
        ++waits;
    EXPECT_EQ(waits, 29u) << r.err;

    // Without idle skipping there is nothing to force off.
    const Outcome plain = t.run({"--launcher", "--headless"}, {"KV_SCRIPT=0", "KV_SCRIPT_NETPLAY=0.0.0.0:7777 10.0.0.2:7777",
                                                               "PSX_IDLE_SKIP=0", "KV_NETPLAY_PEER_GONE=2"});
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_NE(line_at(plain.out, "korvantel: netplay lockstep armed (sim_tick=0, vsync off)"), std::string::npos)
        << plain.out;
    EXPECT_EQ(plain.out.find("idle_skip forced off"), std::string::npos) << plain.out;
}

// The peer leaves while the program waits for admission: a match from the
// lobby goes back to it before the guest runs (status 0); a direct session
// ends the program with the reason (status 0). Neither arms lockstep.
TEST(LauncherProgram, PeerThatLeavesBeforeAdmissionEndsTheSession)
{
    Tree t("korvantel_scripted_netplay");
    write_hello_game(t);
    const Outcome lobby = t.run({"--launcher", "--headless"}, {"KV_SCRIPT=0",
                                                                "KV_SCRIPT_NETPLAY=0.0.0.0:7777 10.0.0.2:7777",
                                                                "KV_NETPLAY_PEER_GONE=1"});
    EXPECT_EQ(lobby.status, 0) << lobby.out << lobby.err;
    EXPECT_NE(line_at(lobby.out, "korvantel: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6"),
              std::string::npos)
        << lobby.out;
    EXPECT_NE(line_at(lobby.out, "korvantel: netplay ended (netplay_peer_disconnect) \xE2\x80\x94 returning to lobby"),
              std::string::npos)
        << lobby.out;
    EXPECT_EQ(lobby.out.find("lockstep armed"), std::string::npos) << lobby.out;
    EXPECT_EQ(lobby.out.find("execution completed"), std::string::npos) << lobby.out;
    EXPECT_EQ(lobby.err.find("tty: hello"), std::string::npos) << lobby.err;

    const Outcome direct = t.run({"--headless", "--disc", t.disc.string()},
                                 {"PSX_NO_LAUNCHER=1", "PSX_NETPLAY=1", "PSX_NET_PEER=10.0.0.2:7777",
                                  "KV_NETPLAY_PEER_GONE=1"});
    EXPECT_EQ(direct.status, 0) << direct.out << direct.err;
    EXPECT_NE(direct.out.find("scripted netplay: start "), std::string::npos) << direct.out;
    EXPECT_EQ(direct.out.find("lockstep armed"), std::string::npos) << direct.out;
    EXPECT_EQ(direct.out.find("returning to lobby"), std::string::npos) << direct.out;
    EXPECT_EQ(direct.err.find("tty: hello"), std::string::npos) << direct.err;
}

// The boot plan of a session whose title netplay profile asks for fast
// boot (the scripted program registers one, as a game's code would): the
// BIOS kernel calls stay in the BIOS and its intro is skipped, whatever the
// environment asks (kernel-call emulation with the intro kept); a profile
// that does not ask, and the same profile outside a session, leave the
// plan to the environment.
TEST(LauncherProgram, NetplayProfileWithFastBootBootsEveryPeerTheSameWay)
{
    Tree t("korvantel_scripted_netplay");
    write_hello_game(t);
    const std::vector<std::string> session = {"PSX_NETPLAY=1", "PSX_NET_PEER=10.0.0.2:7777", "KV_NETPLAY_PEER_GONE=1"};
    const std::string forced =
        "korvantel: netplay profile scripted-1 boots fast (bios_hle off, keep-intro off, fast boot on)";
    const struct {
        const char *profile;
        bool netplay;
        const char *plan;
    } cases[] = {
        {"fast_boot", true, "korvantel: bios_backend=LLE (recompiled BIOS)  bios_boot=HLE (shell skipped)  image=OPENBIOS"},
        {"plain", true, "korvantel: bios_backend=HLE (LLE fallback)  bios_boot=LLE (real intro)  image=OPENBIOS"},
        {"fast_boot", false, "korvantel: bios_backend=HLE (LLE fallback)  bios_boot=LLE (real intro)  image=OPENBIOS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.profile) + (c.netplay ? " in a session" : " offline"));
        std::vector<std::string> env = {"PSX_NO_LAUNCHER=1", std::string("KV_NETPLAY_PROFILE=") + c.profile,
                                        "PSX_BIOS_HLE=1", "PSX_BIOS_HLE_KEEP_INTRO=1"};
        if (c.netplay)
            env.insert(env.end(), session.begin(), session.end());
        // (the plan is made before the guest starts; offline the guest would
        // run to its end)
        const Outcome r = t.run({"--headless", "--disc", t.disc.string()}, env, !c.netplay);
        if (c.netplay) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("scripted netplay: start "), std::string::npos) << r.out;
        }
        EXPECT_NE(line_at(r.out, c.plan), std::string::npos) << r.out << r.err;
        const bool want_forced = c.netplay && std::string(c.profile) == "fast_boot";
        const size_t at = line_at(r.out, forced);
        EXPECT_EQ(at != std::string::npos, want_forced) << r.out;
        if (want_forced)
            EXPECT_LT(at, line_at(r.out, c.plan)) << r.out;
    }
}

// A session whose input player is neither 0 nor 1 takes it from the
// players' input sources and the local slot.
TEST(LauncherProgram, SessionInputPlayerFollowsThePlayersSources)
{
    const struct {
        const char *p1, *p2;
        int slot, input_player;
    } cases[] = {
        {"keyboard", "keyboard", 1, 0},  // player 1 has a source
        {"keyboard", "none", 0, 0},
        {"none", "keyboard", 0, 1},      // only player 2: slot 0's player has none
        {"none", "keyboard", 1, 1},      // only player 2, whose slot is local
        {"none", "gamepad", 3, 1},       // a slot that is no player
        {"none", "none", 1, 0},          // no source at all
    };
    Tree t("korvantel_scripted_netplay");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.p1) + " " + c.p2 + " slot " + std::to_string(c.slot));
        std::ofstream(t.app / "settings.toml")
            << "[controller]\np1_device = \"" << c.p1 << "\"\np2_device = \"" << c.p2 << "\"\n";
        const Outcome r = t.run({"--headless", "--disc", t.disc.string()},
                                {"PSX_NO_LAUNCHER=1", "PSX_NETPLAY=1", "PSX_NET_PEER=10.0.0.2:7777",
                                 "PSX_NET_INPUT_PLAYER=7", "PSX_NET_SLOT=" + std::to_string(c.slot),
                                 "KV_NETPLAY_PEER_GONE=1"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(" input_player=" + std::to_string(c.input_player) + " -> 0\n"), std::string::npos)
            << r.out;
    }
}

}  // namespace
