// Runs psxrun, or a runner built like it around another translation, on a
// side-loaded guest EXE under the built-in BIOS, and reads what it left.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/read_file.h"

struct PsxrunExeRun {
    int status = -1;      // exit status (-1 when it did not exit)
    std::string summary;  // summary.json
    std::string err;      // standard error
};

// `program` with `args` on `exe`; its outputs go to `out` (emptied first),
// its standard error to out/stderr.txt.
inline PsxrunExeRun psxrun_exe_run(const std::string &program, const std::string &exe, const std::filesystem::path &out,
                                   const std::string &args)
{
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const std::string build = KV_BINARY_DIR;
    const std::string cmd = program + " --bios " + build + "/bin/bios/openbios.bin --exe " + exe + " " + args +
                            " --out " + out.string() + " 2>" + (out / "stderr.txt").string() + " >/dev/null";
    const int st = std::system(cmd.c_str());
    PsxrunExeRun r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    const std::vector<uint8_t> s = read_file((out / "summary.json").string());
    r.summary.assign(s.begin(), s.end());
    const std::vector<uint8_t> e = read_file((out / "stderr.txt").string());
    r.err.assign(e.begin(), e.end());
    return r;
}

// The first number member `key` of a summary ("key": n), 0 when absent.
inline uint64_t summary_number(const std::string &json, const std::string &key)
{
    const size_t k = json.find("\"" + key + "\": ");
    return k == std::string::npos ? 0 : std::strtoull(json.c_str() + k + key.size() + 4, nullptr, 10);
}
