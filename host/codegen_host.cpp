#include "host/codegen_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/runtime_files.h"
#include "platform/paths.h"
#include "platform/process.h"

static const CodegenHostConfig *s_config = nullptr;

namespace {

// Text as a JSON string body (quotes, backslashes and control characters
// escaped).
std::string json_escape(const char *text)
{
    std::string out;
    for (const char *p = text ? text : ""; *p; ++p) {
        const unsigned char c = (unsigned char)*p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out;
}

}  // namespace

void korvantel_codegen_host_apply(RecompLauncherCGameInfo *record, const CodegenHostConfig *config)
{
    (void)record;
    s_config = config;
}

void korvantel_codegen_host_relaunch_or_exit(const char *disc_path)
{
    // The new process finds its disc where the launcher keeps it.
    if (disc_path && disc_path[0])
        write_cached_path(nullptr, "disc.cfg", disc_path);
    const std::string program = platform_program_path();
    if (program.empty()) {
        std::fprintf(stderr, "korvantel: relaunch failed: the running program cannot be located\n");
        std::fflush(stderr);
        std::exit(1);
    }
    PlatformProcessOptions o;
    o.detached = true;
    std::string why;
    PlatformProcess *p = platform_process_spawn(std::vector<std::string>{program}, o, &why);
    if (!p) {
        std::fprintf(stderr, "korvantel: relaunch failed: %s\n", why.c_str());
        std::fflush(stderr);
        std::exit(1);
    }
    platform_process_release(p);
    std::fflush(stdout);
    std::exit(0);
}

int korvantel_codegen_host_forward_if_built(const CodegenHostConfig *config, int argc, char **argv)
{
    bool selfcheck = false;
    for (int i = 1; i < argc && argv; ++i)
        if (argv[i] && std::strcmp(argv[i], "--setup-selfcheck") == 0)
            selfcheck = true;
    if (!selfcheck)
        return 0;
    // The host knows no project root (no generator sources beside this
    // program), so it cannot check anything: an error report.
    const char *error = config ? "no project root" : "no configuration";
    std::printf("{\"selfcheck\":\"korvantel-v4\",\"ok\":false,\"game\":\"%s\",\"error\":\"%s\"}\n",
                json_escape(config && config->game_name ? config->game_name : "").c_str(), error);
    std::fflush(stdout);
    std::exit(1);
}

const CodegenHostConfig *korvantel_codegen_host_config() { return s_config; }
