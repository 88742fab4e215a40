#include "config/game_config.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/config_values.h"
#include "config/ps1_exe.h"
#include "disc/boot_exe.h"
#include "host/host_paths.h"
#include "platform/file.h"

namespace KorvantelV4 {

namespace {

[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

std::string header_reason(const std::string &error) { return error.empty() ? std::string() : " (" + error + ")"; }

std::string lowered(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool has(const toml::value &table, const char *key) { return table.contains(key); }
std::string get_str(const toml::value &table, const char *key) { return toml::find<std::string>(table, key); }
bool get_bool(const toml::value &table, const char *key) { return toml::find<bool>(table, key); }
std::vector<std::string> get_strs(const toml::value &table, const char *key)
{
    return toml::find<std::vector<std::string>>(table, key);
}

std::vector<uint32_t> get_hex_list(const toml::value &table, const char *key, const std::string &field)
{
    std::vector<uint32_t> out;
    for (const std::string &s : get_strs(table, key))
        out.push_back(parse_hex(s, field));
    return out;
}

int64_t get_int(const toml::value &table, const char *key) { return toml::find<toml::integer>(table, key); }

// An optional integer key: def when it is absent or holds another type.
int64_t int_or_absent(const toml::value &table, const char *key, int64_t def)
{
    if (!has(table, key))
        return def;
    const toml::value &v = toml::find(table, key);
    return v.is_integer() ? int64_t(v.as_integer()) : def;
}

// Fields of an R3000 instruction word.
struct Insn {
    uint32_t w;
    uint32_t op() const { return w >> 26; }
    uint32_t rs() const { return (w >> 21) & 31; }
    uint32_t rt() const { return (w >> 16) & 31; }
    uint32_t funct() const { return w & 63; }
    uint32_t imm() const { return w & 0xFFFF; }
};

uint32_t le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct Reader {
    GameConfig &cfg;
    const toml::value &root;
    std::string where;  // config_path as UTF-8, the prefix of most messages

    std::filesystem::path resolve(const std::string &value) const
    {
        return host_resolve(cfg.project_root, std::filesystem::path(value));
    }

    // ---- [game] / [program] ---------------------------------------------------
    void read_game()
    {
        const char *table_name = has(root, "game") ? "game" : has(root, "program") ? "program" : nullptr;
        if (!table_name)
            fail(fmt::format("{}: missing [game] (or [program]) block", where));
        const toml::value &g = toml::find(root, table_name);

        cfg.name = get_str(g, "name");
        if (has(g, "id"))
            cfg.id = get_str(g, "id");
        if (has(g, "region"))
            cfg.region = get_str(g, "region");
        if (has(g, "players"))
            cfg.players = int32_t(uint32_t(toml::find<toml::integer>(g, "players")));

        if (has(g, "exe"))
            exe_text = get_str(g, "exe");
        else if (has(g, "rom"))
            exe_text = get_str(g, "rom");
        else
            fail(fmt::format("{}: [game] missing 'exe' or 'rom' field", where));
        cfg.exe_path = resolve(exe_text);

        // Missing load keys come from the boot executable's header; the
        // executable is not opened when the table gives all four.
        bool header_valid = false, header_from_disc = false;
        uint32_t h_load = 0, h_entry = 0, h_text = 0, h_stack = 0;
        // Why the header could not be read (a missing file, a bad magic), told
        // after the message so the user knows which file to look at.
        std::string header_error;
        if (!has(g, "load_address") || !has(g, "entry_pc") || !has(g, "text_size") || !has(g, "stack_base")) {
            std::string &error = header_error;
            auto exe = Korvantel::PS1ExeParser::parse_file(cfg.exe_path, error);
            if (!exe) {
                // An executable not yet taken off the disc (the launcher's
                // Generate writes it): the header of the disc's boot file.
                std::string first_disc;
                if (has(g, "discs") && !get_strs(g, "discs").empty())
                    first_disc = resolve(get_strs(g, "discs").front()).string();
                else if (has(g, "disc"))
                    first_disc = resolve(get_str(g, "disc")).string();
                // Without a disc the message stays the executable's (it
                // names the file); with one, it is why the disc's boot file
                // gives no header, as the BIOS reads the disc.
                std::vector<uint8_t> boot;
                std::string boot_error;
                std::error_code ec;
                if (!first_disc.empty() && std::filesystem::exists(first_disc, ec)) {
                    if (disc_read_boot_exe(first_disc, &boot, nullptr, &boot_error))
                        exe = Korvantel::PS1ExeParser::parse_buffer(boot, boot_error);
                    header_from_disc = exe.has_value();
                    if (!exe)
                        error = "disc " + std::filesystem::path(first_disc).filename().string() + ": " + boot_error;
                }
            }
            if (exe) {
                const uint8_t *hdr = reinterpret_cast<const uint8_t *>(&exe->header);
                h_entry = le32(hdr + 0x10);
                h_load = le32(hdr + 0x18);
                const uint64_t size = le32(hdr + 0x1C);
                h_text = uint32_t((size + 4095u) & ~uint64_t(4095u));
                h_stack = le32(hdr + 0x38);
                header_valid = true;
            }
        }
        using From = GameConfig::LoadFrom;
        const From header = header_from_disc ? From::disc_header : From::exe_header;
        cfg.load_from.header_read = header_valid;
        if (has(g, "load_address"))
            cfg.load_address = parse_hex(get_str(g, "load_address"), "game.load_address");
        else if (header_valid)
            cfg.load_address = h_load, cfg.load_from.load_address = header;
        else
            fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header" +
                 header_reason(header_error));
        if (has(g, "entry_pc")) {
            cfg.entry_pc = parse_hex(get_str(g, "entry_pc"), "game.entry_pc");
        } else {
            cfg.entry_pc = header_valid ? h_entry : cfg.load_address;
            cfg.load_from.entry_pc = header_valid ? header : From::fallback;
        }
        if (has(g, "text_size"))
            cfg.text_size = parse_hex(get_str(g, "text_size"), "game.text_size");
        else if (header_valid)
            cfg.text_size = h_text, cfg.load_from.text_size = header;
        else
            fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header" +
                 header_reason(header_error));
        if (has(g, "stack_base")) {
            cfg.stack_base = parse_hex(get_str(g, "stack_base"), "game.stack_base");
        } else {
            cfg.stack_base = (header_valid && h_stack != 0) ? h_stack : 0x801FFFF0u;
            cfg.load_from.stack_base = header_valid && h_stack != 0 ? header : From::fallback;
        }

        if (has(g, "discs")) {
            for (const std::string &d : get_strs(g, "discs"))
                cfg.disc_paths.push_back(resolve(d));
        } else if (has(g, "disc")) {
            cfg.disc_paths.push_back(resolve(get_str(g, "disc")));
        }
        if (has(g, "disc_serials"))
            cfg.disc_serials = get_strs(g, "disc_serials");
        if (has(g, "disc_crc")) {
            cfg.disc_crc = parse_hex(get_str(g, "disc_crc"), "game.disc_crc");
            cfg.has_disc_crc = true;
        }
        if (has(g, "disc_sha1"))
            cfg.disc_sha1 = lowered(get_str(g, "disc_sha1"));
    }

    // ---- [netplay] ------------------------------------------------------------------
    void read_netplay()
    {
        if (!has(root, "netplay"))
            return;
        const toml::value &n = toml::find(root, "netplay");
        if (has(n, "content_negotiation"))
            cfg.content_negotiation = get_bool(n, "content_negotiation");
        if (has(n, "require_cue"))
            cfg.require_cue = get_bool(n, "require_cue");
        if (has(n, "required_tracks"))
            cfg.required_tracks = toml::find<int32_t>(n, "required_tracks");
        if (has(n, "required_leadout_lba")) {
            cfg.required_leadout_lba = int32_t(uint32_t(toml::find<toml::integer>(n, "required_leadout_lba")));
            cfg.has_required_leadout_lba = true;
        }
        if (has(n, "required_disc_fp"))
            cfg.required_disc_fp = lowered(get_str(n, "required_disc_fp"));
        if (has(n, "required_disc_fps"))
            for (const std::string &fp : get_strs(n, "required_disc_fps"))
                cfg.required_disc_fps.push_back(lowered(fp));
        if (has(n, "local_viewport")) {
            cfg.local_viewport = lowered(get_str(n, "local_viewport"));
            if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split")
                fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport));
        }
        if (has(n, "local_viewport_aspect")) {
            cfg.local_viewport_aspect = lowered(get_str(n, "local_viewport_aspect"));
            const std::string &a = cfg.local_viewport_aspect;
            if (!a.empty()) {
                if (a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive")
                    fail(fmt::format("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or "
                                     "\"adaptive\", got '{}'",
                                     a));
                if (cfg.local_viewport.empty())
                    fail("[netplay] local_viewport_aspect requires local_viewport");
            }
        }
        if (has(n, "local_viewport_width_sites"))
            cfg.local_viewport_width_sites =
                get_hex_list(n, "local_viewport_width_sites", "netplay.local_viewport_width_sites");
        if (has(n, "local_viewport_renderer")) {
            cfg.local_viewport_renderer = lowered(get_str(n, "local_viewport_renderer"));
            const std::string &r = cfg.local_viewport_renderer;
            if (r != "native_wide" && r != "projection")
                fail(fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'", r));
            if (cfg.local_viewport.empty())
                fail("[netplay] local_viewport_renderer requires local_viewport");
        }
        if (!cfg.local_viewport_width_sites.empty()) {
            if (cfg.local_viewport_renderer != "projection")
                fail("[netplay] local_viewport_width_sites requires projection renderer");
            if (cfg.local_viewport_width_sites.size() > 16)
                fail("[netplay] local_viewport_width_sites supports at most 16 sites");
            std::set<uint32_t> seen;
            for (const uint32_t a : cfg.local_viewport_width_sites) {
                if ((a & 0x1F800003u) != 0)
                    fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
                if (!seen.insert(a & 0x1FFFFFFFu).second)
                    fail("[netplay] duplicate local_viewport_width_sites address");
            }
        }
        const bool has_addr = has(n, "local_viewport_state_addr");
        const bool has_values = has(n, "local_viewport_state_values");
        if (has_addr != has_values)
            fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
        if (has_addr) {
            if (cfg.local_viewport.empty())
                fail("[netplay] local_viewport_state_addr requires local_viewport");
            cfg.local_viewport_state_addr =
                parse_hex(get_str(n, "local_viewport_state_addr"), "netplay.local_viewport_state_addr");
            cfg.local_viewport_state_values =
                get_hex_list(n, "local_viewport_state_values", "netplay.local_viewport_state_values");
            if (cfg.local_viewport_state_values.empty())
                fail("[netplay] local_viewport_state_values must not be empty");
        }
    }

    // ---- [recompiler] paths, options and patches ------------------------------------
    void read_recompiler()
    {
        // The block and its seed list are optional: the translator starts
        // from the executable's entry point and every call target it finds.
        static const toml::value kEmpty = toml::table{};
        const toml::value &r = has(root, "recompiler") ? toml::find(root, "recompiler") : kEmpty;
        if (has(r, "seeds"))
            cfg.seeds_path = resolve(get_str(r, "seeds"));
        if (has(r, "bios_thunks"))
            cfg.bios_thunks_path = resolve(get_str(r, "bios_thunks"));
        if (has(r, "bios_config"))
            cfg.bios_config_path = resolve(get_str(r, "bios_config"));
        cfg.out_dir = resolve(has(r, "out_dir") ? get_str(r, "out_dir") : std::string("generated"));
        if (has(r, "strict"))
            cfg.strict = get_bool(r, "strict");
        cfg.discovery = has(r, "discovery") ? get_str(r, "discovery") : std::string("whole-image");
        if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
            fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", where));
        if (has(r, "out_stem"))
            cfg.out_stem = get_str(r, "out_stem");
        else
            cfg.out_stem = derive_out_stem(std::filesystem::path(exe_text).filename().string());
        if (has(r, "patch")) {
            std::set<std::string> ids;
            std::set<uint32_t> physical;
            for (const toml::value &entry : toml::find<toml::array>(r, "patch")) {
                RecompilerPatch p;
                p.id = get_str(entry, "id");
                p.address = parse_hex(get_str(entry, "address"), "recompiler.patch.address");
                p.expected = parse_hex(get_str(entry, "expected"), "recompiler.patch.expected");
                p.replacement = parse_hex(get_str(entry, "replacement"), "recompiler.patch.replacement");
                if (has(entry, "note"))
                    p.note = get_str(entry, "note");
                if (p.id.empty())
                    fail("recompiler.patch.id must not be empty");
                if (p.address % 4 != 0)
                    fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", where,
                                     p.id, p.address));
                if (!ids.insert(p.id).second)
                    fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", where, p.id));
                const uint32_t phys = p.address & 0x1FFFFFFFu;
                if (!physical.insert(phys).second)
                    fail(fmt::format("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG "
                                     "aliases are one site)",
                                     where, phys));
                cfg.patches.push_back(std::move(p));
            }
        }
    }

    // ---- [video] offer_vulkan --------------------------------------------------------
    void read_video_offer()
    {
        if (has(root, "video")) {
            const toml::value &v = toml::find(root, "video");
            if (has(v, "offer_vulkan"))
                cfg.offer_vulkan = get_bool(v, "offer_vulkan");
        }
    }

    // ---- function lists and load acceleration ---------------------------------------
    void read_lists()
    {
        if (has(root, "data_shards")) {
            const toml::value &d = toml::find(root, "data_shards");
            if (has(d, "funcs"))
                cfg.data_shard_funcs = get_hex_list(d, "funcs", "data_shards.funcs");
        }
        static const toml::value kEmpty = toml::table{};
        const toml::value &r = has(root, "recompiler") ? toml::find(root, "recompiler") : kEmpty;
        if (has(r, "mod_instruction_sites")) {
            cfg.mod_instruction_sites = get_hex_list(r, "mod_instruction_sites", "recompiler.mod_instruction_sites");
            for (const uint32_t a : cfg.mod_instruction_sites)
                if (a > 0xBFFFFFFFu || (a & 0x1F800003u) != 0)
                    fail("mod instruction site must be aligned main RAM");
        }
        if (has(r, "mod_function_entry_funcs"))
            cfg.mod_function_entry_funcs =
                get_hex_list(r, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
        if (has(r, "hot_funcs"))
            cfg.hot_funcs = get_hex_list(r, "hot_funcs", "recompiler.hot_funcs");
        if (has(r, "load_charge_batch"))
            cfg.load_charge_batch = get_bool(r, "load_charge_batch");
        std::vector<uint32_t> batch;
        if (has(r, "load_charge_batch_funcs"))
            batch = get_hex_list(r, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
        if (!batch.empty())
            cfg.load_charge_batch_funcs = std::move(batch);
        else if (cfg.load_charge_batch)
            cfg.load_charge_batch_funcs = cfg.hot_funcs;

        if (!has(root, "load_accel"))
            return;
        const toml::value &la = toml::find(root, "load_accel");
        if (!has(la, "vsync_query"))
            return;
        const toml::value &q = toml::find(la, "vsync_query");
        static const char *const keys[5] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                            "timer1_cache_addr"};
        uint32_t *const members[5] = {&cfg.vsync_query_func, &cfg.vsync_query_counter_addr,
                                      &cfg.vsync_query_gpustat_ptr_addr, &cfg.vsync_query_timer1_ptr_addr,
                                      &cfg.vsync_query_timer1_cache_addr};
        int present = 0;
        for (const char *k : keys)
            present += has(q, k) ? 1 : 0;
        if (present != 0 && present != 5)
            fail(fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                             "timer1_cache_addr must be set together",
                             where));
        if (present == 0)
            return;
        for (int i = 0; i < 5; ++i)
            *members[i] = parse_hex(get_str(q, keys[i]), std::string("load_accel.vsync_query.") + keys[i]);
        if (has(q, "event_horizon_sites"))
            cfg.event_horizon_sites =
                get_hex_list(q, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
        if (has(q, "event_horizon_extra_sites"))
            cfg.event_horizon_extra_sites =
                get_hex_list(q, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
        if (has(q, "event_horizon_any"))
            cfg.event_horizon_any = get_bool(q, "event_horizon_any");
    }

    // ---- [widescreen] top-level keys ------------------------------------------------
    void read_widescreen()
    {
        if (!has(root, "widescreen"))
            return;
        const toml::value &w = toml::find(root, "widescreen");
        if (has(w, "sprite_tag_funcs"))
            cfg.sprite_tag_funcs = get_hex_list(w, "sprite_tag_funcs", "widescreen.sprite_tag_funcs");
        if (has(w, "sprite_anchor_addr"))
            cfg.sprite_anchor_addr = parse_hex(get_str(w, "sprite_anchor_addr"), "widescreen.sprite_anchor_addr");
        if (!cfg.sprite_tag_funcs.empty() && cfg.sprite_anchor_addr == 0)
            fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", where));
        if (has(w, "hud_sprt_squash"))
            cfg.hud_sprt_squash = get_bool(w, "hud_sprt_squash");
        if (has(w, "auto_ui_squash"))
            cfg.auto_ui_squash = get_bool(w, "auto_ui_squash");
        if (has(w, "auto_ui_anchor")) {
            const std::string a = get_str(w, "auto_ui_anchor");
            if (a == "in_place")
                cfg.auto_ui_in_place = true;
            else if (a == "edges")
                cfg.auto_ui_in_place = false;
            else
                fail(fmt::format("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"",
                                 where, a));
        }
        if (has(w, "auto_ui_size")) {
            const std::string s = get_str(w, "auto_ui_size");
            if (s == "proportional")
                cfg.auto_ui_proportional = true;
            else if (s == "original")
                cfg.auto_ui_proportional = false;
            else
                fail(fmt::format("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"",
                                 where, s));
        }
        if (has(w, "full_2d"))
            cfg.full_2d = get_bool(w, "full_2d");
        if (has(w, "gte_game_mode"))
            cfg.gte_game_mode = get_bool(w, "gte_game_mode");
        if (has(w, "precise_nclip"))
            cfg.precise_nclip = get_bool(w, "precise_nclip");
        const bool has_state_addr = has(w, "gameplay_state_addr");
        if (has_state_addr != has(w, "gameplay_state_values"))
            fail(fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together",
                             where));
        if (has_state_addr) {
            cfg.gameplay_state_addr = parse_hex(get_str(w, "gameplay_state_addr"), "widescreen.gameplay_state_addr");
            cfg.gameplay_state_values =
                get_hex_list(w, "gameplay_state_values", "widescreen.gameplay_state_values");
            if (cfg.gameplay_state_values.empty())
                fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", where));
        }
        if (has(w, "native_wide"))
            cfg.native_wide = get_bool(w, "native_wide");
        if (has(w, "nw_hud_corners"))
            cfg.nw_hud_corners = get_bool(w, "nw_hud_corners");
        const bool has_lo = has(w, "nw_left_hud_packet_lo");
        if (has_lo != has(w, "nw_left_hud_packet_hi"))
            fail(fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together",
                             where));
        if (has_lo) {
            cfg.nw_left_hud_packet_lo =
                parse_hex(get_str(w, "nw_left_hud_packet_lo"), "widescreen.nw_left_hud_packet_lo");
            cfg.nw_left_hud_packet_hi =
                parse_hex(get_str(w, "nw_left_hud_packet_hi"), "widescreen.nw_left_hud_packet_hi");
            if (!(cfg.nw_left_hud_packet_lo < cfg.nw_left_hud_packet_hi))
                fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", where));
        }
        if (has(w, "nw_backdrop"))
            cfg.nw_backdrop = get_bool(w, "nw_backdrop");
        if (has(w, "clear_reveal"))
            cfg.clear_reveal = get_bool(w, "clear_reveal");
        if (has(w, "nw_flat_backdrop"))
            cfg.nw_flat_backdrop = get_bool(w, "nw_flat_backdrop");
        if (has(w, "nw_phase_backdrop"))
            cfg.nw_phase_backdrop = get_bool(w, "nw_phase_backdrop");
        if (has(w, "nw_textured_edges"))
            cfg.nw_textured_edges = get_bool(w, "nw_textured_edges");
        if (has(w, "nw_textured_edge_scale")) {
            // Read whole so that a value beyond 32 bits fails the range test
            // rather than wrapping into it.
            const int64_t scale = get_int(w, "nw_textured_edge_scale");
            if (scale != 0 && (scale < 100 || scale > 400))
                fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", where));
            cfg.nw_textured_edge_scale = int32_t(scale);
        }
        if (has(w, "nw_full_mirror"))
            cfg.nw_full_mirror = get_bool(w, "nw_full_mirror");
        if (has(w, "signed_x_bound")) {
            std::set<uint32_t> physical;
            for (const toml::value &entry : toml::find<toml::array>(w, "signed_x_bound")) {
                WidescreenSignedBoundSite site;
                site.address = parse_hex(get_str(entry, "address"), "widescreen.signed_x_bound.address");
                site.expected = parse_hex(get_str(entry, "expected"), "widescreen.signed_x_bound.expected");
                const Insn in{site.expected};
                if (in.op() == 9 || in.op() == 13) {
                    if (in.rs() != 0)
                        fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero",
                                         where));
                    if (in.rt() == 0)
                        fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero",
                                         where));
                    if (in.imm() == 0)
                        fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero "
                                         "signed screen edge",
                                         where));
                } else if (in.op() != 15) {
                    fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", where));
                }
                if (!physical.insert(site.address & 0x1FFFFFFFu).second)
                    fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", where,
                                     site.address));
                cfg.signed_x_bound_sites.push_back(site);
            }
        }
        if (has(w, "offer"))
            cfg.offer = get_bool(w, "offer");
        if (has(w, "offer_ultrawide"))
            cfg.offer_ultrawide = get_bool(w, "offer_ultrawide");
        if (has(w, "adaptive_view"))
            cfg.adaptive_view = get_bool(w, "adaptive_view");
    }

    // ---- [widescreen.cull] -------------------------------------------------------------
    void read_cull()
    {
        if (!has(root, "widescreen"))
            return;
        const toml::value &w = toml::find(root, "widescreen");
        if (!w.is_table() || !has(w, "cull"))
            return;
        const toml::value &c = toml::find(w, "cull");
        if (!c.is_table())
            return;
        const std::pair<const char *, std::vector<uint32_t> *> lists[] = {
            {"bias_sites", &cfg.cull_bias_sites},
            {"bias_lower_sites", &cfg.cull_bias_lower_sites},
            {"range_sites", &cfg.cull_range_sites},
            {"a1_sites", &cfg.cull_a1_sites},
            {"screen_x_sites", &cfg.cull_screen_x_sites},
            {"slti_sites", &cfg.cull_slti_sites},
            {"slti_lower_sites", &cfg.cull_slti_lower_sites},
            {"bltz_sites", &cfg.cull_bltz_sites},
            {"negsub_sites", &cfg.cull_negsub_sites},
            {"vxrange_sites", &cfg.cull_vxrange_sites},
            {"depth_sites", &cfg.cull_depth_sites},
            {"plane_nx_sites", &cfg.cull_plane_nx_sites},
            {"xclip_load_sites", &cfg.cull_xclip_load_sites},
            {"nclip_keep_sites", &cfg.cull_nclip_keep_sites},
            {"nclip_exact_sites", &cfg.cull_nclip_exact_sites},
            {"branch_keep_sites", &cfg.cull_branch_keep_sites},
            {"bgez_sites", &cfg.cull_bgez_sites},
            {"clip_edge_x_load_sites", &cfg.cull_clip_edge_x_load_sites},
        };
        for (const auto &[key, member] : lists)
            if (has(c, key))
                *member = get_hex_list(c, key, std::string("widescreen.cull.") + key);
        if (has(c, "clip_edge_width")) {
            const int64_t width = get_int(c, "clip_edge_width");
            if (width < 1 || width > 1024)
                fail(fmt::format("{}: [widescreen.cull] clip_edge_width must be 1..1024", where));
            cfg.cull_clip_edge_width = int32_t(width);
        }
        if (has(c, "masked_reject")) {
            std::set<uint32_t> physical;
            for (const toml::value &entry : toml::find<toml::array>(c, "masked_reject")) {
                WidescreenMaskedRejectSite site;
                site.address = parse_hex(get_str(entry, "address"), "widescreen.cull.masked_reject.address");
                site.expected = parse_hex(get_str(entry, "expected"), "widescreen.cull.masked_reject.expected");
                site.reject_mask =
                    parse_hex(get_str(entry, "reject_mask"), "widescreen.cull.masked_reject.reject_mask");
                const Insn in{site.expected};
                if (in.op() != 5 || in.rt() != 0 || in.rs() == 0 || site.address % 4 != 0 || site.reject_mask == 0)
                    fail("masked_reject needs aligned BNE reg,zero and nonzero reject_mask");
                if (!physical.insert(site.address & 0x1FFFFFFFu).second)
                    fail("duplicate masked_reject address");
                cfg.cull_masked_reject_sites.push_back(site);
                if (cfg.cull_masked_reject_sites.size() > 256)
                    fail("masked_reject supports at most 256 sites");
            }
        }
        if (has(c, "keep")) {
            std::set<uint32_t> physical;
            for (const toml::value &entry : toml::find<toml::array>(c, "keep")) {
                WidescreenCullKeepSite site;
                site.address = parse_hex(get_str(entry, "address"), "widescreen.cull.keep.address");
                site.expected = parse_hex(get_str(entry, "expected"), "widescreen.cull.keep.expected");
                const int64_t result = get_int(entry, "result");
                const Insn in{site.expected};
                if (!(in.op() == 10 || in.op() == 11 || (in.op() == 0 && (in.funct() == 42 || in.funct() == 43))))
                    fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", where));
                if (result != 0 && result != 1)
                    fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", where));
                site.result = uint32_t(result);
                if (!physical.insert(site.address & 0x1FFFFFFFu).second)
                    fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", where, site.address));
                cfg.cull_keep_sites.push_back(site);
            }
        }
        if (has(c, "scale")) {
            std::set<uint32_t> physical;
            for (const toml::value &entry : toml::find<toml::array>(c, "scale")) {
                WidescreenCullScaleSite site;
                site.address = parse_hex(get_str(entry, "address"), "widescreen.cull.scale.address");
                site.expected = parse_hex(get_str(entry, "expected"), "widescreen.cull.scale.expected");
                const std::string operand = get_str(entry, "operand");
                if (operand == "rs")
                    site.operand = 0;
                else if (operand == "rt")
                    site.operand = 1;
                else
                    fail(fmt::format("{}: [[widescreen.cull.scale]] operand must be rs or rt", where));
                const int64_t half = get_int(entry, "half_extent");
                if (half < 1 || half > 1024)
                    fail(fmt::format("{}: [[widescreen.cull.scale]] half_extent must be 1..1024", where));
                site.half_extent = uint32_t(half);
                const Insn in{site.expected};
                if (!(in.op() == 0 && (in.funct() == 42 || in.funct() == 43)))
                    fail(fmt::format("{}: [[widescreen.cull.scale]] expected must be SLT/SLTU", where));
                if (!physical.insert(site.address & 0x1FFFFFFFu).second)
                    fail(fmt::format("{}: duplicate [[widescreen.cull.scale]] address 0x{:08X}", where, site.address));
                cfg.cull_scale_sites.push_back(site);
            }
        }
        if (has(c, "angle")) {
            std::set<uint32_t> physical;
            for (const toml::value &entry : toml::find<toml::array>(c, "angle")) {
                WidescreenAngleSite site;
                site.address = parse_hex(get_str(entry, "address"), "widescreen.cull.angle.address");
                site.expected = parse_hex(get_str(entry, "expected"), "widescreen.cull.angle.expected");
                const Insn in{site.expected};
                if (!((in.op() == 8 || in.op() == 9) && in.rs() == 0 && in.imm() >= 1 && in.imm() <= 1023))
                    fail(fmt::format("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm "
                                     "in [1, 1023]",
                                     where));
                if (site.address % 4 != 0)
                    fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", where,
                                     site.address));
                if (!physical.insert(site.address & 0x1FFFFFFFu).second)
                    fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", where, site.address));
                cfg.cull_angle_sites.push_back(site);
            }
        }
        if (has(c, "aspect_cone") && toml::find(c, "aspect_cone").is_table())
            read_aspect_cone(toml::find(c, "aspect_cone"));
        if (has(c, "guard_pixels")) {
            const int64_t g = get_int(c, "guard_pixels");
            if (g < 0 || g > 256)
                fail(fmt::format("{}: [widescreen.cull] guard_pixels must be in [0, 256]", where));
            cfg.cull_guard_pixels = uint32_t(g);
        }
        if (has(c, "activation_guard_pixels")) {
            const int64_t g = get_int(c, "activation_guard_pixels");
            if (g < 0 || g > 256)
                fail(fmt::format("{}: [widescreen.cull] activation_guard_pixels must be in [0, 256]", where));
            cfg.cull_activation_guard_pixels = uint32_t(g);
        }
        if (has(c, "screen_w_imms"))
            cfg.cull_screen_w_imms = get_hex_list(c, "screen_w_imms", "widescreen.cull.screen_w_imms");
        if (has(c, "screen_h_imms"))
            cfg.cull_screen_h_imms = get_hex_list(c, "screen_h_imms", "widescreen.cull.screen_h_imms");
        if (has(c, "auto_screen_x"))
            cfg.cull_auto_screen_x = get_bool(c, "auto_screen_x");
        if (has(c, "auto_backdrop"))
            cfg.cull_auto_backdrop = get_bool(c, "auto_backdrop");
    }

    // ---- [widescreen.cull.aspect_cone] ---------------------------------------------
    void read_aspect_cone(const toml::value &a)
    {
        const std::string prefix = fmt::format("{}: [widescreen.cull.aspect_cone] ", where);
        const uint32_t forward = parse_hex(get_str(a, "forward_addr"), "widescreen.cull.aspect_cone.forward_addr");
        const int64_t type_offset = get_int(a, "object_type_offset");
        const int64_t regs[4] = {get_int(a, "object_reg"), get_int(a, "x_reg"), get_int(a, "z_reg"),
                                 get_int(a, "y_reg")};
        const int64_t hysteresis = int_or_absent(a, "hysteresis_pixels", 0);
        const int64_t reserve = int_or_absent(a, "queue_reserve", 0);
        if (type_offset < 0 || type_offset > 65535)
            fail(prefix + "object_type_offset must be in [0, 65535]");
        for (const int64_t r : regs)
            if (r < 0 || r > 31)
                fail(prefix + "register indices must be in [0, 31]");
        if (hysteresis < 0 || hysteresis > 256 || reserve < 0 || reserve > 256)
            fail(prefix + "hysteresis_pixels and queue_reserve must be in [0, 256]");
        if (forward & 1)
            fail(prefix + "forward_addr must be halfword-aligned");

        auto three = [&](const char *key) -> const toml::array & {
            const toml::array &arr = toml::find<toml::array>(a, key);
            if (arr.size() != 3)
                fail(prefix + fmt::format("{} must contain exactly three values", key));
            return arr;
        };
        std::array<uint32_t, 3> counts{}, masks{};
        std::array<int64_t, 3> caps{};
        {
            const toml::array &arr = three("queue_count_addrs");
            for (int i = 0; i < 3; ++i)
                counts[i] = parse_hex(toml::get<std::string>(arr[i]), "widescreen.cull.aspect_cone.queue_count_addrs");
        }
        {
            const toml::array &arr = three("queue_capacities");
            for (int i = 0; i < 3; ++i)
                caps[i] = toml::get<toml::integer>(arr[i]);
            for (const int64_t cap : caps)
                if (cap < 0)
                    fail(prefix + "queue_capacities values must be non-negative");
        }
        {
            const toml::array &arr = three("queue_type_masks");
            for (int i = 0; i < 3; ++i)
                masks[i] = parse_hex(toml::get<std::string>(arr[i]), "widescreen.cull.aspect_cone.queue_type_masks");
        }
        for (int i = 0; i < 3; ++i) {
            if (counts[i] & 1)
                fail(prefix + "queue_count_addrs values must be halfword-aligned");
            if (caps[i] < 1 || caps[i] > 32767)
                fail(prefix + "queue_capacities values must be in [1, 32767]");
            if (!(reserve < caps[i]))
                fail(prefix + "queue_reserve must be smaller than every queue capacity");
            if ((i == 1 && (masks[0] & masks[1]) != 0) || (i == 2 && ((masks[0] | masks[1]) & masks[2]) != 0))
                fail(prefix + "queue_type_masks must not overlap");
        }
        if (!has(a, "sites") || toml::find<toml::array>(a, "sites").empty())
            fail(prefix + "requires at least one [[...sites]] entry");

        cfg.aspect_cone_forward_addr = forward;
        cfg.aspect_cone_object_type_offset = uint32_t(type_offset);
        cfg.aspect_cone_object_reg = uint32_t(regs[0]);
        cfg.aspect_cone_x_reg = uint32_t(regs[1]);
        cfg.aspect_cone_z_reg = uint32_t(regs[2]);
        cfg.aspect_cone_y_reg = uint32_t(regs[3]);
        cfg.aspect_cone_hysteresis_pixels = uint32_t(hysteresis);
        cfg.aspect_cone_queue_reserve = uint32_t(reserve);
        for (int i = 0; i < 3; ++i) {
            cfg.aspect_cone_queue_count_addrs[i] = counts[i];
            cfg.aspect_cone_queue_capacities[i] = uint32_t(caps[i]);
            cfg.aspect_cone_queue_type_masks[i] = masks[i];
        }

        const std::string site_prefix = fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] ", where);
        std::set<uint32_t> physical;
        for (const toml::value &entry : toml::find<toml::array>(a, "sites")) {
            WidescreenAspectConeSite site;
            site.address = parse_hex(get_str(entry, "address"), "widescreen.cull.aspect_cone.sites.address");
            site.expected = parse_hex(get_str(entry, "expected"), "widescreen.cull.aspect_cone.sites.expected");
            int64_t threshold = -1;  // none
            if ((site.expected & 0xFC0007FFu) == 0x2Au)
                threshold = -1;
            else if ((site.expected >> 26) == 10)
                threshold = site.expected & 0xFFFFu;
            else
                fail(site_prefix + "expected must be signed SLTI or SLT");
            threshold = int_or_absent(entry, "cosine_threshold", threshold);
            if (threshold < 1 || threshold > 1023)
                fail(site_prefix + "cosine_threshold must be in [1, 1023] (and is required for SLT)");
            site.cosine_threshold = uint32_t(threshold);
            static const char *const reg_keys[4] = {"object_reg", "x_reg", "z_reg", "y_reg"};
            uint32_t *const reg_fields[4] = {&site.object_reg, &site.x_reg, &site.z_reg, &site.y_reg};
            for (int k = 0; k < 4; ++k) {
                int64_t r = regs[k];
                if (has(entry, reg_keys[k])) {
                    r = get_int(entry, reg_keys[k]);
                    if (r < 0 || r > 31)
                        fail(site_prefix + fmt::format("{} must be in [0, 31]", reg_keys[k]));
                }
                *reg_fields[k] = uint32_t(r);
            }
            site.queue_guard = true;
            if (has(entry, "queue_guard") && toml::find(entry, "queue_guard").is_boolean())
                site.queue_guard = get_bool(entry, "queue_guard");
            if (site.address % 4 != 0)
                fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", where, site.address));
            if (!physical.insert(site.address & 0x1FFFFFFFu).second)
                fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", where, site.address));
            cfg.aspect_cone_sites.push_back(site);
        }
    }

    // ---- [widescreen.bg2d], [widescreen.backdrop], [widescreen.dome] ----------------
    void read_widescreen_tables()
    {
        if (!has(root, "widescreen"))
            return;
        const toml::value &w = toml::find(root, "widescreen");
        if (!w.is_table())
            return;
        if (has(w, "bg2d") && toml::find(w, "bg2d").is_table()) {
            const toml::value &b = toml::find(w, "bg2d");
            const std::pair<const char *, uint32_t *> sites[] = {
                {"count_site", &cfg.bg2d_count_site},
                {"startcol_site", &cfg.bg2d_startcol_site},
                {"startx_site", &cfg.bg2d_startx_site},
                {"stream_left_site", &cfg.bg2d_stream_left_site},
                {"stream_right_site", &cfg.bg2d_stream_right_site},
                {"bufbase_site", &cfg.bg2d_bufbase_site},
                {"cap_site", &cfg.bg2d_cap_site},
                {"layer_base", &cfg.bg2d_layer_base},
                {"ring_base", &cfg.bg2d_ring_base},
                {"map_size_addr", &cfg.bg2d_map_size_addr},
                {"layer_stride_addr", &cfg.bg2d_layer_stride_addr},
            };
            for (const auto &[key, member] : sites)
                if (has(b, key))
                    *member = parse_hex(get_str(b, key), std::string("widescreen.bg2d.") + key);
            const std::pair<const char *, uint32_t *> counts[] = {
                {"ring_cols", &cfg.bg2d_ring_cols},
                {"layer_count", &cfg.bg2d_layer_count},
                {"layer_struct_stride", &cfg.bg2d_layer_struct_stride},
                {"packet_cap", &cfg.bg2d_packet_cap},
            };
            for (const auto &[key, member] : counts) {
                if (!has(b, key))
                    continue;
                const int64_t v = get_int(b, key);
                if (v < 1 || v > int64_t(0xFFFFFFFFu))
                    fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
                *member = uint32_t(v);
            }
            if ((cfg.bg2d_ring_cols & (cfg.bg2d_ring_cols - 1)) != 0)
                fail("widescreen.bg2d.ring_cols must be a power of two");
            if (has(b, "init_func"))
                cfg.bg2d_init_func = parse_hex(get_str(b, "init_func"), "widescreen.bg2d.init_func");
        }
        if (has(w, "backdrop") && toml::find(w, "backdrop").is_table()) {
            const toml::value &b = toml::find(w, "backdrop");
            if (has(b, "x_sites"))
                cfg.backdrop_x_sites = get_hex_list(b, "x_sites", "widescreen.backdrop.x_sites");
            if (has(b, "unsquash_funcs"))
                cfg.backdrop_unsquash_funcs = get_hex_list(b, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs");
        }
        if (has(w, "dome") && toml::find(w, "dome").is_table()) {
            const toml::value &d = toml::find(w, "dome");
            if (has(d, "call_sites"))
                cfg.dome_call_sites = get_hex_list(d, "call_sites", "widescreen.dome.call_sites");
        }
    }

    std::string exe_text;  // the game table's exe (or rom) text as written
};

toml::value parse_document(const std::filesystem::path &config_path, const std::string &where)
{
    // Read whole and bounded; a FIFO or device is refused, not waited on.
    std::string text;
    const int err = platform_read_file(config_path, k_toml_max_file_bytes, &text);
    if (err == EFBIG)
        fail(fmt::format("TOML syntax error in {}: the file is larger than {} KiB", where, k_toml_max_file_bytes / 1024));
    if (err != 0)
        fail(fmt::format("TOML syntax error in {}: {}", where, "the file could not be read"));
    const std::string refusal = toml_text_refusal(text);
    if (!refusal.empty())
        fail(fmt::format("TOML syntax error in {}: {}", where, refusal));
    std::istringstream stream(text);
    try {
        return toml::parse(stream, where);
    } catch (const std::exception &e) {
        fail(fmt::format("TOML syntax error in {}: {}", where, e.what()));
    }
}

} // namespace

GameConfig load_game_config(const std::filesystem::path &path)
{
    GameConfig cfg;
    cfg.config_path = config_make_absolute(path);
    const std::string where = cfg.config_path.string();
    std::error_code ec;
    const auto type = std::filesystem::status(cfg.config_path, ec).type();
    if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::none)
        fail(fmt::format("game config not found: {}", where));
    // Only a regular file is read: a FIFO would block the open.
    if (type == std::filesystem::file_type::directory)
        fail(fmt::format("game config is a folder, not a file: {}", where));
    if (type != std::filesystem::file_type::regular)
        fail(fmt::format("game config is not a regular file: {}", where));
    cfg.project_root = find_project_root(cfg.config_path);

    const toml::value root = parse_document(cfg.config_path, where);
    Reader reader{cfg, root, where, {}};
    reader.read_game();
    reader.read_netplay();
    reader.read_recompiler();
    reader.read_video_offer();
    reader.read_lists();
    reader.read_widescreen();
    reader.read_cull();
    reader.read_widescreen_tables();

    // The runtime blocks come after every block above, so their errors
    // surface only when those are valid; the draw-distance clamps are last.
    cfg.runtime = parse_runtime_block(root, cfg.project_root);
    cfg.draw_distance_clamps = parse_draw_distance_clamps(root, cfg.config_path);
    return cfg;
}

std::vector<DrawDistanceClampSite> parse_draw_distance_clamps(const toml::value &root,
                                                              const std::filesystem::path &config_path)
{
    std::vector<DrawDistanceClampSite> out;
    if (!root.is_table() || !has(root, "draw_distance"))
        return out;
    const toml::value &dd = toml::find(root, "draw_distance");
    if (!dd.is_table() || !has(dd, "clamp"))
        return out;
    const std::string where = config_path.string();
    std::set<uint32_t> physical;
    for (const toml::value &entry : toml::find<toml::array>(dd, "clamp")) {
        const uint32_t address = parse_hex(get_str(entry, "address"), "draw_distance.clamp.address");
        const uint32_t expected = parse_hex(get_str(entry, "expected"), "draw_distance.clamp.expected");
        const int64_t reg = get_int(entry, "reg");
        const int64_t max = get_int(entry, "max");
        if (address % 4 != 0)
            fail(fmt::format("{}: draw-distance clamp address 0x{:08X} is not instruction-aligned", where, address));
        if (!physical.insert(address & 0x1FFFFFFFu).second)
            fail(fmt::format("{}: duplicate draw-distance clamp address 0x{:08X}", where, address));
        if (reg < 1 || reg > 31)
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: reg must be 1..31", where, address));
        if (max < INT32_MIN || max > INT32_MAX)
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: max is not a signed 32-bit value", where, address));
        if (!draw_distance_clamp_reads(expected, uint32_t(reg)))
            fail(fmt::format("{}: draw-distance clamp at 0x{:08X}: expected 0x{:08X} must be an ALU instruction that "
                             "reads reg {}",
                             where, address, expected, reg));
        out.push_back(DrawDistanceClampSite{address, expected, uint32_t(reg), int32_t(max)});
    }
    return out;
}

} // namespace KorvantelV4
