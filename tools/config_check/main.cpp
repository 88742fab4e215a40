// config_check [--all] FILE: reads a game.toml the way start-up does and
// prints the record, one "key = value" line per member, or the reader's
// error message. By default only the keys the file sets are printed (with
// the file's path and project folder); --all prints every member, each one
// the file does not set marked "# not in the file". The load keys the file
// leaves to the executable's header are printed with where they came from.
// Exit 0 when the file is valid, 1 when the reader refused it, 2 on usage.
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/codegen_hash.h"
#include "config/game_config.h"

using namespace KorvantelV4;

namespace {

// Always eight upper-case digits, zero-padded, so 44 prints as 0x0000002C and addresses line up in
// length.
std::string hex(uint32_t v) { return fmt::format("0x{:08X}", v); }

// An empty list gives "[]"; the values 16 and 32 give "[0x00000010, 0x00000020]".
std::string hex_list(const std::vector<uint32_t> &v)
{
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i)
        out += (i ? ", " : "") + hex(v[i]);
    return out + "]";
}

std::string str_list(const std::vector<std::string> &v)
{
    std::string out = "[";
    // The separator carries the opening quote of the next item, so two items a and b give ["a",
    // "b"] and an empty list gives []. The items bring their own quotes, which is why callers
    // print the result with line and not qline.
    for (size_t i = 0; i < v.size(); ++i)
        out += (i ? ", \"" : "\"") + v[i] + "\"";
    return out + "]";
}

// The dotted path of every table and key the file holds ("widescreen",
// "widescreen.cull", "widescreen.cull.angle", ...).
std::set<std::string> g_file_keys;
// Set by main from --all before anything is printed; line and the end of print read it.
bool g_all = false;
// Stays 0 with --all, because line then prints what it would otherwise count.
size_t g_defaults = 0;  // lines not printed: members the file leaves at their default

// Walks the parsed file depth first and records the path of a table before those of its keys.
// Inline tables are entered like headed ones, but an array is not: an array of tables such as
// recompiler.patch leaves only its own path, and the keys inside its elements are not recorded.
void collect_keys(const toml::value &table, const std::string &prefix)
{
    for (const auto &[key, value] : table.as_table()) {
        // The root is passed with an empty prefix, so top-level names get no leading dot.
        const std::string path = prefix.empty() ? key : prefix + "." + key;
        g_file_keys.insert(path);
        if (value.is_table())
            collect_keys(value, path);
    }
}

// The file's keys a printed member comes from, where they are not the
// member's own dotted name: the [game] table (or its older name
// [program]) and the members several keys set.
std::vector<std::string> sources(const std::string &member)
{
    // Members whose key in the file is spelled differently. exe_path, for instance, is looked up
    // as exe_path, game.exe, program.exe, game.rom and program.rom.
    static const std::map<std::string, std::vector<std::string>> k_game = {
        {"exe_path", {"exe", "rom"}},
        {"disc_paths", {"discs", "disc"}},
    };
    // Members that carry the same name as their key in the game table, so only the table name has
    // to be put in front.
    static const std::set<std::string> k_game_keys = {"name", "id", "region", "players", "load_address",
                                                      "entry_pc", "text_size", "stack_base", "disc_serials",
                                                      "disc_crc", "disc_sha1"};
    static const std::vector<std::string> k_pad_mode = {"controller.default_mode", "controller.default_analog"};
    // The member's own name is always a candidate, so a member without a special case below gets a
    // list of one.
    std::vector<std::string> out = {member};
    // Offers a key under both names of the table, since either may head it in the file.
    auto game = [&](const std::string &key) {
        out.push_back("game." + key);
        out.push_back("program." + key);
    };
    if (k_game_keys.count(member))
        game(member);
    if (const auto it = k_game.find(member); it != k_game.end())
        for (const std::string &key : it->second)
            game(key);
    if (member == "runtime.language")
        out.insert(out.end(), {"localization.language", "localization.default"});
    // print gives each route a line under the singular name, while the file may hold them under
    // the plural one.
    if (member == "runtime.warm_cd_route")
        out.push_back("runtime.warm_cd_routes");
    // The presence of the table itself is what counts here. collect_keys records tables too, so
    // even an empty tessaly_timing table is found.
    if (member == "tessaly_timing.present")
        out.push_back("tessaly_timing");
    // For controller.p1_mode the candidates become p1_mode, p1_analog, default_mode and
    // default_analog, all under controller. A file that sets only a default thus still shows the
    // mode of both players as set.
    for (const char *player : {"p1", "p2"}) {
        if (member == std::string("controller.") + player + "_mode") {
            out.push_back(std::string("controller.") + player + "_analog");
            out.insert(out.end(), k_pad_mode.begin(), k_pad_mode.end());
        }
    }
    // One flag stands for the pad mode keys of both players and the defaults, so any one of them
    // in the file is enough to show it.
    if (member == "controller.has_pad_mode") {
        out.insert(out.end(), k_pad_mode.begin(), k_pad_mode.end());
        out.insert(out.end(), {"controller.p1_mode", "controller.p2_mode", "controller.p1_analog",
                               "controller.p2_analog"});
    }
    return out;
}

// Lines that describe the file rather than a key of it are always printed.
bool always(const char *key)
{
    // A lookup by these names finds nothing in an ordinary file, so without this test the two
    // lines would be hidden and counted as defaults.
    return !std::strcmp(key, "config_path") || !std::strcmp(key, "project_root");
}

// Tells whether a key is present, not whether its value differs: a key that repeats the default is
// still printed as set. It reads g_file_keys, so the answer is meaningful only after collect_keys
// has run.
bool file_sets(const char *key)
{
    for (const std::string &source : sources(key))
        if (g_file_keys.count(source))
            return true;
    return false;
}

// The gate for nearly all output; the overloads below end here with their value already turned
// into text. A key the file sets is printed bare, one it leaves out is printed with a mark under
// --all, and otherwise it is only counted for the closing note in main.
void line(const char *key, const std::string &value)
{
    if (always(key) || file_sets(key))
        std::printf("%s = %s\n", key, value.c_str());
    else if (g_all)
        std::printf("%s = %s  # not in the file\n", key, value.c_str());
    else
        ++g_defaults;
}
// The members the reader takes from the executable's header (or the disc's
// boot file) when the file leaves them out: values of the game, each
// labelled by where it came from. A file without load_address or
// text_size is read only when that header was (the reader refuses it
// otherwise); with both, the reader's own fallbacks for entry_pc and
// stack_base are defaults like any other.
void load_line(const char *key, uint32_t value, GameConfig::LoadFrom from)
{
    using From = GameConfig::LoadFrom;
    // True when at least one of the two keys is absent from the file. With both present, a
    // fallback value goes through line as an ordinary default; with one absent, it is printed
    // below with its label.
    const bool header_needed = !file_sets("load_address") || !file_sets("text_size");
    // A value read from a key takes the ordinary path, and its source is found again through
    // file_sets.
    if (from == From::key || (from == From::fallback && !header_needed)) {
        line(key, hex(value));
        return;
    }
    const char *label = from == From::exe_header    ? "from the executable's header"
                        : from == From::disc_header ? "from the header of the disc's boot file"
                        : !std::strcmp(key, "stack_base")
                            ? "the default: the header's word at 0x38, which the reader takes, is 0"
                            : "the load address: the header could not be read";
    // Printed directly rather than through line, so a value taken from a header shows without
    // --all and does not add to g_defaults.
    std::printf("%s = %s  # %s\n", key, hex(value).c_str(), label);
}
// Needed for string literals: a pointer converts to bool by a built-in conversion, which beats the
// one to std::string, so without this overload a word such as "edges" would print as true.
void line(const char *key, const char *value) { line(key, std::string(value)); }
// Must stay below the const char* overload. If that one were not yet declared here, the literal
// would convert back to bool and this function would call itself without end.
void line(const char *key, bool value) { line(key, value ? "true" : "false"); }
// There is no overload for unsigned 32-bit values: bool, int32_t and double would be equally good
// matches and the call would be ambiguous. Such values are passed as text from hex or
// std::to_string, or cast to int32_t.
void line(const char *key, int32_t value) { line(key, std::to_string(value)); }
// fmt writes the shortest digits that read back to the same double, so 0.1 prints as 0.1, where
// std::to_string would give 0.100000.
void line(const char *key, double value) { line(key, fmt::format("{}", value)); }
// A path also converts to std::string by itself on this platform; the exact match here wins and
// adds the quotes.
void line(const char *key, const std::filesystem::path &p) { line(key, "\"" + p.string() + "\""); }
// Has a name of its own because the std::string overload of line takes finished text, such as
// lists, hex values and "(none)", that must not be quoted.
void qline(const char *key, const std::string &s) { line(key, "\"" + s + "\""); }

// Writes the record in a fixed order, whatever the order of the file. The key text of each line is
// also what file_sets looks up, so it must match the file's spelling or an entry in sources; a key
// that does not match makes a value the file set look like a default. A new member needs a line
// here to show up at all.
void print(const GameConfig &c)
{
    line("config_path", c.config_path);
    line("project_root", c.project_root);
    qline("name", c.name);
    qline("id", c.id);
    qline("region", c.region);
    line("players", c.players);
    line("exe_path", c.exe_path);
    load_line("load_address", c.load_address, c.load_from.load_address);
    load_line("entry_pc", c.entry_pc, c.load_from.entry_pc);
    load_line("text_size", c.text_size, c.load_from.text_size);
    load_line("stack_base", c.stack_base, c.load_from.stack_base);
    // The paths become strings first so that str_list can join and quote them.
    std::vector<std::string> discs;
    for (const auto &p : c.disc_paths)
        discs.push_back(p.string());
    line("disc_paths", str_list(discs));
    line("disc_serials", str_list(c.disc_serials));
    // The flag separates an absent CRC from one that happens to be 0, which would still print as
    // 0x00000000. The other has_ members in this function are used in the same way.
    line("disc_crc", c.has_disc_crc ? hex(c.disc_crc) : std::string("(none)"));
    qline("disc_sha1", c.disc_sha1);

    line("netplay.content_negotiation", c.content_negotiation);
    line("netplay.require_cue", c.require_cue);
    line("netplay.required_tracks", c.required_tracks);
    line("netplay.required_leadout_lba",
         c.has_required_leadout_lba ? std::to_string(c.required_leadout_lba) : std::string("(none)"));
    qline("netplay.required_disc_fp", c.required_disc_fp);
    line("netplay.required_disc_fps", str_list(c.required_disc_fps));
    qline("netplay.local_viewport", c.local_viewport);
    qline("netplay.local_viewport_aspect", c.local_viewport_aspect);
    qline("netplay.local_viewport_renderer", c.local_viewport_renderer);
    line("netplay.local_viewport_width_sites", hex_list(c.local_viewport_width_sites));
    line("netplay.local_viewport_state_addr", hex(c.local_viewport_state_addr));
    line("netplay.local_viewport_state_values", hex_list(c.local_viewport_state_values));

    line("recompiler.seeds", c.seeds_path);
    line("recompiler.bios_thunks", c.bios_thunks_path);
    line("recompiler.bios_config", c.bios_config_path);
    line("recompiler.out_dir", c.out_dir);
    line("recompiler.strict", c.strict);
    qline("recompiler.discovery", c.discovery);
    qline("recompiler.out_stem", c.out_stem);
    // Each element of a list of records gets a line of its own under the same key, here and in the
    // similar loops below; an empty list prints no line and adds nothing to g_defaults. Doubled
    // braces in the format text come out as single ones.
    for (const RecompilerPatch &p : c.patches)
        line("recompiler.patch",
             fmt::format("{{ id = \"{}\", address = {}, expected = {}, replacement = {}, note = \"{}\" }}", p.id,
                         hex(p.address), hex(p.expected), hex(p.replacement), p.note));
    line("recompiler.mod_instruction_sites", hex_list(c.mod_instruction_sites));
    line("recompiler.mod_function_entry_funcs", hex_list(c.mod_function_entry_funcs));
    line("recompiler.hot_funcs", hex_list(c.hot_funcs));
    line("recompiler.load_charge_batch", c.load_charge_batch);
    line("recompiler.load_charge_batch_funcs", hex_list(c.load_charge_batch_funcs));
    line("data_shards.funcs", hex_list(c.data_shard_funcs));
    line("load_accel.vsync_query.func", hex(c.vsync_query_func));
    line("load_accel.vsync_query.counter_addr", hex(c.vsync_query_counter_addr));
    line("load_accel.vsync_query.gpustat_ptr_addr", hex(c.vsync_query_gpustat_ptr_addr));
    line("load_accel.vsync_query.timer1_ptr_addr", hex(c.vsync_query_timer1_ptr_addr));
    line("load_accel.vsync_query.timer1_cache_addr", hex(c.vsync_query_timer1_cache_addr));
    line("load_accel.vsync_query.event_horizon_sites", hex_list(c.event_horizon_sites));
    line("load_accel.vsync_query.event_horizon_extra_sites", hex_list(c.event_horizon_extra_sites));
    line("load_accel.vsync_query.event_horizon_any", c.event_horizon_any);
    // The record keeps this setting in two members, this one and the one in c.runtime that is
    // printed with the video keys further down, so the key appears on two lines.
    line("video.offer_vulkan", c.offer_vulkan);

    line("widescreen.sprite_tag_funcs", hex_list(c.sprite_tag_funcs));
    line("widescreen.sprite_anchor_addr", hex(c.sprite_anchor_addr));
    line("widescreen.hud_sprt_squash", c.hud_sprt_squash);
    line("widescreen.auto_ui_squash", c.auto_ui_squash);
    // Two-way choices held as bools are printed as words: auto_ui_in_place gives in_place when
    // true and edges when false, and the next line works alike.
    line("widescreen.auto_ui_anchor", c.auto_ui_in_place ? "in_place" : "edges");
    line("widescreen.auto_ui_size", c.auto_ui_proportional ? "proportional" : "original");
    line("widescreen.full_2d", c.full_2d);
    line("widescreen.gte_game_mode", c.gte_game_mode);
    line("widescreen.precise_nclip", c.precise_nclip);
    line("widescreen.gameplay_state_addr", hex(c.gameplay_state_addr));
    line("widescreen.gameplay_state_values", hex_list(c.gameplay_state_values));
    line("widescreen.native_wide", c.native_wide);
    line("widescreen.nw_hud_corners", c.nw_hud_corners);
    line("widescreen.nw_left_hud_packet_lo", hex(c.nw_left_hud_packet_lo));
    line("widescreen.nw_left_hud_packet_hi", hex(c.nw_left_hud_packet_hi));
    line("widescreen.nw_backdrop", c.nw_backdrop);
    line("widescreen.clear_reveal", c.clear_reveal);
    line("widescreen.nw_flat_backdrop", c.nw_flat_backdrop);
    line("widescreen.nw_phase_backdrop", c.nw_phase_backdrop);
    line("widescreen.nw_textured_edges", c.nw_textured_edges);
    line("widescreen.nw_textured_edge_scale", c.nw_textured_edge_scale);
    line("widescreen.nw_full_mirror", c.nw_full_mirror);
    for (const WidescreenSignedBoundSite &s : c.signed_x_bound_sites)
        line("widescreen.signed_x_bound", fmt::format("{{ address = {}, expected = {} }}", hex(s.address), hex(s.expected)));
    line("widescreen.offer", c.offer);
    line("widescreen.offer_ultrawide", c.offer_ultrawide);
    line("widescreen.adaptive_view", c.adaptive_view);

    // Pairs each key with the address of its list, so no vector is copied; the pointers refer into
    // c and are used only within this call. A further list of this kind needs one more row and no
    // new code.
    const std::pair<const char *, const std::vector<uint32_t> *> cull_lists[] = {
        {"widescreen.cull.bias_sites", &c.cull_bias_sites},
        {"widescreen.cull.bias_lower_sites", &c.cull_bias_lower_sites},
        {"widescreen.cull.range_sites", &c.cull_range_sites},
        {"widescreen.cull.a1_sites", &c.cull_a1_sites},
        {"widescreen.cull.screen_x_sites", &c.cull_screen_x_sites},
        {"widescreen.cull.slti_sites", &c.cull_slti_sites},
        {"widescreen.cull.slti_lower_sites", &c.cull_slti_lower_sites},
        {"widescreen.cull.bltz_sites", &c.cull_bltz_sites},
        {"widescreen.cull.negsub_sites", &c.cull_negsub_sites},
        {"widescreen.cull.vxrange_sites", &c.cull_vxrange_sites},
        {"widescreen.cull.depth_sites", &c.cull_depth_sites},
        {"widescreen.cull.plane_nx_sites", &c.cull_plane_nx_sites},
        {"widescreen.cull.xclip_load_sites", &c.cull_xclip_load_sites},
        {"widescreen.cull.nclip_keep_sites", &c.cull_nclip_keep_sites},
        {"widescreen.cull.nclip_exact_sites", &c.cull_nclip_exact_sites},
        {"widescreen.cull.branch_keep_sites", &c.cull_branch_keep_sites},
        {"widescreen.cull.bgez_sites", &c.cull_bgez_sites},
        {"widescreen.cull.clip_edge_x_load_sites", &c.cull_clip_edge_x_load_sites},
    };
    for (const auto &[key, list] : cull_lists)
        line(key, hex_list(*list));
    line("widescreen.cull.clip_edge_width", c.cull_clip_edge_width);
    for (const WidescreenMaskedRejectSite &s : c.cull_masked_reject_sites)
        line("widescreen.cull.masked_reject", fmt::format("{{ address = {}, expected = {}, reject_mask = {} }}",
                                                          hex(s.address), hex(s.expected), hex(s.reject_mask)));
    for (const WidescreenCullKeepSite &s : c.cull_keep_sites)
        line("widescreen.cull.keep", fmt::format("{{ address = {}, expected = {}, result = {} }}", hex(s.address),
                                                 hex(s.expected), s.result));
    // operand is printed as a register field name: zero gives rs, anything else rt.
    for (const WidescreenCullScaleSite &s : c.cull_scale_sites)
        line("widescreen.cull.scale", fmt::format("{{ address = {}, expected = {}, operand = \"{}\", half_extent = {} }}",
                                                  hex(s.address), hex(s.expected), s.operand ? "rt" : "rs",
                                                  s.half_extent));
    for (const WidescreenAngleSite &s : c.cull_angle_sites)
        line("widescreen.cull.angle", fmt::format("{{ address = {}, expected = {} }}", hex(s.address), hex(s.expected)));
    line("widescreen.cull.aspect_cone.forward_addr", hex(c.aspect_cone_forward_addr));
    // The casts on these members pick the int32_t overload whatever integer type the record uses,
    // and so print them in decimal.
    line("widescreen.cull.aspect_cone.object_type_offset", int32_t(c.aspect_cone_object_type_offset));
    line("widescreen.cull.aspect_cone.object_reg", int32_t(c.aspect_cone_object_reg));
    line("widescreen.cull.aspect_cone.x_reg", int32_t(c.aspect_cone_x_reg));
    line("widescreen.cull.aspect_cone.z_reg", int32_t(c.aspect_cone_z_reg));
    line("widescreen.cull.aspect_cone.y_reg", int32_t(c.aspect_cone_y_reg));
    line("widescreen.cull.aspect_cone.hysteresis_pixels", int32_t(c.aspect_cone_hysteresis_pixels));
    line("widescreen.cull.aspect_cone.queue_reserve", int32_t(c.aspect_cone_queue_reserve));
    // Short names for three parallel arrays: index i in each belongs to the same queue. All three
    // have their entries 0 to 2 printed, in that order.
    const auto &qa = c.aspect_cone_queue_count_addrs;
    const auto &qc = c.aspect_cone_queue_capacities;
    const auto &qm = c.aspect_cone_queue_type_masks;
    line("widescreen.cull.aspect_cone.queue_count_addrs", hex_list({qa[0], qa[1], qa[2]}));
    line("widescreen.cull.aspect_cone.queue_capacities", fmt::format("[{}, {}, {}]", qc[0], qc[1], qc[2]));
    line("widescreen.cull.aspect_cone.queue_type_masks", hex_list({qm[0], qm[1], qm[2]}));
    for (const WidescreenAspectConeSite &s : c.aspect_cone_sites)
        line("widescreen.cull.aspect_cone.sites",
             fmt::format("{{ address = {}, expected = {}, cosine_threshold = {}, object_reg = {}, x_reg = {}, "
                         "z_reg = {}, y_reg = {}, queue_guard = {} }}",
                         hex(s.address), hex(s.expected), s.cosine_threshold, s.object_reg, s.x_reg, s.z_reg, s.y_reg,
                         s.queue_guard));
    line("widescreen.cull.guard_pixels", int32_t(c.cull_guard_pixels));
    line("widescreen.cull.activation_guard_pixels", int32_t(c.cull_activation_guard_pixels));
    line("widescreen.cull.screen_w_imms", hex_list(c.cull_screen_w_imms));
    line("widescreen.cull.screen_h_imms", hex_list(c.cull_screen_h_imms));
    line("widescreen.cull.auto_screen_x", c.cull_auto_screen_x);
    line("widescreen.cull.auto_backdrop", c.cull_auto_backdrop);

    // Unlike cull_lists, this table holds the values themselves, as each is a single word. All go
    // through hex, so a member that is 0 prints as 0x00000000.
    const std::pair<const char *, uint32_t> bg2d_sites[] = {
        {"widescreen.bg2d.count_site", c.bg2d_count_site},
        {"widescreen.bg2d.startcol_site", c.bg2d_startcol_site},
        {"widescreen.bg2d.startx_site", c.bg2d_startx_site},
        {"widescreen.bg2d.stream_left_site", c.bg2d_stream_left_site},
        {"widescreen.bg2d.stream_right_site", c.bg2d_stream_right_site},
        {"widescreen.bg2d.bufbase_site", c.bg2d_bufbase_site},
        {"widescreen.bg2d.cap_site", c.bg2d_cap_site},
        {"widescreen.bg2d.layer_base", c.bg2d_layer_base},
        {"widescreen.bg2d.ring_base", c.bg2d_ring_base},
        {"widescreen.bg2d.map_size_addr", c.bg2d_map_size_addr},
        {"widescreen.bg2d.layer_stride_addr", c.bg2d_layer_stride_addr},
    };
    for (const auto &[key, v] : bg2d_sites)
        line(key, hex(v));
    // Counts and strides are easier to read in decimal, and std::to_string hands line finished
    // text, so the integer type of the member does not matter.
    line("widescreen.bg2d.ring_cols", std::to_string(c.bg2d_ring_cols));
    line("widescreen.bg2d.layer_count", std::to_string(c.bg2d_layer_count));
    line("widescreen.bg2d.layer_struct_stride", std::to_string(c.bg2d_layer_struct_stride));
    line("widescreen.bg2d.packet_cap", std::to_string(c.bg2d_packet_cap));
    line("widescreen.bg2d.init_func", hex(c.bg2d_init_func));
    line("widescreen.backdrop.x_sites", hex_list(c.backdrop_x_sites));
    line("widescreen.backdrop.unsquash_funcs", hex_list(c.backdrop_unsquash_funcs));
    line("widescreen.dome.call_sites", hex_list(c.dome_call_sites));
    // The record calls the instruction's address pc, while the printed line names it address like
    // the other sites.
    for (const DrawDistanceClampSite &s : c.draw_distance_clamps)
        line("draw_distance.clamp", fmt::format("{{ address = {}, expected = {}, reg = {}, max = {} }}", hex(s.pc),
                                                hex(s.expected), s.reg, s.max));

    // Everything from here on comes from this one sub-record, though the keys belong to several
    // tables of the file: runtime, localization, tessaly_timing, timing, video, audio and
    // controller.
    const RuntimeConfig &r = c.runtime;
    qline("runtime.language", r.language);
    for (const auto &l : r.languages)
        line("localization.languages", fmt::format("{{ code = \"{}\", label = \"{}\" }}", l.code, l.label));
    line("runtime.debug_port", r.has_debug_port ? std::to_string(r.debug_port) : std::string("(none)"));
    // Quotes are added only when the title is set, so an empty title prints as "" and stays
    // distinct from (none).
    line("runtime.window_title", r.has_window_title ? "\"" + r.window_title + "\"" : std::string("(none)"));
    line("runtime.controller", r.has_controller ? "\"" + r.controller + "\"" : std::string("(none)"));
    line("runtime.memcard_dir", r.has_memcard_dir ? "\"" + r.memcard_dir.string() + "\"" : std::string("(none)"));
    line("runtime.disc_speed", r.has_disc_speed ? "\"" + r.disc_speed + "\"" : std::string("(none)"));
    line("runtime.instant_max_per_frame",
         r.has_instant_max_per_frame ? std::to_string(r.instant_max_per_frame) : std::string("(none)"));
    for (const auto &w : r.warm_cd_routes) {
        // The inner list is joined in decimal by hand, since hex_list would print the sector
        // numbers in hexadecimal; 150 and 300 give "150, 300".
        std::string lbas;
        for (size_t i = 0; i < w.lbas.size(); ++i)
            lbas += (i ? ", " : "") + std::to_string(w.lbas[i]);
        line("runtime.warm_cd_route", fmt::format("{{ arm_lba = {}, lbas = [{}], instant_max_per_frame = {} }}",
                                                  w.arm_lba, lbas, w.instant_max_per_frame));
    }
// Builds the key and the member access from one word: B(fast_boot) becomes line("runtime."
// "fast_boot", r.fast_boot), and the two literals join. It works only where member and key share a
// name, so renaming a member also changes the key that is looked up. Members with another name
// need a written-out line.
#define B(m) line("runtime." #m, r.m)
    B(fast_boot); B(openbios); B(bios_hle); B(bios_hle_keep_intro); B(hide_hidden_mod_features); B(hle_scheduler);
    B(overlay_cache); B(overlay_capture_history); B(turbo_loads); B(offer_turbo_loads); B(turbo_audio_sink);
    B(idle_skip);
#undef B
    qline("runtime.overlay_capture_persist_dir", r.overlay_capture_persist_dir);
    qline("runtime.overlay_autocompile_cmd", r.overlay_autocompile_cmd);
    qline("runtime.overlay_autocompile_cmd_tcc", r.overlay_autocompile_cmd_tcc);
    qline("runtime.overlay_backend", r.overlay_backend);
    line("runtime.overlay_region_floor",
         r.has_overlay_region_floor ? hex(r.overlay_region_floor) : std::string("(none)"));
    line("runtime.overlay_native_block", hex_list(r.overlay_native_block));
    line("tessaly_timing.present", r.has_tessaly_timing);
    qline("tessaly_timing.mode", r.tessaly_mode);
    line("tessaly_timing.extra_early", r.tessaly_extra_early);
    line("tessaly_timing.extra_late", r.tessaly_extra_late);
    line("timing.guest_cycle_scale", r.guest_cycle_scale);
    line("timing.guest_cycle_scale_gated", r.guest_cycle_scale_gated);
    for (const auto &g : r.guest_cycle_scale_gate)
        line("timing.guest_cycle_scale_gate", fmt::format("{{ addr = {}, size = {}, mask = {}, value = {} }}",
                                                          hex(g.addr), g.size, hex(g.mask), hex(g.value)));
// The same scheme for the video table. The members differ in type, and the overload of line chosen
// for each decides how it is printed.
#define V(m) line("video." #m, r.m)
    V(supersampling); V(depth24_trailing_margin); V(internal_resolution); V(dynamic_resolution);
    V(dynamic_resolution_min); V(resolution_reference_lines); V(window_width); V(antialiasing); V(antialiasing_mode);
    V(supersample); V(texture_filtering); V(fmv_filter); V(renderer); V(offer_vulkan); V(geometry_correction);
    V(perspective_texturing); V(pgxp_cpu_mode); V(pgxp_tolerance); V(pgxp_position_fallback);
    V(pgxp_preserve_projection); V(pgxp_depth_buffer); V(fmv_chroma_smoothing); V(texture_lod);
    V(anisotropic_filtering); V(accurate_blending); V(pgxp_color_correction); V(pgxp_seam);
    V(pgxp_depth_threshold); V(pgxp_mod_only); V(texture_window_batching); V(render_thread); V(frame_generation);
    V(frame_generation_method); V(present_thread); V(low_latency_input); V(vsync); V(frame_interpolation);
    V(frame_interpolation_fps); V(offer_frame_interpolation); V(crt_filter); V(scanlines); V(scanline_strength);
    V(auto_skip_fmv); V(offer_skip_fmv); V(fmv_skip_no_xa); V(fmv_skip_no_xa_hold);
#undef V
    line("video.fmv_skip_total_table", hex(r.fmv_skip_total_table));
    line("video.fmv_skip_movie_id", hex(r.fmv_skip_movie_id));
    line("video.fmv_skip_end_total", hex(r.fmv_skip_end_total));
    // Two members make up one key: 16 and 9 print as 16:9.
    line("video.aspect_ratio", fmt::format("{}:{}", r.aspect_w, r.aspect_h));
    line("audio.buffer_ms", r.buffer_ms);
    line("audio.spu_hq", r.spu_hq);
    line("controller.has_pad_mode", r.has_pad_mode);
    // Only the value 2 prints as digital; every other value prints as analog.
    line("controller.p1_mode", r.p1_mode == 2 ? "digital" : "analog");
    line("controller.p2_mode", r.p2_mode == 2 ? "digital" : "analog");
    qline("controller.p1_device", r.p1_device);
    qline("controller.p2_device", r.p2_device);
    line("controller.lock_mode", r.lock_mode);
    line("controller.lock_device", r.lock_device);
    line("controller.deadzone", r.has_deadzone ? std::to_string(r.deadzone) : std::string("(none)"));
    line("controller.multitap_port", r.has_multitap_port ? std::to_string(r.multitap_port) : std::string("(none)"));
    // Three outcomes from two bools: (none) when the file did not decide, otherwise true or false.
    // The value is looked at only when its flag is set.
    line("controller.multitap", r.has_multitap ? (r.multitap ? "true" : "false") : "(none)");
    line("controller.multitap_analog", r.has_multitap_analog ? (r.multitap_analog ? "true" : "false") : "(none)");
    line("controller.legacy_pad_config", r.legacy_pad_config);
    qline("controller.direct_shortcut", r.direct_shortcut);
    qline("controller.direct_shortcut_button", r.direct_shortcut_button);
    line("controller.anti_deadzone", r.has_anti_deadzone ? std::to_string(r.anti_deadzone) : std::string("(none)"));

    // A digest of the record, not a key: printed with every member.
    if (g_all)
        std::printf("overlay_codegen_config_hash = %s\n", hex(overlay_codegen_config_hash(c)).c_str());
}

} // namespace

int main(int argc, char **argv)
{
    const char *path = nullptr;
    bool usage = false;
    // Options and the path may come in either order. A second --all, a second path or an unknown
    // option falls to the last branch and ends in the usage text. An argument starting with a dash
    // is never taken as a path, so a file with such a name has to be given as ./-name.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--all") && !g_all)
            g_all = true;
        else if (argv[i][0] != '-' && !path)
            path = argv[i];
        else
            usage = true;
    }
    // Leaves before any file is opened, with a status distinct from that of a refused file.
    if (usage || !path) {
        std::fprintf(stderr, "usage: config_check [--all] GAME_TOML\n");
        return 2;
    }
    try {
        // The reader runs first so that a refused file is reported in its words. Both reads finish
        // before print starts, so a failure in either leaves standard output empty.
        const GameConfig config = load_game_config(path);
        // The reader took the file, so it parses.
        collect_keys(toml::parse(path), "");
        // collect_keys has to be done by now: with g_file_keys empty, line would take every member
        // for a default.
        print(config);
    } catch (const std::exception &e) {
        // Errors go to standard error, which keeps them apart from the record when output is
        // redirected.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Reached only after a successful print. With --all the count is 0 and the hint is left out.
    if (g_defaults)
        std::printf("(%zu more members at their defaults: config_check --all %s prints them)\n", g_defaults, path);
    return 0;
}
