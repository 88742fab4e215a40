// A private program tree for start-up tests: copies of korvantel and the
// built-in BIOS, the hello disc (whose guest returns, so each run ends by
// itself) and an empty working folder; runs with a given X display, or none.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <signal.h>

#include "platform/process.h"
#include "tests/support/program_folder.h"
#include "tests/support/program_run.h"
#include "tests/support/read_file.h"

extern char **environ;

namespace startup_tree {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    bool ran = false;  // the guest was started
    std::string out, err;
};

struct Tree : ProgramFolder {
    // The child's environment for display (empty for none) and env.
    std::vector<std::string> child_env(const std::string &display, const std::vector<std::string> &env)
    {
        std::vector<std::string> envs;
        std::string asan;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name.rfind("PSX_", 0) == 0 ||
                name.rfind("SDL_", 0) == 0 || name.rfind("MESA_", 0) == 0 || name == "LD_PRELOAD")
                continue;
            if (name == "ASAN_OPTIONS") {
                asan = entry.substr(entry.find('=') + 1);
                continue;
            }
            envs.push_back(entry);
        }
        if (!display.empty()) {
            envs.push_back("DISPLAY=" + display);
            // SDL unloads Mesa when it quits (and the Vulkan loader lavapipe
            // when the renderer's instance goes), after which the leak checker
            // of the sanitizer build can no longer name their process-lifetime
            // allocations (its suppressions then miss them): keep them loaded
            // for the whole run, as XvfbServer does for in-process tests.
            envs.push_back("LD_PRELOAD=libGLX_mesa.so.0 /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so "
                           "/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so");
            asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
        }
        if (!asan.empty())
            envs.push_back("ASAN_OPTIONS=" + asan);
        envs.push_back("SDL_VIDEODRIVER=x11");
        envs.push_back("SDL_AUDIODRIVER=dummy");
        envs.push_back("PSX_HOST_REFRESH_HZ=60");
        envs.push_back("KV_ERR=" + (root / "stderr.txt").string());
        // A variable given in env replaces the default above.
        for (const std::string &e : env) {
            const std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(envs, [&name](const std::string &d) { return d.rfind(name, 0) == 0; });
            envs.push_back(e);
        }
        return envs;
    }

    // display: the X display to use, or empty for none. With
    // stop_when_running the program is stopped once the guest starts (for
    // guests that never end).
    Outcome run(const std::vector<std::string> &args, const std::string &display,
                const std::vector<std::string> &env = {}, bool stop_when_running = false)
    {
        const std::vector<std::string> envs = child_env(display, env);
        Outcome r;
        const ProgramRun pr = program_run(program.string(), args, envs, work.string(),
                                          "korvantel runtime: executing from PC=0xBFC00000", stop_when_running);
        r.status = pr.status;
        r.ran = pr.ran;
        r.out = pr.out;
        const std::vector<uint8_t> e = read_file((root / "stderr.txt").string());
        r.err.assign(e.begin(), e.end());
        return r;
    }
};

// Runs the program with both streams in one pipe until a line holding
// `until` appears, then interrupts it as Ctrl+C in a terminal would (the
// program ends with status 128 + SIGINT); the whole output and the exit
// status.
// With at_line, each line holding `until` is first handed to it, and the
// program is interrupted at the first line for which it returns true.
inline Outcome run_until(Tree &t, const std::vector<std::string> &args, const std::string &display,
                  const std::vector<std::string> &env, const std::string &until,
                  const std::function<bool(const std::string &)> &at_line = {})
{
    const std::vector<std::string> envs = t.child_env(display, env);
    std::vector<const char *> envp;
    for (const std::string &e : envs)
        envp.push_back(e.c_str());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {t.program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    PlatformProcessOptions o;
    o.pipe_stdout = true;
    o.stderr_to_stdout = true;
    const std::string cwd = t.work.string();
    o.cwd = cwd.c_str();
    o.envp = envp.data();
    Outcome r;
    PlatformProcess *p = platform_process_spawn(argv, o);
    if (!p) {
        ADD_FAILURE() << "cannot start the program";
        return r;
    }
    std::string line;
    bool sent = false;
    while (platform_process_read_line(p, &line)) {
        r.out += line + "\n";
        if (!sent && line.find(until) != std::string::npos && (!at_line || at_line(line))) {
            kill(platform_process_pid(p), SIGINT);
            sent = true;
        }
    }
    platform_process_wait(p, -1, &r.status);
    platform_process_close(p);
    return r;
}

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

inline const char *const kCompleted = "korvantel runtime: execution completed, PC=0x00000000\n";
inline const char *const kChecks = "tty: hello: all checks passed\n";

}  // namespace startup_tree
