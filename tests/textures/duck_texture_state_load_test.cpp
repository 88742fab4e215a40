// A name-keyed replacement over a save state that another process made:
// the headless runner plays the demo with a pack that replaces its checker
// texture with red and saves slot 1 while the cube shows; the program on
// OpenGL, started afresh with the slot loaded at start-up (PSX_LOAD_SLOT),
// never sees the demo upload its texture, and still draws the cube with
// the replacement. The headless runner with the same packs: residency files
// of a million places and of version 2, leftover dump temporaries, and
// dumping switched on again after a failure through the debug server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/diag/loopback_client.h"
#include "tests/support/png_read.h"
#include "tests/support/program_until.h"
#include "tests/support/scoped_temp_cwd.h"
#include "tests/support/xvfb.h"
#include "tests/textures/png_make.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

// The demo's 16 x 16 direct-colour checker, as a name-keyed pack names it.
const char *const kChecker = "texupload-C16-B524BD7AE8F4BEFD-16x16-0-0-16x16.png";
const char *const kTitle = "kv-state-load";

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct Screen {
    int red = 0, green_or_blue = 0;
};

// Pixels of the grabbed window: the red replacement, and the checker's
// green or blue brighter than the background (grey and white, as of the
// on-screen messages, are neither).
Screen count(const fs::path &grab)
{
    Screen s;
    PngRgb png;
    if (!png_read_rgb(grab.string(), png)) {
        ADD_FAILURE() << "no picture at " << grab;
        return s;
    }
    for (uint32_t y = 0; y < png.height; ++y)
        for (uint32_t x = 0; x < png.width; ++x) {
            const uint8_t *p = png.at(x, y);
            s.red += p[0] > 100 && p[1] < 16 && p[2] < 16;
            s.green_or_blue += (p[1] > 100 || p[2] > 100) && p[0] < 60;
        }
    return s;
}

// The program and psxrun in app/ with the shipped mods folder, the hd-textures feature
// on over a pack whose only image replaces the demo's checker with red.
class NamedPackStateLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        fs::create_directories(app / "bios");
        fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/korvantel", app / "korvantel");
        // psxrun beside it takes the same mods folder.
        fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/psxrun", app / "psxrun");
        fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/bios/openbios.bin", app / "bios" / "openbios.bin");
        fs::copy(std::string(KV_BINARY_DIR) + "/bin/mods", app / "mods", fs::copy_options::recursive);
        // The demo as the game beside the program: its entry is known, so
        // the save-state slots are there.
        fs::copy_file(std::string(KV_BINARY_DIR) + "/bin/game.toml", app / "game.toml");
        fs::copy(std::string(KV_BINARY_DIR) + "/bin/demo", app / "demo");  // what it names, beside it
        fs::create_directories(pack / "replacements");
        std::vector<uint8_t> px;
        for (int i = 0; i < 32 * 32; ++i) px.insert(px.end(), {255, 0, 0, 255});
        ASSERT_TRUE(png_make::write((pack / "replacements" / kChecker).string(), png_make::rgba(32, 32, px)));
        std::ofstream(app / "mods" / "state.toml")
            << "format_version = 2\n\n[[feature]]\npackage_id = \"psx.enhancement.hd-textures\"\nid = \"hd-textures\"\n"
               "enabled = true\n[feature.values]\n\"dump\" = \"false\"\n\"replacements\" = \"true\"\n"
               "[feature.resources]\n\"pack\" = \""
            << pack.string() << "\"\n";
    }

    // The environment less PSX_ and LNG_ variables, with silent audio, the
    // private display and Mesa kept loaded for the sanitizer's leak check.
    std::vector<std::string> env(const std::vector<std::string> &more) const
    {
        std::vector<std::string> envs;
        std::string asan;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name.rfind("PSX_", 0) == 0 || name.rfind("LNG_", 0) == 0 || name == "LD_PRELOAD" || name == "DISPLAY")
                continue;
            if (name == "ASAN_OPTIONS") {
                asan = entry.substr(entry.find('=') + 1);
                continue;
            }
            envs.push_back(entry);
        }
        envs.push_back("SDL_AUDIODRIVER=dummy");
        envs.push_back("PSX_HOST_REFRESH_HZ=60");
        envs.push_back("DISPLAY=" + x.display());
        envs.push_back("LD_PRELOAD=libGLX_mesa.so.0 /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so");
        envs.push_back("ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0");
        envs.insert(envs.end(), more.begin(), more.end());
        return envs;
    }

    // psxrun beside the program on the demo for 140 frames, slots in app/,
    // with `more` options.
    ProgramUntil psxrun(const std::vector<std::string> &more) const
    {
        std::vector<std::string> argv = {(app / "psxrun").string(), "--game",     (app / "game.toml").string(),
                                         "--frames",                "140",        "--out",
                                         (root / "run").string(),   "--save-root", app.string()};
        argv.insert(argv.end(), more.begin(), more.end());
        return program_bounded(argv, env({}), root.string(), 120000);
    }

    // The residency file a save wrote beside its slot (empty if none).
    fs::path residency_file() const
    {
        fs::path hdres;
        for (const auto &e : fs::recursive_directory_iterator(app))
            if (e.path().extension() == ".hdres")
                hdres = e.path();
        return hdres;
    }

    std::vector<std::string> argv() const
    {
        return {(app / "korvantel").string(), "--renderer", "opengl", "--no-launcher", "--window-title", kTitle};
    }

    // Runs the program until a line holding `after` has come, and then at
    // each line holding `each` runs `done` until it holds, at most `most`
    // times; then the program is stopped. Its output.
    std::string run(const std::vector<std::string> &envs, const std::string &after, const std::string &each, int most,
                    const std::function<bool()> &done)
    {
        std::string out, line;
        PlatformProcess *p = program_start_merged(argv(), envs, root.string());
        if (!p)
            return out;
        bool armed = false;
        int tries = 0;
        while (platform_process_read_line(p, &line)) {
            out += line + "\n";
            if (!armed) {
                armed = has(line, after);
            } else if (has(line, each) && (done() || ++tries >= most)) {
                break;
            }
        }
        EXPECT_TRUE(armed) << "never saw \"" << after << "\"\n" << out;
        kill(platform_process_pid(p), SIGTERM);
        int status = -1;
        if (platform_process_wait(p, 10000, &status) != 1)
            platform_process_kill(p);
        while (platform_process_read_line(p, &line))
            out += line + "\n";
        platform_process_wait(p, -1, &status);
        platform_process_close(p);
        return out;
    }

    void grab(const fs::path &to) const
    {
        std::string id, out;
        ASSERT_EQ(platform_process_run({"xdotool", "search", "--name", std::string("^") + kTitle + "$"}, nullptr, &id,
                                       &out),
                  0)
            << out;
        id = id.substr(0, id.find('\n'));
        EXPECT_EQ(platform_process_run({"import", "-display", x.display(), "-window", id, to.string()}, nullptr, &out,
                                       &out),
                  0)
            << out;
    }

    XvfbServer x;
    ScopedTempCwd tmp;
    fs::path root = fs::current_path();
    fs::path app = root / "app";
    fs::path pack = root / "pack";
};

}  // namespace

TEST_F(NamedPackStateLoad, AReplacementIsDrawnAfterALoadInAFreshProcess)
{
    // First process: slot 1 saved at frame 135, the demo's cube on screen
    // for some 70 frames of its own.
    const ProgramUntil saved = program_bounded(
        {(app / "psxrun").string(), "--game", (app / "game.toml").string(), "--frames", "140",
         "--out", (root / "run").string(), "--save-root", app.string(), "--save-slot", "0@135"},
        env({}), root.string(), 120000);
    ASSERT_EQ(saved.status, 0) << saved.out;
    ASSERT_TRUE(has(saved.out, "korvantel: HD textures: " + pack.string() + " (replacements on, dumping off)"))
        << saved.out;
    ASSERT_TRUE(has(saved.out, "savestate: SAVED slot 1")) << saved.out;
    ASSERT_TRUE(has(saved.out, "demo: 60 frames")) << saved.out;

    // Second process: the slot loads at start-up. The replacement decodes
    // on the pack's worker, so the first frames after the load may still
    // show the checker: the window is taken at each frame report after the
    // load until it shows the replacement, at most 30 times. Without the
    // tracking carried in the slot it never does.
    Screen second;
    const std::string loaded = run(env({"PSX_LOAD_SLOT=0", "PSX_FRAME_REPORT_MS=500"}), "savestate: LOADED slot 1",
                                   "korvantel: frames=", 30, [&] {
                                       grab(root / "second.png");
                                       second = count(root / "second.png");
                                       return second.red > 1000 && second.green_or_blue == 0;
                                   });
    EXPECT_TRUE(has(loaded, "korvantel: HD textures: " + pack.string() + " (replacements on, dumping off)")) << loaded;
    EXPECT_FALSE(has(loaded, "HD texture residency not restored")) << loaded;
    EXPECT_FALSE(has(loaded, "demo: 60 frames")) << "the game resumed from the slot, not from its start\n" << loaded;
    EXPECT_GT(second.red, 1000) << "the cube drawn with the red replacement after the load\n" << loaded;
    EXPECT_EQ(second.green_or_blue, 0) << "the demo's own checker shows after the load\n" << loaded;
}

// A residency file edited to hold a million copies of its one place, and
// places inside it, outside VRAM and past what VRAM holds: the headless
// runner loading the slot tracks the one place again and refuses the rest
// with a line that counts them, so the load's hashing stays bounded by
// VRAM whatever the file holds; the state loads and the run goes on.
TEST_F(NamedPackStateLoad, AResidencyFileOfAMillionPlacesLoadsOnlyWhatVramHolds)
{
    const ProgramUntil saved = psxrun({"--save-slot", "0@135"});
    ASSERT_EQ(saved.status, 0) << saved.out;
    ASSERT_TRUE(has(saved.out, "savestate: SAVED slot 1")) << saved.out;
    const fs::path hdres = residency_file();
    ASSERT_FALSE(hdres.empty()) << "the save keeps the name-keyed upload beside the slot";
    std::vector<uint8_t> blob;
    {
        std::ifstream in(hdres, std::ios::binary);
        blob.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto u32 = [&](size_t at) {
        return blob[at] | blob[at + 1] << 8 | blob[at + 2] << 16 | (uint32_t)blob[at + 3] << 24;
    };
    ASSERT_EQ(blob.size(), 24u + 8u);
    ASSERT_EQ(u32(4), 3u);
    ASSERT_EQ(u32(20), 1u);
    const std::vector<uint8_t> place(blob.begin() + 24, blob.end());
    const uint16_t x = (uint16_t)(place[0] | place[1] << 8), y = (uint16_t)(place[2] | place[3] << 8);
    const auto put = [&](uint16_t px, uint16_t py, uint16_t w, uint16_t h) {
        for (uint16_t v : {px, py, w, h}) blob.insert(blob.end(), {(uint8_t)v, (uint8_t)(v >> 8)});
    };
    // Before the copies: one place inside the first, one past VRAM's edge.
    put(x, y, 1, 1);
    put(1000, 0, 100, 1);
    for (int i = 0; i < 1000000; ++i) blob.insert(blob.end(), place.begin(), place.end());
    const uint32_t m = 1000003;
    for (int i = 0; i < 4; ++i) blob[20 + i] = (uint8_t)(m >> (8 * i));
    {
        std::ofstream out(hdres, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(blob.data()), (std::streamsize)blob.size());
    }

    const ProgramUntil loaded = psxrun({"--load-slot", "0"});
    EXPECT_EQ(loaded.status, 0) << loaded.out;
    EXPECT_TRUE(has(loaded.out, "savestate: slot 1 HD texture residency: 1000002 of 1000003 places refused "
                                "(duplicate, covered, outside VRAM or past the 256 places and 524288 words VRAM "
                                "holds); 1 tracked again\n"))
        << loaded.out.substr(0, 4000);
    EXPECT_TRUE(has(loaded.out, "savestate: LOADED slot 1")) << loaded.out.substr(0, 4000);
    EXPECT_TRUE(has(loaded.out, "psxrun: load slot 1 done")) << loaded.out.substr(0, 4000);
}

// Temporary files a crashed run left in the dumps folder under the names
// runs used to take (the final name and ".partial-1", ".partial-2", ...)
// no longer stop dumping: the headless runner with dumping on writes the
// demo's checker beside them, leaves them alone and says nothing of a stop.
TEST_F(NamedPackStateLoad, LeftoverTemporaryDumpFilesDoNotStopDumping)
{
    fs::remove(pack / "replacements" / kChecker);
    std::ofstream(pack / "config.yaml") << "DumpC16Textures: true\n";
    std::ofstream(app / "mods" / "state.toml", std::ios::trunc)
        << "format_version = 2\n\n[[feature]]\npackage_id = \"psx.enhancement.hd-textures\"\nid = \"hd-textures\"\n"
           "enabled = true\n[feature.values]\n\"dump\" = \"true\"\n\"replacements\" = \"false\"\n"
           "[feature.resources]\n\"pack\" = \""
        << pack.string() << "\"\n";
    fs::create_directories(pack / "dumps");
    std::vector<fs::path> leftovers;
    for (int n = 1; n <= 4; ++n) leftovers.push_back(pack / "dumps" / (std::string(kChecker) + ".partial-" + std::to_string(n)));
    for (const fs::path &l : leftovers) std::ofstream(l) << "left";
    const ProgramUntil run = program_bounded(
        {(app / "psxrun").string(), "--game", (app / "game.toml").string(), "--frames", "140",
         "--out", (root / "run").string()},
        env({}), root.string(), 120000);
    ASSERT_EQ(run.status, 0) << run.out;
    ASSERT_TRUE(has(run.out, "korvantel: HD textures: " + pack.string() + " (replacements off, dumping on)")) << run.out;
    EXPECT_FALSE(has(run.out, "texture dumping stopped")) << run.out;
    EXPECT_TRUE(fs::is_regular_file(pack / "dumps" / kChecker)) << run.out;
    for (const fs::path &l : leftovers) EXPECT_EQ(fs::file_size(l), 4u) << l;
}

namespace {

// A number member ("key":N) of a debug-server reply; -1 when absent.
long long number_member(const std::string &reply, const std::string &key)
{
    const std::string k = "\"" + key + "\":";
    const size_t p = reply.find(k);
    return p == std::string::npos ? -1 : std::atoll(reply.c_str() + p + k.size());
}

}  // namespace

// Dumping that a failure stopped starts again when it is switched on again:
// the headless runner on the demo disc, its texture-pack session set up
// through the debug server with dumping on, finds a file where the dumps
// folder should be. Switching dumping off cannot write the checker, so
// dumping stays on and stops, which the terminal hears once; with the
// folder back, switching dumping on retries, and switching it off then
// writes the checker.
TEST_F(NamedPackStateLoad, SwitchingDumpingOnAgainRetriesAfterAFailure)
{
    fs::create_directories(root / "dpack");
    std::ofstream(root / "dpack" / "config.yaml") << "DumpC16Textures: true\n";
    const int port = kvtest::free_loopback_port();
    ASSERT_GT(port, 0);
    const std::vector<std::string> args = {std::string(KV_BINARY_DIR) + "/bin/psxrun", "--disc",
                                           std::string(KV_BINARY_DIR) + "/demo/demo.cue", "--frames", "100000000",
                                           "--out", (root / "run").string(), "--debug-port", std::to_string(port)};
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::string err = (root / "err.txt").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int fd = -1, st = 0;
    while ((fd = kvtest::connect_loopback(port)) < 0) ASSERT_EQ(waitpid(pid, &st, WNOHANG), 0) << "psxrun ended";
    close(fd);
    const auto ask = [&](const std::string &body) {
        return kvtest::request(port, "{\"cmd\":\"hd_textures\",\"id\":1" + body + "}\n");
    };
    // Until the demo's textured draws have reached the session past `seen`.
    const auto draws_past = [&](long long seen) {
        for (int i = 0; i < 20000; ++i) {
            const long long n = number_member(ask(""), "draw_queries");
            if (n > seen) return n;
        }
        return -1ll;
    };

    const std::string set = ask(",\"path\":\"dpack\",\"replacements\":0,\"dump\":1");
    ASSERT_NE(set.find("\"replacements\":false,\"dump\":true,"), std::string::npos) << set;
    fs::remove_all(root / "dpack" / "dumps");
    std::ofstream(root / "dpack" / "dumps") << "not a folder";
    ASSERT_GT(draws_past(0), 0);
    const std::string failed = ask(",\"dump\":0");
    EXPECT_NE(failed.find("\"dump\":false,"), std::string::npos) << failed;
    EXPECT_NE(failed.find("cannot create texture dump directory"), std::string::npos) << failed;

    fs::remove(root / "dpack" / "dumps");
    fs::create_directories(root / "dpack" / "dumps");
    const std::string retried = ask(",\"dump\":1");
    EXPECT_NE(retried.find("\"dump\":true,"), std::string::npos) << retried;
    ASSERT_GT(draws_past(number_member(retried, "draw_queries")), 0);
    const std::string off = ask(",\"dump\":0");
    EXPECT_NE(off.find("\"active\":false,\"replacements\":false,\"dump\":false,"), std::string::npos) << off;
    EXPECT_TRUE(fs::is_regular_file(root / "dpack" / "dumps" / kChecker));

    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"quit\":true}\n");
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    std::ifstream in(err);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string stopped = "korvantel: texture dumping stopped: cannot create texture dump directory: ";
    const size_t first = log.find(stopped);
    EXPECT_NE(first, std::string::npos) << log.substr(0, 4000);
    EXPECT_EQ(log.find(stopped, first + 1), std::string::npos) << "said once\n" << log.substr(0, 4000);
    EXPECT_NE(log.find("korvantel: texture dumping resumed\n"), std::string::npos) << log.substr(0, 4000);
}

// A residency file of version 2, as every slot saved before the name-keyed
// places was written (the first four words, then the upload-hash pack's
// tracking state): the headless runner with an upload-hash pack saves a
// slot, the file is rewritten in that layout, and loading the slot
// restores it instead of calling it another pack's.
TEST_F(NamedPackStateLoad, AVersion2ResidencyFileIsRestored)
{
    const fs::path hash_pack = root / "hash_pack";
    fs::create_directories(hash_pack);
    std::vector<uint8_t> px;
    for (int i = 0; i < 8 * 8; ++i) px.insert(px.end(), {0, 255, 0, 255});
    ASSERT_TRUE(png_make::write((hash_pack / "00000001-00000000.png").string(), png_make::rgba(8, 8, px)));
    std::ofstream(app / "mods" / "state.toml", std::ios::trunc)
        << "format_version = 2\n\n[[feature]]\npackage_id = \"psx.enhancement.hd-textures\"\nid = \"hd-textures\"\n"
           "enabled = true\n[feature.values]\n\"dump\" = \"false\"\n\"replacements\" = \"true\"\n"
           "[feature.resources]\n\"pack\" = \""
        << hash_pack.string() << "\"\n";
    const ProgramUntil saved = psxrun({"--save-slot", "0@135"});
    ASSERT_EQ(saved.status, 0) << saved.out;
    const fs::path hdres = residency_file();
    ASSERT_FALSE(hdres.empty()) << saved.out;
    std::vector<uint8_t> blob;
    {
        std::ifstream in(hdres, std::ios::binary);
        blob.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(blob.size(), 24u);
    ASSERT_EQ(blob[4], 3);
    ASSERT_EQ(std::vector<uint8_t>(blob.begin() + 20, blob.begin() + 24), (std::vector<uint8_t>{0, 0, 0, 0}))
        << "no name-keyed places";
    std::vector<uint8_t> v2(blob.begin(), blob.begin() + 16);
    v2[4] = 2;
    v2.insert(v2.end(), blob.begin() + 24, blob.end());
    {
        std::ofstream out(hdres, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(v2.data()), (std::streamsize)v2.size());
    }
    const ProgramUntil loaded = psxrun({"--load-slot", "0"});
    EXPECT_EQ(loaded.status, 0) << loaded.out;
    EXPECT_TRUE(has(loaded.out, "savestate: LOADED slot 1")) << loaded.out.substr(0, 4000);
    EXPECT_FALSE(has(loaded.out, "HD texture residency not restored")) << loaded.out.substr(0, 4000);
    // The same file cut short is refused with the usual line.
    v2.pop_back();
    {
        std::ofstream out(hdres, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(v2.data()), (std::streamsize)v2.size());
    }
    const ProgramUntil cut = psxrun({"--load-slot", "0"});
    EXPECT_EQ(cut.status, 0) << cut.out;
    EXPECT_TRUE(has(cut.out, "savestate: slot 1 HD texture residency not restored")) << cut.out.substr(0, 4000);
}
