// Helpers shared by the tool-chain tests: file reading, running a tool and
// reading little-endian fields.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace tooltest {

inline std::string guest_dir() { return std::string(KV_BINARY_DIR) + "/guest"; }

inline std::vector<uint8_t> read_file(const std::filesystem::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::filesystem::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct RunResult {
    int status = -1;   // exit status, -1 when the command did not exit normally
    std::string output; // stdout and stderr
};

// Runs a command line (test-controlled arguments only, no user input).
inline RunResult run(const std::string &cmd)
{
    RunResult r;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    int st = pclose(p);
    if (st != -1 && WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    return r;
}

inline uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
inline uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

// A fresh scratch folder below the build tree for one test.
inline std::filesystem::path scratch_dir(const std::string &name)
{
    auto d = std::filesystem::path(KV_BINARY_DIR) / "test_scratch" / "tools" / name;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

inline std::string mkdisc_cmd() { return std::string(KV_PYTHON) + " " + KV_SOURCE_DIR + "/tools/mkdisc/mkdisc.py"; }
inline std::string mkexe_cmd() { return std::string(KV_PYTHON) + " " + KV_SOURCE_DIR + "/tools/mkexe/mkexe.py"; }

} // namespace tooltest
