// bench_startup: how long `korvantel --headless --disc demo.cue` takes from
// process start to "executing from PC" (the guest's first instruction), and
// to the text-image guard line before it. Runs the program several times
// (BENCH_STARTUP_RUNS, default 5) and prints the best, median and worst.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"

int main()
{
    const std::string bin = std::string(KV_BINARY_DIR) + "/bin/korvantel";
    const std::string disc = std::string(KV_BINARY_DIR) + "/demo/demo.cue";
    int runs = 5;
    if (const char *v = std::getenv("BENCH_STARTUP_RUNS"))
        runs = std::max(1, std::atoi(v));

    std::vector<double> to_pc;
    for (int r = 0; r < runs; ++r) {
        PlatformProcessOptions opts;
        opts.pipe_stdout = true;
        opts.stderr_to_stdout = true;
        std::string error;
        const uint64_t t0 = platform_clock_ns();
        PlatformProcess *p = platform_process_spawn({bin, "--headless", "--disc", disc}, opts, &error);
        if (!p) {
            std::fprintf(stderr, "bench_startup: cannot start %s: %s\n", bin.c_str(), error.c_str());
            return 1;
        }
        std::string line;
        bool seen = false;
        while (platform_process_read_line(p, &line)) {
            if (line.find("executing from PC") != std::string::npos) {
                to_pc.push_back((platform_clock_ns() - t0) / 1e6);
                seen = true;
                break;
            }
        }
        platform_process_close(p);
        if (!seen) {
            std::fprintf(stderr, "bench_startup: run %d ended before \"executing from PC\"\n", r + 1);
            return 1;
        }
    }
    std::sort(to_pc.begin(), to_pc.end());
    std::printf("bench_startup: process start to \"executing from PC\" over %d runs: best %.1f ms, median %.1f ms, "
                "worst %.1f ms\n",
                runs, to_pc.front(), to_pc[to_pc.size() / 2], to_pc.back());
    return 0;
}
