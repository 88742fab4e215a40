// The program with its real launcher window on the hello disc, under a
// private X server: closing after three frames, PLAY booting the disc (by
// the script and by a real pointer click through XTest).
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_run.h"
#include "platform/process.h"
#include "tests/support/launcher_harness.h"
#include "tests/support/scoped_temp_cwd.h"
#include "tests/support/xdotool_run.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    bool ran = false;
    std::string out, err;
};

Outcome run_program(const fs::path &root, const std::vector<std::string> &env)
{
    const fs::path app = root / "app", disc = root / "discs" / "hello_disc.cue";
    fs::create_directories(app / "bios");
    fs::create_directories(disc.parent_path());
    fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/korvantel", app / "korvantel");
    fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/bios/openbios.bin", app / "bios" / "openbios.bin");
    for (const char *f : {"hello_disc.cue", "hello_disc.bin"})
        fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/" + f, disc.parent_path() / f);
    std::vector<std::string> envs;
    std::string asan;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name.rfind("PSX_", 0) == 0 || name.rfind("LNG_", 0) == 0 || name == "LD_PRELOAD")
            continue;
        if (name == "ASAN_OPTIONS") {
            asan = entry.substr(entry.find('=') + 1);
            continue;
        }
        envs.push_back(entry);
    }
    // Mesa stays loaded for the whole run, so that the leak checker of the
    // sanitizer build can name its process-lifetime allocations.
    envs.push_back("LD_PRELOAD=libGLX_mesa.so.0 /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so");
    envs.push_back("ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0");
    envs.push_back("SDL_AUDIODRIVER=dummy");
    envs.push_back("KV_ERR=" + (root / "stderr.txt").string());
    envs.insert(envs.end(), env.begin(), env.end());
    Outcome r;
    const ProgramRun pr = program_run((app / "korvantel").string(), {"--launcher", "--headless", "--disc", disc.string()},
                                      envs, root.string(), "korvantel runtime: executing from PC=0xBFC00000");
    r.status = pr.status;
    r.ran = pr.ran;
    r.out = pr.out;
    r.err = harness_slurp((root / "stderr.txt").string());
    return r;
}

}  // namespace

TEST(LauncherProgram, ThreeFramesThenClosed)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const Outcome r = run_program(fs::current_path(), {"LNG_SMOKE_FRAMES=3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.ran);
    EXPECT_NE(r.out.find("korvantel: launcher closed; exiting.\n"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(fs::exists(fs::current_path() / "app" / "settings.toml"));
    EXPECT_NE(r.err.find("[rui] color emoji backend: none; flags: provider"), std::string::npos) << r.err;
}

TEST(LauncherProgram, PlayBootsTheDisc)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const Outcome r = run_program(fs::current_path(), {"LNG_SCRIPT=wait 2; click play; wait 5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.ran) << r.out << r.err;
    EXPECT_EQ(r.out.find("launcher closed"), std::string::npos) << r.out;
}

namespace {

// Blocks until `name` in `dir` has been written and closed, or `cancel`
// becomes readable; true for the file.
bool wait_for_file(const fs::path &dir, const std::string &name, int cancel)
{
    const int in = inotify_init1(IN_CLOEXEC);
    if (in < 0)
        return false;
    bool seen = inotify_add_watch(in, dir.c_str(), IN_CLOSE_WRITE) >= 0 && fs::exists(dir / name);
    while (!seen) {
        pollfd fds[2] = {{in, POLLIN, 0}, {cancel, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
            break;
        alignas(inotify_event) char buf[4096];
        const ssize_t n = read(in, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buf + at);
            if (ev->len && name == ev->name)
                seen = true;
            at += (ssize_t)(sizeof(inotify_event) + ev->len);
        }
    }
    close(in);
    return seen;
}

}  // namespace

// The launcher dumps its widgets and then idles; the test moves the X
// pointer to the centre of PLAY in the launcher's window and clicks, as a
// user would, and the disc boots.
TEST(LauncherProgram, PointerClickOnPlayBootsTheDisc)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const fs::path root = fs::current_path();
    fs::create_directories(root / "dumps");
    int cancel[2];
    ASSERT_EQ(pipe(cancel), 0);
    int clicked = -1;
    DumpedWidget play;
    std::thread user([&] {
        if (!wait_for_file(root / "dumps", "widgets.json", cancel[0]))
            return;
        const std::string json = harness_slurp((root / "dumps" / "widgets.json").string());
        play = dumped_widget(json, "play");
        float lw = 0, lh = 0, pw = 0, ph = 0;
        if (!play.found || !dumped_pair(json, "logical", &lw, &lh) || !dumped_pair(json, "pixels", &pw, &ph) ||
            lw <= 0 || lh <= 0)
            return;
        const int px = (int)((play.x0 + play.x1) * 0.5f * pw / lw);
        const int py = (int)((play.y0 + play.y1) * 0.5f * ph / lh);
        clicked = run_xdotool({"search", "--sync", "--onlyvisible", "--name", " - Launcher$", "mousemove", "--sync",
                               "--window", "%1", std::to_string(px), std::to_string(py), "click", "1"});
    });
    // The long wait only bounds a run whose click never arrives.
    const std::string script = "LNG_SCRIPT=wait 2; dump " + (root / "dumps" / "widgets.json").string() + "; wait 3000";
    const Outcome r = run_program(root, {script});
    const char stop = 1;
    EXPECT_EQ(write(cancel[1], &stop, 1), 1);
    user.join();
    close(cancel[0]);
    close(cancel[1]);
    ASSERT_TRUE(play.found) << r.err;
    EXPECT_TRUE(play.enabled);
    EXPECT_EQ(clicked, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.ran) << r.out << r.err;
    EXPECT_EQ(r.out.find("launcher closed"), std::string::npos) << r.out;
}

namespace {

// The [audio] spu_hq value settings.toml holds ("" when absent).
std::string spu_hq_line(const fs::path &settings)
{
    const std::string text = harness_slurp(settings.string());
    const size_t at = text.find("spu_hq = ");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

}  // namespace

// A row changed on the Settings page is in settings.toml after close and
// after PLAY.
TEST(LauncherProgram, SettingsRowChangesAreSaved)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const fs::path root = fs::current_path();
    Outcome r = run_program(root / "plain", {"LNG_SCRIPT=view 1; wait 3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string plain = spu_hq_line(root / "plain" / "app" / "settings.toml");
    ASSERT_FALSE(plain.empty());
    const std::string flipped = plain == "spu_hq = true" ? "spu_hq = false" : "spu_hq = true";
    r = run_program(root / "closed", {"LNG_SCRIPT=view 1; wait 3; click spuhq; wait 2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(spu_hq_line(root / "closed" / "app" / "settings.toml"), flipped);
    r = run_program(root / "played", {"LNG_SCRIPT=view 1; wait 3; click spuhq; wait 2; view 0; wait 2; click play; wait 5"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.ran) << r.out << r.err;
    EXPECT_EQ(spu_hq_line(root / "played" / "app" / "settings.toml"), flipped);
}
