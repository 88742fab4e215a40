// Frames per host second of the demo disc with the idle skip off and on, at
// guest cycle scale 1 and 4, with the number of skips of each run.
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

// The "count" of the summary's "idle_skip" record.
static double skips(const std::string &json)
{
    const size_t p = json.find("\"idle_skip\"");
    return p == std::string::npos ? -1 : field(json.substr(p + 12), "count");
}

int main(int argc, char **argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    const std::string bin = KV_BINARY_DIR;
    bool same = true;
    // At the console's own speed, and with instructions charging a quarter
    // of their cycles (PSX_GUEST_CYCLE_SCALE=4).
    for (const int scale : {1, 4}) {
        double fps[2] = {0, 0};
        std::string pictures[2];
        for (int on = 0; on < 2; ++on) {
            const std::string out = bin + "/bench_idle_skip_" + std::to_string(scale) + "_" + std::to_string(on);
            setenv("PSX_IDLE_SKIP", on ? "1" : "0", 1);
            setenv("PSX_GUEST_CYCLE_SCALE", std::to_string(scale).c_str(), 1);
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
            std::printf("scale %d, idle skip %-3s: %6.0f frames in %.3f host s = %8.1f frames per host second, "
                        "%.0f skips\n",
                        scale, on ? "on" : "off", done, secs, fps[on], skips(summary));
        }
        const bool same_picture = pictures[0] == pictures[1] && !pictures[0].empty();
        same = same && same_picture;
        std::printf("scale %d: speed-up with idle skip: %.2fx; same final picture: %s\n", scale,
                    fps[0] > 0 ? fps[1] / fps[0] : 0.0, same_picture ? "yes" : "NO");
    }
    return same ? 0 : 1;
}
