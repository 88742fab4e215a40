// The program with its real launcher window on the hello disc, under a
// private X server: closing after three frames, PLAY booting the disc (by
// the script and by a real pointer click through XTest).
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_run.h"
#include <sys/stat.h>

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

// The environment of a launcher child: this one's without the run's own
// PSX_ and LNG_ switches, Mesa kept loaded for the whole run (so that the
// leak checker of the sanitizer build can name its process-lifetime
// allocations) and no sound device.
std::vector<std::string> child_env()
{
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
    envs.push_back("LD_PRELOAD=libGLX_mesa.so.0 /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so");
    envs.push_back("ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0");
    envs.push_back("SDL_AUDIODRIVER=dummy");
    return envs;
}

// Runs the program in root/app (set up on the first run; a later run in
// the same root keeps the files the earlier runs wrote), on the hello disc
// or on `image` when one is given. flags come before the disc; by default
// the launcher is forced and the game runs headless once PLAY is pressed.
Outcome run_program(const fs::path &root, const std::vector<std::string> &env, bool with_bios = true,
                    const fs::path &image = {},
                    const std::vector<std::string> &flags = {"--launcher", "--headless"})
{
    const fs::path app = root / "app", hello = root / "discs" / "hello_disc.cue";
    const fs::path disc = image.empty() ? hello : image;
    fs::create_directories(app);
    fs::create_directories(hello.parent_path());
    const auto keep = fs::copy_options::skip_existing;
    fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/korvantel", app / "korvantel", keep);
    if (with_bios) {
        fs::create_directories(app / "bios");
        fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/bios/openbios.bin", app / "bios" / "openbios.bin", keep);
    }
    for (const char *f : {"hello_disc.cue", "hello_disc.bin"})
        fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/" + f, hello.parent_path() / f, keep);
    std::vector<std::string> envs = child_env();
    envs.push_back("KV_ERR=" + (root / "stderr.txt").string());
    envs.insert(envs.end(), env.begin(), env.end());
    Outcome r;
    std::vector<std::string> args = flags;
    args.insert(args.end(), {"--disc", disc.string()});
    const ProgramRun pr = program_run((app / "korvantel").string(), args, envs, root.string(),
                                      "korvantel runtime: executing from PC=0xBFC00000");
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

// PLAY with the Vulkan renderer chosen where no Vulkan driver is installed:
// the game plays in the software renderer's window, with the one line that
// says why, as from the command line.
TEST(LauncherProgram, PlayWithVulkanThatDoesNotComeUpPlaysInASoftwareWindow)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const fs::path root = fs::current_path();
    fs::create_directories(root / "app");
    fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/hello.exe", root / "app" / "hello.exe");
    std::ofstream(root / "app" / "game.toml") << "[game]\nname = \"Hello\"\nid = \"\"\nexe = \"hello.exe\"\n"
                                                 "[recompiler]\nseeds = \"seeds.txt\"\n[video]\noffer_vulkan = true\n";
    std::ofstream(root / "app" / "settings.toml") << "[video]\nrenderer = \"vulkan\"\n";
    const Outcome r = run_program(root, {"LNG_SCRIPT=wait 2; click play; wait 5", "VK_ICD_FILENAMES=/nonexistent.json"},
                                  true, {}, {"--launcher"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.ran) << r.out << r.err;
    EXPECT_NE(r.out.find("korvantel: renderer backend requested: vulkan\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("korvantel: vulkan: SDL_CreateWindow failed (Installed Vulkan doesn't implement the "
                         "VK_KHR_surface extension)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("korvantel: game window "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", software present\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("tty: hello: all checks passed\n"), std::string::npos) << r.err;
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

namespace {

// Every widget of a dump, in record order.
struct Rec {
    std::string id, label, role;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool enabled = false;
    int children = 0;
};

std::vector<Rec> dumped_records(const std::string &json)
{
    std::vector<Rec> out;
    const std::string start = "{\"id\":\"";
    for (size_t at = json.find(start); at != std::string::npos;) {
        const size_t next = json.find(start, at + 1);
        const std::string obj = json.substr(at, next == std::string::npos ? std::string::npos : next - at);
        Rec r;
        r.id = obj.substr(start.size(), obj.find('"', start.size()) - start.size());
        const auto field = [&](const char *key) -> size_t {
            const size_t k = obj.rfind(key);
            return k == std::string::npos ? k : k + std::strlen(key);
        };
        if (size_t k = field("\"label\":\""); k != std::string::npos)
            r.label = obj.substr(k, obj.find("\",\"rect\"", k) - k);
        if (size_t k = field("\"rect\":["); k != std::string::npos)
            std::sscanf(obj.c_str() + k, "%f,%f,%f,%f", &r.x0, &r.y0, &r.x1, &r.y1);
        r.enabled = obj.find("\"enabled\":true") != std::string::npos;
        if (size_t k = field("\"role\":\""); k != std::string::npos)
            r.role = obj.substr(k, obj.find('"', k) - k);
        if (size_t k = field("\"children\":"); k != std::string::npos)
            r.children = std::atoi(obj.c_str() + k);
        out.push_back(r);
        at = next;
    }
    return out;
}

const Rec *find_rec(const std::vector<Rec> &recs, const std::string &id, const std::string &role)
{
    for (const Rec &r : recs)
        if (r.id == id && r.role == role)
            return &r;
    return nullptr;
}

// The settings.toml line that starts with key ("" when absent).
std::string toml_line(const fs::path &settings, const std::string &key)
{
    const std::string text = harness_slurp(settings.string());
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind(key, 0) == 0 && line.size() > key.size() && (line[key.size()] == ' ' || line[key.size()] == '='))
            return line;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return {};
}

}  // namespace

// The Dashboard, Settings and Controller pages: every region whose height
// follows its content holds all of its widgets (none cut at its bottom
// edge), and the wheel over such a region scrolls the page under it while
// the region's content stays in place within its frame.
TEST(LauncherProgram, FittedRegionsHoldTheirContentAndTheWheelScrollsThePage)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const fs::path root = fs::current_path();
    const std::string d = (root / "d").string();
    const Outcome r = run_program(root, {"LNG_SCRIPT=wait 6; dump " + d + "0; view 1; wait 6; dump " + d +
                                         "1; view 2; wait 6; dump " + d + "2; view 1; wait 6; dump " + d +
                                         "3; wheel fitted:disp -3; wait 4; dump " + d + "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int page = 0; page < 3; ++page) {
        const std::vector<Rec> recs = dumped_records(harness_slurp(d + std::to_string(page)));
        int fitted = 0;
        for (size_t i = 0; i < recs.size(); ++i) {
            const Rec &f = recs[i];
            if (f.role != "fitted")
                continue;
            ++fitted;
            ASSERT_LE((size_t)f.children, i) << f.id;
            for (size_t c = i - (size_t)f.children; c < i; ++c) {
                EXPECT_GE(recs[c].y0, f.y0 - 0.5f) << "page " << page << ": " << recs[c].id << " in " << f.id;
                EXPECT_LE(recs[c].y1, f.y1 + 0.5f) << "page " << page << ": " << recs[c].id << " in " << f.id;
            }
        }
        EXPECT_GE(fitted, 2) << "page " << page;
    }
    const std::vector<Rec> before = dumped_records(harness_slurp(d + "3")),
                           after = dumped_records(harness_slurp(d + "4"));
    const Rec *a = find_rec(before, "fitted:disp", "fitted"), *b = find_rec(after, "fitted:disp", "fitted");
    ASSERT_TRUE(a && b) << r.err;
    ASSERT_GT(a->children, 0);
    // The region's first widget keeps its place within the region ...
    const size_t ia = (size_t)(a - before.data()), ib = (size_t)(b - after.data());
    const Rec &ca = before[ia - (size_t)a->children], &cb = after[ib - (size_t)b->children];
    EXPECT_EQ(ca.id, cb.id);
    EXPECT_NEAR(ca.y0 - a->y0, cb.y0 - b->y0, 0.5f);
    EXPECT_NEAR(a->y1 - a->y0, b->y1 - b->y0, 0.5f);
    // ... and the page moved up under the pointer.
    EXPECT_LT(b->y0, a->y0 - 1.0f);
}

// Settings saved by a session (software renderer, a 1280-wide window,
// 48 kHz, 1000 lines) come back on the next start; Restore Defaults, confirmed, goes
// back to what a fresh folder starts with, not to the saved ones.
TEST(LauncherProgram, RestoreDefaultsGoesBackToTheBuiltInSettings)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const fs::path root = fs::current_path(), settings = root / "app" / "settings.toml";
    Outcome r = run_program(root, {"LNG_SCRIPT=wait 2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const char *keys[] = {"renderer", "window_width", "frequency", "internal_resolution"};
    std::vector<std::string> fresh;
    for (const char *k : keys)
        fresh.push_back(toml_line(settings, k));
    ASSERT_NE(fresh[0].find("\"opengl\""), std::string::npos) << fresh[0];
    std::string text = harness_slurp(settings.string());
    const std::vector<std::string> saved = {"renderer          = \"software\"", "window_width      = 1280",
                                            "frequency = 48000", "internal_resolution = 1000"};
    for (size_t k = 0; k < fresh.size(); ++k) {
        ASSERT_FALSE(fresh[k].empty()) << keys[k];
        ASSERT_NE(fresh[k], saved[k]);
        text.replace(text.find(fresh[k]), fresh[k].size(), saved[k]);
    }
    {
        std::ofstream f(settings, std::ios::binary | std::ios::trunc);
        f << text;
    }
    r = run_program(root, {"LNG_SCRIPT=view 1; wait 3"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t k = 0; k < fresh.size(); ++k)
        EXPECT_EQ(toml_line(settings, keys[k]), saved[k]);
    r = run_program(root, {"LNG_SCRIPT=view 1; wait 3; click restore_defaults; wait 3; click restore_confirm; wait 3"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t k = 0; k < fresh.size(); ++k)
        EXPECT_EQ(toml_line(settings, keys[k]), fresh[k]);
}

// Binding files beside the program that are FIFOs (nothing will ever
// write to them) are passed over: the launcher opens, shows the built-in
// bindings and closes as usual.
TEST(LauncherProgram, FifoBindingFilesLeaveStartUpWorking)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const fs::path root = fs::current_path();
    fs::create_directories(root / "app");
    for (const char *name : {"keybinds.ini", "input.ini", "config.ini"})
        ASSERT_EQ(mkfifo((root / "app" / name).c_str(), 0644), 0) << name;
    const std::string d = (root / "widgets.json").string();
    const Outcome r = run_program(root, {"LNG_SCRIPT=view 1; wait 3; dump " + d + "; wait 1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(harness_slurp(d).find("\"widgets\""), std::string::npos);
}

// Without the BIOS beside the program PLAY is disabled, the launcher says
// why, and pressing PLAY closes nothing. With a set-up host (the disc
// preparation script found above the program) the setup wizard stands in
// front, asks only for the disc (this build offers no BIOS choice), closes
// on its confirmation, and is what the disabled PLAY opens again: it says
// why too.
// A disc that is not the game's, given on the command line: the launcher
// shows it refused, with the reason, and the terminal says why it was not
// taken (the Dashboard used to show "No disc selected" and nothing else).
TEST(LauncherProgram, ADiscThatIsNotTheGamesIsShownRefusedWithTheReason)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const fs::path root = fs::current_path();
    fs::create_directories(root / "app");
    fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/hello.exe", root / "app" / "hello.exe");
    std::ofstream(root / "app" / "game.toml") << "[game]\nname = \"Hello\"\nid = \"SCES-00001\"\nexe = \"hello.exe\"\n"
                                                 "[recompiler]\nseeds = \"seeds.txt\"\n";
    const std::string dump = (root / "dash.json").string();
    const Outcome r = run_program(root, {"LNG_SCRIPT=wait 4; dump " + dump});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(r.ran);
    const std::string disc = (root / "discs" / "hello_disc.cue").string();
    EXPECT_NE(r.err.find("korvantel: the disc " + disc +
                         " was not taken: This disc does not carry the game's ID SCES-00001.\n"),
              std::string::npos)
        << r.err;
    const std::string json = harness_slurp(dump);
    ASSERT_FALSE(json.empty()) << r.err;
    EXPECT_EQ(json.find("\"label\":\"No disc selected\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"label\":\"Disc verification failed\""), std::string::npos) << json;
    const DumpedWidget why = dumped_widget(json, "verdict_message");
    ASSERT_TRUE(why.found) << json;
    EXPECT_NE(why.label.find("SCES-00001"), std::string::npos) << why.label;
    const DumpedWidget play = dumped_widget(json, "play");
    ASSERT_TRUE(play.found);
    EXPECT_FALSE(play.enabled);
}

// The line of disc_info's output that starts with `key`, without the key and
// the blanks after it; empty when there is none.
std::string disc_info_value(const std::string &out, const std::string &key)
{
    const size_t at = out.find("\n" + key);
    if (at == std::string::npos)
        return {};
    const size_t from = out.find_first_not_of(' ', at + 1 + key.size());
    return out.substr(from, out.find('\n', from) - from);
}

// The demo's disc and a foreign one made by tools/mkdisc, each under the
// demo's game ID: the launcher's verdict block says what disc_info and the
// start-up check say of the same disc. The serial and region are the disc's
// own; the game's ID is on the disc or not; a refused disc has no good mark
// beside what it carries, and a check with nothing to judge has no mark.
TEST(LauncherProgram, DiscVerdictIsTheOneDiscInfoGives)
{
    ScopedTempCwd tmp;
    const fs::path root = fs::current_path();
    fs::create_directories(root / "app");
    fs::create_directories(root / "foreign");
    fs::copy_file(std::string(KV_BINARY_DIR) + "/guest/hello.exe", root / "app" / "hello.exe");
    std::ofstream(root / "app" / "game.toml") << "[game]\nname = \"Korvantel demo\"\nid = \"KVDEMO\"\n"
                                                 "exe = \"hello.exe\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
    const fs::path foreign = root / "foreign" / "foreign.cue";
    std::string err;
    ASSERT_EQ(platform_process_run({KV_PYTHON, KV_MKDISC, "--boot", std::string(KV_BINARY_DIR) + "/guest/hello.exe",
                                    "--boot-name", "SLES_123.45", "--volume", "FOREIGN", "-o",
                                    (root / "foreign" / "foreign.bin").string()},
                                   nullptr, nullptr, &err),
              0)
        << err;
    const char *const dash = "\xE2\x80\x94";
    const struct {
        const char *name;
        fs::path disc;
        const char *heading, *serial, *region, *game_id_mark, *own_mark, *why;
    } cases[] = {
        {"demo", fs::path(KV_BINARY_DIR) / "demo" / "demo.cue", "Disc verified", "", "", "good", "", ""},
        {"foreign", foreign, "Disc verification failed", "SLES-12345", "PAL", "attention", "attention",
         "This disc is SLES-12345, not KVDEMO, the game's disc."},
    };
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // disc_info, told the game's ID.
        std::string info, info_err;
        const int status = platform_process_run(
            {std::string(KV_BINARY_DIR) + "/bin/disc_info", "--no-crc", "--serial", "KVDEMO", c.disc.string()},
            nullptr, &info, &info_err);
        EXPECT_EQ(status, c.why[0] ? 1 : 0) << info << info_err;
        EXPECT_EQ(disc_info_value(info, "verdict:"), c.heading) << info;
        EXPECT_EQ(disc_info_value(info, "serial:"), c.serial[0] ? c.serial : "(none)") << info;
        EXPECT_EQ(disc_info_value(info, "region:"), c.region[0] ? c.region : "(unknown)") << info;
        EXPECT_EQ(disc_info_value(info, "game id:"),
                  std::string("KVDEMO ") + (c.why[0] ? "(not on the disc)" : "(on the disc)"))
            << info;
        EXPECT_EQ(disc_info_value(info, "why:"), c.why) << info;

        // The launcher on the same disc.
        const std::string dump = (root / (std::string(c.name) + ".json")).string();
        const Outcome r = run_program(root, {"LNG_SCRIPT=wait 4; dump " + dump}, true, c.disc);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string json = harness_slurp(dump);
        ASSERT_FALSE(json.empty()) << r.err;
        EXPECT_NE(json.find(std::string("\"label\":\"") + c.heading + "\""), std::string::npos) << json;
        EXPECT_EQ(dumped_widget(json, "check_game_id").label, "KVDEMO");
        EXPECT_EQ(dumped_widget(json, "check_game_id_mark").label, c.game_id_mark);
        EXPECT_EQ(dumped_widget(json, "check_serial").label, c.serial[0] ? c.serial : dash);
        EXPECT_EQ(dumped_widget(json, "check_region").label, c.region[0] ? c.region : dash);
        for (const char *row : {"check_serial_mark", "check_region_mark"}) {
            const DumpedWidget mark = dumped_widget(json, row);
            EXPECT_EQ(mark.found, c.own_mark[0] != 0) << row;
            EXPECT_EQ(mark.label, c.own_mark) << row;
        }
        EXPECT_EQ(dumped_widget(json, "check_iso").label, "OK");
        EXPECT_EQ(dumped_widget(json, "check_iso_mark").label, "good");
        const DumpedWidget why = dumped_widget(json, "verdict_message");
        EXPECT_EQ(why.found, c.why[0] != 0);
        EXPECT_EQ(why.label, c.why);
        // Another game's disc: the way to play it, under the reason.
        const std::string hint = "To play this disc, write a game.toml for it and press Generate in the launcher's "
                                 "setup (see Playing your own disc in the README).";
        const DumpedWidget how = dumped_widget(json, "other_game_hint");
        EXPECT_EQ(how.found, c.why[0] != 0);
        EXPECT_EQ(how.label, c.why[0] ? hint : "");
        // The start-up check gives the same reason and way on the terminal.
        if (c.why[0])
            EXPECT_NE(r.err.find("korvantel: the disc " + c.disc.string() + " was not taken: " + c.why + " " + hint +
                                 "\n"),
                      std::string::npos)
                << r.err;
        else
            EXPECT_EQ(r.err.find("was not taken"), std::string::npos) << r.err;
    }
}

TEST(LauncherProgram, WithoutItsBiosPlayIsDisabledWithTheReasonShown)
{
    const struct {
        const char *name;
        bool host;
        const char *before_play;
        const char *reason;  // the id of the reason's status line after PLAY
    } cases[] = {{"no set-up host", false, "", "bios_required_status"},
                 {"set-up host", true, "click setup_confirm; wait 2; dump CONFIRMED; ", "wizard_bios_status"}};
    for (const auto &c : cases) {
        ScopedTempCwd tmp;
        XvfbServer x;
        ASSERT_TRUE(x.ok());
        const fs::path root = fs::current_path();
        if (c.host) {
            fs::create_directories(root / "tools");
            std::ofstream(root / "tools" / "prepare_disc.py") << "raise SystemExit(1)\n";
        }
        const std::string first = (root / "first.json").string(), confirmed = (root / "confirmed.json").string(),
                          dump = (root / "after_play.json").string();
        std::string before = c.before_play;
        if (const size_t at = before.find("CONFIRMED"); at != std::string::npos)
            before.replace(at, 9, confirmed);
        const Outcome r =
            run_program(root, {"LNG_SCRIPT=wait 4; dump " + first + "; " + before + "click play; wait 4; dump " + dump},
                        false);
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_FALSE(r.ran) << c.name;
        EXPECT_NE(r.out.find("korvantel: launcher closed; exiting.\n"), std::string::npos) << c.name << r.out << r.err;
        EXPECT_EQ(r.err.find("Bundled BIOS Missing"), std::string::npos) << c.name << r.err;
        const std::string json = harness_slurp(dump), at_start = harness_slurp(first);
        ASSERT_FALSE(json.empty()) << c.name << ": the window closed before the dump";
        EXPECT_EQ(dumped_widget(at_start, "setup_wizard").found, c.host) << c.name;
        if (c.host) {
            EXPECT_NE(dumped_widget(at_start, "wizard_bios_status").label.find("bios/openbios.bin"), std::string::npos)
                << at_start;
            const std::string after_confirm = harness_slurp(confirmed);
            EXPECT_FALSE(dumped_widget(after_confirm, "setup_wizard").found) << after_confirm;
            EXPECT_NE(dumped_widget(after_confirm, "bios_required_status").label.find("bios/openbios.bin"),
                      std::string::npos)
                << after_confirm;
        }
        EXPECT_EQ(dumped_widget(json, "setup_wizard").found, c.host) << c.name;
        const DumpedWidget play = dumped_widget(json, "play");
        ASSERT_TRUE(play.found) << c.name;
        EXPECT_FALSE(play.enabled) << c.name;
        EXPECT_NE(json.find("\"action\":0"), std::string::npos) << c.name;
        const DumpedWidget why = dumped_widget(json, c.reason);
        ASSERT_TRUE(why.found) << c.name << json;
        EXPECT_NE(why.label.find("bios/openbios.bin"), std::string::npos) << c.name << why.label;
        EXPECT_TRUE(dumped_widget(json, "bios_required").found) << c.name;
    }
}

// A fresh folder: the keyboard player has exactly one pad mode selected
// (D-Pad, the one it can use), also after a Restore Defaults.
TEST(LauncherProgram, FreshKeyboardPlayerHasOnePadModeSelected)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const fs::path root = fs::current_path();
    const std::string d = (root / "d").string();
    const Outcome r = run_program(root, {"LNG_SCRIPT=wait 4; dump " + d +
                                         "0; view 1; wait 3; click restore_defaults; wait 3; click restore_confirm; "
                                         "wait 2; view 0; wait 4; dump " + d + "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(toml_line(root / "app" / "settings.toml", "p1_mode"), "p1_mode   = \"digital\"");
    for (int k = 0; k < 2; ++k) {
        const std::vector<Rec> recs = dumped_records(harness_slurp(d + std::to_string(k)));
        int modes = 0, selected = 0;
        for (const Rec &w : recs)
            if (w.id.rfind("padmode", 0) == 0) {
                ++modes;
                if (w.role == "selected") {
                    ++selected;
                    EXPECT_TRUE(w.enabled) << w.label;
                    EXPECT_EQ(w.label, "D-Pad");
                }
            }
        EXPECT_EQ(modes, 2) << k;
        EXPECT_EQ(selected, 1) << k;
    }
}

// Regions of the Dashboard that start below the view are measured like the
// others: in a window too low for the page every fitted region is in the
// record, those of the right column (which never stretch to the window) as
// high as in a tall window, and the wheel scrolls the page to the bottom of
// its content, not into empty space below it.
TEST(LauncherProgram, RegionsBelowTheViewAreMeasured)
{
    std::vector<Rec> tall;
    for (int height : {1100, 480}) {
        ScopedTempCwd tmp;
        LauncherHarness h(1180, height);
        ASSERT_TRUE(h.ok());
        HarnessGame game;
        const std::string a = (fs::current_path() / "a.json").string(), b = (fs::current_path() / "b.json").string();
        h.run(game.m, "wait 6; dump " + a + "; wheel fitted:game -60; wait 6; dump " + b);
        const std::vector<Rec> at_start = dumped_records(harness_slurp(a)), scrolled = dumped_records(harness_slurp(b));
        std::vector<const Rec *> fitted;
        for (const Rec &r : at_start)
            if (r.role == "fitted")
                fitted.push_back(&r);
        if (tall.empty()) {
            tall = at_start;
            EXPECT_GE(fitted.size(), 8u);
            continue;
        }
        size_t tall_fitted = 0;
        for (const Rec &t : tall) {
            if (t.role != "fitted")
                continue;
            ++tall_fitted;
            const Rec *r = find_rec(at_start, t.id, "fitted");
            ASSERT_TRUE(r) << t.id << " is not in the record of the low window";
            if (t.id.rfind("fitted:mc", 0) == 0 || t.id == "fitted:pc" || t.id == "fitted:dash_r" ||
                t.id.rfind("fitted:player", 0) == 0)
                EXPECT_NEAR(r->y1 - r->y0, t.y1 - t.y0, 0.5f) << t.id;
        }
        EXPECT_EQ(fitted.size(), tall_fitted);
        // Scrolled to the end: the lowest region ends just above the footer.
        float bottom = 0.0f;
        for (const Rec &r : scrolled)
            if (r.role == "fitted")
                bottom = std::max(bottom, r.y1);
        const Rec *play = find_rec(scrolled, "play", "accent");
        ASSERT_TRUE(play);
        EXPECT_LT(bottom, play->y0);
        EXPECT_GT(bottom, play->y0 - 64.0f) << "the page scrolled past its content";
    }
}

// The skip-launcher dialog names the setting start-up reads, and that
// setting is the one that skips the launcher and brings it back.
TEST(LauncherProgram, SkipDialogNamesTheSettingThatBringsTheLauncherBack)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const fs::path root = fs::current_path(), settings = root / "app" / "settings.toml";
    const std::string d = (root / "dialog.json").string();
    Outcome r = run_program(root, {"LNG_SCRIPT=wait 2; click skip_launcher; wait 2; dump " + d +
                                   "; click Skip on Boot; wait 2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string json = harness_slurp(d);
    ASSERT_TRUE(dumped_widget(json, "skip_text").found) << json;
    // The dialog's text as the dump holds it (its quotes escaped).
    EXPECT_NE(json.find("Run with \\\"--launcher\\\" or set \\\"skip_launcher = false\\\" under [launcher] in "
                        "settings.toml to bring it back."),
              std::string::npos)
        << json;
    EXPECT_EQ(json.find("config.ini"), std::string::npos) << json;
    EXPECT_EQ(toml_line(settings, "skip_launcher"), "skip_launcher = true");

    // Skipped: the disc boots in the game window with no launcher frame.
    r = run_program(root, {"LNG_SMOKE_FRAMES=3"}, true, {}, {});
    EXPECT_TRUE(r.ran) << r.out << r.err;
    EXPECT_EQ(r.out.find("launcher closed"), std::string::npos) << r.out;

    // The setting the dialog names, as it says: the launcher is back.
    std::string t = harness_slurp(settings.string());
    t.replace(t.find("skip_launcher = true"), 20, "skip_launcher = false");
    std::ofstream(settings, std::ios::binary | std::ios::trunc) << t;
    r = run_program(root, {"LNG_SMOKE_FRAMES=3"}, true, {}, {});
    EXPECT_FALSE(r.ran) << r.out;
    EXPECT_NE(r.out.find("korvantel: launcher closed; exiting.\n"), std::string::npos) << r.out << r.err;
}

// The HOTKEYS panel shows every key bound to a hotkey: Fullscreen's two
// built-in keys, and the keys config.ini lists.
TEST(LauncherProgram, HotkeysPanelShowsEveryBoundKey)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const fs::path root = fs::current_path();
    const std::string d = (root / "settings.json").string();
    Outcome r = run_program(root, {"LNG_SCRIPT=view 1; wait 3; dump " + d});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string json = harness_slurp(d);
    DumpedWidget fullscreen = dumped_widget(json, "hk_0");
    ASSERT_TRUE(fullscreen.found) << json;
    EXPECT_EQ(fullscreen.label, "Alt+Return, Ctrl+F");
    EXPECT_GE(fullscreen.x1 - fullscreen.x0, 130.0f);
    EXPECT_EQ(dumped_widget(json, "hk_4").label, "Tab");  // one key: as before

    std::ofstream(root / "app" / "config.ini") << "[KeyMap]\nFullscreen = F11, Alt+Return, Ctrl+Shift+Keypad Enter\n";
    r = run_program(root, {"LNG_SCRIPT=view 1; wait 3; dump " + d});
    ASSERT_EQ(r.status, 0) << r.err;
    json = harness_slurp(d);
    fullscreen = dumped_widget(json, "hk_0");
    EXPECT_EQ(fullscreen.label, "F11, Alt+Return, Ctrl+Shift+Keypad Enter");
    // Wide enough for its text: the button grows past 130.
    EXPECT_GT(fullscreen.x1 - fullscreen.x0, 130.0f);

    // While the panel waits for a key it says that the key replaces every
    // key bound now; Escape keeps them.
    const std::string waiting = (root / "waiting.json").string();
    r = run_program(root, {"LNG_SCRIPT=view 1; wait 3; click hk_0; wait 2; dump " + waiting + "; key Escape; wait 2; dump " + d});
    ASSERT_EQ(r.status, 0) << r.err;
    json = harness_slurp(waiting);
    EXPECT_NE(json.find("Press a key for Fullscreen (hold Ctrl, Alt or Shift for a combination): it replaces F11, "
                        "Alt+Return, Ctrl+Shift+Keypad Enter. Escape keeps them, Backspace unbinds. A second key goes "
                        "in config.ini's [KeyMap] (Fullscreen = Alt+Return, Ctrl+F)."),
              std::string::npos)
        << json;
    json = harness_slurp(d);
    EXPECT_EQ(dumped_widget(json, "hk_0").label, "F11, Alt+Return, Ctrl+Shift+Keypad Enter");
    EXPECT_EQ(json.find("Press a key for"), std::string::npos);
}

// While a row of the HOTKEYS panel waits for a key, the wheel goes to the
// capture, so its note (the key replaces every bound key; a second one
// goes in config.ini) stands right under that row's line, and the page
// scrolls to show it whole: for the first row (the panel's end lies below
// the view), and for the lowest row shown whole, whose note would start
// below the view.
TEST(LauncherProgram, HotkeysNoteShowsBesideTheCapturingRow)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const fs::path root = fs::current_path();
    const std::string d = (root / "d").string();
    const Outcome r = run_program(root, {"LNG_SCRIPT=view 1; wait 3; dump " + d + "0; click hk_0; wait 3; dump " + d +
                                         "1; key Escape; wait 3; dump " + d + "2; click hk_14; wait 3; dump " + d +
                                         "3; key Escape; wait 3"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string note = "Press a key for ";
    // Before: the panel runs past the view's bottom, and the lowest row
    // in view ends close to it.
    const std::vector<Rec> before = dumped_records(harness_slurp(d + "0"));
    const Rec *panel = find_rec(before, "fitted:hotkeys", "fitted"), *low = find_rec(before, "hk_14", "control"),
              *body0 = find_rec(before, "body", "region");
    ASSERT_TRUE(panel && low && body0);
    EXPECT_GT(panel->y1, body0->y1) << "the panel's end is out of view";
    EXPECT_LE(low->y1, body0->y1);
    EXPECT_GT(low->y1, body0->y1 - 40.0f) << "no room for a note under the row";
    struct Step {
        int dump;
        const char *row;
        const char *name;
    } steps[] = {{1, "hk_0", "Fullscreen"}, {3, "hk_14", "Rewind"}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.row);
        const std::vector<Rec> recs = dumped_records(harness_slurp(d + std::to_string(s.dump)));
        const Rec *row = find_rec(recs, s.row, "accent"), *body = find_rec(recs, "body", "region");
        ASSERT_TRUE(row && body);
        EXPECT_EQ(row->label, "[ press... ]");
        const Rec *text = nullptr;
        for (const Rec &w : recs)
            if (w.role == "dim_text" && w.label.rfind(note + s.name, 0) == 0)
                text = &w;
        ASSERT_TRUE(text) << "the note is drawn";
        EXPECT_NE(text->label.find("A second key goes in config.ini"), std::string::npos);
        // Right under the capturing row's line, before the rows after it.
        EXPECT_GE(text->y0, row->y1);
        EXPECT_LT(text->y0, row->y1 + (row->y1 - row->y0)) << "beside the row";
        for (const Rec &w : recs)
            if (w.id.rfind("hk_", 0) == 0 && w.id != "hk_columns" && w.y0 > row->y0 + 1.0f)
                EXPECT_GE(w.y0, text->y1) << w.id << " comes after the note";
        // The row and its note whole within the page's visible area.
        EXPECT_GE(row->y0, body->y0);
        EXPECT_LE(text->y1, body->y1 + 0.5f);
    }
    // Escape ends the capture and the note goes.
    EXPECT_EQ(harness_slurp(d + "0").find(note), std::string::npos);
    EXPECT_EQ(harness_slurp(d + "2").find(note), std::string::npos);
}

// The launcher's pictures beside the program are bounded: a FIFO at the
// flag sheet's name is refused at once (start-up used to wait on it for
// good), and a box art of 16000 x 16000 pixels (a 8 MB run-length TGA that
// decodes to 1 GB) is refused from its header with a message, so the
// launcher starts, draws its frames and closes as usual, never near the
// gigabytes the decode took.
TEST(LauncherProgram, AFifoFlagSheetAndAGiantBoxArtLeaveStartUpWorking)
{
    ScopedTempCwd tmp;
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    const fs::path root = fs::current_path(), img = root / "app" / "assets" / "img";
    fs::create_directories(img);
    ASSERT_EQ(mkfifo((img / "flags.png").c_str(), 0644), 0);
    {
        std::ofstream f(img / "boxart.tga", std::ios::binary);
        const uint8_t header[18] = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3E, 0x80, 0x3E, 24, 0x20};
        f.write(reinterpret_cast<const char *>(header), sizeof header);
        const std::string packet("\xFF\x20\x40\x60", 4);  // 128 pixels of one colour
        std::string block;
        for (int i = 0; i < 4096; ++i)
            block += packet;
        for (size_t pixels = 0; pixels < 16000ull * 16000ull; pixels += 128ull * 4096)
            f << block;
    }
    ASSERT_GT(fs::file_size(img / "boxart.tga"), 8000000u);
    const std::string d = (root / "dash.json").string();
    const Outcome r = run_program(root, {"LNG_SCRIPT=wait 3; dump " + d});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("korvantel: launcher closed; exiting.\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("[rui] flag sheet: picture " + (img / "flags.png").string() + " is a FIFO, not a file\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[rui] no flag sheet at assets/img/flags.png"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[launcher] picture " + (img / "boxart.tga").string() +
                         " is 16000 x 16000 pixels; a picture may have at most 8388608 pixels; not loaded\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(harness_slurp(d).find("\"widgets\""), std::string::npos);
    // The largest child this test process has waited for: the program.
    rusage ru{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &ru), 0);
    EXPECT_LT(ru.ru_maxrss, 1500L * 1024) << "kB";
}

namespace {

// A build tree around a copy of the program, as Generate needs one: the
// source tree above it holds CMakeLists.txt and the code generator, the
// build folder CMakeCache.txt and the demo's generated dispatch source, and
// the program's own game.toml is the demo's without a disc. The player's
// folder (the working folder) holds the demo's disc and another game's
// (SLUS-90741, booting hello).
struct BuildTree {
    ScopedTempCwd tmp;
    fs::path root = fs::current_path();
    fs::path project = root / "project", build = project / "build", bin = build / "bin";
    fs::path work = root / "work";
    fs::path demo_disc = work / "demo.cue", other_disc = work / "serial_disc.cue";

    BuildTree()
    {
        for (const fs::path &d : {project / "tools" / "codegen", bin / "bios", bin / "demo",
                                  build / "demo" / "demo_game.gen", work})
            fs::create_directories(d);
        std::ofstream(project / "CMakeLists.txt") << "# the source tree\n";
        std::ofstream(project / "tools" / "codegen" / "codegen.py") << "# the code generator\n";
        std::ofstream(build / "CMakeCache.txt") << "# the build\n";
        const std::string b = KV_BINARY_DIR;
        fs::copy_file(b + "/demo/demo_game.gen/demo_dispatch.cpp", build / "demo" / "demo_game.gen" / "demo_dispatch.cpp");
        fs::copy_file(b + "/bin/korvantel", bin / "korvantel");
        fs::copy_file(b + "/bin/bios/openbios.bin", bin / "bios" / "openbios.bin");
        fs::copy_file(b + "/bin/demo/demo.exe", bin / "demo" / "demo.exe");
        // As the build writes them: the .gitignore makes the program folder
        // the root game.toml's relative paths start from.
        std::ofstream(bin / ".gitignore") << "*\n";
        std::ofstream(bin / "game.toml") << "[game]\nname = \"Korvantel demo\"\nid = \"KVDEMO\"\nexe = \"demo/demo.exe\"\n";
        for (const char *f : {"demo.cue", "demo_disc.bin"})
            fs::copy_file(b + "/bin/demo/" + f, work / f);
        for (const char *f : {"serial_disc.cue", "serial_disc.bin"})
            fs::copy_file(b + "/guest/" + f, work / f);
    }

    Outcome run(const std::vector<std::string> &args, const std::string &script)
    {
        std::vector<std::string> envs = child_env();
        // The built-in browser opens in the player's folder.
        envs.push_back("RECOMP_DISC_HINT=" + other_disc.string());
        envs.push_back("KV_ERR=" + (root / "stderr.txt").string());
        envs.push_back("LNG_SCRIPT=" + script);
        const ProgramRun pr = program_run((bin / "korvantel").string(), args, envs, work.string(),
                                          "korvantel runtime: executing from PC=0xBFC00000");
        Outcome r;
        r.status = pr.status;
        r.ran = pr.ran;
        r.out = pr.out;
        r.err = harness_slurp((root / "stderr.txt").string());
        return r;
    }

    // Picks `disc` in the wizard's built-in browser, then dumps the frame.
    static std::string pick(const fs::path &disc, const std::string &dump)
    {
        return "click Browse Disc; wait 3; click " + disc.string() + "; wait 2; click builtin_picker_confirm; wait 4; dump " +
               dump;
    }
};

bool has_label(const std::string &json, const std::string &label)
{
    return json.find("\"label\":\"" + label + "\"") != std::string::npos;
}

}  // namespace

// The setup wizard judges the build again whenever the chosen disc changes,
// by the judgement the guard and --setup-selfcheck make (the disc's boot
// file): in a build tree with the demo's code and no disc chosen, the
// wizard asks only to confirm (the demo's executable is the build's); the
// disc of another game chosen in it makes setup required and offers
// Generate for it, with the way to play it (for the program's own game.toml,
// writing one; for the player's game.toml, the id it needs); the demo's
// disc chosen again asks only to confirm. The self-check agrees disc by disc.
TEST(LauncherProgram, WizardJudgesTheBuildAgainForEveryDiscChosen)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok());
    BuildTree t;
    const std::string mine = (t.work / "mine.toml").string();
    std::ofstream(mine) << "[game]\nname = \"Mine\"\nid = \"KVDEMO\"\nexe = '" << (t.bin / "demo" / "demo.exe").string()
                        << "'\n";
    const std::string own_hint = "To play this disc, write a game.toml for it and press Generate in the launcher's "
                                 "setup (see Playing your own disc in the README).";
    const std::string player_hint = "To play this disc, set the id in your game.toml (" + mine +
                                    ") to this disc's serial, SLUS-90741, then press Generate in the launcher's setup "
                                    "(see Playing your own disc in the README).";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::string hint;
    };
    const Case cases[] = {
        {"the program's own game.toml", {"--launcher", "--headless"}, own_hint},
        {"the player's game.toml", {"--launcher", "--headless", "--game", mine}, player_hint},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string first = (t.root / "first.json").string(), other = (t.root / "other.json").string(),
                          back = (t.root / "back.json").string();
        for (const std::string &f : {first, other, back})
            fs::remove(f);
        const Outcome r = t.run(c.args, "wait 4; dump " + first + "; " + BuildTree::pick(t.other_disc, other) + "; " +
                                            BuildTree::pick(t.demo_disc, back));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(r.ran);

        const std::string at_start = harness_slurp(first);
        ASSERT_FALSE(at_start.empty()) << r.err;
        EXPECT_TRUE(has_label(at_start, "Confirm BIOS and Disc")) << at_start;
        EXPECT_FALSE(dumped_widget(at_start, "setup_generate").found);

        const std::string j = harness_slurp(other);
        EXPECT_TRUE(dumped_widget(j, "setup_game_path").label.ends_with("/serial_disc.cue")) << j;
        EXPECT_TRUE(has_label(j, "Setup required")) << j;
        EXPECT_FALSE(has_label(j, "Confirm BIOS and Disc")) << j;
        const DumpedWidget generate = dumped_widget(j, "setup_generate");
        EXPECT_TRUE(generate.found) << j;
        EXPECT_TRUE(generate.enabled);
        EXPECT_EQ(dumped_widget(j, "other_game_hint").label, c.hint) << j;

        const std::string again = harness_slurp(back);
        EXPECT_TRUE(dumped_widget(again, "setup_game_path").label.ends_with("/demo.cue")) << again;
        EXPECT_TRUE(has_label(again, "Confirm BIOS and Disc")) << again;
        EXPECT_FALSE(dumped_widget(again, "setup_generate").found);
        EXPECT_FALSE(dumped_widget(again, "other_game_hint").found);
    }

    // The self-check of the same build judges each disc the same way.
    for (const auto &[disc, sources] : {std::pair{t.other_disc, "\"sources\":false"}, {t.demo_disc, "\"sources\":true"}}) {
        const ProgramRun r = program_run((t.bin / "korvantel").string(), {"--setup-selfcheck", "--disc", disc.string()},
                                         {"PATH=/usr/bin:/bin", "KV_ERR=" + (t.root / "selfcheck.txt").string()},
                                         t.work.string(), "never", false);
        EXPECT_NE(r.out.find(sources), std::string::npos) << disc << r.out;
    }
}
