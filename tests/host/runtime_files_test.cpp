// File locations beside the program, sidecar files and the open-file
// prompt. The program-folder cases run a small probe program copied into
// folder trees of the test's own, since the program folder is where the
// running executable lies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_paths.h"
#include "host/runtime_files.h"
#include "host/startup_options.h"
#include "platform/process.h"
#include "tests/support/read_file.h"
#include "tests/support/scoped_temp_cwd.h"

namespace fs = std::filesystem;

namespace {

void write_text(const fs::path &p, const std::string &text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string slurp(const fs::path &p)
{
    const std::vector<uint8_t> d = read_file(p.string());
    return std::string(d.begin(), d.end());
}

// A folder tree holding a copy of the probe at <root>/up2/up1/bin/probe
// and an empty working folder <root>/work.
struct ProbeTree {
    ScopedTempCwd tmp;
    fs::path root = fs::current_path();
    fs::path bin = root / "up2" / "up1" / "bin";
    fs::path probe = bin / "probe";
    fs::path work = root / "work";

    ProbeTree()
    {
        fs::create_directories(bin);
        fs::create_directories(work);
        fs::copy_file(KV_RUNTIME_FILES_PROBE, probe);
    }

    // Runs the probe from the working folder; its one line of output.
    std::string run(std::vector<std::string> args, const std::string &argv0 = {})
    {
        args.insert(args.begin(), argv0.empty() ? probe.string() : argv0);
        PlatformProcessOptions o;
        const std::string cwd = work.string();
        o.cwd = cwd.c_str();
        std::string out;
        EXPECT_EQ(platform_process_run(args, nullptr, &out, nullptr, o), 0);
        if (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
};

// Restores an environment variable when the test ends.
struct EnvGuard {
    std::string name;
    bool had;
    std::string old;
    explicit EnvGuard(const char *n) : name(n), had(std::getenv(n) != nullptr), old(had ? std::getenv(n) : "") {}
    ~EnvGuard()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

} // namespace

TEST(RuntimeFiles, SearchOrderWorkingFolderThenProgramFolderThenUpward)
{
    ProbeTree t;
    // Nothing anywhere.
    EXPECT_EQ(t.run({"find", "game.toml"}), "");
    // Two folders above the program folder.
    write_text(t.root / "up2" / "game.toml", "a");
    EXPECT_EQ(t.run({"find", "game.toml"}), (t.root / "up2" / "game.toml").string());
    // Nearer folders win: one level up, then the program folder.
    write_text(t.root / "up2" / "up1" / "game.toml", "b");
    EXPECT_EQ(t.run({"find", "game.toml"}), (t.root / "up2" / "up1" / "game.toml").string());
    write_text(t.bin / "game.toml", "c");
    EXPECT_EQ(t.run({"find", "game.toml"}), (t.bin / "game.toml").string());
    // The working folder beats them all.
    write_text(t.work / "game.toml", "d");
    EXPECT_EQ(t.run({"find", "game.toml"}), (t.work / "game.toml").string());
    // A relative name with folders is searched the same way.
    write_text(t.root / "up2" / "cfg" / "x.toml", "e");
    EXPECT_EQ(t.run({"find", "cfg/x.toml"}), (t.root / "up2" / "cfg" / "x.toml").string());
    // An absolute name that does not exist is not searched for by its
    // file name.
    EXPECT_EQ(t.run({"find", (t.root / "nowhere" / "game.toml").string()}), "");
    EXPECT_EQ(t.run({"find", ""}), "");
}

TEST(RuntimeFiles, ProgramFolderComesFromTheExecutableNotArgv0)
{
    ProbeTree t;
    EXPECT_EQ(t.run({"dir"}, "../up2/up1/bin/probe"), t.bin.string());
    EXPECT_EQ(t.run({"dir"}), t.bin.string());
}

TEST(RuntimeFiles, SidecarWritesRelativeInsideTheProgramFolderAbsoluteOutside)
{
    ProbeTree t;
    struct Case {
        std::string written;   // path handed to the writer
        std::string line;      // expected file text
        std::string read_back; // expected reader answer
    };
    const std::string bin = t.bin.string();
    const Case cases[] = {
        {bin + "/bios/openbios.bin", "bios/openbios.bin\n", bin + "/bios/openbios.bin"},
        {"/elsewhere/discs/game.cue", "/elsewhere/discs/game.cue\n", "/elsewhere/discs/game.cue"},
        // A path above the program folder stays absolute.
        {t.root.string() + "/up2/x.bin", t.root.string() + "/up2/x.bin\n", t.root.string() + "/up2/x.bin"},
        // A relative path is written as given and read back on the program
        // folder, never on the working folder.
        {"discs/game.cue", "discs/game.cue\n", bin + "/discs/game.cue"},
        // '\' is an ordinary file-name character here and is kept.
        {"/data/odd\\name.bin", "/data/odd\\name.bin\n", "/data/odd\\name.bin"},
        // A trailing space belongs to the name.
        {"/data/spaced.bin ", "/data/spaced.bin \n", "/data/spaced.bin "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        t.run({"write", "bios.cfg", c.written});
        EXPECT_EQ(slurp(t.bin / "bios.cfg"), c.line);
        EXPECT_FALSE(fs::exists(t.work / "bios.cfg"));
        EXPECT_EQ(t.run({"read", "bios.cfg"}), c.read_back);
    }
}

TEST(RuntimeFiles, SidecarReadTakesTheFirstLineWithoutItsLineEnds)
{
    ProbeTree t;
    const std::string bin = t.bin.string();
    const std::pair<std::string, std::string> cases[] = {
        {"disc/a.cue\r\n", bin + "/disc/a.cue"},
        {"disc/a.cue\r\r\n", bin + "/disc/a.cue"},
        {"disc/a.cue", bin + "/disc/a.cue"},
        {"/abs/first.cue\n/abs/second.cue\n", "/abs/first.cue"},
        {" lead.cue \r\n", bin + "/ lead.cue "},
        {"\n/abs/after-blank.cue\n", ""},
        {"\r\n", ""},
        {"", ""},
    };
    for (const auto &[text, want] : cases) {
        SCOPED_TRACE(text);
        write_text(t.bin / "disc.cfg", text);
        EXPECT_EQ(t.run({"read", "disc.cfg"}), want);
    }
    fs::remove(t.bin / "disc.cfg");
    EXPECT_EQ(t.run({"read", "disc.cfg"}), "");
    // No file to read: a FIFO (which would block start-up), /dev/zero
    // (which never ends), a folder. Each reads as no remembered path.
    ASSERT_EQ(mkfifo((t.bin / "disc.cfg").c_str(), 0644), 0);
    EXPECT_EQ(t.run({"read", "disc.cfg"}), "");
    fs::remove(t.bin / "disc.cfg");
    fs::create_symlink("/dev/zero", t.bin / "disc.cfg");
    EXPECT_EQ(t.run({"read", "disc.cfg"}), "");
    fs::remove(t.bin / "disc.cfg");
    fs::create_directory(t.bin / "disc.cfg");
    EXPECT_EQ(t.run({"read", "disc.cfg"}), "");
}

TEST(RuntimeFiles, FindUpwardStartsAtAFilesFolderAndStopsAtTheRoot)
{
    ScopedTempCwd tmp;
    const fs::path root = fs::current_path();
    write_text(root / "a" / "marker", "");
    write_text(root / "a" / "b" / "c" / "file.txt", "");
    EXPECT_EQ(find_upward(root / "a" / "b" / "c" / "file.txt", "marker"), root / "a");
    EXPECT_EQ(find_upward(root / "a" / "b" / "c", "c/file.txt"), root / "a" / "b");
    EXPECT_EQ(find_upward("a/b", "marker"), root / "a");
    // A start that does not exist begins at its parent.
    EXPECT_EQ(find_upward(root / "a" / "missing", "marker"), root / "a");
    EXPECT_EQ(find_upward(root / "a" / "b", "no-such-marker-kv27"), fs::path());
}

TEST(RuntimeFiles, AbsolutePathRuleAndAnchoring)
{
    using KorvantelV4::host_path_is_absolute;
    EXPECT_TRUE(host_path_is_absolute("/games/x.cue"));
    EXPECT_TRUE(host_path_is_absolute("//server/share"));
    EXPECT_FALSE(host_path_is_absolute("games/x.cue"));
    EXPECT_FALSE(host_path_is_absolute("\\games"));
    EXPECT_FALSE(host_path_is_absolute("C:games"));
    EXPECT_FALSE(host_path_is_absolute(""));

    const fs::path dir = exe_dir_from_argv(nullptr);
    ASSERT_TRUE(dir.is_absolute());
    EXPECT_EQ(anchor_on_exe_dir(nullptr, ""), fs::path());
    EXPECT_EQ(anchor_on_exe_dir(nullptr, "/abs/x.bin"), fs::path("/abs/x.bin"));
    EXPECT_EQ(anchor_on_exe_dir(nullptr, "bios/x.bin"), dir / "bios/x.bin");
    EXPECT_EQ(anchor_on_exe_dir(nullptr, "\\games"), dir / "\\games");
    EXPECT_EQ(sidecar_cfg_path(nullptr, "bios.cfg"), dir / "bios.cfg");

    std::error_code ec = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(KorvantelV4::host_absolute("/x", ec), fs::path("/x"));
    EXPECT_FALSE(ec);
    EXPECT_EQ(KorvantelV4::host_absolute("rel", ec), fs::current_path() / "rel");
}

class PickRuntimeFile : public ::testing::Test {
protected:
    ScopedTempCwd tmp;
    EnvGuard path_guard{"PATH"};
    fs::path dir = fs::current_path();

    void SetUp() override
    {
        g_headless = 0;
        g_hidden_window = 0;
        setenv("PATH", dir.c_str(), 1);
    }
    void TearDown() override
    {
        g_headless = 0;
        g_hidden_window = 0;
    }
    void stub_zenity(const std::string &body)
    {
        write_text(dir / "zenity", "#!/bin/sh\n" + body);
        chmod((dir / "zenity").c_str(), 0755);
    }
};

static const char kFilter[] = "BIOS images\0*.bin;*.rom\0All files\0*\0";
static const char kRefusal[] = "korvantel: headless \xE2\x80\x94 cannot prompt for 'Select BIOS'.\n"
                               "  Supply it on the command line:  --bios <path>   (or set it in game.toml).\n";

TEST_F(PickRuntimeFile, HeadlessOrHiddenRefusesWithOneLineNamingTheOption)
{
    stub_zenity("echo /never/asked.bin\n");
    for (int *flag : {&g_headless, &g_hidden_window}) {
        *flag = 1;
        fs::path out = "unchanged";
        testing::internal::CaptureStderr();
        EXPECT_FALSE(pick_runtime_file("Select BIOS", kFilter, out, "--bios"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kRefusal);
        EXPECT_EQ(out, "unchanged");
        *flag = 0;
    }
}

TEST_F(PickRuntimeFile, WithoutAFileDialogProgramItRefusesLikeHeadless)
{
    fs::path out = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pick_runtime_file("Select BIOS", kFilter, out, "--bios"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kRefusal);
    EXPECT_EQ(out, "unchanged");
}

TEST_F(PickRuntimeFile, ZenityAnswerIsTheChosenPath)
{
    stub_zenity("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"${0%/*}/args\"\n"
                "echo '/chosen/my bios.bin'\n");
    fs::path out;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(pick_runtime_file("Select BIOS", kFilter, out, "--bios"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out, "/chosen/my bios.bin");
    // Arguments arrive one by one, untouched by a shell.
    EXPECT_EQ(slurp(dir / "args"), "--file-selection\n--title=Select BIOS\n"
                                   "--file-filter=BIOS images | *.bin *.rom\n--file-filter=All files | *\n");
}

TEST_F(PickRuntimeFile, ZenityCancelLeavesTheAnswerUnchanged)
{
    stub_zenity("echo /ignored.bin\nexit 1\n");
    fs::path out = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(pick_runtime_file("Select disc", "Discs\0*.cue\0", out, "--disc"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out, "unchanged");
}
