/*
 * Turns the optional tables of a parsed TOML document into one RuntimeConfig, starting from the
 * struct's defaults and overwriting a field when its key is present. parse_runtime_block hands
 * each table to its own reader, and the readers lean on small helpers that look up a key, check
 * the value and store it. A value that a check refuses ends the parse with an exception, so the
 * half-filled config is dropped. Where two keys set the same field the later read wins, which
 * makes the order of the reads part of the behaviour for the language and the pad modes.
 */
#include "config/runtime_config.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "config/config_values.h"
#include "host/host_paths.h"

namespace KorvantelV4 {

namespace {

// Callers rely on this never coming back: the code after a failed check goes on as if the check
// had passed. Without the throw, read_resolution would store 0 for a boolean value.
[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

// Folds only A to Z and leaves other bytes alone, so the result does not depend on the C locale
// and UTF-8 text survives. The by-value argument is the working copy.
std::string lowered(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool has(const toml::value &table, const char *key) { return table.contains(key); }

// These three throw the TOML library's error when the key is absent or holds another type, so an
// optional key needs a has() test first. Integers arrive as signed 64-bit, which lets range checks
// see the number before it is narrowed.
int64_t get_int(const toml::value &table, const char *key) { return toml::find<toml::integer>(table, key); }
bool get_bool(const toml::value &table, const char *key) { return toml::find<bool>(table, key); }
std::string get_str(const toml::value &table, const char *key) { return toml::find<std::string>(table, key); }

// Range checks compare as unsigned, so a negative number is always refused.
bool in_range(int64_t v, uint64_t lo, uint64_t hi) { return uint64_t(v) >= lo && uint64_t(v) <= hi; }

// An absent key leaves out alone, which is how the struct's default survives.
void read_bool(const toml::value &table, const char *key, bool &out)
{
    if (has(table, key))
        out = get_bool(table, key);
}

// flag records that the file named the key, even if the value equals the default: turbo_loads =
// false sets has_turbo_loads while turbo_loads stays false.
void read_bool(const toml::value &table, const char *key, bool &out, bool &flag)
{
    if (has(table, key)) {
        out = get_bool(table, key);
        flag = true;
    }
}

// Integer key with an inclusive range; message takes the value.
template <typename T>
void read_ranged(const toml::value &table, const char *key, uint64_t lo, uint64_t hi, T &out, const char *message,
                 bool *flag = nullptr)
{
    if (!has(table, key))
        return;
    // Read at full width and checked before out is written, so debug_port = 70000 is refused
    // instead of wrapping to 4464.
    const int64_t v = get_int(table, key);
    // fmt::runtime is needed because message is a parameter, not a literal that fmt can check at
    // compile time.
    if (!in_range(v, lo, hi))
        fail(fmt::format(fmt::runtime(message), v));
    // The cast keeps the value only while hi fits T, as 65535 does for the uint16_t debug_port.
    // Nothing here enforces that match, so a new caller has to.
    out = T(v);
    if (flag)
        *flag = true;
}

// One row of a spelling table for read_word. Rows may share a value, as "on" and "vsync" do, and
// value is signed because adaptive vsync is -1.
struct Word {
    const char *text;
    int32_t value;
};

// Matches the exact spelling, so "FXAA" is not taken for "fxaa". N is deduced from the array, so a
// row added to a table needs no count updated. An unknown word leaves the loop and fails with out
// untouched.
template <size_t N>
void read_word(const toml::value &table, const char *key, const Word (&words)[N], int32_t &out, const char *message)
{
    if (!has(table, key))
        return;
    const std::string text = get_str(table, key);
    for (const Word &w : words) {
        if (text == w.text) {
            out = w.value;
            return;
        }
    }
    fail(fmt::format(fmt::runtime(message), text));
}

// ---- [localization] -------------------------------------------------------

void read_localization(const toml::value &t, RuntimeConfig &rc)
{
    if (has(t, "language"))
        rc.language = get_str(t, "language");
    // Read after language, so default wins when both are present. [runtime] language is read later
    // still and overrides either one.
    if (has(t, "default"))
        rc.language = get_str(t, "default");
    if (has(t, "languages")) {
        const toml::value &langs = toml::find(t, "languages");
        // A languages value that is not an array is ignored without a message, and the list stays
        // empty.
        if (!langs.is_array())
            return;
        for (const toml::value &entry : langs.as_array()) {
            // An entry without a code is passed over, while a missing label falls back to the
            // code: an entry with only code = "fr" is listed with the label "fr".
            if (!entry.contains("code"))
                continue;
            RuntimeConfig::LanguageOption opt;
            opt.code = get_str(entry, "code");
            opt.label = entry.contains("label") ? get_str(entry, "label") : opt.code;
            if (!opt.code.empty())
                rc.languages.push_back(std::move(opt));
        }
    }
}

// ---- [runtime] --------------------------------------------------------------

void read_warm_route(const toml::value &t, const std::string &label, RuntimeConfig &rc)
{
    // Tested by hand so that the message names the route through label; the library's own lookup
    // error would not carry it.
    if (!has(t, "arm_lba") || !has(t, "lbas"))
        fail(label + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute route;
    const int64_t arm = get_int(t, "arm_lba");
    // 2147483647 is the largest int32_t, so the narrowing below keeps the value. The LBAs in the
    // list get the same limit.
    if (!in_range(arm, 0, 2147483647))
        fail(fmt::format("{} arm_lba out of range: {}", label, arm));
    route.arm_lba = int32_t(arm);
    const auto lbas = toml::find<std::vector<toml::integer>>(t, "lbas");
    // The lower limit matters beyond this check: the duplicate test below calls front() on this
    // list and on the stored ones, which needs at least one entry.
    if (lbas.empty() || lbas.size() > 64)
        fail(label + " lbas must contain 1..64 entries");
    for (const int64_t lba : lbas) {
        if (!in_range(lba, 0, 2147483647))
            fail(fmt::format("{} LBA out of range: {}", label, lba));
        route.lbas.push_back(int32_t(lba));
    }
    // Without this key the route keeps the WarmCdRoute default of 32; the [runtime] key of the
    // same name is not consulted.
    if (has(t, "instant_max_per_frame")) {
        const int64_t v = get_int(t, "instant_max_per_frame");
        if (!in_range(v, 1, 4096))
            fail(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", label, v));
        route.instant_max_per_frame = int32_t(v);
    }
    // A route is identified by its arm LBA and first listed LBA. Arm 100 with 200, 201 clashes
    // with arm 100 with 200, 300, but not with arm 100 with 201.
    for (const RuntimeConfig::WarmCdRoute &prev : rc.warm_cd_routes) {
        if (prev.arm_lba == route.arm_lba && prev.lbas.front() == route.lbas.front())
            fail(fmt::format("{} duplicates route arm {} / first LBA {}", label, route.arm_lba, route.lbas.front()));
    }
    rc.warm_cd_routes.push_back(std::move(route));
}

// Works on the text alone: the disk is not consulted and the path is not normalised. An empty
// string passes.
void check_persist_dir(const std::string &text)
{
    const char *field = "runtime.overlay_capture_persist_dir";
    // A TOML string can hold an escaped NUL, and C file calls stop at it, so the path opened could
    // differ from the path checked here.
    if (text.find('\0') != std::string::npos)
        fail(fmt::format("{} must not contain a NUL byte", field));
    // Root and drive forms are tested on every platform, so a game.toml gets the same answer
    // wherever it is read. "C:saves" is refused too, since a drive prefix is enough.
    const bool letter = !text.empty() && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if (!text.empty() && (text[0] == '/' || text[0] == '\\' || (letter && text.size() >= 2 && text[1] == ':')))
        fail(fmt::format("{} must be project-relative", field));
    size_t start = 0;
    // Walks the components between separators. For "a/../b" they are "a", ".." and "b", and the
    // second one fails; "..a" passes because the whole component must match. The <= lets a
    // trailing separator yield one last empty component, and start = end + 1 then ends the loop.
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(start, end - start, "..") == 0 && end - start == 2)
            fail(fmt::format("{} must stay inside the project", field));
        start = end + 1;
    }
}

void read_runtime(const toml::value &t, const std::filesystem::path &project_root, RuntimeConfig &rc)
{
    if (has(t, "language"))
        rc.language = get_str(t, "language");
    read_ranged(t, "debug_port", 0, 65535, rc.debug_port, "[runtime] debug_port out of range (0..65535): {}",
                &rc.has_debug_port);
    if (has(t, "window_title")) {
        rc.window_title = get_str(t, "window_title");
        rc.has_window_title = true;
    }
    if (has(t, "controller")) {
        // Folded before the comparison, so "DualShock" is accepted and stored as "dualshock".
        const std::string c = lowered(get_str(t, "controller"));
        if (c != "digital" && c != "dualshock")
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", c));
        rc.controller = c;
        rc.has_controller = true;
    }
    if (has(t, "memcard_dir")) {
        rc.memcard_dir = host_resolve(project_root, std::filesystem::path(get_str(t, "memcard_dir")));
        rc.has_memcard_dir = true;
    }
    if (has(t, "disc_speed")) {
        // Stored as written, with no check of the spelling; overlay_backend below is treated the
        // same way.
        rc.disc_speed = get_str(t, "disc_speed");
        rc.has_disc_speed = true;
    }
    read_ranged(t, "instant_max_per_frame", 1, 4096, rc.instant_max_per_frame,
                "[runtime] instant_max_per_frame out of range (1..4096): {}", &rc.has_instant_max_per_frame);
    // The single-table form uses the same reader and list, and is read first. An entry of
    // warm_cd_routes that repeats it is therefore refused as a duplicate.
    if (has(t, "warm_cd_route")) {
        std::fputs("korvantel: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n", stderr);
        read_warm_route(toml::find(t, "warm_cd_route"), "[runtime.warm_cd_route]", rc);
    }
    if (has(t, "warm_cd_routes")) {
        const toml::value &routes = toml::find(t, "warm_cd_routes");
        // The is_array test has to come first, because as_array throws the library's error on
        // another type.
        if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16)
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        // A separate pass checks the types before the first route is read, so a stray non-table is
        // reported even if an earlier entry also holds a bad value.
        for (const toml::value &entry : routes.as_array())
            if (!entry.is_table())
                fail("[[runtime.warm_cd_routes]] entries must be tables");
        // Messages count entries from 0 in file order, so the second route is called entry 1.
        size_t index = 0;
        for (const toml::value &entry : routes.as_array())
            read_warm_route(entry, fmt::format("[[runtime.warm_cd_routes]] entry {}", index++), rc);
    }
    read_bool(t, "fast_boot", rc.fast_boot);
    read_bool(t, "openbios", rc.openbios);
    read_bool(t, "bios_hle", rc.bios_hle);
    read_bool(t, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    read_bool(t, "hide_hidden_mod_features", rc.hide_hidden_mod_features);
    read_bool(t, "hle_scheduler", rc.hle_scheduler);
    read_bool(t, "overlay_cache", rc.overlay_cache);
    read_bool(t, "overlay_capture_history", rc.overlay_capture_history);
    if (has(t, "overlay_capture_persist_dir")) {
        rc.overlay_capture_persist_dir = get_str(t, "overlay_capture_persist_dir");
        check_persist_dir(rc.overlay_capture_persist_dir);
    }
    read_bool(t, "turbo_loads", rc.turbo_loads, rc.has_turbo_loads);
    read_bool(t, "offer_turbo_loads", rc.offer_turbo_loads, rc.has_offer_turbo_loads);
    read_bool(t, "turbo_audio_sink", rc.turbo_audio_sink);
    read_bool(t, "idle_skip", rc.idle_skip);
    if (has(t, "overlay_autocompile_cmd")) {
        rc.overlay_autocompile_cmd = get_str(t, "overlay_autocompile_cmd");
        // An empty command counts as not given, so the flag follows the text and not the mere
        // presence of the key. The _tcc variant below does the same.
        rc.has_overlay_autocompile_cmd = !rc.overlay_autocompile_cmd.empty();
    }
    if (has(t, "overlay_autocompile_cmd_tcc")) {
        rc.overlay_autocompile_cmd_tcc = get_str(t, "overlay_autocompile_cmd_tcc");
        rc.has_overlay_autocompile_cmd_tcc = !rc.overlay_autocompile_cmd_tcc.empty();
    }
    if (has(t, "overlay_backend"))
        rc.overlay_backend = get_str(t, "overlay_backend");
    if (has(t, "overlay_region_floor")) {
        const toml::value &v = toml::find(t, "overlay_region_floor");
        uint32_t floor = 0;
        // The floor may be written as a hex string or as a TOML integer. Both forms end in the
        // same physical range check below.
        if (v.is_string()) {
            floor = parse_hex(v.as_string().str, "runtime.overlay_region_floor");
        } else {
            const int64_t n = toml::get<toml::integer>(v);
            // Checks only that the number fits 32 bits before the cast. Without it, 0x100010000
            // would be cut down to 0x10000 and pass the check that follows.
            if (!in_range(n, 0, 0xFFFFFFFFull))
                fail(fmt::format("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
                                 "prefix allowed): {}",
                                 n));
            floor = uint32_t(n);
        }
        // Drops the top three address bits, which select the segment. 0x80010000 becomes 0x10000
        // and passes, while 0x80000000 becomes 0 and is refused.
        const uint32_t phys = floor & 0x1FFFFFFFu;
        if (phys < 0x10000u || phys > 0x7FFFFFu)
            fail(fmt::format("[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 "
                             "prefix allowed): 0x{:08X}",
                             floor));
        // Keeps the address as given, not phys, so a KSEG prefix is still in the stored value.
        rc.overlay_region_floor = floor;
        rc.has_overlay_region_floor = true;
    }
    if (has(t, "overlay_native_block")) {
        for (const std::string &s : toml::find<std::vector<std::string>>(t, "overlay_native_block"))
            rc.overlay_native_block.push_back(parse_hex(s, "runtime.overlay_native_block"));
    }
}

// ---- [tessaly_timing], [timing] ----------------------------------------------

void read_tessaly(const toml::value &t, RuntimeConfig &rc)
{
    // The presence of the table is enough to set this, even if the table is empty.
    rc.has_tessaly_timing = true;
    if (has(t, "mode"))
        rc.tessaly_mode = lowered(get_str(t, "mode"));
    // The store at the end of the loop tells the two keys apart by their character at index 6: 'e'
    // in extra_early, 'l' in extra_late. Another key in this list would need a different test.
    for (const char *key : {"extra_early", "extra_late"}) {
        if (!has(t, key))
            continue;
        const int64_t v = get_int(t, key);
        if (!in_range(v, 0, 60))
            fail(fmt::format("[tessaly_timing] {} out of range (0..60): {}", key, v));
        (key[6] == 'e' ? rc.tessaly_extra_early : rc.tessaly_extra_late) = int32_t(v);
    }
}

// Fills one predicate from a table. size and mask may be left out and then keep the struct's
// defaults, a 4-byte compare of all bits; addr and value have no usable default and must be given.
RuntimeConfig::GuestCycleScaleGate read_gate(const toml::value &t)
{
    RuntimeConfig::GuestCycleScaleGate gate;
    // Each row points into the local gate, so one loop can read and range-check all four numbers.
    // The pointers are not used after the loop.
    struct Field {
        const char *key;
        uint32_t *out;
        bool required;
    } fields[] = {{"addr", &gate.addr, true}, {"size", &gate.size, false}, {"mask", &gate.mask, false},
                  {"value", &gate.value, true}};
    for (const Field &f : fields) {
        if (!f.required && !has(t, f.key))
            continue;
        const int64_t v = get_int(t, f.key);  // a missing required key is the library's error
        if (!in_range(v, 0, 0xFFFFFFFFull))
            fail(std::string("[timing] guest_cycle_scale_gate: ") + f.key + " must be 0..0xFFFFFFFF");
        *f.out = uint32_t(v);
    }
    // The size test must stay first: short-circuiting keeps a size of 0 away from the modulo. The
    // mask requires address bits 23 to 28 to be clear, which puts the address below 8 MiB once the
    // segment bits are ignored. With size 4, 0x80012344 passes, 0x80012346 is misaligned and
    // 0x1F800000 is outside main RAM.
    if ((gate.size != 1 && gate.size != 2 && gate.size != 4) || gate.addr % gate.size != 0 ||
        (gate.addr & 0x1F800000u) != 0)
        fail("[timing] guest_cycle_scale_gate: addr must be an aligned main-RAM address and size 1, 2 or 4");
    return gate;
}

void read_timing(const toml::value &t, RuntimeConfig &rc)
{
    if (has(t, "guest_cycle_scale")) {
        const int64_t v = get_int(t, "guest_cycle_scale");
        if (!in_range(v, 1, 64))
            fail("[timing] guest_cycle_scale must be 1..64");
        rc.guest_cycle_scale = int32_t(v);
    }
    read_bool(t, "guest_cycle_scale_gated", rc.guest_cycle_scale_gated);
    // Accepts one table or an array of up to 8. Listing predicates does not switch gating on;
    // guest_cycle_scale_gated is read from its own key.
    if (has(t, "guest_cycle_scale_gate")) {
        const toml::value &g = toml::find(t, "guest_cycle_scale_gate");
        if (g.is_array()) {
            if (g.as_array().size() > 8)
                fail("[timing] guest_cycle_scale_gate: at most 8 predicates");
            for (const toml::value &entry : g.as_array())
                rc.guest_cycle_scale_gate.push_back(read_gate(entry));
        } else {
            rc.guest_cycle_scale_gate.push_back(read_gate(g));
        }
    }
}

// ---- [video], [audio], [controller] ---------------------------------------------

void read_resolution(const toml::value &t, const char *key, int32_t &out, const char *message)
{
    if (!has(t, key))
        return;
    const toml::value &v = toml::find(t, key);
    int32_t value = 0;
    // Names go to psx_ir_parse and plain numbers are checked here. Other types are refused, so
    // 720.0 fails although 720 is accepted.
    if (v.is_string()) {
        if (!psx_ir_parse(v.as_string().str.c_str(), &value))
            fail(message);
    } else if (v.is_integer()) {
        // Compared as signed, so a negative number fails the lower bound.
        const int64_t n = v.as_integer();
        if (n < 2 || n > 8640)
            fail(message);
        value = int32_t(n);
    } else {
        fail(message);
    }
    out = value;
}

void read_video(const toml::value &t, RuntimeConfig &rc)
{
    read_ranged(t, "supersampling", 1, 32, rc.supersampling, "[video] supersampling out of range (1..32): {}");
    read_ranged(t, "depth24_trailing_margin", 0, 64, rc.depth24_trailing_margin,
                "[video] depth24_trailing_margin out of range (0..64): {}");
    read_resolution(t, "internal_resolution", rc.internal_resolution,
                    "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number "
                    "of lines");
    read_bool(t, "dynamic_resolution", rc.dynamic_resolution);
    read_resolution(t, "dynamic_resolution_min", rc.dynamic_resolution_min,
                    "[video] dynamic_resolution_min must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a "
                    "number of lines");
    read_ranged(t, "resolution_reference_lines", 120, 1024, rc.resolution_reference_lines,
                "[video] resolution_reference_lines out of range (120..1024): {}");
    read_ranged(t, "window_width", 640, 7680, rc.window_width, "[video] window_width out of range (640..7680): {}");
    read_bool(t, "antialiasing", rc.antialiasing);
    // The numbers in these word tables are the values stored in RuntimeConfig, so changing one
    // changes what its readers see, not just the parsing.
    static const Word aa[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
    read_word(t, "antialiasing_mode", aa, rc.antialiasing_mode,
              "[video] antialiasing_mode must be \"off\", \"fxaa\" or \"fxaa_hq\": {}");
    if (has(t, "supersample")) {
        const double v = toml_number(t, "supersample");
        // Written as a negated range so that NaN, which TOML allows, is refused too: its
        // comparisons are false.
        if (!(v >= 1.0 && v <= 4.0))
            fail(fmt::format("[video] supersample out of range (1.0..4.0): {}", v));
        // Stored in thousandths, and the added 0.5 rounds to the nearest one: 1.5 gives 1500, and
        // 1.9999 gives 2000 where plain truncation would give 1999.
        rc.supersample = int32_t(v * 1000.0 + 0.5);
    }
    // The codes skip 2, so the stored value is not an index into this table.
    static const Word tf[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
    read_word(t, "texture_filtering", tf, rc.texture_filtering,
              "[video] texture_filtering must be \"nearest\", \"bilinear\" or \"xbr\": {}");
    static const Word fmv[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
    read_word(t, "fmv_filter", fmv, rc.fmv_filter,
              "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}");
    static const Word rend[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
    read_word(t, "renderer", rend, rc.renderer, "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}");
    read_bool(t, "offer_vulkan", rc.offer_vulkan);
    read_bool(t, "geometry_correction", rc.geometry_correction);
    read_bool(t, "perspective_texturing", rc.perspective_texturing);
    read_bool(t, "pgxp_cpu_mode", rc.pgxp_cpu_mode);
    if (has(t, "pgxp_tolerance")) {
        rc.pgxp_tolerance = toml_number(t, "pgxp_tolerance");
        rc.has_pgxp_tolerance = true;
    }
    read_bool(t, "pgxp_position_fallback", rc.pgxp_position_fallback, rc.has_pgxp_position_fallback);
    read_bool(t, "pgxp_preserve_projection", rc.pgxp_preserve_projection);
    read_bool(t, "fmv_chroma_smoothing", rc.fmv_chroma_smoothing);
    static const Word lod[] = {{"off", 0}, {"mipmap", 1}};
    read_word(t, "texture_lod", lod, rc.texture_lod, "[video] texture_lod must be \"off\" or \"mipmap\": {}");
    read_ranged(t, "anisotropic_filtering", 1, 16, rc.anisotropic_filtering,
                "[video] anisotropic_filtering must be 1..16: {}");
    read_bool(t, "accurate_blending", rc.accurate_blending);
    read_bool(t, "pgxp_depth_buffer", rc.pgxp_depth_buffer);
    read_bool(t, "pgxp_color_correction", rc.pgxp_color_correction);
    if (has(t, "pgxp_depth_threshold"))
        rc.pgxp_depth_threshold = toml_number(t, "pgxp_depth_threshold");
    static const Word seam[] = {{"off", 0}, {"fine", 1}, {"wide", 2}};
    read_word(t, "pgxp_seam", seam, rc.pgxp_seam, "[video] pgxp_seam must be \"off\", \"fine\" or \"wide\"");
    read_bool(t, "pgxp_mod_only", rc.pgxp_mod_only);
    static const Word crt[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
    read_word(t, "crt_filter", crt, rc.crt_filter,
              "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}");
    read_bool(t, "scanlines", rc.scanlines);
    // Clamped instead of refused, unlike the ranged keys: 1.7 becomes 1.0 and -0.3 becomes 0.0.
    if (has(t, "scanline_strength")) {
        const double v = toml_number(t, "scanline_strength");
        // NaN has no place on the 0..1 scale; it falls to the bottom.
        rc.scanline_strength = (v > 1.0) ? 1.0 : (v >= 0.0 ? v : 0.0);
    }
    read_bool(t, "auto_skip_fmv", rc.auto_skip_fmv);
    read_bool(t, "offer_skip_fmv", rc.offer_skip_fmv);
    if (has(t, "fmv_skip_total_table"))
        rc.fmv_skip_total_table = uint32_t(get_int(t, "fmv_skip_total_table"));
    if (has(t, "fmv_skip_movie_id"))
        rc.fmv_skip_movie_id = uint32_t(get_int(t, "fmv_skip_movie_id"));
    if (has(t, "fmv_skip_end_total"))
        rc.fmv_skip_end_total = uint32_t(get_int(t, "fmv_skip_end_total"));
    read_bool(t, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
    if (has(t, "fmv_skip_no_xa_hold")) {
        const int64_t v = get_int(t, "fmv_skip_no_xa_hold");
        if (!in_range(v, 4, 3600))
            fail("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        rc.fmv_skip_no_xa_hold = int32_t(v);
    }
    read_bool(t, "low_latency_input", rc.low_latency_input);
    read_bool(t, "texture_window_batching", rc.texture_window_batching);
    read_bool(t, "render_thread", rc.render_thread);
    read_bool(t, "present_thread", rc.present_thread);
    read_bool(t, "frame_generation", rc.frame_generation);
    static const Word fg[] = {{"redraw", 0}, {"reprojection", 1}};
    read_word(t, "frame_generation_method", fg, rc.frame_generation_method,
              "[video] frame_generation_method must be \"redraw\"|\"reprojection\": {}");
    // Several spellings lead to one mode: "on" and "vsync" store 1, "off" and "immediate" store 0.
    static const Word vs[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}};
    read_word(t, "vsync", vs, rc.vsync, "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"|\"vrr\": {}");
    read_bool(t, "frame_interpolation", rc.frame_interpolation);
    if (has(t, "frame_interpolation_fps")) {
        const int64_t v = get_int(t, "frame_interpolation_fps");
        // 0 needs its own test because it lies below the range. 60 is refused, and the upper bound
        // is the int32_t maximum, so the cast keeps the value.
        if (v != 0 && !in_range(v, 90, 0x7FFFFFFF))
            fail("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        rc.frame_interpolation_fps = int32_t(v);
    }
    read_bool(t, "offer_frame_interpolation", rc.offer_frame_interpolation);
    if (has(t, "aspect_ratio")) {
        const std::string text = get_str(t, "aspect_ratio");
        // Parsed into locals, so width and height reach rc together and only after the text was
        // accepted.
        int32_t w = 0;
        int32_t h = 0;
        if (!parse_aspect_ratio(text, &w, &h))
            fail(fmt::format("[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. "
                             "\"4:3\", \"16:9\"): {}",
                             text));
        rc.aspect_w = w;
        rc.aspect_h = h;
    }
}

void read_audio(const toml::value &t, RuntimeConfig &rc)
{
    read_ranged(t, "buffer_ms", 30, 500, rc.buffer_ms, "[audio] buffer_ms out of range (30..500): {}");
    read_bool(t, "spu_hq", rc.spu_hq);
}

void read_controller(const toml::value &t, RuntimeConfig &rc)
{
    // The mode keys below run from weak to strong: the _analog booleans first, then the _mode
    // words, with the shared default ahead of the per-pad key in each group. default_mode thus
    // overrides a p1_analog in the same table, and p1_mode overrides default_mode.
    auto analog = [](bool on) { return on ? k_pad_mode_analog : k_pad_mode_digital; };
    if (has(t, "default_analog")) {
        rc.p1_mode = rc.p2_mode = analog(get_bool(t, "default_analog"));
        rc.has_pad_mode = true;
    }
    if (has(t, "p1_analog")) {
        rc.p1_mode = analog(get_bool(t, "p1_analog"));
        rc.has_pad_mode = true;
    }
    if (has(t, "p2_analog")) {
        rc.p2_mode = analog(get_bool(t, "p2_analog"));
        rc.has_pad_mode = true;
    }
    if (has(t, "default_mode")) {
        rc.p1_mode = rc.p2_mode = pad_mode_from_string(get_str(t, "default_mode"), k_pad_mode_analog);
        rc.has_pad_mode = true;
    }
    if (has(t, "p1_mode")) {
        rc.p1_mode = pad_mode_from_string(get_str(t, "p1_mode"), k_pad_mode_analog);
        rc.has_pad_mode = true;
    }
    if (has(t, "p2_mode")) {
        rc.p2_mode = pad_mode_from_string(get_str(t, "p2_mode"), k_pad_mode_analog);
        rc.has_pad_mode = true;
    }
    if (has(t, "p1_device")) {
        rc.p1_device = get_str(t, "p1_device");
        // An empty device name counts as not given.
        rc.has_p1_device = !rc.p1_device.empty();
    }
    if (has(t, "p2_device")) {
        rc.p2_device = get_str(t, "p2_device");
        rc.has_p2_device = !rc.p2_device.empty();
    }
    read_bool(t, "lock_mode", rc.lock_mode);
    read_bool(t, "lock_device", rc.lock_device);
    // The flag separates an explicit deadzone = 0 from a missing key, since both leave 0 in the
    // field.
    read_ranged(t, "deadzone", 0, 32767, rc.deadzone, "[controller] deadzone out of range (0..32767): {}",
                &rc.has_deadzone);
    read_ranged(t, "multitap_port", 1, 2, rc.multitap_port, "[controller] multitap_port must be 1 or 2, got {}",
                &rc.has_multitap_port);
    read_bool(t, "multitap", rc.multitap, rc.has_multitap);
    read_bool(t, "multitap_analog", rc.multitap_analog, rc.has_multitap_analog);
    read_bool(t, "legacy_pad_config", rc.legacy_pad_config);
    if (has(t, "direct_shortcut")) {
        rc.direct_shortcut = get_str(t, "direct_shortcut");
        const std::string &s = rc.direct_shortcut;
        if (s != "rewind" && s != "save_state_menu" && s != "fast_forward" && s != "fast_forward_toggle")
            fail(fmt::format("[controller] direct_shortcut must be rewind, save_state_menu, fast_forward or "
                             "fast_forward_toggle, got '{}'",
                             s));
        // A shortcut cannot be given without its button. The reverse is not reported: a button
        // without direct_shortcut is not read at all.
        if (!has(t, "direct_shortcut_button"))
            fail("[controller] direct_shortcut needs direct_shortcut_button");
        rc.direct_shortcut_button = get_str(t, "direct_shortcut_button");
    }
    read_ranged(t, "anti_deadzone", 0, 32767, rc.anti_deadzone, "[controller] anti_deadzone out of range (0..32767): {}",
                &rc.has_anti_deadzone);
}

} // namespace

// Tables missing from root are skipped, so an empty document yields the struct's defaults.
// [localization] has to stay ahead of [runtime]: with default = "fr" in the first and language =
// "de" in the second, the result is "de". The remaining readers write separate fields and do not
// depend on one another.
RuntimeConfig parse_runtime_block(const toml::value &root, const std::filesystem::path &project_root)
{
    RuntimeConfig rc;
    if (has(root, "localization"))
        read_localization(toml::find(root, "localization"), rc);
    if (has(root, "runtime"))
        read_runtime(toml::find(root, "runtime"), project_root, rc);
    if (has(root, "tessaly_timing"))
        read_tessaly(toml::find(root, "tessaly_timing"), rc);
    if (has(root, "timing"))
        read_timing(toml::find(root, "timing"), rc);
    if (has(root, "video"))
        read_video(toml::find(root, "video"), rc);
    if (has(root, "audio"))
        read_audio(toml::find(root, "audio"), rc);
    if (has(root, "controller"))
        read_controller(toml::find(root, "controller"), rc);
    return rc;
}

} // namespace KorvantelV4
