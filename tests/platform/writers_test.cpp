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

// Starts every command in `cwd` with this environment plus `env`, each held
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
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e)
        envs.push_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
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

}  // namespace

// Eight psxrun --game on one description: each publishes the mods state
// beside it and creates the same memory cards, all at once.
TEST(WritersStartedTogether, PsxrunGamesInOneFolderEachRunAndPublishWholeFiles)
{
    const fs::path dir = fs::path(kBuild) / "platform_writers_psxrun";
    fs::remove_all(dir);
    fs::create_directories(dir / "logs");
    fs::copy_file(kGuest + "/modprobe/modprobe.exe", dir / "modprobe.exe");
    std::ofstream(dir / "game.toml") << "[game]\nname = \"Probe\"\nid = \"KVPROBE-00001\"\nexe = \""
                                     << (dir / "modprobe.exe").string() << "\"\ndisc = \"" << kGuest
                                     << "/modprobe/modprobe_disc.cue\"\n";
    const fs::path pkg = dir / "mods" / "installed" / "kv.probe" / "1.0.0";
    fs::create_directories(pkg);
    std::ofstream(pkg / "manifest.toml") << "format_version = 9\nid = \"kv.probe\"\nversion = \"1.0.0\"\nname = "
                                            "\"Probe\"\n[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"main\"\n"
                                            "name = \"Main\"\ndefault_enabled = true\n";
    const std::string state_in = "format_version = 2\n\n[[package]]\nid = \"kv.probe\"\nenabled = true\n";
    std::ofstream(dir / "mods" / "state.toml") << state_in;
    // psxrun linked into the folder takes the mods folder there.
    fs::create_symlink(kBuild + "/bin/psxrun", dir / "psxrun");

    constexpr int kCopies = 8;
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < kCopies; ++i)
        commands.push_back({(dir / "psxrun").string(), "--game", (dir / "game.toml").string(), "--frames", "20",
                            "--memcard-dir", (dir / "cards").string(), "--out",
                            (dir / ("out" + std::to_string(i))).string()});
    fs::create_directories(dir / "cards");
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
