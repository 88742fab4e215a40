// Runs xdotool (X input for window tests) with these arguments and answers
// its exit status, -1 when it could not be run.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char **environ;

inline int run_xdotool(const std::vector<std::string> &args)
{
    std::vector<const char *> argv = {"xdotool"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, const_cast<char **>(argv.data()), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
