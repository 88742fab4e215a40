// Frames per host second of the demo disc with the idle skip off and on.
// Usage: bench_idle_skip [FRAMES] (default 600).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

static std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A number field of the runner's summary (flat JSON of the runner's own).
static double field(const std::string &json, const char *key)
{
    const std::string k = std::string("\"") + key + "\"";
    const size_t p = json.find(k);
    if (p == std::string::npos)
        return -1;
    const size_t colon = json.find(':', p + k.size());
    return colon == std::string::npos ? -1 : std::atof(json.c_str() + colon + 1);
}

int main(int argc, char **argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    const std::string bin = KV_BINARY_DIR;
    double fps[2] = {0, 0};
    std::string pictures[2];
    for (int on = 0; on < 2; ++on) {
        const std::string out = bin + "/bench_idle_skip_" + std::to_string(on);
        setenv("PSX_IDLE_SKIP", on ? "1" : "0", 1);
        std::string so, se, error;
        const int rc = platform_process_run({bin + "/bin/psxrun", "--disc", bin + "/demo/demo.cue", "--frames",
                                             std::to_string(frames), "--out", out},
                                            nullptr, &so, &se, {}, &error);
        if (rc != 0) {
            std::fprintf(stderr, "psxrun failed (%d): %s%s\n", rc, error.c_str(), se.c_str());
            return 1;
        }
        const std::string summary = slurp(out + "/summary.json");
        const double secs = field(summary, "host_seconds");
        const double done = field(summary, "frames");
        fps[on] = secs > 0 ? done / secs : 0;
        pictures[on] = slurp(out + "/display.png");
        std::printf("idle skip %-3s: %6.0f frames in %.3f host s = %8.1f frames per host second\n", on ? "on" : "off",
                    done, secs, fps[on]);
    }
    std::printf("speed-up with idle skip: %.2fx; same final picture: %s\n", fps[0] > 0 ? fps[1] / fps[0] : 0.0,
                pictures[0] == pictures[1] && !pictures[0].empty() ? "yes" : "NO");
    return pictures[0] == pictures[1] ? 0 : 1;
}
