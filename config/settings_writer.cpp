/*
 * Turns a UserSettings into TOML text and puts it on disk. save_user_settings first settles where
 * to write and whether it may, then builds the whole text in memory and hands it to
 * platform_write_file_atomic last, so a refusal on the way leaves the old file alone. The small
 * helpers turn stored numbers into words that load_user_settings accepts, so a word changed here
 * must change in its tables too. Nothing is taken over from the old file: comments and unknown
 * keys in it do not survive a save.
 */
#include "config/settings_writer.h"

#include <cstdio>
#include <fstream>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>

#include "config/config_values.h"
#include "platform/file.h"

namespace KorvantelV4 {

namespace {

// A TOML basic string, quotes included.
std::string toml_quoted(const std::string &text)
{
    // The loop takes unsigned chars because bytes from 0x80 up could otherwise be negative, and
    // the c < 0x20 test would escape the bytes of a UTF-8 letter. As it is, they pass through
    // unchanged.
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                // TOML allows no raw control character here. Byte 0x1B becomes a backslash, u and
                // 001B: six characters and the terminator, which fit in esc.
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04X", unsigned(c));
                out += esc;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
    return out;
}

const char *boolean(bool b) { return b ? "true" : "false"; }

// A number outside the known set falls to a word the reader knows, so the line stays usable: 7 is
// written as software and comes back as 0.
const char *renderer_name(int32_t v) { return v == 1 ? "opengl" : v == 2 ? "vulkan" : "software"; }
const char *texture_filter_name(int32_t v) { return v == 0 ? "nearest" : v == 3 ? "xbr" : "bilinear"; }
const char *fmv_filter_name(int32_t v)
{
    return v == 0 ? "nearest" : v == 1 ? "bilinear" : v == 2 ? "sharp" : "bicubic";
}
const char *crt_filter_name(int32_t v)
{
    return v == 1 ? "crt" : v == 2 ? "composite" : v == 3 ? "trinitron" : "raw";
}
// Any negative value counts as adaptive, so -3 comes back as -1.
const char *vsync_name(int32_t v) { return v == 0 ? "immediate" : v < 0 ? "adaptive" : v == 2 ? "vrr" : "on"; }

// A resolution as the reader takes it back: a preset by its name, another
// line count as a bare number; values the reader cannot hold are not
// written (empty result).
std::string resolution_text(int32_t v)
{
    if (!(v == -1 || (v >= 1 && v <= 8640)))
        return {};
    for (const PsxIrPreset &p : k_psx_ir_presets)
        if (p.value == v)
            return toml_quoted(p.name);
    return std::to_string(v);
}

std::string path_text(const std::filesystem::path &p, const std::filesystem::path &folder)
{
    // Separators are changed before the quoting, since toml_quoted would double each backslash.
    std::string s = relative_to_folder(p, folder).string();
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return toml_quoted(s);
}

} // namespace

std::filesystem::path relative_to_folder(const std::filesystem::path &p, const std::filesystem::path &folder)
{
    // Without a folder there is nothing to be relative to, and a path that is already relative is
    // kept as given.
    if (p.empty() || folder.empty() || !p.is_absolute())
        return p;
    std::error_code ec;
    // weakly_canonical also takes a path whose last parts do not exist yet, so a card file still
    // to be created can be made relative. The error_code overloads report a filesystem error
    // instead of throwing, and the path is then kept as given.
    const std::filesystem::path cp = std::filesystem::weakly_canonical(p, ec);
    if (ec)
        return p;
    const std::filesystem::path cf = std::filesystem::weakly_canonical(folder, ec);
    if (ec)
        return p;
    const std::filesystem::path rel = cp.lexically_relative(cf);
    // For folder /a/cfg, /a/cfg/bios/x.bin gives bios/x.bin, while /a/x.bin gives ../x.bin and so
    // stays absolute. The empty test must come first, because an empty path has no first element
    // to dereference.
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..")
        return p;
    return rel;
}

bool save_user_settings(const std::filesystem::path &file, const UserSettings &s)
{
    // Base for the paths written below: the folder of the name given, even when that name is a
    // link to a file elsewhere.
    const std::filesystem::path folder = file.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        // An error is not reported here; if the folder could not be made, the write at the end
        // fails.
        std::filesystem::create_directories(folder, ec);
    }
    // A FIFO, folder or device at the name is no settings file: it is left
    // as it is (opening a FIFO to write would wait for a reader for ever).
    if (const char *kind = platform_non_regular_kind(file); *kind) {
        std::fprintf(stderr, "korvantel: settings not saved: %s is %s\n", file.c_str(), kind);
        return false;
    }
    // As an edit in place would: through a symbolic link to the file it
    // names, and never over a file its owner made read-only.
    std::filesystem::path target = file;
    std::error_code link_ec;
    // canonical() fails on a link whose end does not exist, and target then stays the link's own
    // path.
    if (std::filesystem::is_symlink(file, link_ec)) {
        const std::filesystem::path real = std::filesystem::canonical(file, link_ec);
        if (!link_ec)
            target = real;
    }
    // A missing file must pass, since the first save creates it, so write permission is asked only
    // of a file that exists.
    if (::access(target.c_str(), F_OK) == 0 && ::access(target.c_str(), W_OK) != 0) {
        std::fprintf(stderr, "korvantel: settings not saved: %s is read-only\n", target.c_str());
        return false;
    }
    std::ostringstream out;
    // A new stream takes the global locale, which might group digits or use a decimal comma. The
    // classic locale keeps 32040 from becoming 32,040 and 0.5 from becoming 0,5, either of which
    // would spoil the TOML.
    out.imbue(std::locale::classic());

    out << "# korvantel user settings - written by the launcher. Safe to hand-edit.\n"
           "# Overrides the bundled game.toml; the command line overrides this file.\n\n";

    // The [video] and [audio] headers are written even when no key follows; an empty table gives
    // the reader nothing to set. The later sections get a header only when they have a key.
    out << "[video]\n";
    if (s.has_renderer)
        out << "renderer          = " << toml_quoted(renderer_name(s.renderer)) << "\n";
    if (s.has_supersampling)
        out << "supersampling     = " << s.supersampling << "\n";
    if (s.has_internal_resolution) {
        // The key must be dropped together with an empty text, as a line with nothing after the
        // equals sign would make the whole file unparsable.
        const std::string v = resolution_text(s.internal_resolution);
        if (!v.empty())
            out << "internal_resolution = " << v << "\n";
    }
    if (s.has_dynamic_resolution)
        out << "dynamic_resolution = " << boolean(s.dynamic_resolution) << "\n";
    if (s.has_dynamic_resolution_min) {
        const std::string v = resolution_text(s.dynamic_resolution_min);
        if (!v.empty())
            out << "dynamic_resolution_min = " << v << "\n";
    }
    if (s.has_window_width)
        out << "window_width      = " << s.window_width << "\n";
    if (s.has_antialiasing)
        out << "antialiasing      = " << boolean(s.antialiasing) << "\n";
    if (s.has_texture_filtering)
        out << "texture_filtering = " << toml_quoted(texture_filter_name(s.texture_filtering)) << "\n";
    if (s.has_fmv_filter)
        out << "fmv_filter        = " << toml_quoted(fmv_filter_name(s.fmv_filter)) << "\n";
    if (s.has_geometry_correction)
        out << "geometry_correction   = " << boolean(s.geometry_correction) << "\n";
    if (s.has_perspective_texturing)
        out << "perspective_texturing = " << boolean(s.perspective_texturing) << "\n";
    if (s.has_crt_filter)
        out << "crt_filter        = " << toml_quoted(crt_filter_name(s.crt_filter)) << "\n";
    if (s.has_scanlines)
        out << "scanlines         = " << boolean(s.scanlines) << "\n";
    // Printed with the stream's default six significant digits, so 0.12345678 is saved as 0.123457
    // and 1.0 as 1. The latter is a TOML integer, which the reader's number() takes as well as a
    // float.
    if (s.has_scanline_strength)
        out << "scanline_strength = " << s.scanline_strength << "\n";
    if (s.has_fov_scale)
        out << "fov_scale         = " << s.fov_scale << "\n";
    if (s.has_auto_skip_fmv)
        out << "auto_skip_fmv     = " << boolean(s.auto_skip_fmv) << "\n";
    if (s.has_fast_boot)
        out << "fast_boot         = " << boolean(s.fast_boot) << "\n";
    if (s.has_bios_hle)
        out << "bios_hle          = " << boolean(s.bios_hle) << "\n";
    // Written as a number because the reader knows three states, 0 to 2; it also takes false and
    // true for 0 and 1.
    if (s.has_fullscreen)
        out << "fullscreen        = " << s.fullscreen << "\n";
    if (s.has_low_latency_input)
        out << "low_latency_input = " << boolean(s.low_latency_input) << "\n";
    if (s.has_render_thread)
        out << "render_thread = " << boolean(s.render_thread) << "\n";
    if (s.has_present_thread)
        out << "present_thread = " << boolean(s.present_thread) << "\n";
    if (s.has_frame_generation)
        out << "frame_generation = " << boolean(s.frame_generation) << "\n";
    if (s.has_vsync)
        out << "vsync             = " << toml_quoted(vsync_name(s.vsync)) << "\n";
    if (s.has_frame_interpolation)
        out << "frame_interpolation = " << boolean(s.frame_interpolation) << "\n";
    if (s.has_frame_interpolation_fps)
        out << "frame_interpolation_fps = " << s.frame_interpolation_fps << "\n";
    if (s.has_aspect_ratio)
        out << "aspect_ratio      = "
            << toml_quoted(std::to_string(s.aspect_ratio_num) + ":" + std::to_string(s.aspect_ratio_den)) << "\n";
    if (s.has_adaptive_view)
        out << "adaptive_view     = " << boolean(s.adaptive_view) << "\n";
    if (s.has_rewind)
        out << "rewind            = " << boolean(s.rewind) << "\n";
    if (s.has_rewind_depth)
        out << "rewind_depth      = " << s.rewind_depth << "\n";
    if (s.has_rewind_interval)
        out << "rewind_interval   = " << s.rewind_interval << "\n";

    out << "\n[audio]\n";
    if (s.has_frequency)
        out << "frequency = " << s.frequency << "\n";
    if (s.has_spu_hq)
        out << "spu_hq = " << boolean(s.spu_hq) << "\n";

    if (s.has_rewind_pad || s.has_save_state_menu_pad || s.has_fast_forward_pad || s.has_fast_forward_toggle_pad) {
        out << "\n[hotkeys]\n";
        if (s.has_rewind_pad)
            out << "rewind_pad = " << s.rewind_pad << "\n";
        if (s.has_save_state_menu_pad)
            out << "save_state_menu_pad = " << s.save_state_menu_pad << "\n";
        if (s.has_fast_forward_pad)
            out << "fast_forward_pad = " << s.fast_forward_pad << "\n";
        if (s.has_fast_forward_toggle_pad)
            out << "fast_forward_toggle_pad = " << s.fast_forward_toggle_pad << "\n";
    }

    if (s.has_skip_launcher)
        out << "\n[launcher]\nskip_launcher = " << boolean(s.skip_launcher) << "\n";

    // Empty strings count as absent, as they do for the reader. Both are settled first so that the
    // header is not written with nothing under it.
    const bool name = s.has_player_name && !s.player_name.empty();
    const bool lobby = s.has_lobby_url && !s.lobby_url.empty();
    if (name || lobby) {
        out << "\n[netplay]\n";
        if (name)
            out << "player_name = " << toml_quoted(s.player_name) << "\n";
        if (lobby)
            out << "lobby_url = " << toml_quoted(s.lobby_url) << "\n";
    }

    if (s.has_bios_path)
        out << "\n[bios]\npath = " << path_text(s.bios_path, folder) << "\n";

    if (s.has_disc_path || s.has_disc_selected) {
        out << "\n[disc]\n";
        if (s.has_disc_path)
            out << "path = " << path_text(s.disc_path, folder) << "\n";
        // The game is saved only beside a path, while the selected number can stand alone.
        if (s.has_disc_path && s.has_disc_game)
            out << "game = " << toml_quoted(s.disc_game) << "\n";
        if (s.has_disc_selected)
            out << "selected = " << s.disc_selected << "\n";
    }

    if (s.has_memcard_dir || s.has_card1 || s.has_card2 || s.has_enable1 || s.has_enable2) {
        out << "\n[memcard]\n";
        if (s.has_memcard_dir)
            out << "dir     = " << path_text(s.memcard_dir, folder) << "\n";
        if (s.has_card1)
            out << "card1   = " << path_text(s.card1, folder) << "\n";
        if (s.has_card2)
            out << "card2   = " << path_text(s.card2, folder) << "\n";
        if (s.has_enable1)
            out << "enable1 = " << boolean(s.enable1) << "\n";
        if (s.has_enable2)
            out << "enable2 = " << boolean(s.enable2) << "\n";
    }

    bool any_player = false;
    for (int p = 0; p < 5; ++p)
        any_player = any_player || s.has_device[p] || s.has_pad_mode[p] || s.has_deadzone[p];
    if (any_player || s.has_global_deadzone || s.has_multitap || s.has_multitap_analog) {
        out << "\n[controller]\n";
        for (int p = 0; p < 5; ++p) {
            const std::string n = "p" + std::to_string(p + 1);
            if (s.has_device[p])
                out << n << "_device = " << toml_quoted(s.device[p]) << "\n";
            // Any mode but the digital one is written as analog. The reader's boolean _analog key
            // is not written.
            if (s.has_pad_mode[p])
                out << n << "_mode   = " << toml_quoted(s.pad_mode[p] == k_pad_mode_digital ? "digital" : "analog") << "\n";
            if (s.has_deadzone[p])
                out << n << "_deadzone = " << s.deadzone[p] << "\n";
        }
        if (s.has_multitap)
            out << "multitap  = " << boolean(s.multitap) << "\n";
        if (s.has_multitap_analog)
            out << "multitap_analog = " << boolean(s.multitap_analog) << "\n";
        // Player 1's dead zone goes before the global one for this shared key. On loading, the key
        // fills in players that have no dead zone of their own.
        if (s.has_global_deadzone || s.has_deadzone[0])
            out << "deadzone  = " << (s.has_deadzone[0] ? s.deadzone[0] : s.global_deadzone) << "\n";
    }

    if (s.has_language)
        out << "\n[localization]\nlanguage = " << toml_quoted(s.language) << "\n";

    if (s.has_tessaly_mode || s.has_extra_early || s.has_extra_late) {
        out << "\n[tessaly_timing]\n";
        if (s.has_tessaly_mode)
            out << "mode = " << toml_quoted(s.tessaly_mode) << "\n";
        if (s.has_extra_early)
            out << "extra_early = " << s.extra_early << "\n";
        if (s.has_extra_late)
            out << "extra_late = " << s.extra_late << "\n";
    }

    // Written whole through a temporary, so a crash leaves the old file.
    const std::string text = out.str();
    std::string why;
    // The resolved target is what gets replaced, so a link to an existing file stays a link.
    if (!platform_write_file_atomic(target, text.data(), text.size(), &why)) {
        std::fprintf(stderr, "korvantel: settings not saved: %s\n", why.c_str());
        return false;
    }
    return true;
}

} // namespace KorvantelV4
