// The real launcher window for tests: a private X server (Mesa llvmpipe),
// SDL video, the launcher's own window and GL context, and runs of the
// real frame loop driven by the launcher's automation script (LNG_SCRIPT:
// clicks at recorded widgets, keys, text, dumps of the widget record and
// read-back screenshots). Results are checked through the model, the
// loop's result, the dumped widget record and PNG files.
#pragma once

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_platform.h"
#include "tests/support/xvfb.h"

// One widget of a dump.
struct DumpedWidget {
    bool found = false;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool enabled = false;
    std::string label, role;
};

inline std::string harness_slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The widget with this id in a dump written by the script's "dump".
inline DumpedWidget dumped_widget(const std::string &json, const std::string &id)
{
    DumpedWidget w;
    const std::string key = "{\"id\":\"" + id + "\"";
    const size_t at = json.find(key);
    if (at == std::string::npos)
        return w;
    const size_t end = json.find('}', at);
    const std::string obj = json.substr(at, end - at);
    const size_t l = obj.find("\"label\":\"");
    if (l != std::string::npos)
        w.label = obj.substr(l + 9, obj.find('"', l + 9) - (l + 9));
    const size_t r = obj.find("\"rect\":[");
    if (r != std::string::npos)
        std::sscanf(obj.c_str() + r + 8, "%f,%f,%f,%f", &w.x0, &w.y0, &w.x1, &w.y1);
    w.enabled = obj.find("\"enabled\":true") != std::string::npos;
    const size_t ro = obj.find("\"role\":\"");
    if (ro != std::string::npos)
        w.role = obj.substr(ro + 8, obj.find('"', ro + 8) - (ro + 8));
    w.found = true;
    return w;
}

// The two numbers of a top-level pair such as "logical":[w,h].
inline bool dumped_pair(const std::string &json, const std::string &key, float *a, float *b)
{
    const size_t at = json.find("\"" + key + "\":[");
    return at != std::string::npos && std::sscanf(json.c_str() + at + key.size() + 4, "%f,%f", a, b) == 2;
}

// Everything written to stderr while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const std::string &path) : path_(path)
    {
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { stop(); }
    std::string stop()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
            text_ = harness_slurp(path_);
        }
        return text_;
    }

private:
    std::string path_, text_;
    int saved_ = -1;
};

// Sets (or, with null, removes) an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        if (const char *old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

// The X server, SDL and the launcher's window for one test.
class LauncherHarness {
public:
    explicit LauncherHarness(int width = 1180, int height = 760)
    {
        if (!x_.ok() || SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0)
            return;
        sdl_ = true;
        ok_ = launcher_platform_open(&platform_, "launcher test", width, height);
    }
    ~LauncherHarness()
    {
        launcher_platform_close(&platform_);
        if (sdl_)
            SDL_Quit();
    }
    LauncherHarness(const LauncherHarness &) = delete;
    LauncherHarness &operator=(const LauncherHarness &) = delete;

    bool ok() const { return ok_; }
    LauncherPlatform &platform() { return platform_; }

    // Runs the real loop over `model` (its action cleared first) with the
    // script (and, when > 0, a frame limit); returns the loop's result
    // (the model's action).
    int run(LauncherModel &model, const std::string &script, int smoke_frames = 0)
    {
        ScopedEnv s("LNG_SCRIPT", script.empty() ? nullptr : script.c_str());
        const std::string n = std::to_string(smoke_frames);
        ScopedEnv f("LNG_SMOKE_FRAMES", smoke_frames > 0 ? n.c_str() : nullptr);
        platform_.quit_requested = 0;
        model.action = 0;
        static const LauncherTheme theme = launcher_theme_psx();
        return launcher_backend_run(&platform_, &model, &theme);
    }

    // The same, then the widget record of the last frame, dumped to
    // "dump.json" in the working folder and returned.
    std::string run_dump(LauncherModel &model, const std::string &script, int *result = nullptr)
    {
        char cwd[4096];
        const std::string dump = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/dump.json";
        std::remove(dump.c_str());
        const int r = run(model, script + "; dump " + dump);
        if (result)
            *result = r;
        return harness_slurp(dump);
    }

private:
    XvfbServer x_{"1600x1200x24"};
    LauncherPlatform platform_{};
    bool sdl_ = false;
    bool ok_ = false;
};

// A model for a game with the given disc file (none: "") and no BIOS
// choice, as the host would build it.
inline void harness_model(LauncherModel &m, RecompLauncherCGameInfo &info, RecompLauncherCSettings &settings,
                          const char *disc)
{
    std::memset(&info, 0, sizeof info);
    std::memset(&settings, 0, sizeof settings);
    info.title = "Test Game";
    info.system_name = "PLAYSTATION";
    info.media_noun = "Disc";
    launcher_model_init(&m, &settings, &info, "", disc);
}

// The records and model of one such game.
struct HarnessGame {
    LauncherModel m;
    RecompLauncherCGameInfo info;
    RecompLauncherCSettings settings;
    explicit HarnessGame(const char *disc = "") { harness_model(m, info, settings, disc); }
};
