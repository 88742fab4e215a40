// Processes started together in one folder, writing the same files through
// the atomic writers (the mods state, the memory cards, the run report):
// each runs to its end with status 0, and every published file is whole,
// with no temporary left. The copies are held at a gate and let go at once;
// the test waits on each.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/program_folder.h"
#include "tests/support/read_file.h"
#include "tests/support/writer_temps.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

const std::string kBuild = KV_BINARY_DIR;
const std::string kGuest = kBuild + "/guest";

std::string slurp(const fs::path &p)
{
    const std::vector<uint8_t> b = read_file(p.string());
    return std::string(b.begin(), b.end());
}

struct Outcome {
    int status = -1;
    std::string err;
};

// Starts every command in `cwd` with this environment (without a display,
// PSX_, LNG_ and SDL_ variables) plus `env`, each held
// at a gate (a FIFO each reads one line from) until all are started, then
// opens the gate for all of them at once; waits on each. Each child's
// standard error goes to err<i>.txt in `logs`.
std::vector<Outcome> run_together(const std::vector<std::vector<std::string>> &commands, const fs::path &cwd,
                                  const fs::path &logs, const std::vector<std::string> &env = {})
{
    const fs::path gate = logs / "gate";
    fs::remove(gate);
    EXPECT_EQ(mkfifo(gate.c_str(), 0600), 0);
    // Held open for reading and writing: the children's opens never wait,
    // and their reads wait for the lines.
    const int gate_fd = open(gate.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(gate_fd, 0);
    std::vector<std::string> envs = program_folder_env(env);
    std::vector<const char *> envp;
    for (const std::string &e : envs)
        envp.push_back(e.c_str());
    envp.push_back(nullptr);
    PlatformProcessOptions o;
    o.cwd = cwd.c_str();
    o.envp = envp.data();
    std::vector<PlatformProcess *> running;
    for (size_t i = 0; i < commands.size(); ++i) {
        std::vector<std::string> argv = {"/bin/sh", "-c",
                                         "g=$1; e=$2; shift 2; read go <\"$g\"; exec \"$@\" >/dev/null 2>\"$e\"",
                                         "sh", gate.string(), (logs / ("err" + std::to_string(i) + ".txt")).string()};
        argv.insert(argv.end(), commands[i].begin(), commands[i].end());
        running.push_back(platform_process_spawn(argv, o));
        EXPECT_TRUE(running.back()) << i;
    }
    const std::string lines(commands.size(), '\n');
    EXPECT_EQ(write(gate_fd, lines.data(), lines.size()), (ssize_t)lines.size());
    std::vector<Outcome> outcomes(commands.size());
    for (size_t i = 0; i < running.size(); ++i) {
        if (!running[i])
            continue;
        int status = -1;
        platform_process_wait(running[i], -1, &status);
        platform_process_close(running[i]);
        outcomes[i].status = status;
        outcomes[i].err = slurp(logs / ("err" + std::to_string(i) + ".txt"));
    }
    close(gate_fd);
    return outcomes;
}

// A folder with the modprobe program's description, one package in its mods
// folder (whose state every run publishes) and psxrun linked beside them,
// which takes that mods folder.
void make_probe_game(const fs::path &dir)
{
    fs::remove_all(dir);
    fs::create_directories(dir / "logs");
    fs::create_directories(dir / "cards");
    fs::copy_file(kGuest + "/modprobe/modprobe.exe", dir / "modprobe.exe");
    std::ofstream(dir / "game.toml") << "[game]\nname = \"Probe\"\nid = \"KVPROBE-00001\"\nexe = \""
                                     << (dir / "modprobe.exe").string() << "\"\ndisc = \"" << kGuest
                                     << "/modprobe/modprobe_disc.cue\"\n";
    const fs::path pkg = dir / "mods" / "installed" / "kv.probe" / "1.0.0";
    fs::create_directories(pkg);
    std::ofstream(pkg / "manifest.toml") << "format_version = 9\nid = \"kv.probe\"\nversion = \"1.0.0\"\nname = "
                                            "\"Probe\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\n"
                                            "name = \"Main\"\ndefault_enabled = true\n";
    std::ofstream(dir / "mods" / "state.toml") << "format_version = 2\n\n[[package]]\nid = \"kv.probe\"\nenabled = true\n";
    fs::create_symlink(kBuild + "/bin/psxrun", dir / "psxrun");
}

std::vector<std::string> probe_run(const fs::path &dir, int n)
{
    return {(dir / "psxrun").string(), "--game", (dir / "game.toml").string(), "--frames", "20",
            "--memcard-dir", (dir / "cards").string(), "--out", (dir / ("out" + std::to_string(n))).string()};
}

}  // namespace

// Eight psxrun --game on one description: each publishes the mods state
// beside it and creates the same memory cards, all at once.
TEST(WritersStartedTogether, PsxrunGamesInOneFolderEachRunAndPublishWholeFiles)
{
    const fs::path dir = fs::path(kBuild) / "platform_writers_psxrun";
    make_probe_game(dir);
    constexpr int kCopies = 8;
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < kCopies; ++i)
        commands.push_back(probe_run(dir, i));
    const std::vector<Outcome> outcomes = run_together(commands, dir, dir / "logs");
    for (int i = 0; i < kCopies; ++i) {
        EXPECT_EQ(outcomes[i].status, 0) << "copy " << i << ": " << outcomes[i].err;
        EXPECT_EQ(outcomes[i].err.find("cannot"), std::string::npos) << "copy " << i << ": " << outcomes[i].err;
        EXPECT_NE(slurp(dir / ("out" + std::to_string(i)) / "summary.json").find("\"frames\": 20,"),
                  std::string::npos)
            << "copy " << i;
    }
    // Each copy published the same state: whatever the last rename left is
    // one whole file, and one run alone writes it the same.
    const std::string state = slurp(dir / "mods" / "state.toml");
    EXPECT_EQ(state.rfind("format_version = 2\n", 0), 0u) << state;
    EXPECT_NE(state.find("[[package]]\nid = \"kv.probe\"\n"), std::string::npos) << state;
    for (const char *card : {"card1.mcd", "card2.mcd"})
        EXPECT_EQ(fs::file_size(dir / "cards" / card), 131072u) << card;
    for (const fs::path &folder : {dir, dir / "mods", dir / "cards"})
        EXPECT_TRUE(writer_temps(folder).empty()) << folder;
    const std::vector<Outcome> alone = run_together({commands[0]}, dir, dir / "logs");
    EXPECT_EQ(alone[0].status, 0) << alone[0].err;
    EXPECT_EQ(slurp(dir / "mods" / "state.toml"), state);
    if (!HasFailure())
        fs::remove_all(dir);
}

// A writer that died before finishing leaves its temporary; the next
// program to write in that folder clears it once nobody has written it for
// ten minutes and its process is gone, and leaves everything else.
TEST(WritersStartedTogether, TemporariesOfWritersThatDiedAreCleared)
{
    const fs::path dir = fs::path(kBuild) / "platform_writers_stale";
    make_probe_game(dir);
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const std::string gone = std::to_string(dead), alive = std::to_string(getpid());
    const struct {
        std::string name;
        bool old;   // last written long ago
        bool stays;
    } cases[] = {
        {"state.toml." + gone + "-0.kvtmp", true, false},
        {"other.json." + gone + "-7.kvtmp", true, false},
        {"state.toml." + gone + "-1.kvtmp", false, true},   // written just now
        {"state.toml." + alive + "-0.kvtmp", true, true},   // its writer lives
        {"state.toml.tmp", true, true},                     // not of the form
        {"notes." + gone + ".kvtmp", true, true},
        {"notes." + gone + "-01.tmp", true, true},          // a player's own file

    };
    for (const auto &c : cases) {
        std::ofstream(dir / "mods" / c.name) << "half";
        if (c.old) {
            const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (dir / "mods" / c.name).c_str(), times, 0), 0);
        }
    }
    const std::vector<Outcome> run = run_together({probe_run(dir, 0)}, dir, dir / "logs");
    EXPECT_EQ(run[0].status, 0) << run[0].err;
    for (const auto &c : cases)
        EXPECT_EQ(fs::exists(dir / "mods" / c.name), c.stays) << c.name;
    if (!HasFailure())
        fs::remove_all(dir);
}

// Six korvantel --headless on the hello disc from one working folder, whose
// guest returns, so that all end together: each exits 0 and the run report
// every one publishes at its end is one whole report.
TEST(WritersStartedTogether, HeadlessProgramsInOneFolderEachRunAndLeaveAWholeReport)
{
    ProgramFolder f;
    fs::create_directories(f.root / "logs");
    fs::create_directories(f.root / "home");
    constexpr int kCopies = 6;
    const std::vector<std::vector<std::string>> commands(
        kCopies, {f.program.string(), "--headless", "--disc", f.disc.string()});
    const std::vector<Outcome> outcomes =
        run_together(commands, f.work, f.root / "logs", {"HOME=" + (f.root / "home").string()});
    for (int i = 0; i < kCopies; ++i) {
        EXPECT_EQ(outcomes[i].status, 0) << "copy " << i << ": " << outcomes[i].err;
        EXPECT_EQ(outcomes[i].err.find("cannot"), std::string::npos) << "copy " << i << ": " << outcomes[i].err;
    }
    const std::string report = slurp(f.work / "psx_last_run_report.json");
    EXPECT_EQ(report.rfind("{", 0), 0u) << report.substr(0, 200);
    EXPECT_EQ(report.size() > 2 ? report.substr(report.size() - 2) : report, "}\n");
    EXPECT_NE(report.find("\"reason\":\"exit\""), std::string::npos) << report.substr(0, 400);
    for (const fs::path &folder : {f.work, f.app})
        for (const fs::path &left : writer_temps(folder))
            ADD_FAILURE() << "left behind: " << left;
}
