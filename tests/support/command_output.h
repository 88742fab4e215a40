// The standard output of a shell command line (a test's helper tools such
// as python3), without its trailing newlines; empty when it cannot run.
#pragma once

#include <cstdio>
#include <string>

inline std::string command_output(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}
