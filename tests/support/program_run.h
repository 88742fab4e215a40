// Runs a program as a child with its stderr sent to the file named by
// KV_ERR in the given environment, and reads its stdout line by line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

struct ProgramRun {
    int status = -1;
    bool ran = false;  // running_line was seen
    std::string out;
};

// With stop_when_running the program is killed once running_line shows
// (for guests that never end).
inline ProgramRun program_run(const std::string &program, const std::vector<std::string> &args,
                              const std::vector<std::string> &envs, const std::string &cwd,
                              const char *running_line = nullptr, bool stop_when_running = false)
{
    std::vector<const char *> envp;
    for (const std::string &e : envs)
        envp.push_back(e.c_str());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$KV_ERR\"", program};
    argv.insert(argv.end(), args.begin(), args.end());
    PlatformProcessOptions o;
    o.pipe_stdout = true;
    o.cwd = cwd.c_str();
    o.envp = envp.data();
    ProgramRun r;
    PlatformProcess *p = platform_process_spawn(argv, o);
    if (!p) {
        ADD_FAILURE() << "cannot start the program";
        return r;
    }
    std::string line;
    while (platform_process_read_line(p, &line)) {
        r.out += line + "\n";
        if (running_line && line == running_line) {
            r.ran = true;
            if (stop_when_running) {
                platform_process_kill(p);
                break;
            }
        }
    }
    platform_process_wait(p, -1, &r.status);
    platform_process_close(p);
    return r;
}
