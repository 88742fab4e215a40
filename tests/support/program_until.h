// Runs a program as a child (stdout and stderr in one pipe) until a line
// holding a given text appears, then signals it and gives it a bounded
// time to end, as a user stopping a program that never ends by itself; or
// to its end within a bounded time.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

struct ProgramUntil {
    bool seen = false;     // the line came
    bool in_time = false;  // ended by itself within the time (after the signal)
    int status = -1;       // exit status (128 + signal when one ended it)
    std::string out;       // everything it wrote
};

// Starts argv with exactly the environment envs in cwd, both output
// streams into one pipe; null (after a test failure) when it cannot start.
inline PlatformProcess *program_start_merged(const std::vector<std::string> &argv,
                                            const std::vector<std::string> &envs, const std::string &cwd)
{
    std::vector<const char *> envp;
    for (const std::string &e : envs)
        envp.push_back(e.c_str());
    envp.push_back(nullptr);
    PlatformProcessOptions o;
    o.pipe_stdout = true;
    o.stderr_to_stdout = true;
    o.cwd = cwd.c_str();
    o.envp = envp.data();
    PlatformProcess *p = platform_process_spawn(argv, o);
    if (!p)
        ADD_FAILURE() << "cannot start " << argv[0];
    return p;
}

// at_line (when given) runs once the line came, before the signal. A
// program still running wait_ms after the signal is killed.
inline ProgramUntil program_until(const std::vector<std::string> &argv, const std::vector<std::string> &envs,
                                  const std::string &cwd, const std::string &until, int sig, int wait_ms,
                                  const std::function<void()> &at_line = {})
{
    ProgramUntil r;
    PlatformProcess *p = program_start_merged(argv, envs, cwd);
    if (!p)
        return r;
    std::string line;
    while (!r.seen && platform_process_read_line(p, &line)) {
        r.out += line + "\n";
        r.seen = line.find(until) != std::string::npos;
    }
    if (r.seen) {
        if (at_line)
            at_line();
        kill(platform_process_pid(p), sig);
        r.in_time = platform_process_wait(p, wait_ms, &r.status) == 1;
        if (!r.in_time)
            platform_process_kill(p);
        while (platform_process_read_line(p, &line))
            r.out += line + "\n";
    } else {
        ADD_FAILURE() << "never saw \"" << until << "\"\n" << r.out;
    }
    if (!r.in_time)
        platform_process_wait(p, -1, &r.status);
    platform_process_close(p);
    return r;
}

// Runs argv to its end, given at most wait_ms (then it is killed).
inline ProgramUntil program_bounded(const std::vector<std::string> &argv, const std::vector<std::string> &envs,
                                    const std::string &cwd, int wait_ms)
{
    ProgramUntil r;
    PlatformProcess *p = program_start_merged(argv, envs, cwd);
    if (!p)
        return r;
    r.in_time = platform_process_wait(p, wait_ms, &r.status) == 1;
    if (!r.in_time)
        platform_process_kill(p);
    std::string line;
    while (platform_process_read_line(p, &line))
        r.out += line + "\n";
    platform_process_close(p);
    return r;
}
