// Texture dumps and replacements as the headless runner meets them: the
// temporary dump files that runs which died left in a pack's dumps folder,
// a dump the worker fails to write after the game's last draw, and the
// reason replacements do not show under psxrun.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/diag/loopback_client.h"
#include "tests/support/program_until.h"
#include "tests/support/scoped_temp_cwd.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

// The demo's 16 x 16 direct-colour checker, as a name-keyed pack names it.
const char *const kChecker = "texupload-C16-B524BD7AE8F4BEFD-16x16-0-0-16x16.png";
// What psxrun says when a session's replacements are on.
const std::string kReason = "psxrun: HD textures: the replacements need the OpenGL renderer (korvantel --renderer "
                            "opengl); psxrun draws with the software renderer, which draws none\n";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The environment less PSX_ variables.
std::vector<std::string> plain_env()
{
    std::vector<std::string> envs;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("PSX_", 0) != 0)
            envs.push_back(entry);
    }
    envs.push_back("SDL_AUDIODRIVER=dummy");
    return envs;
}

// psxrun, its BIOS, the shipped mods folder and the demo as the game, in
// app/ of a private folder; the hd-textures feature's pack is pack/.
class DumpRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(app / "bios");
        fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/psxrun", app / "psxrun");
        fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/bios/openbios.bin", app / "bios" / "openbios.bin");
        fs::copy(std::string(KV_BINARY_DIR) + "/bin/mods", app / "mods", fs::copy_options::recursive);
        fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/game.toml", app / "game.toml");
        fs::copy(std::string(KV_BINARY_DIR) + "/bin/demo", app / "demo");
        fs::create_directories(pack / "dumps");
        std::ofstream(pack / "config.yaml") << "DumpC16Textures: true\n";
    }

    // The feature switched on in state.toml with `values` (TOML lines).
    void feature(const std::string &values) const
    {
        std::ofstream(app / "mods" / "state.toml", std::ios::trunc)
            << "format_version = 2\n\n[[package]]\nid = \"psx.enhancement.hd-textures\"\n\n[[feature]]\n"
               "package_id = \"psx.enhancement.hd-textures\"\nid = \"hd-textures\"\nenabled = true\n\n"
               "[feature.values]\n"
            << values << "[feature.resources]\n\"pack\" = \"" << pack.string() << "\"\n";
    }

    // psxrun on the game for `frames` frames: its output.
    ProgramUntil psxrun(int frames) const
    {
        return program_bounded({(app / "psxrun").string(), "--game", (app / "game.toml").string(), "--frames",
                                std::to_string(frames), "--out", (root / "run").string()},
                               plain_env(), root.string(), 120000);
    }

    ScopedTempCwd tmp;
    fs::path root = fs::current_path();
    fs::path app = root / "app";
    fs::path pack = root / "pack";
};

// A process that stays alive while the test holds its pipe: a writer that
// is still at work.
struct LiveProcess {
    LiveProcess()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(fds[1]);
            char c;
            while (read(fds[0], &c, 1) < 0) {
            }
            _exit(0);
        }
        close(fds[0]);
        hold = fds[1];
    }
    ~LiveProcess()
    {
        if (hold >= 0)
            close(hold);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
    int hold = -1;
};

// The number of a process that ended.
pid_t ended_process()
{
    const pid_t p = fork();
    if (p == 0)
        _exit(0);
    if (p > 0)
        waitpid(p, nullptr, 0);
    return p;
}

// psxrun in `root` with a debug port and `args`, its output into a file.
struct DebugRun {
    DebugRun(const fs::path &root, const std::vector<std::string> &args) : log_path((root / "log.txt").string())
    {
        port = kvtest::free_loopback_port();
        if (port <= 0)
            return;
        std::vector<std::string> all = {std::string(KV_BINARY_DIR) + "/bin/psxrun", "--frames", "100000000",
                                        "--out", (root / "run").string(), "--debug-port", std::to_string(port)};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (const std::string &a : all)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        int fd = -1, st = 0;
        while (pid > 0 && (fd = kvtest::connect_loopback(port)) < 0)
            if (waitpid(pid, &st, WNOHANG) != 0)
                pid = -1;
        if (fd >= 0) {
            close(fd);
            serving = true;
        }
    }
    ~DebugRun()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool started() const { return serving; }
    // Asks the runner to quit and waits for it: everything it wrote.
    std::string finish()
    {
        EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"quit\":true}\n");
        int st = 0;
        EXPECT_EQ(waitpid(pid, &st, 0), pid);
        pid = -1;
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        std::ifstream in(log_path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string log_path;
    int port = -1;
    pid_t pid = -1;
    bool serving = false;
};

}  // namespace

// Temporary dump files that runs which died left in the dumps folder, in the
// project's form and in the form earlier runs named them, are cleared when
// psxrun next starts with dumping on; those of a process still running, those
// written in the last ten minutes and names of other forms stay, and the run
// leaves no temporary of its own.
TEST_F(DumpRun, TemporariesOfRunsThatDiedAreClearedAtTheNextStartWithDumping)
{
    LiveProcess live;
    ASSERT_GT(live.pid, 0);
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    const std::string gone = std::to_string(dead), alive = std::to_string(live.pid), png = kChecker;
    const struct {
        std::string name;
        bool old;  // last written long ago
        bool stays;
    } cases[] = {
        {png + "." + gone + "-3.kvtmp", true, false},
        {"texupload-C16-0123456789ABCDEF-8x8-0-0-8x8.png." + gone + "-12.kvtmp", true, false},
        {png + ".partial-" + gone + "-3", true, false},
        {png + "." + alive + "-4.kvtmp", true, true},
        {png + ".partial-" + alive + "-4", true, true},
        {png + "." + gone + "-5.kvtmp", false, true},
        {png + ".partial-" + gone + "-5", false, true},
        {png + ".partial-6", true, true},                     // whose it is, the name does not say
        {"notes.txt.partial-" + gone + "-1", true, true},     // not a dump's
        {png + ".partial-" + gone + "-1x", true, true},
    };
    for (const auto &c : cases) {
        std::ofstream(pack / "dumps" / c.name) << "half";
        if (c.old) {
            const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (pack / "dumps" / c.name).c_str(), times, 0), 0);
        }
    }
    feature("dump = \"true\"\nreplacements = \"false\"\n");
    const ProgramUntil run = psxrun(140);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_TRUE(has(run.out, "korvantel: HD textures: " + pack.string() + " (replacements off, dumping on)")) << run.out;
    EXPECT_TRUE(fs::is_regular_file(pack / "dumps" / kChecker)) << run.out;
    for (const auto &c : cases)
        EXPECT_EQ(fs::exists(pack / "dumps" / c.name), c.stays) << c.name;
    size_t left = 0;
    for (const auto &e : fs::directory_iterator(pack / "dumps"))
        left += e.path().filename() != kChecker;
    size_t kept = 0;
    for (const auto &c : cases)
        kept += c.stays;
    EXPECT_EQ(left, kept) << "a temporary of the run stayed";
}

// psxrun draws with the software renderer, where a pack's replacements never
// show: with the README's selection (dumping on, replacements on by default)
// it says why, once in the whole run; with replacements off it says nothing.
TEST_F(DumpRun, PsxrunSaysOnceWhyReplacementsDoNotShow)
{
    const struct {
        const char *values;
        const char *selected;
        size_t said;
    } cases[] = {
        {"dump = \"true\"\n", "(replacements on, dumping on)", 1},
        {"dump = \"false\"\nreplacements = \"true\"\n", "(replacements on, dumping off)", 1},
        {"dump = \"true\"\nreplacements = \"false\"\n", "(replacements off, dumping on)", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.values);
        feature(c.values);
        const ProgramUntil run = psxrun(30);
        ASSERT_EQ(run.status, 0) << run.out;
        ASSERT_TRUE(has(run.out, "korvantel: HD textures: " + pack.string() + " " + c.selected)) << run.out;
        EXPECT_EQ(occurrences(run.out, kReason), c.said) << run.out;
    }
}

// A dump that the worker fails to write after the game's last textured draw
// is one that no draw answered: when the session ends the terminal hears of
// it, once. The texdump guest under psxrun, its session opened through the
// debug server with dumping on, draws its texture for four frames; the dumps
// folder then gives way to a file, the guest overwrites the texture (which
// hands its dump to the worker) and draws nothing more. Once the session's
// diagnostics show the worker's failure, the run is ended.
TEST_F(DumpRun, AWorkerFailureAfterTheLastDrawIsSaidWhenTheSessionEnds)
{
    DebugRun run(root, {"--exe", std::string(KV_BINARY_DIR) + "/guest/texdump/texdump.exe"});
    ASSERT_TRUE(run.started()) << "psxrun did not serve its debug port";
    const int port = run.port;
    const auto ask = [&](const std::string &body) {
        return kvtest::request(port, "{\"cmd\":\"hd_textures\",\"id\":1" + body + "}\n");
    };
    // Until the guest's DONE word reads `value`.
    const auto reached = [&](const char *value) {
        for (int i = 0; i < 200000; ++i)
            if (has(kvtest::request(port, "{\"cmd\":\"mem_words\",\"id\":2,\"addr\":\"800F0004\",\"count\":1}\n"),
                    value))
                return true;
        return false;
    };
    const auto step = [&](const char *value) {
        return kvtest::request(port, std::string("{\"cmd\":\"write_ram\",\"id\":3,\"addr\":\"800F0000\",\"val\":\"") +
                                         value + "\"}\n");
    };

    ASSERT_TRUE(reached("\"0x000000D0\"")) << "the guest never became ready";
    // (the debug server takes a path relative to the runner's folder, root/)
    const std::string set = ask(",\"path\":\"pack\",\"replacements\":0,\"dump\":1");
    ASSERT_NE(set.find("\"replacements\":false,\"dump\":true,"), std::string::npos) << set;
    step("1");
    ASSERT_TRUE(reached("\"0x000000D1\"")) << "the guest never drew its texture";
    fs::remove_all(pack / "dumps");
    std::ofstream(pack / "dumps") << "not a folder";
    step("2");
    ASSERT_TRUE(reached("\"0x000000D2\"")) << "the guest never overwrote its texture";
    std::string state;
    for (int i = 0; i < 200000 && !has(state, "cannot create texture dump directory"); ++i)
        state = ask("");
    ASSERT_TRUE(has(state, "cannot create texture dump directory")) << state;
    EXPECT_NE(state.find("\"dump\":true,"), std::string::npos) << "no draw met the failure\n" << state;

    const std::string log = run.finish();
    EXPECT_EQ(occurrences(log, "korvantel: texture dumping failed when the session ended: cannot create texture dump "
                               "directory: "),
              1u)
        << log.substr(0, 4000);
    EXPECT_FALSE(has(log, "texture dumping stopped")) << log.substr(0, 4000);
}

// Sessions that the debug server opens later hear the reason too, and still
// only once a run: psxrun on the demo disc, its session opened with dumping
// alone, opened again with replacements on, reloaded and its dumping
// switched off, says it once.
TEST_F(DumpRun, PsxrunSaysWhyOnceForSessionsTheDebugServerOpens)
{
    fs::create_directories(root / "dpack");
    DebugRun run(root, {"--disc", std::string(KV_BINARY_DIR) + "/demo/demo.cue"});
    ASSERT_TRUE(run.started()) << "psxrun did not serve its debug port";
    const auto ask = [&](const std::string &body) {
        return kvtest::request(run.port, "{\"cmd\":\"hd_textures\",\"id\":1" + body + "}\n");
    };
    const auto frame = [&] {
        const std::string r = kvtest::request(run.port, "{\"cmd\":\"frame\",\"id\":2}\n");
        const size_t at = r.find("\"frame\":");
        return at == std::string::npos ? -1ll : std::atoll(r.c_str() + at + 8);
    };
    EXPECT_NE(ask(",\"path\":\"dpack\",\"replacements\":0,\"dump\":1").find("\"replacements\":false,"),
              std::string::npos);
    EXPECT_NE(ask(",\"path\":\"dpack\",\"replacements\":1,\"dump\":1").find("\"replacements\":true,"),
              std::string::npos);
    EXPECT_NE(ask(",\"reload\":1").find("\"replacements\":true,"), std::string::npos);
    EXPECT_NE(ask(",\"dump\":0").find("\"replacements\":true,\"dump\":false,"), std::string::npos);
    // Two frames on, the frame after the last change has ended.
    const long long now = frame();
    ASSERT_GE(now, 0);
    long long later = now;
    for (int i = 0; i < 200000 && later < now + 2; ++i)
        later = frame();
    ASSERT_GE(later, now + 2);
    const std::string log = run.finish();
    EXPECT_EQ(occurrences(log, kReason), 1u) << log.substr(0, 4000);
}
