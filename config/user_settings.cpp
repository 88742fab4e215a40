/*
 * Reads the user's TOML file into a UserSettings, where has-flags mark the values that were set.
 * load_user_settings checks the path, lets config_parse_toml_file read and parse it, and passes
 * each known table as a Section to its reader. The parse functions report trouble by throwing; the
 * loader turns that into the toml_error fields and returns none of the file's values. Past the
 * parse, one bad key costs only that key: depending on the key it is skipped, clamped, snapped or
 * given a fallback. The sections fill separate fields, so their order is free.
 */
#include "config/user_settings.h"
#include "platform/file.h"

#include <cerrno>
#include <cmath>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include <toml.hpp>

#include "config/config_values.h"
#include "platform/file.h"

namespace KorvantelV4 {

namespace {

// One section of the file; every accessor reports whether the key held a
// usable value of the expected TOML type and leaves `out` alone otherwise.
class Section {
public:
    // Keeps only a reference, so the parsed document must outlive the Section. The value must be a
    // table, as as_table() in get() throws otherwise; load_user_settings checks that first.
    explicit Section(const toml::value &table) : table_(table) {}

    // The pointer leads into the parsed document and is null when the key is missing; checking the
    // type is left to the caller.
    const toml::value *get(const char *key) const
    {
        const auto &t = table_.as_table();
        const auto it = t.find(key);
        return it == t.end() ? nullptr : &it->second;
    }

    bool boolean(const char *key, bool &out) const
    {
        const toml::value *v = get(key);
        if (v == nullptr || !v->is_boolean())
            return false;
        out = v->as_boolean();
        return true;
    }

    bool integer(const char *key, int64_t &out) const
    {
        const toml::value *v = get(key);
        if (v == nullptr || !v->is_integer())
            return false;
        out = v->as_integer();
        return true;
    }

    // A key read as a 32-bit integer: a value the 32-bit type cannot hold
    // is a failed conversion, not a wrapped number.
    bool integer32(const char *key, int32_t &out) const
    {
        // Read as 64-bit first: without the range test, 4294967297 would be cut to 1 and pass as a
        // good value.
        int64_t v = 0;
        if (!integer(key, v) || v < INT32_MIN || v > INT32_MAX)
            return false;
        out = int32_t(v);
        return true;
    }

    bool string(const char *key, std::string &out) const
    {
        const toml::value *v = get(key);
        if (v == nullptr || !v->is_string())
            return false;
        out = v->as_string().str;
        return true;
    }

    bool nonempty_string(const char *key, std::string &out) const
    {
        // Read into a local first, so that an empty string leaves out as it was.
        std::string s;
        if (!string(key, s) || s.empty())
            return false;
        out = std::move(s);
        return true;
    }

    bool nonempty_path(const char *key, std::filesystem::path &out) const
    {
        std::string s;
        if (!nonempty_string(key, s))
            return false;
        out = std::filesystem::path(s);
        return true;
    }

    // Integer or float (toml_number's rule); other types are skipped.
    bool number(const char *key, double &out) const
    {
        const toml::value *v = get(key);
        if (v == nullptr || !(v->is_integer() || v->is_floating()))
            return false;
        out = toml_number(table_, key);
        return true;
    }

    const toml::value &table() const { return table_; }

private:
    const toml::value &table_;
};

// Reads a boolean key into value and its has-flag.
void read_bool(const Section &s, const char *key, bool &has, bool &value)
{
    if (s.boolean(key, value))
        has = true;
}

// An integer in [lo, hi] (read as 64-bit), else the key is skipped.
void read_int_range(const Section &s, const char *key, int64_t lo, int64_t hi, bool &has, int32_t &value)
{
    int64_t v = 0;
    if (s.integer(key, v) && v >= lo && v <= hi) {
        value = int32_t(v);
        has = true;
    }
}

struct Word {
    const char *text;
    int32_t value;
};

template <size_t N>
void read_word(const Section &s, const char *key, const Word (&words)[N], bool &has, int32_t &value)
{
    // The match is exact, capitals included, and an unknown word leaves the key unset: "Vulkan" is
    // skipped where "vulkan" is taken.
    std::string text;
    if (!s.string(key, text))
        return;
    for (const Word &w : words) {
        if (text == w.text) {
            value = w.value;
            has = true;
            return;
        }
    }
}

// internal_resolution and dynamic_resolution_min: a preset name or line
// count as a string, or an integer 2..8640.
void read_resolution(const Section &s, const char *key, bool &has, int32_t &value)
{
    const toml::value *v = s.get(key);
    if (v == nullptr)
        return;
    // The two forms are judged apart: a string is left to psx_ir_parse, while a bare integer must
    // lie in the range, so -1 written as a number is skipped.
    if (v->is_string()) {
        int32_t parsed = 0;
        if (psx_ir_parse(v->as_string().str.c_str(), &parsed)) {
            value = parsed;
            has = true;
        }
    } else if (v->is_integer()) {
        const int64_t n = v->as_integer();
        if (n >= 2 && n <= 8640) {
            value = int32_t(n);
            has = true;
        }
    }
}

// Nearest step; on a tie the lower step wins.
template <size_t N>
int32_t snap(int64_t v, const int32_t (&steps)[N])
{
    // The steps must be in rising order, because the strict < keeps the first of two equal
    // distances. With the rewind depths, 75 lies 25 from both 50 and 100 and gives 50. Inputs
    // beyond the ends land on the end steps: 1000 gives 200 and -5 gives 50.
    int32_t best = steps[0];
    int64_t best_dist = INT64_MAX;
    for (int32_t step : steps) {
        const int64_t d = v > step ? v - step : step - v;
        if (d < best_dist) {
            best = step;
            best_dist = d;
        }
    }
    return best;
}

// Only A to Z change, whatever the locale, and the bytes of non-ASCII letters stay as they are.
std::string ascii_lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// The numbers in these word tables must agree with the name functions in the settings writer, or a
// saved setting would come back as another one.
void read_video(const Section &s, UserSettings &u)
{
    static const Word renderers[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
    read_word(s, "renderer", renderers, u.has_renderer, u.renderer);
    read_int_range(s, "supersampling", 1, 32, u.has_supersampling, u.supersampling);
    read_resolution(s, "internal_resolution", u.has_internal_resolution, u.internal_resolution);
    read_bool(s, "dynamic_resolution", u.has_dynamic_resolution, u.dynamic_resolution);
    read_resolution(s, "dynamic_resolution_min", u.has_dynamic_resolution_min, u.dynamic_resolution_min);
    read_int_range(s, "window_width", 640, 7680, u.has_window_width, u.window_width);
    read_bool(s, "antialiasing", u.has_antialiasing, u.antialiasing);
    static const Word tex_filters[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
    read_word(s, "texture_filtering", tex_filters, u.has_texture_filtering, u.texture_filtering);
    static const Word fmv_filters[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
    read_word(s, "fmv_filter", fmv_filters, u.has_fmv_filter, u.fmv_filter);
    read_bool(s, "geometry_correction", u.has_geometry_correction, u.geometry_correction);
    read_bool(s, "perspective_texturing", u.has_perspective_texturing, u.perspective_texturing);
    static const Word crt_filters[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
    read_word(s, "crt_filter", crt_filters, u.has_crt_filter, u.crt_filter);
    read_bool(s, "scanlines", u.has_scanlines, u.scanlines);

    double d = 0.0;
    // A NaN cannot be clamped into 0..1 and is skipped like any unusable value.
    if (s.number("scanline_strength", d) && !std::isnan(d)) {
        // Out-of-range values are pulled in rather than skipped: 1.7 becomes 1.0 and -0.2 becomes
        // 0.0. NaN would fail both comparisons and come through as itself, hence the test above.
        u.scanline_strength = d < 0.0 ? 0.0 : (d > 1.0 ? 1.0 : d);
        u.has_scanline_strength = true;
    }
    if (s.number("fov_scale", d)) {
        u.fov_scale = d;
        u.has_fov_scale = true;
    }
    read_bool(s, "auto_skip_fmv", u.has_auto_skip_fmv, u.auto_skip_fmv);
    read_bool(s, "turbo_loads", u.has_turbo_loads, u.turbo_loads);
    read_bool(s, "fast_boot", u.has_fast_boot, u.fast_boot);
    read_bool(s, "bios_hle", u.has_bios_hle, u.bios_hle);

    int32_t i = 0;
    bool b = false;
    // An integer outside 0 to 2 still counts as given and turns into 0, so 5 means 0. One too
    // large for 32 bits fails both reads and is skipped.
    if (s.integer32("fullscreen", i)) {
        u.fullscreen = (i >= 0 && i <= 2) ? i : 0;
        u.has_fullscreen = true;
    } else if (s.boolean("fullscreen", b)) {
        u.fullscreen = b ? 1 : 0;
        u.has_fullscreen = true;
    }
    read_bool(s, "low_latency_input", u.has_low_latency_input, u.low_latency_input);
    read_bool(s, "render_thread", u.has_render_thread, u.render_thread);
    read_bool(s, "present_thread", u.has_present_thread, u.present_thread);
    read_bool(s, "frame_generation", u.has_frame_generation, u.frame_generation);
    static const Word vsyncs[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}, {"vrr", 2}};
    read_word(s, "vsync", vsyncs, u.has_vsync, u.vsync);
    read_bool(s, "frame_interpolation", u.has_frame_interpolation, u.frame_interpolation);
    // Zero or at least 90 is taken; 60 is skipped, not raised to 90.
    if (s.integer32("frame_interpolation_fps", i) && (i == 0 || i >= 90)) {
        u.frame_interpolation_fps = i;
        u.has_frame_interpolation_fps = true;
    }

    std::string text;
    int32_t w = 0, h = 0;
    if (s.string("aspect_ratio", text) && parse_aspect_ratio(text, &w, &h)) {
        u.aspect_ratio_num = w;
        u.aspect_ratio_den = h;
        u.has_aspect_ratio = true;
    }
    read_bool(s, "adaptive_view", u.has_adaptive_view, u.adaptive_view);
    read_bool(s, "rewind", u.has_rewind, u.rewind);
    // A 32-bit integer of any size is accepted for both keys and moved to the nearest step, so an
    // interval of 6, as far from 4 as from 8, becomes 4.
    static const int32_t depths[] = {50, 100, 150, 200};
    static const int32_t intervals[] = {1, 4, 8, 12, 15};
    if (s.integer32("rewind_depth", i)) {
        u.rewind_depth = snap(i, depths);
        u.has_rewind_depth = true;
    }
    if (s.integer32("rewind_interval", i)) {
        u.rewind_interval = snap(i, intervals);
        u.has_rewind_interval = true;
    }
}

void read_audio(const Section &s, UserSettings &u)
{
    read_bool(s, "spu_hq", u.has_spu_hq, u.spu_hq);
    int64_t v = 0;
    if (s.integer("frequency", v) && (v == 32000 || v == 32040 || v == 44100 || v == 48000)) {
        u.frequency = int32_t(v);
        u.has_frequency = true;
    }
}

void read_hotkeys(const Section &s, UserSettings &u)
{
    constexpr int64_t k_max_pad = 2098151;
    read_int_range(s, "rewind_pad", 0, k_max_pad, u.has_rewind_pad, u.rewind_pad);
    read_int_range(s, "save_state_menu_pad", 0, k_max_pad, u.has_save_state_menu_pad, u.save_state_menu_pad);
    read_int_range(s, "fast_forward_pad", 0, k_max_pad, u.has_fast_forward_pad, u.fast_forward_pad);
    read_int_range(s, "fast_forward_toggle_pad", 0, k_max_pad, u.has_fast_forward_toggle_pad,
                   u.fast_forward_toggle_pad);
}

void read_controller(const Section &s, UserSettings &u)
{
    for (int p = 0; p < 5; ++p) {
        const std::string n = "p" + std::to_string(p + 1);
        if (s.nonempty_string((n + "_device").c_str(), u.device[p]))
            u.has_device[p] = true;
        bool analog = false;
        // The boolean key is read first so that _mode has the last word when a file holds both.
        // Any string under _mode sets the flag.
        if (s.boolean((n + "_analog").c_str(), analog)) {
            u.pad_mode[p] = analog ? k_pad_mode_analog : k_pad_mode_digital;
            u.has_pad_mode[p] = true;
        }
        std::string mode;
        if (s.string((n + "_mode").c_str(), mode)) {
            u.pad_mode[p] = pad_mode_from_settings_string(mode, k_pad_mode_analog);
            u.has_pad_mode[p] = true;
        }
        read_int_range(s, (n + "_deadzone").c_str(), 0, 32767, u.has_deadzone[p], u.deadzone[p]);
    }
    read_bool(s, "multitap", u.has_multitap, u.multitap);
    read_bool(s, "multitap_analog", u.has_multitap_analog, u.multitap_analog);
    read_int_range(s, "deadzone", 0, 32767, u.has_global_deadzone, u.global_deadzone);
    // Has to follow the loop above, so that a player's own value wins. With p2_deadzone = 4000 and
    // deadzone = 8000, player 2 keeps 4000 and the other four get 8000. The flags set here make a
    // later save write a line for each player.
    if (u.has_global_deadzone) {
        for (int p = 0; p < 5; ++p) {
            if (!u.has_deadzone[p]) {
                u.deadzone[p] = u.global_deadzone;
                u.has_deadzone[p] = true;
            }
        }
    }
}

void read_tessaly(const Section &s, UserSettings &u)
{
    std::string mode;
    if (s.string("mode", mode)) {
        // Unlike the words in read_video, these match whatever their capitals, and the lower-case
        // form is what gets stored.
        mode = ascii_lower(mode);
        if (mode == "stock" || mode == "off" || mode == "medium" || mode == "permissive" || mode == "easy" ||
            mode == "custom") {
            u.tessaly_mode = mode;
            u.has_tessaly_mode = true;
        }
    }
    read_int_range(s, "extra_early", 0, 60, u.has_extra_early, u.extra_early);
    read_int_range(s, "extra_late", 0, 60, u.has_extra_late, u.extra_late);
}

} // namespace

toml::value config_parse_toml_file(const std::filesystem::path &file)
{
    // Only a regular file is read: a FIFO would block the open.
    std::string text;
    // The size limit goes into the read itself, so an oversized file never reaches the parser.
    // Each error code becomes a short message, which load_user_settings later shows in
    // toml_error_text.
    switch (platform_read_file(file, k_toml_max_file_bytes, &text)) {
    case 0:
        break;
    case ENOENT:
    case EISDIR:
    case EINVAL:
        throw std::runtime_error("not a regular file");
    case EFBIG:
        throw std::runtime_error(fmt::format("the file is larger than {} KiB", k_toml_max_file_bytes / 1024));
    case EACCES:
        throw std::runtime_error("cannot open file");
    default:
        throw std::runtime_error("read error");
    }
    return config_parse_toml_text(std::move(text), file.string());
}

toml::value config_parse_toml_text(std::string text, const std::string &name)
{
    // The text has to be checked before the stream takes it by move. A non-empty answer is the
    // reason for refusing it and becomes the exception's message.
    const std::string refusal = toml_text_refusal(text);
    if (!refusal.empty())
        throw std::runtime_error(refusal);
    std::istringstream stream(std::move(text));
    return toml::parse(stream, name);
}

namespace {

// toml11's messages start with "[error] " and go on over several lines
// with the offending text drawn beneath; the first line says what.
std::string first_message_line(const char *what)
{
    // A null pointer gives an empty line. "[error] bad value" with more lines after it becomes
    // "bad value"; the 8 is the length of the prefix with its space.
    std::string line(what ? what : "");
    const size_t nl = line.find('\n');
    if (nl != std::string::npos)
        line.resize(nl);
    if (line.rfind("[error] ", 0) == 0)
        line.erase(0, 8);
    return line;
}

// Where the parser stopped, as its message shows it: the last quoted source
// line (" 5 | text") with the caret under it ("   |    ^--- here"); the
// column counts bytes from 1. Returns false when the message quotes none.
// The exception's own location is the start of the region it reports (often
// column 1 of the line), not the place of the fault.
bool toml_message_position(const char *what, uint32_t &line_out, uint32_t &column_out)
{
    const std::string text(what ? what : "");
    // A later pair of rows overwrites an earlier one, which is how the last quoted line wins.
    // have_line is true only while the row just before was a numbered source line, so a caret
    // counts only directly beneath one.
    bool found = false;
    uint32_t line = 0;
    bool have_line = false;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string row = text.substr(begin, end - begin);
        begin = end + 1;
        // This is the position of the space before the bar, so the quoted text starts at bar + 3.
        // In " 5 | ab = ?" bar is 2 and the text starts at 5.
        const size_t bar = row.find(" | ");
        size_t digits = row.find_first_not_of(' ');
        if (bar == std::string::npos || digits == std::string::npos) {
            have_line = false;
            continue;
        }
        if (digits == bar + 1 || row[digits] == '|') {
            // The caret row under a quoted line.
            const size_t caret = row.find('^', bar + 3);
            // The caret must be the first mark in its row. With bar at 2 and the caret at 8, the
            // column is 8 - 5 + 1 = 4.
            if (have_line && caret != std::string::npos && row.find_first_not_of(' ', bar + 3) == caret) {
                line_out = line;
                column_out = uint32_t(caret - (bar + 3) + 1);
                found = true;
            }
            have_line = false;
            continue;
        }
        const size_t digits_end = row.find_first_not_of("0123456789", digits);
        // The digits must run right up to the bar, which rules out rows that merely contain one.
        // At most nine digits keep the number within uint32_t and std::stoul from throwing.
        have_line = digits_end == bar && digits_end > digits && digits_end - digits <= 9;
        if (have_line)
            line = uint32_t(std::stoul(row.substr(digits, digits_end - digits)));
    }
    return found;
}

}  // namespace

// An empty path, a missing file or a status that cannot be read gives plain defaults with no error
// mark. A path that is no regular file sets not_a_file, and a file that cannot be read or parsed
// sets toml_error.
UserSettings load_user_settings(const std::filesystem::path &file)
{
    UserSettings u;
    if (file.empty())
        return u;
    std::error_code ec;
    const auto st = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(st))
        return u;
    if (const char *kind = platform_non_regular_kind(file); *kind) {
        u.not_a_file = kind;
        return u;
    }

    toml::value root;
    // toml::exception must be caught before std::exception, its base class, or the position would
    // be lost.
    try {
        root = config_parse_toml_file(file);
    } catch (const toml::exception &e) {
        u.toml_error = true;
        u.toml_error_line = e.location().line();
        u.toml_error_column = e.location().column();
        // The exception's own location serves as the fallback: this call overwrites it only when
        // the message shows a usable caret.
        toml_message_position(e.what(), u.toml_error_line, u.toml_error_column);
        u.toml_error_text = first_message_line(e.what());
        return u;
    } catch (const std::exception &e) {
        u.toml_error = true;
        u.toml_error_text = first_message_line(e.what());
        return u;
    } catch (...) {
        u.toml_error = true;
        return u;
    }
    if (!root.is_table())
        return u;

    // This reference and the Sections made below point into root, which must therefore live until
    // the last section is read.
    const auto &top = root.as_table();
    auto section = [&](const char *name, auto &&reader) {
        const auto it = top.find(name);
        if (it == top.end() || !it->second.is_table())
            return;
        // Caught per section, so a failure in one keeps what was already read and lets the
        // remaining sections run.
        try {
            reader(Section(it->second));
        } catch (...) {
            // The accessors check types first; this only guards against the
            // TOML library failing in a way they did not foresee.
        }
    };
    section("video", [&](const Section &s) { read_video(s, u); });
    section("audio", [&](const Section &s) { read_audio(s, u); });
    section("hotkeys", [&](const Section &s) { read_hotkeys(s, u); });
    section("launcher", [&](const Section &s) { read_bool(s, "skip_launcher", u.has_skip_launcher, u.skip_launcher); });
    section("netplay", [&](const Section &s) {
        if (s.nonempty_string("player_name", u.player_name))
            u.has_player_name = true;
        if (s.nonempty_string("lobby_url", u.lobby_url))
            u.has_lobby_url = true;
    });
    section("bios", [&](const Section &s) {
        // Paths are kept as the file has them: one that the writer made relative is not joined to
        // the settings folder here.
        if (s.nonempty_path("path", u.bios_path))
            u.has_bios_path = true;
    });
    section("disc", [&](const Section &s) {
        if (s.nonempty_path("path", u.disc_path))
            u.has_disc_path = true;
        if (s.nonempty_string("game", u.disc_game))
            u.has_disc_game = true;
        int32_t sel = 0;
        // Numbers below 1 count as given and become 1, so 0 and -3 both select 1.
        if (s.integer32("selected", sel)) {
            u.disc_selected = sel < 1 ? 1 : sel;
            u.has_disc_selected = true;
        }
    });
    section("memcard", [&](const Section &s) {
        if (s.nonempty_path("dir", u.memcard_dir))
            u.has_memcard_dir = true;
        if (s.nonempty_path("card1", u.card1))
            u.has_card1 = true;
        if (s.nonempty_path("card2", u.card2))
            u.has_card2 = true;
        read_bool(s, "enable1", u.has_enable1, u.enable1);
        read_bool(s, "enable2", u.has_enable2, u.enable2);
    });
    section("localization", [&](const Section &s) {
        if (s.nonempty_string("language", u.language))
            u.has_language = true;
    });
    section("tessaly_timing", [&](const Section &s) { read_tessaly(s, u); });
    section("controller", [&](const Section &s) { read_controller(s, u); });
    return u;
}

} // namespace KorvantelV4
