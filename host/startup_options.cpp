// The command line and the start-up environment switches.
#include "host/startup_options.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "mods/mod_packages.h"
#include "host/host_paths.h"
#include "host/netplay.h"
#include "host/runtime_files.h"

int g_headless = 0;
int g_headless_opengl = 0;
int g_hidden_window = 0;
const char *g_active_config_path = nullptr;

namespace {

bool starts_with_two_hyphens(const char *a) { return a[0] == '-' && a[1] == '-'; }

// Whether text names an existing entry of any kind; an error counts as
// missing.
bool entry_exists(const std::string &text)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(text, ec)) && !ec;
}

void copy_field(char *dst, size_t n, const char *text) { std::snprintf(dst, n, "%s", text); }

} // namespace

std::string join_path_argument(int argc, char **argv, int *i)
{
    std::string text, match;
    int match_end = -1;
    for (int j = *i + 1; j < argc; ++j) {
        if (j > *i + 1)
            text += ' ';
        text += argv[j];
        if (entry_exists(text)) {
            match = text;
            match_end = j;
        }
        if (j + 1 < argc && starts_with_two_hyphens(argv[j + 1]))
            break;
    }
    if (match_end >= 0) {
        *i = match_end;
        return match;
    }
    *i += 1;
    return argv[*i];
}

unsigned long env_number(const char *name, unsigned long dflt)
{
    const char *v = std::getenv(name);
    if (!v || !*v)
        return dflt;
    return std::strtoul(v, nullptr, 0);
}

bool env_atoi(const char *name, int *out)
{
    const char *v = std::getenv(name);
    if (!v)
        return false;
    *out = std::atoi(v);
    return true;
}

bool env_switch(const char *name, int *out)
{
    const char *v = std::getenv(name);
    if (!v)
        return false;
    *out = v[0] && v[0] != '0' ? 1 : 0;
    return true;
}

bool startup_parse_fov_scale(const char *text, double *out)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || errno == ERANGE)
        return false;
    for (; *end; ++end)
        if (!std::isspace((unsigned char)*end))
            return false;
    if (!std::isfinite(v) || !(v > 0.0) || v > 8.0)
        return false;
    if (out)
        *out = v;
    return true;
}

bool startup_audit_requested(int argc, char **argv, std::vector<std::string> *paths)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--audit-mod-plugins") != 0)
            continue;
        if (paths) {
            paths->clear();
            for (int j = i + 1; j < argc && !starts_with_two_hyphens(argv[j]); ++j)
                paths->push_back(argv[j]);
        }
        return true;
    }
    return false;
}

int startup_run_plugin_audit(const std::vector<std::string> &paths)
{
    const KorvantelV4::ModPluginAudit audit = KorvantelV4::mod_audit_registered_plugins(paths);
    const std::vector<std::string> registered = KorvantelV4::mod_registered_plugin_ids();
    std::printf("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n", audit.manifests,
                audit.declared.size(), registered.size());
    for (const std::string &e : audit.errors)
        std::printf("  manifest error: %s\n", e.c_str());
    for (const std::string &id : audit.undeclared)
        std::printf("  UNDECLARED (can never run): %s\n", id.c_str());
    const bool pass = !paths.empty() && audit.errors.empty() && audit.undeclared.empty();
    if (paths.empty())
        std::printf("  no folder named: give the folders of manifests to audit (korvantel --audit-mod-plugins "
                    "mods/bundled mods/installed)\n");
    std::printf("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    std::fflush(stdout);
    return pass ? 0 : 1;
}

void startup_parse_command_line(int argc, char **argv, StartupOptions &opts, PsxNetplayConfig *net)
{
    PsxNetplayConfig scratch;
    if (!net) {
        psx_netplay_config_defaults(&scratch);
        net = &scratch;
    }
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const bool has_value = i + 1 < argc;
        auto is = [a](const char *name) { return std::strcmp(a, name) == 0; };
        if (is("--bios")) {
            if (has_value) {
                opts.bios_path = join_path_argument(argc, argv, &i);
                opts.bios_selected = true;
            }
        } else if (is("--game")) {
            if (has_value)
                opts.game_config_path = join_path_argument(argc, argv, &i);
        } else if (is("--disc")) {
            if (has_value)
                opts.disc_path = join_path_argument(argc, argv, &i);
        } else if (is("--memcard-dir")) {
            if (has_value)
                opts.memcard_dir = join_path_argument(argc, argv, &i);
        } else if (is("--debug-port")) {
            if (has_value)
                (void)std::strtol(argv[++i], nullptr, 10);  // no debug server in this build
        } else if (is("--renderer")) {
            if (has_value) {
                const char *v = argv[++i];
                if (!std::strcmp(v, "software"))
                    opts.renderer = 0;
                else if (!std::strcmp(v, "opengl"))
                    opts.renderer = 1;
                else if (!std::strcmp(v, "vulkan"))
                    opts.renderer = 2;
            }
        } else if (is("--window-title")) {
            if (has_value)
                opts.window_title = argv[++i];
        } else if (is("--netplay-query")) {
            if (has_value) {
                ++i;
                opts.force_launcher = true;
            }
        } else if (is("--launcher")) {
            opts.force_launcher = true;
        } else if (is("--no-launcher")) {
            opts.skip_launcher = true;
        } else if (is("--headless")) {
            g_headless = 1;
            opts.skip_launcher = true;
        } else if (is("--headless-opengl")) {
            g_headless = 1;
            g_headless_opengl = 1;
            opts.skip_launcher = true;
        } else if (is("--hidden-window")) {
            g_hidden_window = 1;
            opts.skip_launcher = true;
        } else if (is("--netplay")) {
            net->enabled = 1;
        } else if (is("--net-slot")) {
            if (has_value) {
                net->local_slot = std::atoi(argv[++i]);
                net->enabled = 1;
            }
        } else if (is("--net-input-player")) {
            if (has_value) {
                net->input_player = std::atoi(argv[++i]);
                net->enabled = 1;
            }
        } else if (is("--net-bind")) {
            if (has_value) {
                copy_field(net->bind, sizeof net->bind, argv[++i]);
                net->enabled = 1;
            }
        } else if (is("--net-peer")) {
            if (has_value) {
                copy_field(net->peer, sizeof net->peer, argv[++i]);
                net->enabled = 1;
            }
        } else if (is("--net-delay")) {
            if (has_value) {
                net->input_delay = std::atoi(argv[++i]);
                net->enabled = 1;
            }
        } else if (is("--net-session-id")) {
            if (has_value) {
                net->session_id = (uint32_t)std::strtoul(argv[++i], nullptr, 10);
                net->enabled = 1;
            }
        } else if (a[0] != '-') {
            if (!opts.bios_selected) {
                opts.bios_path = a;
                opts.bios_selected = true;
            } else {
                std::fprintf(stderr, "korvantel: ignoring unexpected positional argument after BIOS selection: %s\n",
                             a);
            }
        }
        // Any other argument beginning with '-' is ignored.
    }
    const char *h = std::getenv("PSX_HEADLESS");
    if (h && *h && h[0] != '0') {
        g_headless = 1;
        opts.skip_launcher = true;
    }
}

void startup_locate_game_config(StartupOptions &opts, const char *argv0)
{
    if (opts.game_config_path) {
        if (!KorvantelV4::host_path_is_absolute(*opts.game_config_path)) {
            const std::filesystem::path found = resolve_existing_runtime_path(opts.game_config_path->c_str(), argv0);
            if (!found.empty())
                opts.game_config_path = found.string();
        }
    } else {
        const std::filesystem::path found = resolve_existing_runtime_path("game.toml", argv0);
        if (!found.empty())
            opts.game_config_path = found.string();
    }
    g_active_config_path = opts.game_config_path ? opts.game_config_path->c_str() : nullptr;
}
