// korvantel's command line as a player meets it: --help lists the options
// and ends; an unknown option, a value an option does not take and a bad
// PSX_LOAD_SLOT are refused before anything runs, naming what is
// accepted; a relative --memcard-dir is the working folder's; start-up
// says when an HD texture pack needs the OpenGL renderer. Each case
// runs a copy of the program with the built-in BIOS beside it, from a
// private working folder, on the hello disc, whose guest ends by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_folder.h"
#include "tests/support/program_run.h"
#include "tests/support/read_file.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

const char kRunning[] = "korvantel runtime: executing from PC=0xBFC00000";

struct Outcome {
    int status = -1;
    bool ran = false;
    std::string out, err;
};

// The run with this environment less display, PSX_, LNG_ and SDL_
// variables, plus env.
Outcome run(const ProgramFolder &t, const std::vector<std::string> &args, const std::vector<std::string> &env = {})
{
    std::vector<std::string> envs = program_folder_env(env);
    const fs::path err_file = t.root / "stderr.txt";
    envs.push_back("KV_ERR=" + err_file.string());
    const ProgramRun pr = program_run(t.program.string(), args, envs, t.work.string(), kRunning);
    Outcome r;
    r.status = pr.status;
    r.ran = pr.ran;
    r.out = pr.out;
    const std::vector<uint8_t> e = read_file(err_file.string());
    r.err.assign(e.begin(), e.end());
    return r;
}

bool has_line(const std::string &text, const std::string &line)
{
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        if (l == line)
            return true;
    return false;
}

}  // namespace

TEST(ProgramOptions, HelpListsTheOptionsAndEnds)
{
    ProgramFolder t;
    // --help wins wherever it stands, even beside a disc to play.
    const Outcome r = run(t, {"--disc", t.disc.string(), "--help"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.ran);
    EXPECT_EQ(r.out.rfind("usage: korvantel [--disc IMAGE] [--bios ROM] [--game GAME_TOML] "
                          "[--renderer software|opengl|vulkan] [OPTION...]\n",
                          0),
              0u)
        << r.out;
    for (const char *option : {"--disc IMAGE", "--bios ROM", "--game GAME_TOML", "--renderer NAME",
                               "--memcard-dir DIR", "--window-title TEXT", "--launcher", "--no-launcher", "--headless",
                               "--headless-opengl", "--hidden-window", "--audit-mod-plugins FOLDER...",
                               "--debug-port PORT", "--netplay", "--netplay-query WORD", "--setup-selfcheck", "--help"})
        EXPECT_NE(r.out.find(std::string("\n  ") + option + " "), std::string::npos) << option << "\n" << r.out;
    EXPECT_NE(r.out.find("PSX_LOAD_SLOT=N (0..11"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("korvantel runtime:"), std::string::npos) << r.out;
}

// Each refusal is one line naming the option (or variable), what it takes
// and what it was given; exit 1 and nothing boots.
TEST(ProgramOptions, UnknownOptionsAndValuesAreRefusedNamingWhatIsAccepted)
{
    ProgramFolder t;
    const std::string disc = t.disc.string();
    const std::string long_address(64, 'a');
    struct Case {
        std::vector<std::string> args, env;
        std::string line;
    } cases[] = {
        {{"--rendrer", "vulkan"}, {}, "korvantel: unknown option --rendrer (korvantel --help lists the options)"},
        {{"-v"}, {}, "korvantel: unknown option -v (korvantel --help lists the options)"},
        {{"--renderer", "vulcan"}, {}, "korvantel: --renderer takes software, opengl or vulkan, not \"vulcan\""},
        {{"--renderer", "OpenGL"}, {}, "korvantel: --renderer takes software, opengl or vulkan, not \"OpenGL\""},
        {{"--renderer"}, {}, "korvantel: --renderer takes software, opengl or vulkan; nothing follows it"},
        {{"--debug-port", "4370x"}, {}, "korvantel: --debug-port takes a port from 1 to 65535, not \"4370x\""},
        {{"--debug-port", "0"}, {}, "korvantel: --debug-port takes a port from 1 to 65535, not \"0\""},
        {{"--net-delay", "two"}, {}, "korvantel: --net-delay takes a whole number, not \"two\""},
        {{"--net-session-id", "-1"}, {}, "korvantel: --net-session-id takes a number from 0 to 4294967295, not \"-1\""},
        {{"--net-peer", long_address}, {},
         "korvantel: --net-peer takes HOST:PORT, at most 63 characters, not \"" + long_address + "\""},
        {{"--disc", "--headless"}, {},
         "korvantel: --disc takes a disc image path (cue, bin, iso, chd), not \"--headless\""},
        {{"--memcard-dir"}, {}, "korvantel: --memcard-dir takes a folder; nothing follows it"},
        {{"--bios"}, {}, "korvantel: --bios takes a BIOS image path; nothing follows it"},
        {{"--window-title"}, {}, "korvantel: --window-title takes the window's title; nothing follows it"},
        {{}, {"PSX_LOAD_SLOT=abc"},
         "korvantel: PSX_LOAD_SLOT=abc refused: a slot is a number from 0 to 11 (slot N is the file "
         "..._slotNN.pst; the save-state menu counts from 1)"},
        {{}, {"PSX_LOAD_SLOT=30"},
         "korvantel: PSX_LOAD_SLOT=30 refused: a slot is a number from 0 to 11 (slot N is the file "
         "..._slotNN.pst; the save-state menu counts from 1)"},
        {{}, {"PSX_LOAD_SLOT=-1"},
         "korvantel: PSX_LOAD_SLOT=-1 refused: a slot is a number from 0 to 11 (slot N is the file "
         "..._slotNN.pst; the save-state menu counts from 1)"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--headless", "--disc", disc};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args) + testing::PrintToString(c.env));
        const Outcome r = run(t, args, c.env);
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(r.ran);
        EXPECT_TRUE(has_line(r.err, c.line)) << r.err;
        EXPECT_EQ(r.out.find("korvantel runtime: loading BIOS"), std::string::npos) << r.out;
    }
}

// A slot in range is taken; a relative --memcard-dir is made in the
// working folder, not beside the program, and the run's slots live there.
TEST(ProgramOptions, LoadSlotInRangeAndRelativeCardFolderFromTheWorkingFolder)
{
    ProgramFolder t;
    const Outcome r = run(t, {"--headless", "--memcard-dir", "cards", "--disc", t.disc.string()}, {"PSX_LOAD_SLOT=11"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.ran) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "korvantel: CLI writable-state directory = " + (t.work / "cards").string())) << r.out;
    EXPECT_TRUE(fs::is_directory(t.work / "cards"));
    EXPECT_FALSE(fs::exists(t.app / "cards"));
    EXPECT_EQ(r.err.find("PSX_LOAD_SLOT"), std::string::npos) << r.err;  // in range: taken (no game entry to stage it)
}

// The bundled HD textures switched on: a headless run draws with the
// software renderer, and start-up says that the replacements need OpenGL
// and how to get it.
TEST(ProgramOptions, HdTexturesOnTheSoftwareRendererSayTheyNeedOpenGL)
{
    ProgramFolder t;
    fs::create_directories(t.app / "mods");
    fs::copy(std::string(KV_BINARY_DIR) + "/bin/mods/bundled", t.app / "mods" / "bundled", fs::copy_options::recursive);
    std::ofstream(t.app / "mods" / "state.toml")
        << "format_version = 2\n\n[[package]]\nid = \"psx.enhancement.hd-textures\"\n\n[[feature]]\n"
           "package_id = \"psx.enhancement.hd-textures\"\nid = \"hd-textures\"\nenabled = true\n";
    const Outcome r = run(t, {"--headless", "--disc", t.disc.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("(replacements on, dumping off)\n"), std::string::npos) << r.out;
    EXPECT_TRUE(has_line(r.out, "korvantel: HD textures: the replacements need the OpenGL renderer "
                                "(--headless-opengl); the software renderer draws none"))
        << r.out;
}
