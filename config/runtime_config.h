// The runtime preferences of game.toml: [localization], [runtime],
// [tessaly_timing], [timing], [video], [audio] and [controller]. These are the
// game's shipped defaults; settings.toml and the command line override them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <toml.hpp>

namespace KorvantelV4 {

// Plain values, preset to what applies when a key is absent. A has_ flag tells a setting the file
// gave from one that kept its default; for the autocompile commands and pad devices the text must
// also be non-empty. A field without a flag cannot show the difference, so writing the default out
// looks the same as leaving the key away.
struct RuntimeConfig {
    // In parsed entries code is not empty, and label repeats it when the file gives none. Entries
    // keep file order and duplicates are not removed.
    struct LanguageOption {
        std::string code;
        std::string label;
    };
    // A read-ahead route: reading arm_lba arms the prefetch of lbas.
    struct WarmCdRoute {
        int32_t arm_lba = 0;
        // 1 to 64 entries in a parsed route, in file order. A default-built route has none, so
        // front() is valid only after parsing.
        std::vector<int32_t> lbas;
        int32_t instant_max_per_frame = 32;
    };
    // Guest RAM predicate: (word of size bytes at addr) & mask == value.
    struct GuestCycleScaleGate {
        // May carry a KSEG0 or KSEG1 prefix, and is a multiple of size once parsed.
        uint32_t addr = 0;
        // Only 1, 2 or 4 are accepted.
        uint32_t size = 4;
        // All ones compares the whole value; fewer bits test single flags.
        uint32_t mask = 0xFFFFFFFFu;
        uint32_t value = 0;
    };

    bool has_debug_port = false;
    uint16_t debug_port = 0;
    std::string language = "en";
    std::vector<LanguageOption> languages;
    bool has_window_title = false;
    std::string window_title;
    bool has_controller = false;
    std::string controller;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_disc_speed = false;
    std::string disc_speed;
    bool has_instant_max_per_frame = false;
    // 0 can only mean that the file gave nothing, as the parser accepts 1..4096. Each warm route
    // has its own limit.
    int32_t instant_max_per_frame = 0;
    std::vector<WarmCdRoute> warm_cd_routes;
    bool fast_boot = false;
    bool openbios = true;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hide_hidden_mod_features = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
    bool turbo_loads = false;
    bool has_turbo_loads = false;
    bool offer_turbo_loads = false;
    bool has_offer_turbo_loads = false;
    bool turbo_audio_sink = false;
    bool idle_skip = false;
    bool has_overlay_autocompile_cmd = false;
    std::string overlay_autocompile_cmd;
    bool has_overlay_autocompile_cmd_tcc = false;
    std::string overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    bool has_overlay_region_floor = false;
    // Kept with its segment prefix, so the top three bits must be masked off before comparing it
    // with a physical address.
    uint32_t overlay_region_floor = 0;
    std::vector<uint32_t> overlay_native_block;
    bool has_tessaly_timing = false;
    std::string tessaly_mode = "stock";
    int32_t tessaly_extra_early = 0;
    int32_t tessaly_extra_late = 0;
    int32_t supersampling = 1;
    int32_t depth24_trailing_margin = 8;
    int32_t internal_resolution = 0;  // 0 = not set
    bool dynamic_resolution = false;
    int32_t dynamic_resolution_min = 720;
    int32_t resolution_reference_lines = 240;
    int32_t window_width = 0;  // 0 = not set
    bool antialiasing = true;
    int32_t antialiasing_mode = 0;
    int32_t supersample = 1000;  // thousandths
    // 0 nearest, 1 bilinear, 3 xbr; the parser does not produce 2.
    int32_t texture_filtering = 0;
    // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic. The numbering differs from texture_filtering,
    // where 3 is xbr.
    int32_t fmv_filter = 0;
    int32_t renderer = 1;  // 0 software, 1 opengl, 2 vulkan
    bool geometry_correction = false;
    bool perspective_texturing = false;
    bool pgxp_cpu_mode = false;
    double pgxp_tolerance = 0.5;
    bool has_pgxp_tolerance = false;
    bool pgxp_position_fallback = true;
    bool has_pgxp_position_fallback = false;
    bool pgxp_preserve_projection = false;
    bool pgxp_depth_buffer = false;
    bool fmv_chroma_smoothing = false;
    int32_t texture_lod = 0;
    int32_t anisotropic_filtering = 1;
    bool accurate_blending = true;
    bool pgxp_color_correction = false;
    int32_t pgxp_seam = 0;
    double pgxp_depth_threshold = 4096.0;
    bool pgxp_mod_only = false;
    bool offer_vulkan = false;
    bool texture_window_batching = false;
    bool render_thread = false;
    bool frame_generation = false;
    int32_t frame_generation_method = 0;
    int32_t guest_cycle_scale = 1;
    bool guest_cycle_scale_gated = false;
    // At most 8 after parsing. Entries here do not set guest_cycle_scale_gated.
    std::vector<GuestCycleScaleGate> guest_cycle_scale_gate;
    bool present_thread = false;
    bool low_latency_input = true;
    int32_t vsync = 1;  // 1 on, 0 off, -1 adaptive, 2 vrr
    bool frame_interpolation = false;
    // 0 follows the display; other parsed values are 90 or more.
    int32_t frame_interpolation_fps = 0;
    bool offer_frame_interpolation = true;
    int32_t crt_filter = 0;
    bool scanlines = false;
    double scanline_strength = 0.5;
    bool auto_skip_fmv = false;
    bool offer_skip_fmv = true;
    uint32_t fmv_skip_total_table = 0;
    uint32_t fmv_skip_movie_id = 0;
    uint32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t fmv_skip_no_xa_hold = 4;
    // Terms of a ratio, not pixels; aspect_w and aspect_h are replaced together.
    int32_t aspect_w = 4;
    int32_t aspect_h = 3;
    int32_t buffer_ms = 180;
    bool spu_hq = false;
    // One flag for both pads: a p1_mode key alone sets it, and p2_mode may then still hold its
    // default.
    bool has_pad_mode = false;
    int32_t p1_mode = 1;
    int32_t p2_mode = 1;
    bool has_p1_device = false;
    bool has_p2_device = false;
    std::string p1_device;
    std::string p2_device;
    bool lock_mode = false;
    bool lock_device = false;
    bool has_deadzone = false;
    int32_t deadzone = 0;
    bool has_multitap_port = false;
    int32_t multitap_port = 1;
    // Empty when not configured. Otherwise one of four fixed words, and the file also had a
    // direct_shortcut_button key.
    std::string direct_shortcut;
    std::string direct_shortcut_button;
    bool has_multitap_analog = false;
    bool multitap_analog = true;
    bool has_multitap = false;
    bool multitap = true;
    bool legacy_pad_config = false;
    bool has_anti_deadzone = false;
    int32_t anti_deadzone = 0;
};

// Reads the runtime blocks of a parsed game.toml. Relative paths are taken
// against project_root. Throws std::runtime_error (messages without a file
// path) or the TOML library's errors for missing keys and wrong types.
RuntimeConfig parse_runtime_block(const toml::value &root, const std::filesystem::path &project_root);

} // namespace KorvantelV4
