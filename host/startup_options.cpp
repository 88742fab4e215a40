// The command line and the start-up environment switches.
#include "host/startup_options.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "mods/mod_packages.h"
#include "host/cli_options.h"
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

namespace {

// korvantel --help: the options, as the README's Playing section gives them.
const char kUsage[] =
    "usage: korvantel [--disc IMAGE] [--bios ROM] [--game GAME_TOML] [--renderer software|opengl|vulkan] "
    "[OPTION...]\n"
    "Plays the game: with a display the launcher opens first and PLAY boots the disc in the game window.\n"
    "  --disc IMAGE          the disc image to play (cue, bin, iso, chd)\n"
    "  --bios ROM            a 512 KiB BIOS image (a bare ROM argument names it too; default: the built-in BIOS)\n"
    "  --game GAME_TOML      the game's description (default: game.toml in the working folder, else beside the\n"
    "                        program)\n"
    "  --renderer NAME       software, opengl or vulkan; wins over the launcher's choice and settings.toml\n"
    "  --memcard-dir DIR     the folder of the memory cards and save states (a relative DIR is taken from the\n"
    "                        working folder; default: beside the program)\n"
    "  --window-title TEXT   the game window's title\n"
    "  --launcher            opens the launcher, even where settings.toml or PSX_NO_LAUNCHER skip it\n"
    "  --no-launcher         skips the launcher: the game window opens at once\n"
    "  --headless            no window, sound or pads; the guest's text on the terminal\n"
    "  --headless-opengl     as --headless, drawing with the OpenGL renderer\n"
    "  --hidden-window       the game window stays hidden\n"
    "  --audit-mod-plugins FOLDER...  checks that the manifests in the folders declare every built-in plug-in\n"
    "  --debug-port PORT     a port from 1 to 65535, accepted and unused (psxrun serves the debug server)\n"
    "  --netplay             netplay, with --net-slot N, --net-input-player N, --net-bind HOST:PORT,\n"
    "                        --net-peer HOST:PORT, --net-delay FRAMES and --net-session-id N\n"
    "  --netplay-query WORD  opens the launcher\n"
    "  --setup-selfcheck     prints the code generator's self-check as JSON and ends\n"
    "  --help                prints this and ends\n"
    "PSX_LOAD_SLOT=N (0..11, slot N is ..._slotNN.pst) loads that save-state slot at launch; PSX_HEADLESS=1 runs\n"
    "headless. Exit 0 when the game or the launcher ends, 1 when start-up refuses (the reason on stderr).\n";

int refuse(const std::string &reason)
{
    std::fprintf(stderr, "korvantel: %s\n", reason.c_str());
    return 1;
}

// PSX_LOAD_SLOT: a slot 0..11 into *slot; unset or empty leaves it at -1.
bool read_load_slot(int *slot)
{
    const char *v = std::getenv("PSX_LOAD_SLOT");
    long long n = -1;
    if (v && *v && !cli_parse_integer(v, 0, 11, &n))
        return false;
    *slot = (int)n;
    return true;
}

} // namespace

int startup_parse_command_line(int argc, char **argv, StartupOptions &opts, PsxNetplayConfig *net)
{
    PsxNetplayConfig scratch;
    if (!net) {
        psx_netplay_config_defaults(&scratch);
        net = &scratch;
    }
    if (cli_help_requested(argc, argv)) {
        std::fputs(kUsage, stdout);
        std::fflush(stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        auto is = [a](const char *name) { return std::strcmp(a, name) == 0; };
        // An option's value: the next argument, or the refusal naming what
        // the option takes.
        std::string why;
        auto path = [&](const char *accepted, std::string *out) {
            if (!next || !*next || starts_with_two_hyphens(next)) {
                why = cli_value_refusal(a, accepted, next);
                return false;
            }
            *out = join_path_argument(argc, argv, &i);
            return true;
        };
        auto integer = [&](const char *accepted, long long min, long long max, long long *out) {
            if (!next || !cli_parse_integer(next, min, max, out)) {
                why = cli_value_refusal(a, accepted, next);
                return false;
            }
            ++i;
            return true;
        };
        auto address = [&](char *dst, size_t n) {
            if (!next || !*next || std::strlen(next) >= n) {
                why = cli_value_refusal(a, "HOST:PORT, at most 63 characters", next);
                return false;
            }
            copy_field(dst, n, argv[++i]);
            net->enabled = 1;
            return true;
        };
        std::string text;
        long long n = 0;
        if (is("--bios")) {
            if (!path("a BIOS image path", &text))
                return refuse(why);
            opts.bios_path = text;
            opts.bios_selected = true;
        } else if (is("--game")) {
            if (!path("a game.toml path", &text))
                return refuse(why);
            opts.game_config_path = text;
        } else if (is("--disc")) {
            if (!path("a disc image path (cue, bin, iso, chd)", &text))
                return refuse(why);
            opts.disc_path = text;
        } else if (is("--memcard-dir")) {
            if (!path("a folder", &text))
                return refuse(why);
            // A relative folder is the caller's: taken from the working
            // folder, as every other path the caller types.
            std::error_code ec;
            const std::filesystem::path dir = KorvantelV4::host_absolute(text, ec);
            opts.memcard_dir = ec ? text : dir.lexically_normal().string();
        } else if (is("--debug-port")) {
            if (!integer("a port from 1 to 65535", 1, 65535, &n))  // no debug server in this program
                return refuse(why);
        } else if (is("--renderer")) {
            static const char *const kNames[] = {"software", "opengl", "vulkan"};
            int chosen = -1;
            for (int r = 0; r < 3 && next; ++r)
                if (!std::strcmp(next, kNames[r]))
                    chosen = r;
            if (chosen < 0)
                return refuse(cli_value_refusal(a, "software, opengl or vulkan", next));
            opts.renderer = chosen;
            ++i;
        } else if (is("--window-title")) {
            if (!next)
                return refuse(cli_value_refusal(a, "the window's title", next));
            opts.window_title = argv[++i];
        } else if (is("--netplay-query")) {
            if (!next)
                return refuse(cli_value_refusal(a, "one argument", next));
            ++i;
            opts.force_launcher = true;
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
        } else if (is("--setup-selfcheck")) {
            // answered before the scan by the code-generator host
        } else if (is("--netplay")) {
            net->enabled = 1;
        } else if (is("--net-slot") || is("--net-input-player") || is("--net-delay")) {
            if (!integer("a whole number", INT32_MIN, INT32_MAX, &n))
                return refuse(why);
            (is("--net-slot") ? net->local_slot : is("--net-delay") ? net->input_delay : net->input_player) = (int32_t)n;
            net->enabled = 1;
        } else if (is("--net-bind")) {
            if (!address(net->bind, sizeof net->bind))
                return refuse(why);
        } else if (is("--net-peer")) {
            if (!address(net->peer, sizeof net->peer))
                return refuse(why);
        } else if (is("--net-session-id")) {
            if (!integer("a number from 0 to 4294967295", 0, UINT32_MAX, &n))
                return refuse(why);
            net->session_id = (uint32_t)n;
            net->enabled = 1;
        } else if (a[0] != '-') {
            if (!opts.bios_selected) {
                opts.bios_path = a;
                opts.bios_selected = true;
            } else {
                std::fprintf(stderr, "korvantel: ignoring unexpected positional argument after BIOS selection: %s\n",
                             a);
            }
        } else {
            return refuse(std::string("unknown option ") + a + " (korvantel --help lists the options)");
        }
    }
    if (!read_load_slot(&opts.load_slot))
        return refuse(std::string("PSX_LOAD_SLOT=") + std::getenv("PSX_LOAD_SLOT") +
                      " refused: a slot is a number from 0 to 11 (slot N is the file ..._slotNN.pst; the "
                      "save-state menu counts from 1)");
    const char *h = std::getenv("PSX_HEADLESS");
    if (h && *h && h[0] != '0') {
        g_headless = 1;
        opts.skip_launcher = true;
    }
    return -1;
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
