// The user's own settings (settings.toml): renderer and video options, audio,
// hotkeys, launcher and netplay preferences, BIOS, disc and memory-card paths,
// controllers, language and the rhythm-timing options of the tessaly title.
//
// Every value is optional: its has-flag is set only when the file supplied a
// usable value, so that a missing key can be told from one that holds the
// default. Values from this file override game.toml; the command line
// overrides both (applied by start-up).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include <toml.hpp>

namespace KorvantelV4 {

struct UserSettings {
    bool toml_error = false;  // the file exists but could not be parsed
    // Where the parser stopped (1-based; 0 when it gave no place) and the
    // first line of what it said, for the user's message.
    uint32_t toml_error_line = 0;
    uint32_t toml_error_column = 0;
    std::string toml_error_text;
    // What stands at the name when it is no regular file ("a FIFO", "a
    // folder", ...): nothing was read from it. Empty otherwise.
    std::string not_a_file;

    // [video]
    bool has_renderer = false;
    int32_t renderer = 1;  // 0 software, 1 opengl, 2 vulkan
    bool has_supersampling = false;
    int32_t supersampling = 1;
    bool has_internal_resolution = false;
    int32_t internal_resolution = 0;  // 1 native, -1 display, 2..8640 lines
    bool has_dynamic_resolution = false;
    bool dynamic_resolution = false;
    bool has_dynamic_resolution_min = false;
    int32_t dynamic_resolution_min = 720;
    bool has_window_width = false;
    int32_t window_width = 1280;
    bool has_antialiasing = false;
    bool antialiasing = true;
    bool has_texture_filtering = false;
    int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear, 3 xbr
    bool has_fmv_filter = false;
    int32_t fmv_filter = 0;  // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    bool has_geometry_correction = false;
    bool geometry_correction = false;
    bool has_perspective_texturing = false;
    bool perspective_texturing = false;
    bool has_crt_filter = false;
    int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool has_scanlines = false;
    bool scanlines = false;
    bool has_scanline_strength = false;
    double scanline_strength = 0.5;
    bool has_fov_scale = false;
    double fov_scale = 1.0;
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;  // retired: read for a warning, never written
    bool turbo_loads = false;
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    int32_t fullscreen = 0;  // 0..2
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_render_thread = false;
    bool render_thread = false;
    bool has_present_thread = false;
    bool present_thread = false;
    bool has_frame_generation = false;
    bool frame_generation = false;
    bool has_vsync = false;
    int32_t vsync = 1;  // 1 on, 0 immediate, -1 adaptive, 2 vrr
    bool has_frame_interpolation = false;
    bool frame_interpolation = false;
    bool has_frame_interpolation_fps = false;
    int32_t frame_interpolation_fps = 0;  // 0 or >= 90

    // [launcher]
    bool has_skip_launcher = false;
    bool skip_launcher = false;

    // [netplay]
    bool has_player_name = false;
    std::string player_name;
    bool has_lobby_url = false;
    std::string lobby_url;

    // [video] again
    bool has_aspect_ratio = false;
    int32_t aspect_ratio_num = 4;
    int32_t aspect_ratio_den = 3;
    bool has_adaptive_view = false;
    bool adaptive_view = false;
    bool has_rewind = false;
    bool rewind = false;
    bool has_rewind_depth = false;
    int32_t rewind_depth = 50;  // 50, 100, 150 or 200
    bool has_rewind_interval = false;
    int32_t rewind_interval = 15;  // 1, 4, 8, 12 or 15

    // [hotkeys]: pad button combinations, 0..2,098,151
    bool has_rewind_pad = false;
    int32_t rewind_pad = 1272;
    bool has_save_state_menu_pad = false;
    int32_t save_state_menu_pad = 2040;
    bool has_fast_forward_pad = false;
    int32_t fast_forward_pad = 1528;
    bool has_fast_forward_toggle_pad = false;
    int32_t fast_forward_toggle_pad = 0;

    // [audio]
    bool has_spu_hq = false;
    bool spu_hq = false;
    bool has_frequency = false;
    int32_t frequency = 44100;  // 32000, 32040, 44100 or 48000

    // [bios], [disc], [memcard]
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    // The id of the game the disc was chosen for (game.toml's [game] id);
    // a file written before it was kept has none.
    bool has_disc_game = false;
    std::string disc_game;
    bool has_disc_selected = false;
    int32_t disc_selected = 1;  // 1-based
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_card1 = false;
    std::filesystem::path card1;
    bool has_card2 = false;
    std::filesystem::path card2;
    bool has_enable1 = false;
    bool enable1 = true;
    bool has_enable2 = false;
    bool enable2 = true;

    // [controller], players 1..5
    std::array<bool, 5> has_device{};
    std::array<std::string, 5> device{"keyboard", "none", "none", "none", "none"};
    std::array<bool, 5> has_pad_mode{};
    std::array<int32_t, 5> pad_mode{1, 1, 1, 1, 1};  // 1 analog, 2 digital
    std::array<bool, 5> has_deadzone{};
    std::array<int32_t, 5> deadzone{3277, 3277, 3277, 3277, 3277};
    bool has_global_deadzone = false;
    int32_t global_deadzone = 3277;
    bool has_multitap = false;
    bool multitap = true;
    bool has_multitap_analog = false;
    bool multitap_analog = true;

    // [localization]
    bool has_language = false;
    std::string language = "en";

    // [tessaly_timing]
    bool has_tessaly_mode = false;
    std::string tessaly_mode = "stock";
    bool has_extra_early = false;
    int32_t extra_early = 0;  // 0..60
    bool has_extra_late = false;
    int32_t extra_late = 0;  // 0..60

    bool operator==(const UserSettings &) const = default;
};

// Reads settings.toml. A missing file (or an empty path) gives the defaults;
// a file the TOML parser refuses gives the defaults with toml_error set.
// Keys of the wrong type or out of range are skipped one by one. Never throws.
UserSettings load_user_settings(const std::filesystem::path &file);

// Parses a whole TOML file for the configuration readers. The TOML parser
// descends recursively into nested arrays, inline tables and dotted keys, so
// a hostile file could exhaust the stack, and its time grows with the square
// of a line's length; files nested deeper than a real configuration ever
// is, files larger than 1 MiB or with lines longer than 4,096 bytes, files
// that are not regular files and unreadable files are refused with
// std::runtime_error (toml_text_refusal's reason) before parsing. The parser's own errors
// (toml::syntax_error and friends, all std::exception) pass through.
toml::value config_parse_toml_file(const std::filesystem::path &file);
// The same for text already in memory; name labels the parser's messages.
toml::value config_parse_toml_text(std::string text, const std::string &name);

} // namespace KorvantelV4
