// A player's own disc through the program, as the README tells it: a disc
// made by tools/mkdisc around the cross-built hello guest (serial
// SLUS-12345), a game.toml for it, and korvantel from a build whose code is
// the demo's. Its launcher (under Xvfb, driven by its script) offers
// Generate from the disc; the rebuild really replaces the running program
// (a small project, own_disc_project/, that translates the disc's boot
// executable with the real code generator and links it with the program's
// main against this build's shared library of the program's code); the new
// program starts on its own with the same game and disc, PLAY runs the
// game, and its exit line and last-run report say it ran translated.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/command_output.h"
#include "tests/support/launcher_harness.h"
#include "tests/support/program_run.h"
#include "tests/support/scoped_temp_cwd.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

// Counts of one matching line, or -1.
long long count_after(const std::string &text, const std::string &pattern)
{
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern)))
        return -1;
    return std::stoll(m[1].str());
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

ino_t inode_of(const fs::path &p)
{
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool run_quiet(const std::vector<std::string> &argv, std::string *err)
{
    return platform_process_run(argv, nullptr, nullptr, err) == 0;
}

}  // namespace

TEST(OwnDisc, GenerateRebuildsRelaunchesWithTheGameAndDiscAndPlaysTranslated)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const fs::path root = fs::current_path();
    const fs::path project = root / "project", build = project / "build", bin = build / "bin";
    // The player's folder has a name that CMake and TOML could misread.
    const fs::path own = root / "own disc; [1] @CMAKE_COMMAND@", work = root / "work";
    for (const fs::path &d : {project / "tools", bin / "bios", own, work, root / "cache"})
        fs::create_directories(d);

    // The source tree: the project, the real code generator.
    fs::copy_file(std::string(KV_OWN_DISC_PROJECT) + "/CMakeLists.txt", project / "CMakeLists.txt");
    fs::copy_file(KV_OWN_DISC_BUILD, project / "kv_build.cmake");
    fs::create_directory_symlink(std::string(KV_SOURCE_DIR) + "/tools/codegen", project / "tools" / "codegen");
    std::string err;
    ASSERT_TRUE(run_quiet({"cmake", "-S", project.string(), "-B", build.string(), "-G", "Ninja"}, &err)) << err;
    // The program as built (the demo's code), the demo's generated sources
    // a finished build holds, and the BIOS it boots.
    fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/korvantel", bin / "korvantel");
    fs::create_directories(build / "demo" / "demo_game.gen");
    fs::copy_file(std::string(KV_BINARY_DIR) + "/demo/demo_game.gen/demo_dispatch.cpp",
                  build / "demo" / "demo_game.gen" / "demo_dispatch.cpp");
    fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/bios/openbios.bin", bin / "bios" / "openbios.bin");
    // The demo's disc is the one settings.toml remembers.
    std::ofstream(bin / "settings.toml") << "[disc]\npath = \"" << KV_BINARY_DIR << "/demo/demo.cue\"\n";

    // The player's disc and the game.toml the README tells them to write
    // (the executable named is not there yet: Generate takes it off the disc).
    const std::string hello = std::string(KV_BINARY_DIR) + "/guest/hello.exe";
    ASSERT_TRUE(run_quiet({KV_PYTHON, KV_MKDISC, "--boot", hello, "--boot-name", "SLUS_123.45", "--volume", "HELLOGAME",
                           "-o", (own / "hello.bin").string()},
                          &err))
        << err;
    const fs::path cue = own / "hello.cue", game = own / "game.toml";
    std::ofstream(game) << "[game]\nname = \"Hello\"\nid = \"SLUS-12345\"\nexe = \"SLUS_123.45\"\ndiscs = [\"hello.cue\"]\n";

    std::vector<std::string> envs;
    std::string asan;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name.rfind("PSX_", 0) == 0 || name.rfind("LNG_", 0) == 0 || name == "LD_PRELOAD" ||
            name == "XDG_CACHE_HOME")
            continue;
        if (name == "ASAN_OPTIONS") {
            asan = entry.substr(entry.find('=') + 1);
            continue;
        }
        envs.push_back(entry);
    }
    envs.push_back("LD_PRELOAD=libGLX_mesa.so.0 /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so");
    envs.push_back("ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0");
    envs.push_back("SDL_AUDIODRIVER=dummy");
    envs.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
    envs.push_back("KV_ERR=" + (root / "stderr.txt").string());
    // Both programs run this script. The first draws the wizard: scrolled
    // to its generate step, Generate starts the job, PLAY behind the
    // progress dialog takes no click, and the awaits (of a widget never
    // drawn) outlast the rebuild, after which the launcher ends for the
    // relaunch. The second has no wizard (the scroll and that click are
    // passed over) and plays.
    std::string script = "wait 5; await play; wheel setup_wizard -20; wait 3; click setup_generate; wait 20; click play";
    for (int i = 0; i < 8; ++i)
        script += "; await never_drawn";
    envs.push_back("LNG_SCRIPT=" + script);

    // The player's files in the folder the program starts from, under the
    // names of the program's remembered files: left as they are.
    for (const char *name : {"rom.cfg", "bios.cfg"})
        std::ofstream(work / name) << "the player's\n";

    const ino_t before = inode_of(bin / "korvantel");
    const ProgramRun r =
        program_run((bin / "korvantel").string(), {"--launcher", "--headless", "--game", game.string(), "--disc", cue.string()},
                    envs, work.string(), "korvantel runtime: executing from PC=0xBFC00000");
    const std::string out = r.out, errs = harness_slurp((root / "stderr.txt").string());
    SCOPED_TRACE(out + errs);
    EXPECT_EQ(r.status, 0);

    // The first program offered Generate and relaunched after the rebuild,
    // which replaced its file with one holding the disc's code.
    EXPECT_NE(out.find("korvantel: relaunch after generate/rebuild\n"), std::string::npos);
    EXPECT_EQ(errs.find("relaunch failed"), std::string::npos);
    EXPECT_NE(inode_of(bin / "korvantel"), before) << "the rebuild replaced the program";
    EXPECT_EQ(harness_slurp((build / "game_exe" / "SLUS_123.45").string()), harness_slurp(hello));
    // Generate remembered the disc beside the program only.
    for (const char *name : {"rom.cfg", "bios.cfg"})
        EXPECT_EQ(harness_slurp((work / name).string()), "the player's\n") << name;
    EXPECT_FALSE(fs::exists(work / "disc.cfg"));
    EXPECT_TRUE(fs::exists(bin / "disc.cfg"));
    // The program's own game.toml now describes the chosen game.
    const std::string written = harness_slurp((bin / "game.toml").string());
    EXPECT_NE(written.find("name = \"Hello\"\n"), std::string::npos) << written;  // the player's name, not the volume id
    EXPECT_NE(written.find("id = \"SLUS-12345\"\n"), std::string::npos) << written;
    EXPECT_NE(written.find("exe = \"" + (build / "game_exe" / "SLUS_123.45").string() + "\"\n"), std::string::npos)
        << written;
    EXPECT_NE(written.find("discs = [\"" + cue.string() + "\"]\n"), std::string::npos) << written;

    // The second program: the same game.toml and disc (not the remembered
    // demo disc), PLAY, the game's translated code.
    EXPECT_EQ(occurrences(out, "korvantel: loaded game config " + game.string() + " (Hello, SLUS-12345)\n"), 2u);
    EXPECT_NE(out.find("korvantel: disc region NTSC-U (serial SLUS-12345)\n"), std::string::npos);
    EXPECT_TRUE(r.ran);
    EXPECT_NE(out.find("korvantel runtime: execution completed, PC=0x00000000\n"), std::string::npos);
    EXPECT_GT(count_after(out, R"(korvantel runtime: translated calls: BIOS \d+, game (\d+);)"), 0);
    const std::string report = (work / "psx_last_run_report.json").string();
    const std::string game_calls = command_output(
        std::string(KV_PYTHON) +
        " -c \"import json,sys; r=json.load(open(sys.argv[1])); print(r['reason'], r['translated_game_calls'])\" '" +
        report + "'");
    EXPECT_EQ(game_calls.rfind("exit ", 0), 0u) << game_calls;
    EXPECT_GT(std::atoll(game_calls.c_str() + 5), 0) << game_calls;
}
