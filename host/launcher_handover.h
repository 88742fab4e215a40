// The launcher hand-over: what start-up shows the launcher (the settings
// snapshot, the settings record and the game record), how it reads the
// user's choices back into the running configuration and settings.toml,
// and how a settings.toml that failed to parse is set aside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "launcher/launcher.h"

// Moves a settings.toml that has a TOML syntax error to its path plus
// ".bad" (replacing an older copy) and tells the user with the "Settings
// file ignored" warning, which names the new path, or the old one when the
// move failed, and where the parser stopped (line and column, when known)
// with what it said.
void launcher_set_aside_broken_settings(const std::filesystem::path &settings_path,
                                        const KorvantelV4::UserSettings &parsed);

// Hotkey pad values as the launcher may show them: 0 stays 0; negative,
// 27..99, 112..999 and exactly 1000 give dflt; 1..26, 100..111 and values
// above 1000 are kept.
int launcher_normalize_hotkey_pad(int value, int dflt);

// Deadzones 0..32767 as whole percent and back.
int launcher_deadzone_pct(int deadzone);
int launcher_deadzone_from_pct(int pct);

// The vsync setting as the record holds it (1 on, 2 off, 3 adaptive) and
// back: the new setting for a record value, given the current one.
int launcher_vsync_to_record(int vsync);
int launcher_vsync_from_record(int value, int current);

// The record's aspect index for W:H: 2 for 21:9, 1 for 16:9, else 0.
int launcher_aspect_index(int num, int den);

// The internal-resolution choices the launcher offers: eight presets, plus
// the current resolution when it is 2 lines or more and no preset, labelled
// "%dx (%d lines)".
struct LauncherIrList {
    std::vector<std::string> labels;
    std::vector<int32_t> values;
};
LauncherIrList launcher_ir_presets(int current_lines, int ref_lines);

// The internal resolution shown when none is set: the lines the current
// scale stands for.
int internal_resolution_for_launcher();
// The internal resolution a supersampling scale stands for (a fresh
// folder's default at scale 1).
int internal_resolution_for_scale(int scale);

// What the settings record is filled from and copied back into beside the
// snapshot.
struct LauncherRecordContext {
    int renderer_count = 2;          // renderers offered (3 with Vulkan)
    bool renderer_named = false;     // settings.toml named a renderer
    int volume = 100;                // host volume, 0..100
    std::vector<std::string> languages;  // the game's language codes
    int roster_count = 0;            // discs in the game's roster
    int disc_index = 1;              // current place in it
    bool bios_choice = true;         // a BIOS can be chosen
    const char *argv0 = nullptr;
    bool force_digital_pads = false;
    int mode_override = -1;          // a mod's pad mode, -1 none
    bool game_fixes_modes = false;
    int game_modes[2] = {1, 1};
    int gamepad_choice[2] = {0, 0};  // out: the players' chosen gamepads
};

// Fills a zeroed settings record from the snapshot (setup check and BIOS
// path are the caller's).
void launcher_settings_fill(const KorvantelV4::UserSettings &snap, const LauncherRecordContext &ctx,
                            RecompLauncherCSettings *rec);

// Copies the user's choices from the record into the snapshot (play: also
// the disc chosen in out_path and the roster index). Returns the new roster
// index (ctx.disc_index when unchanged). Sets g_video_vsync at once.
int launcher_settings_copy_back(const RecompLauncherCSettings &rec, bool play, const char *out_path,
                                LauncherRecordContext &ctx, KorvantelV4::UserSettings *snap);

// The hotkey pad defaults, in the order rewind, save-state menu,
// fast-forward, fast-forward toggle.
constexpr int kLauncherHotkeyDefaults[4] = {1272, 2040, 1528, 0};
