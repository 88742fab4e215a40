// Start-up, run and shut-down of the program: the stages main walks in
// order (host/main.cpp). Each stage returns -1 when start-up goes on, or the
// status main returns (0 normal end, 1 refusal or failure).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config/user_settings.h"
#include "runtime/psx_cpu_state.h"
#include "host/netplay.h"
#include "host/startup_options.h"

struct RecompLauncherCGameInfo;

// Everything main keeps for the whole run.
struct StartupRun {
    int argc = 0;
    char **argv = nullptr;
    const char *argv0 = nullptr;  // may be null
    // The game family's code-generator hook for the launcher's game record.
    void (*codegen_setup_apply)(struct RecompLauncherCGameInfo *record) = nullptr;
    StartupOptions opts;
    PsxNetplayConfig net{};

    // game.toml, when one is in use.
    bool have_game = false;
    KorvantelV4::GameConfig game;

    // settings.toml and what start-up settled from it.
    KorvantelV4::UserSettings settings;
    std::filesystem::path settings_path;  // settings.toml beside the program
    std::string disc_path;          // the current disc (settings.toml, launcher)
    std::vector<std::string> discs; // the game's disc roster
    int disc_index = 1;             // 1-based place of the booted disc in it
    std::string memcard_dir;        // writable-state folder
    std::string card_paths[2];      // explicit card files (empty: the folder's default names)
    bool card_enabled[2] = {true, true};
    int renderer = 0;               // 0 software, 1 OpenGL, 2 Vulkan
    bool offer_vulkan = false;      // game.toml lets the user choose Vulkan
    double fov_scale = 1.0;         // projection-plane scale
    std::string window_title;
    std::string language = "en";
    bool fast_boot = false;
    bool bios_hle = false;
    bool bios_hle_keep_intro = false;

    // Pads as game.toml and settings.toml (then the launcher) settle them.
    std::string pad_device[2] = {"keyboard", "none"};
    int pad_mode[2] = {1, 1};            // 1 analog, 2 digital
    int pad_deadzone[2] = {-1, -1};      // negative: the global one
    int global_deadzone = 3277;          // negative: unset
    int gamepad_slot[2] = {-1, -1};      // the launcher's gamepad pick, -1 none
    bool multitap = true;
    bool multitap_analog = true;

    // The machine.
    std::string boot_disc;  // the disc mounted (empty: BIOS alone)
    std::string bios;       // the BIOS booted
    uint32_t entry = 0;     // the game's entry address, 0 when unknown
    CPUState cpu{};
};

// The flavour printed at entry.
constexpr const char *KORVANTEL_EXECUTION_FLAVOUR = "ENHANCED";

// Stage 1: line-buffered standard streams, the entry lines (identity: the
// build's 64-digit hex identity) and the first launch mark.
void startup_enter_process(const char *identity);

// The launcher stage: runs the launcher unless it is skipped. Returns
// STARTUP_LAUNCHER_PLAY to go on (also when no launcher window could be
// shown), STARTUP_LAUNCHER_CLOSED when the user closed it (main returns 0),
// STARTUP_LAUNCHER_RELAUNCH (main relaunches the rebuilt program with
// relaunch_disc) or STARTUP_LAUNCHER_SIGNALLED when an interrupt or
// termination signal closed it (main returns 128 + the signal).
enum StartupLauncherResult {
    STARTUP_LAUNCHER_PLAY,
    STARTUP_LAUNCHER_CLOSED,
    STARTUP_LAUNCHER_RELAUNCH,
    STARTUP_LAUNCHER_SIGNALLED
};
StartupLauncherResult startup_launcher_stage(StartupRun &run, std::string *relaunch_disc);

// Whether the launcher runs: forced by --launcher or --netplay-query;
// otherwise skipped by PSX_NO_LAUNCHER (any value), the command line,
// PSX_HEADLESS or settings.toml's [launcher] skip_launcher.
bool startup_launcher_wanted(const StartupRun &run);
