// The program's host side for real: copies of korvantel run on the hello
// disc (whose guest returns, so each run ends by itself) with a private
// Xvfb server as display, or with no display at all. Mesa draws with
// llvmpipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/host/startup/startup_tree.h"
#include "tests/support/read_file.h"
#include "tests/support/xvfb.h"

namespace fs = std::filesystem;
using namespace startup_tree;

namespace {

TEST(StartupWindow, WindowOpensWithEachRendererAndTheGuestRuns)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Tree t;
    // The 1280x1024 screen gives factor 2: a 640x480 window.
    const struct {
        const char *renderer, *line;
    } cases[] = {
        {"opengl", "korvantel: game window 640x480, opengl present\n"},
        {"software", "korvantel: game window 640x480, software present\n"},
        // lavapipe under Xvfb.
        {"vulkan", "korvantel: game window 640x480, vulkan present\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.renderer);
        const Outcome r = t.run({"--hidden-window", "--renderer", c.renderer, "--disc", t.disc.string()}, x.display());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.line)) << r.out;
        EXPECT_TRUE(has(r.out, "korvantel: present cadence: ")) << r.out;
        EXPECT_TRUE(has(r.out, kCompleted)) << r.out;
        EXPECT_TRUE(has(r.err, kChecks)) << r.err;
        EXPECT_FALSE(has(r.out, "korvantel: headless frontend enabled")) << r.out;
    }
}

// Frame generation follows its setting once the render thread starts, and
// is refused without it.
TEST(StartupWindow, FrameGenerationNeedsTheRenderThread)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Tree t;
    {
        std::ofstream f(t.app / "settings.toml");
        f << "[video]\nrender_thread = true\nframe_generation = true\n";
    }
    const struct {
        const char *renderer, *line;
    } cases[] = {
        {"opengl", "korvantel: Smooth motion (frame generation) on (render thread, from surplus only)\n"},
        {"software", "korvantel: Smooth motion (frame generation) needs the render thread; off\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.renderer);
        const Outcome r = t.run({"--hidden-window", "--renderer", c.renderer, "--disc", t.disc.string()}, x.display());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.line)) << r.out;
        EXPECT_TRUE(has(r.out, kCompleted)) << r.out;
    }
}

TEST(StartupWindow, OpenGlThatFailsFallsBackToTheSoftwarePresent)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Tree t;
    // Mesa offering OpenGL 3.0 at most: the renderer's 3.3 core context
    // cannot be made, SDL's own renderer still can.
    const Outcome r = t.run({"--hidden-window", "--renderer", "opengl", "--disc", t.disc.string()}, x.display(),
                            {"MESA_GL_VERSION_OVERRIDE=3.0", "MESA_GLSL_VERSION_OVERRIDE=130"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "korvantel: game window 640x480, software present\n")) << r.out;
    EXPECT_TRUE(has(r.out, kCompleted)) << r.out;
    EXPECT_TRUE(has(r.err, kChecks)) << r.err;
}

// The shown 640x480 game window on display, read back through X11 (rows of
// 0xRRGGBB); empty when there is none.
std::vector<uint32_t> grab_game_window(const std::string &display)
{
    std::vector<uint32_t> px;
    Display *d = XOpenDisplay(display.c_str());
    if (!d)
        return px;
    Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
        for (unsigned i = 0; i < n && px.empty(); ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable || a.width != 640 ||
                a.height != 480)
                continue;
            XImage *img = XGetImage(d, kids[i], 0, 0, 640, 480, AllPlanes, ZPixmap);
            if (!img)
                continue;
            px.resize(640 * 480);
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x)
                    px[(size_t)y * 640 + x] = (uint32_t)XGetPixel(img, x, y) & 0xFFFFFFu;
            XDestroyImage(img);
        }
        XFree(kids);
    }
    XCloseDisplay(d);
    return px;
}

// The shadecheck disc's game in the tree's program folder, run on
// `renderer` until 120 frames ran, the game window read back then (into
// px: empty when there was no 640x480 window to read).
Outcome run_shadecheck(Tree &t, const std::string &renderer, const std::string &display,
                       const std::vector<std::string> &env, std::vector<uint32_t> &px)
{
    const fs::path dir = fs::path(KV_BINARY_DIR) / "guest" / "shadecheck";
    std::ofstream(t.app / "game.toml") << "[game]\nname = \"Shade\"\nid = \"SHADECHECK\"\nexe = '"
                                       << (dir / "shadecheck_high.exe").string()
                                       << "'\n[recompiler]\nseeds = \"seeds.txt\"\n"
                                       << "[runtime]\noverlay_region_floor = \"80010000\"\n";
    return run_until(t, {"--no-launcher", "--renderer", renderer, "--disc", (dir / "shadecheck_disc.cue").string()},
                     display, env, "korvantel: frames=", [&](const std::string &line) {
                         unsigned long long frames = 0;
                         if (std::sscanf(line.c_str(), "korvantel: frames=%llu", &frames) != 1 || frames < 120)
                             return false;
                         px = grab_game_window(display);
                         return true;
                     });
}

// With a game.toml applied, PSX_GL_FORCE_CPU_PRESENT has OpenGL present the
// CPU image (the native picture, scaled to the window) in place of its 4x
// surfaces; "0" and no variable keep the surfaces. The window shows the
// shaded triangles of the shadecheck disc, read back once 120 frames ran.
TEST(StartupWindow, ForcedCpuPresentShowsTheNativePicture)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Tree t;
    std::ofstream(t.app / "settings.toml") << "[video]\nsupersampling = 4\n";
    const auto shown = [&](const char *force) {
        std::vector<std::string> env = {"PSX_FRAME_REPORT_MS=100"};
        if (force)
            env.push_back(std::string("PSX_GL_FORCE_CPU_PRESENT=") + force);
        std::vector<uint32_t> px;
        const Outcome r = run_shadecheck(t, "opengl", x.display(), env, px);
        EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
        EXPECT_TRUE(has(r.out, "korvantel: game window 640x480, opengl present\n")) << r.out;
        return px;
    };
    const std::vector<uint32_t> surfaces = shown(nullptr), zero = shown("0"), cpu = shown("1");
    ASSERT_EQ(surfaces.size(), 640u * 480u) << "no game window to read";
    ASSERT_EQ(zero.size(), surfaces.size());
    ASSERT_EQ(cpu.size(), surfaces.size());
    // The dithered triangle and quad take the window's top left (the
    // console's 0..127 x 0..63 at twice the size).
    int lit = 0, differ = 0;
    for (int y = 0; y < 128; ++y)
        for (int xx = 0; xx < 256; ++xx) {
            const size_t i = (size_t)y * 640 + xx;
            lit += surfaces[i] != 0;
            differ += cpu[i] != surfaces[i];
            EXPECT_EQ(zero[i], surfaces[i]) << "at (" << xx << ", " << y << ")";
        }
    EXPECT_GT(lit, 1000) << "the triangles are not shown";
    // Their slanted edges: stepped in whole console pixels from the CPU
    // image, in quarter pixels from the 4x surfaces.
    EXPECT_GT(differ, 50);
}

// A Vulkan renderer that does not come up leaves a playable software
// window, whatever step of the bring-up fails: without a Vulkan driver SDL
// makes no Vulkan window; on a 16-bit screen lavapipe brings instance and
// device up but offers the window's surface no format, so no swapchain can
// be made. One line says why, the game window is the software present's,
// and it shows the shadecheck disc's triangles once 120 frames ran.
TEST(StartupWindow, VulkanThatDoesNotComeUpFallsBackToTheSoftwarePresent)
{
    const struct {
        const char *name, *screen;
        std::vector<std::string> env;
        const char *why;
    } cases[] = {
        {"no driver", "1280x1024x24", {"VK_ICD_FILENAMES=/nonexistent.json"},
         "korvantel: vulkan: SDL_CreateWindow failed (Installed Vulkan doesn't implement the VK_KHR_surface "
         "extension)"},
        {"no surface format", "1280x1024x16", {}, "korvantel: vulkan: no surface formats"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        XvfbServer x(c.screen);
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        Tree t;
        std::vector<std::string> env = c.env;
        env.push_back("PSX_FRAME_REPORT_MS=100");
        std::vector<uint32_t> px;
        const Outcome r = run_shadecheck(t, "vulkan", x.display(), env, px);
        EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
        EXPECT_TRUE(has(r.out, "korvantel: renderer backend requested: vulkan\n")) << r.out;
        EXPECT_TRUE(has(r.out, "korvantel: game window 640x480, software present\n")) << r.out;
        // The one line on the Vulkan renderer that is not the device's name.
        std::vector<std::string> lines;
        for (size_t at = r.out.find("korvantel: vulkan: "); at != std::string::npos;
             at = r.out.find("korvantel: vulkan: ", at + 1)) {
            const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
            if (line.rfind("korvantel: vulkan: device = ", 0) != 0)
                lines.push_back(line);
        }
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(lines[0], c.why);
        ASSERT_EQ(px.size(), 640u * 480u) << "no game window to read\n" << r.out;
        int lit = 0;
        for (int y = 0; y < 128; ++y)
            for (int xx = 0; xx < 256; ++xx)
                lit += px[(size_t)y * 640 + xx] != 0;
        EXPECT_GT(lit, 1000) << "the triangles are not shown";
    }
}

TEST(StartupWindow, HiddenOpenGlValidation)
{
    Tree t;
    {
        // No display: refused, no software fallback.
        const Outcome r = t.run({"--headless-opengl", "--disc", t.disc.string()}, "");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.err, "korvantel: hidden OpenGL SDL init failed: ")) << r.err;
        EXPECT_FALSE(has(r.out, kCompleted)) << r.out;
    }
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    {
        const Outcome r = t.run({"--headless-opengl", "--disc", t.disc.string()}, x.display());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.out, "korvantel: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 "
                               "controllers=0)\n"))
            << r.out;
        EXPECT_TRUE(has(r.out, kCompleted)) << r.out;
    }
    {
        // A context that cannot come up is refused as well.
        const Outcome r = t.run({"--headless-opengl", "--disc", t.disc.string()}, x.display(),
                                {"MESA_GL_VERSION_OVERRIDE=3.0", "MESA_GLSL_VERSION_OVERRIDE=130"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.err, "korvantel: hidden OpenGL validation unavailable; refusing fallback\n")) << r.err;
    }
}

// Without a usable audio device the game runs on silently, and the
// program says so once, with SDL's reason.
TEST(StartupWindow, NoAudioDeviceIsSaidOnce)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Tree t;
    for (const char *f : {"demo.cue", "demo_disc.bin"})
        fs::copy_file(std::string(KV_BINARY_DIR) + "/demo/" + f, t.disc.parent_path() / f);
    const Outcome r = run_until(t, {"--hidden-window", "--renderer", "software", "--disc",
                                    (t.disc.parent_path() / "demo.cue").string()},
                                x.display(), {"SDL_AUDIODRIVER=no-such-driver"}, "demo: 60 frames");
    ASSERT_TRUE(has(r.out, "demo: 60 frames")) << r.out;
    const std::string line = "korvantel: sound is off: no audio device could be opened (";
    const size_t at = r.out.find(line);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(at, r.out.rfind(line)) << r.out;
}

TEST(StartupWindow, DemoDiscToneReachesTheAudioDevice)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Tree t;
    for (const char *f : {"demo.cue", "demo_disc.bin"})
        fs::copy_file(std::string(KV_BINARY_DIR) + "/demo/" + f, t.disc.parent_path() / f);
    std::ofstream(t.app / "settings.toml") << "[audio]\nfrequency = 48000\n";
    const fs::path file = t.root / "audio.raw";
    // SDL's disk driver writes what the device is fed, paced like a sound
    // card; the demo's sixtieth frame is a second of its square wave.
    const Outcome r = run_until(t, {"--hidden-window", "--renderer", "software", "--disc",
                                    (t.disc.parent_path() / "demo.cue").string()},
                                x.display(), {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file.string()},
                                "demo: 60 frames");
    EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
    ASSERT_TRUE(has(r.out, "demo: 60 frames")) << r.out;

    const std::vector<uint8_t> bytes = read_file(file.string());
    ASSERT_FALSE(bytes.empty()) << r.out;
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    const size_t frames = pcm.size() / 2;
    ASSERT_GT(frames, 48000u / 4) << "a quarter second at least";
    int peak = 0;
    for (size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(pcm[2 * i], pcm[2 * i + 1]) << "the voice is centred, frame " << i;
        peak = std::max(peak, std::abs((int)pcm[2 * i]));
    }
    EXPECT_GT(peak, 500);

    // Voice 0 loops two ADPCM blocks (56 samples, +2048 then -2048) at
    // pitch 0x800, i.e. 22,050 samples a second: a 393.75 Hz square wave.
    // Upward zero crossings, interpolated between samples, give its period
    // at the device's 48 kHz; the median interval ignores underrun gaps
    // and fades. The rate control moves the tone by at most 0.5 %.
    std::vector<double> rises;
    for (size_t i = 1; i < frames; ++i) {
        const int a = pcm[2 * (i - 1)], b = pcm[2 * i];
        if (a < 0 && b >= 0)
            rises.push_back((double)(i - 1) + (double)-a / (double)(b - a));
    }
    std::vector<double> periods;
    for (size_t k = 1; k < rises.size(); ++k)
        periods.push_back(rises[k] - rises[k - 1]);
    ASSERT_GE(periods.size(), 100u) << "a quarter second of tone";
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    const double hz = 48000.0 / periods[periods.size() / 2];
    EXPECT_NEAR(hz, 393.75, 393.75 * 0.006) << periods.size() << " periods";
}

}  // namespace

// The frame report of a run (PSX_FRAME_REPORT_MS) on the demo disc: with the
// OpenGL renderer, its render thread and frame generation, the line carries
// the renderer's scale level and the render thread's figures; the software
// renderer has no level.
TEST(StartupWindow, FrameReportCarriesTheRenderersFigures)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Tree t;
    for (const char *f : {"demo.cue", "demo_disc.bin"})
        fs::copy_file(std::string(KV_BINARY_DIR) + "/demo/" + f, t.disc.parent_path() / f);
    // With the render thread the frames are drawn there, so its busy
    // figure cannot be 0 (a figure that fell back to 0 must fail here).
    struct Case {
        const char *renderer;
        std::vector<std::string> env;
        const char *dynres;
        bool render_thread_draws;
    } cases[] = {
        {"opengl", {"PSX_RENDER_THREAD=1", "PSX_FRAME_GEN=1", "PSX_FRAME_REPORT_MS=500"}, " dynres=1 ", true},
        {"software", {"PSX_FRAME_REPORT_MS=500"}, " dynres=0 ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.renderer);
        const Outcome r = run_until(t, {"--hidden-window", "--renderer", c.renderer, "--disc",
                                        (t.disc.parent_path() / "demo.cue").string()},
                                    x.display(), c.env, "korvantel: frames=");
        EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
        EXPECT_TRUE(has(r.out, "korvantel: frame report every 500 ms\n")) << r.out;
        const size_t at = r.out.find("korvantel: frames=");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        unsigned long long frames = 0, elapsed = 0;
        double fps, avg, emu, render, load, gen, real;
        int dynres = -1, n = 0;
        ASSERT_EQ(std::sscanf(line.c_str(),
                              "korvantel: frames=%llu elapsed_ms=%llu fps=%lf avg_fps=%lf emu_busy=%lf%% "
                              "render_busy=%lf%% dynres=%d load=%lf gen_fps=%lf real_fps=%lf%n",
                              &frames, &elapsed, &fps, &avg, &emu, &render, &dynres, &load, &gen, &real, &n),
                  10)
            << line;
        EXPECT_EQ((size_t)n, line.size()) << line;
        EXPECT_TRUE(has(line, c.dynres)) << line;
        EXPECT_GT(frames, 0u) << line;
        EXPECT_LE(emu, 100.0) << line;
        EXPECT_GE(render, 0.0) << line;
        EXPECT_LE(render, 100.0) << line;
        if (c.render_thread_draws)
            EXPECT_GT(render, 0.0) << line;
        EXPECT_GE(gen, 0.0) << line;
        EXPECT_GE(real, 0.0) << line;
    }
}

// The pads sampled each frame are the game's players (game.toml [game]
// players, at most 2), one without a game.toml, even when player 2 has a
// device: the Start trace (PSX_START_CONSUMER) names every slot sampled.
TEST(StartupWindow, PadsSampledFollowTheGamesPlayers)
{
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Tree t;
    const fs::path guest = fs::path(KV_BINARY_DIR) / "guest" / "padcfg";
    std::ofstream(t.app / "settings.toml") << "[controller]\np2_device = \"keyboard\"\n";
    struct Case {
        int players;  // 0: no game.toml
        bool second;
    } cases[] = {{0, false}, {1, false}, {2, true}, {4, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.players);
        std::vector<std::string> args = {"--hidden-window", "--renderer", "software"};
        fs::remove(t.app / "game.toml");
        if (c.players == 0) {
            args.push_back("--disc");
            args.push_back(t.disc.string());
        } else {
            std::ofstream(t.app / "game.toml")
                << "[game]\nname = \"Pad\"\nid = \"\"\nplayers = " << c.players << "\nexe = '"
                << (guest / "padcfg.exe").string() << "'\ndiscs = ['" << (guest / "padcfg_disc.cue").string()
                << "']\n[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\noverlay_region_floor = \"80010000\"\n";
        }
        const Outcome r = t.run(args, x.display(), {"PSX_START_CONSUMER=1"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(has(r.err, c.players == 0 ? kChecks : "tty: padcfg: done\n")) << r.err;
        EXPECT_TRUE(has(r.err, " slot=0 ")) << r.err;
        EXPECT_EQ(has(r.err, " slot=1 "), c.second) << r.err;
    }
}
