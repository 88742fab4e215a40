// game.toml: the per-game description record and its reader.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <toml.hpp>

#include "config/runtime_config.h"

namespace KorvantelV4 {

// One [[recompiler.patch]] entry: an instruction word replaced at build time.
struct RecompilerPatch {
    std::string id;
    uint32_t address = 0;  // as written, any segment
    uint32_t expected = 0;
    uint32_t replacement = 0;
    std::string note;
};

struct WidescreenSignedBoundSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenMaskedRejectSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t reject_mask = 0;
};

struct WidescreenCullKeepSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t result = 0;
};

struct WidescreenCullScaleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t operand = 0;
    uint32_t half_extent = 0;
};

struct WidescreenAngleSite {
    uint32_t address = 0;
    uint32_t expected = 0;
};

struct WidescreenAspectConeSite {
    uint32_t address = 0;
    uint32_t expected = 0;
    uint32_t cosine_threshold = 0;
    uint32_t object_reg = 0;
    uint32_t x_reg = 0;
    uint32_t z_reg = 0;
    uint32_t y_reg = 0;
    bool queue_guard = true;
};

struct DrawDistanceClampSite {
    uint32_t pc = 0;
    uint32_t expected = 0;
    uint32_t reg = 0;
    int32_t max = 0;
};

// Every member starts at the value it has when its key (or block) is absent.
struct GameConfig {
    // Frame and identity
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::string region;
    int32_t players = 1;
    std::filesystem::path exe_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0x801FFFF0u;
    // Where each of the four load members came from: its key, the header of
    // the executable at exe_path, the header of the first disc's boot file
    // (the executable not being there), or the reader's own fallback (the
    // load address for entry_pc, 0x801FFFF0 for stack_base). header_read:
    // a header was read and valid.
    enum class LoadFrom : uint8_t { key, exe_header, disc_header, fallback };
    struct LoadSources {
        LoadFrom load_address = LoadFrom::key, entry_pc = LoadFrom::key, text_size = LoadFrom::key,
                 stack_base = LoadFrom::key;
        bool header_read = false;
    } load_from;
    std::vector<std::filesystem::path> disc_paths;
    std::vector<std::string> disc_serials;
    bool has_disc_crc = false;
    uint32_t disc_crc = 0;
    std::string disc_sha1;

    // Online play
    bool require_cue = false;
    int32_t required_tracks = 0;
    bool has_required_leadout_lba = false;
    int32_t required_leadout_lba = 0;
    std::string required_disc_fp;
    std::vector<std::string> required_disc_fps;
    std::string local_viewport;
    std::string local_viewport_aspect;
    std::string local_viewport_renderer;
    std::vector<uint32_t> local_viewport_width_sites;
    uint32_t local_viewport_state_addr = 0;
    std::vector<uint32_t> local_viewport_state_values;
    bool content_negotiation = false;

    // Code generation
    std::filesystem::path seeds_path;
    std::filesystem::path bios_thunks_path;
    std::filesystem::path bios_config_path;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string discovery = "whole-image";
    std::string out_stem;
    std::vector<RecompilerPatch> patches;

    // Runtime blocks
    RuntimeConfig runtime;

    // Lists, load acceleration, widescreen and draw distance
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    bool auto_ui_squash = false;
    bool auto_ui_in_place = false;
    bool auto_ui_proportional = false;
    std::vector<uint32_t> data_shard_funcs;
    std::vector<uint32_t> mod_function_entry_funcs;
    std::vector<uint32_t> mod_instruction_sites;
    std::vector<uint32_t> hot_funcs;
    bool load_charge_batch = false;
    std::vector<uint32_t> load_charge_batch_funcs;
    uint32_t vsync_query_func = 0;
    uint32_t vsync_query_counter_addr = 0;
    uint32_t vsync_query_gpustat_ptr_addr = 0;
    uint32_t vsync_query_timer1_ptr_addr = 0;
    uint32_t vsync_query_timer1_cache_addr = 0;
    std::vector<uint32_t> event_horizon_sites;
    std::vector<uint32_t> event_horizon_extra_sites;
    bool event_horizon_any = false;
    std::vector<uint32_t> cull_bias_sites;
    std::vector<uint32_t> cull_bias_lower_sites;
    std::vector<uint32_t> cull_range_sites;
    std::vector<uint32_t> cull_a1_sites;
    std::vector<uint32_t> cull_screen_x_sites;
    std::vector<uint32_t> cull_slti_sites;
    std::vector<uint32_t> cull_slti_lower_sites;
    std::vector<uint32_t> cull_bltz_sites;
    std::vector<uint32_t> cull_negsub_sites;
    std::vector<uint32_t> cull_vxrange_sites;
    std::vector<uint32_t> cull_depth_sites;
    std::vector<uint32_t> cull_plane_nx_sites;
    std::vector<uint32_t> cull_xclip_load_sites;
    std::vector<uint32_t> cull_nclip_keep_sites;
    std::vector<uint32_t> cull_nclip_exact_sites;
    std::vector<uint32_t> cull_branch_keep_sites;
    std::vector<WidescreenCullKeepSite> cull_keep_sites;
    std::vector<WidescreenCullScaleSite> cull_scale_sites;
    std::vector<WidescreenAngleSite> cull_angle_sites;
    std::vector<WidescreenAspectConeSite> aspect_cone_sites;
    uint32_t aspect_cone_forward_addr = 0;
    uint32_t aspect_cone_object_type_offset = 0;
    uint32_t aspect_cone_object_reg = 0;
    uint32_t aspect_cone_x_reg = 0;
    uint32_t aspect_cone_z_reg = 0;
    uint32_t aspect_cone_y_reg = 0;
    uint32_t aspect_cone_hysteresis_pixels = 0;
    uint32_t aspect_cone_queue_reserve = 0;
    std::array<uint32_t, 3> aspect_cone_queue_count_addrs{};
    std::array<uint32_t, 3> aspect_cone_queue_capacities{};
    std::array<uint32_t, 3> aspect_cone_queue_type_masks{};
    uint32_t cull_guard_pixels = 0;
    uint32_t cull_activation_guard_pixels = 0;
    std::vector<uint32_t> cull_screen_w_imms{0x140, 0x141};
    std::vector<uint32_t> cull_screen_h_imms{0xE0, 0xF1};
    std::vector<uint32_t> backdrop_x_sites;
    std::vector<uint32_t> backdrop_unsquash_funcs;
    std::vector<uint32_t> dome_call_sites;
    bool cull_auto_screen_x = false;
    bool cull_auto_backdrop = false;
    bool full_2d = false;
    bool gte_game_mode = false;
    bool precise_nclip = false;
    uint32_t gameplay_state_addr = 0;
    std::vector<uint32_t> gameplay_state_values;
    bool native_wide = true;
    bool nw_hud_corners = false;
    uint32_t nw_left_hud_packet_lo = 0;
    uint32_t nw_left_hud_packet_hi = 0;
    bool nw_backdrop = false;
    bool clear_reveal = false;
    bool nw_flat_backdrop = false;
    bool nw_phase_backdrop = false;
    bool nw_textured_edges = false;
    int32_t nw_textured_edge_scale = 0;
    bool nw_full_mirror = false;
    std::vector<WidescreenSignedBoundSite> signed_x_bound_sites;
    bool offer = true;
    bool offer_vulkan = false;
    bool adaptive_view = false;
    bool offer_ultrawide = false;
    uint32_t bg2d_count_site = 0;
    uint32_t bg2d_startcol_site = 0;
    uint32_t bg2d_startx_site = 0;
    uint32_t bg2d_stream_left_site = 0;
    uint32_t bg2d_stream_right_site = 0;
    uint32_t bg2d_bufbase_site = 0;
    uint32_t bg2d_cap_site = 0;
    uint32_t bg2d_layer_base = 0x800971F8u;
    uint32_t bg2d_ring_base = 0x800A21B8u;
    uint32_t bg2d_map_size_addr = 0x800CD338u;
    uint32_t bg2d_layer_stride_addr = 0x8008EC10u;
    uint32_t bg2d_ring_cols = 64;
    uint32_t bg2d_layer_count = 3;
    uint32_t bg2d_layer_struct_stride = 84;
    uint32_t bg2d_init_func = 0;
    uint32_t bg2d_packet_cap = 1000;
    std::vector<uint32_t> cull_bgez_sites;
    std::vector<uint32_t> cull_clip_edge_x_load_sites;
    int32_t cull_clip_edge_width = 0;
    std::vector<WidescreenMaskedRejectSite> cull_masked_reject_sites;
    std::vector<DrawDistanceClampSite> draw_distance_clamps;
};

// Reads and validates game.toml. Throws std::runtime_error whose message
// names the file (for most keys), the block and the key; a missing required
// key or a value of the wrong TOML type raises the TOML library's own error.
GameConfig load_game_config(const std::filesystem::path &path);

// The [[draw_distance.clamp]] entries of a parsed game.toml, in file order;
// config_path opens the messages. Throws at the first faulty entry.
std::vector<DrawDistanceClampSite> parse_draw_distance_clamps(const toml::value &root,
                                                              const std::filesystem::path &config_path);

} // namespace KorvantelV4
