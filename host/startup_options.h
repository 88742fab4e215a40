// The command line and the start-up environment switches that main reads
// before the launcher runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PsxNetplayConfig;

// The run's choices from the command line, kept by main for the whole run.
struct StartupOptions {
    std::string bios_path = "bios/OpenBIOS.BIN";
    bool bios_selected = false;
    std::optional<std::string> game_config_path;  // --game, else the game.toml found
    std::optional<std::string> disc_path;         // --disc
    std::optional<std::string> memcard_dir;       // --memcard-dir, absolute from the working folder
    int renderer = -1;                            // 0 software, 1 OpenGL, 2 Vulkan, -1 none
    std::optional<std::string> window_title;      // --window-title
    bool force_launcher = false;                  // --launcher, --netplay-query
    bool skip_launcher = false;                   // --no-launcher, --headless*, --hidden-window, PSX_HEADLESS
    int load_slot = -1;                           // PSX_LOAD_SLOT: the slot loaded at launch, -1 none
};

// Process-wide run flags (0/1), read by the frontend.
extern int g_headless;
extern int g_headless_opengl;
extern int g_hidden_window;

// The game.toml chosen for this run, or null. Points into the run's
// StartupOptions.
extern const char *g_active_config_path;

// The value of a path option whose argument is at argv[*i + 1]; a path the
// shell split at spaces is put back together: the longest run of following
// arguments (joined with single spaces, stopping before one that begins
// with "--") that names an existing entry, else argv[*i + 1] alone. *i is
// left at the last argument consumed. The caller checks that argv[*i + 1]
// exists.
std::string join_path_argument(int argc, char **argv, int *i);

// Environment variable `name` read with strtoul base 0 when set and not
// empty, else dflt.
unsigned long env_number(const char *name, unsigned long dflt);
// Environment variable `name` through atoi into *out; false (nothing
// written) when it is not set.
bool env_atoi(const char *name, int *out);
// A switch that is on when its first character is neither the digit 0 nor
// the end of the text: 1 or 0 into *out; false when it is not set.
bool env_switch(const char *name, int *out);

// PSX_GTE_FOV_SCALE's rule for a field-of-view scale: the whole text is a
// number (only white space may follow), finite, above 0 and at most 8.
bool startup_parse_fov_scale(const char *text, double *out);

// When an argument is "--audit-mod-plugins": true, with paths set to the
// arguments after the first such one, up to the end or the first that
// begins with "--".
bool startup_audit_requested(int argc, char **argv, std::vector<std::string> *paths);

// Audits the plug-ins of the given manifests against the ones compiled in,
// prints the report on stdout and returns 0 (PASS) or 1 (FAIL).
int startup_run_plugin_audit(const std::vector<std::string> &paths);

// Scans the options into opts (and the netplay options into net, which may
// be null), then reads PSX_LOAD_SLOT and applies PSX_HEADLESS. Bare
// arguments select the BIOS. Returns -1 to go on; 0 when --help printed
// the options; 1 when an option is unknown, a value is missing or not one
// the option takes, or PSX_LOAD_SLOT is not a slot (the reason, naming
// what is accepted, on stderr).
int startup_parse_command_line(int argc, char **argv, StartupOptions &opts, PsxNetplayConfig *net);

// Fills opts.game_config_path: a relative --game is looked up like a
// runtime file (kept as given when not found); without --game, the
// game.toml found, or none. Sets g_active_config_path.
void startup_locate_game_config(StartupOptions &opts, const char *argv0);
