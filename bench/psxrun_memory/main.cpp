// bench_psxrun_memory: runs `psxrun --disc demo.cue` for 300 frames (5 s of
// guest time) and for 3,600 frames (60 s), reads each run's peak resident
// memory ("peak_rss_kb" of summary.json, VmHWM at the end) and prints both.
// The long run's audio and everything else the runner keeps must not grow
// with the run: it fails when the peaks differ by more than 4 MiB.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

long long peak_kb(const std::string &bin, const std::string &disc, const fs::path &out, int frames)
{
    fs::create_directories(out);
    PlatformProcessOptions opts;
    opts.pipe_stdout = true;
    opts.stderr_to_stdout = true;
    std::string error;
    PlatformProcess *p = platform_process_spawn(
        {bin, "--disc", disc, "--frames", std::to_string(frames), "--out", out.string()}, opts, &error);
    if (!p) {
        std::fprintf(stderr, "bench_psxrun_memory: cannot start %s: %s\n", bin.c_str(), error.c_str());
        return -1;
    }
    std::string line;
    while (platform_process_read_line(p, &line)) {
    }
    platform_process_close(p);
    std::ifstream f(out / "summary.json");
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string j = ss.str();
    const size_t at = j.find("\"peak_rss_kb\": ");
    if (at == std::string::npos) {
        std::fprintf(stderr, "bench_psxrun_memory: no peak_rss_kb in %s\n", (out / "summary.json").c_str());
        return -1;
    }
    return std::atoll(j.c_str() + at + 15);
}

}  // namespace

int main()
{
    const std::string bin = std::string(KV_BINARY_DIR) + "/bin/psxrun";
    const std::string disc = std::string(KV_BINARY_DIR) + "/demo/demo.cue";
    const fs::path dir = fs::temp_directory_path() / ("bench_psxrun_memory_" + std::to_string(getpid()));
    const long long short_kb = peak_kb(bin, disc, dir / "5s", 300);
    const long long long_kb = peak_kb(bin, disc, dir / "60s", 3600);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (short_kb <= 0 || long_kb <= 0)
        return 1;
    const long long grow = long_kb - short_kb;
    std::printf("bench_psxrun_memory: peak resident memory: 5 s run %lld KiB, 60 s run %lld KiB (%+lld KiB)\n", short_kb,
                long_kb, grow);
    return grow > 4096 ? 1 : 0;
}
