#include "config/game_config.h"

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
#include "host/host_paths.h"

namespace KorvantelV4 {

namespace {

[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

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
        bool header_valid = false;
        uint32_t h_load = 0, h_entry = 0, h_text = 0, h_stack = 0;
        if (!has(g, "load_address") || !has(g, "entry_pc") || !has(g, "text_size") || !has(g, "stack_base")) {
            std::string error;
            const auto exe = Korvantel::PS1ExeParser::parse_file(cfg.exe_path, error);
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
        if (has(g, "load_address"))
            cfg.load_address = parse_hex(get_str(g, "load_address"), "game.load_address");
        else if (header_valid)
            cfg.load_address = h_load;
        else
            fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
        if (has(g, "entry_pc"))
            cfg.entry_pc = parse_hex(get_str(g, "entry_pc"), "game.entry_pc");
        else
            cfg.entry_pc = header_valid ? h_entry : cfg.load_address;
        if (has(g, "text_size"))
            cfg.text_size = parse_hex(get_str(g, "text_size"), "game.text_size");
        else if (header_valid)
            cfg.text_size = h_text;
        else
            fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
        if (has(g, "stack_base"))
            cfg.stack_base = parse_hex(get_str(g, "stack_base"), "game.stack_base");
        else
            cfg.stack_base = (header_valid && h_stack != 0) ? h_stack : 0x801FFFF0u;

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
        if (!has(root, "recompiler"))
            fail(fmt::format("{}: missing [recompiler] block", where));
        const toml::value &r = toml::find(root, "recompiler");
        if (!has(r, "seeds"))
            fail(fmt::format("{}: [recompiler] missing 'seeds' field", where));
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
        const toml::value &r = toml::find(root, "recompiler");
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

    std::string exe_text;  // the game table's exe (or rom) text as written
};

toml::value parse_document(const std::filesystem::path &config_path, const std::string &where)
{
    std::ifstream in(config_path, std::ios::binary);
    std::string text;
    if (in)
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        fail(fmt::format("TOML syntax error in {}: {}", where, "the file could not be read"));
    if (!toml_nesting_within(text))
        fail(fmt::format("TOML syntax error in {}: arrays or inline tables nested deeper than {} levels", where,
                         k_toml_max_nesting));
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
    cfg.project_root = find_project_root(cfg.config_path);

    const toml::value root = parse_document(cfg.config_path, where);
    Reader reader{cfg, root, where, {}};
    reader.read_game();
    reader.read_netplay();
    reader.read_recompiler();
    reader.read_video_offer();
    reader.read_lists();
    // The [widescreen] and [draw_distance] blocks have their own reader,
    // which is not part of this build yet: their members keep the defaults.

    // The runtime blocks come last, so their errors surface only when every
    // block above is valid.
    cfg.runtime = parse_runtime_block(root, cfg.project_root);
    return cfg;
}

} // namespace KorvantelV4
