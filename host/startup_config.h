// game.toml and settings.toml applied at start-up.
#pragma once

#include <filesystem>

#include "host/startup.h"

// game.toml's [netplay] local viewport: vertical split on (1/0), its aspect
// choice (1 16:9, 2 21:9, 3 adaptive, 4 fixed, 0 none), the projection
// renderer (1/0); whether peers negotiate their content (1/0).
extern int g_netplay_local_viewport;
extern int g_netplay_local_viewport_aspect;
extern int g_netplay_local_viewport_projection;
extern int g_netplay_content_negotiation;

// Loads game.toml when one is in use (opts.game_config_path) and applies
// it. -1 to go on; 1 when it cannot be loaded.
int startup_apply_game_config(StartupRun &run);

struct GameProgram;
// Where overlays may load (g_overlay_region_floor, g_text_image_lo): above
// the text of the game's program, the one that boots (game_program_judge;
// with none, the text game.toml describes), unless game.toml's
// overlay_region_floor or PSX_OVERLAY_REGION_FLOOR sets the floor. One line
// on stdout; nothing without a game.toml.
void startup_apply_overlay_range(const StartupRun &run, const GameProgram &program);

// The game's VSync-query routine (in either address form) and its
// event-horizon sites, handed to the replay; part of the above.
void startup_apply_vsync_query(const KorvantelV4::GameConfig &g);

// settings.toml (beside the program), the writable-state folder
// (--memcard-dir) and the mod runtime. -1 to go on; 1 when the
// --memcard-dir folder cannot be created.
int startup_apply_user_settings(StartupRun &run);

// The mod runtime for run's game (its id and entry), with the catalogue
// and state.toml in mods_root and the executable image hashed for the
// plan; then the hidden-feature switch and content negotiation. A runtime
// that cannot start is one line on stderr; the run goes on without mods.
void startup_initialize_mods(StartupRun &run, const std::filesystem::path &mods_root,
                             const std::filesystem::path &exe_image);

namespace KorvantelV4 {
struct RuntimeConfig;
struct UserSettings;
}

// game.toml's [video] defaults copied into the video state.
void startup_apply_video_defaults(const KorvantelV4::RuntimeConfig &rt);

// settings.toml's [video], [audio] and rewind keys over those defaults
// (each only when present), then PSX_GTE_FOV_SCALE. Returns the renderer
// and field-of-view scale through run.
void startup_apply_video_settings(const KorvantelV4::UserSettings &s, StartupRun &run);

// Threads and pacing from settings.toml, the features mods own for this
// title (each put back with one stdout line), then the environment
// switches PSX_LOW_LATENCY_INPUT, PSX_VSYNC, PSX_SMOOTH_60FPS,
// PSX_FRAME_INTERPOLATION and PSX_FRAME_INTERPOLATION_FPS.
void startup_apply_pacing_settings(const KorvantelV4::UserSettings &s);
