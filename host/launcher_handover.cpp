// The launcher hand-over's records: the settings record filled from the
// snapshot and read back, the small value tables, and a broken
// settings.toml set aside.
#include "host/launcher_handover.h"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "config/config_values.h"
#include "host/bios_resolve.h"
#include "host/game_window.h"
#include "host/host_paths.h"
#include "host/launch_timing.h"
#include "host/launcher_profile.h"
#include "host/present_cadence.h"
#include "host/video_state.h"

namespace fs = std::filesystem;

namespace {

// Translates between the user's settings and the flat record the launcher edits.
// launcher_settings_fill writes the record from a snapshot; launcher_settings_copy_back reads the
// edited record into the snapshot, sets has_ flags beside the values it takes over and returns the
// disc index. The small converters used on the two sides mirror each other, so a changed code or
// range must be changed in both. The context supplies what the settings lack and takes back the
// gamepad choices, while vsync travels through g_video_vsync, which filling reads and copying back
// updates.
void copy_text(char *dst, size_t size, const std::string &text)
{
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// Stops at the field's end as well as at a zero byte, so a text that fills its field without a
// terminator is still read within bounds.
std::string record_text(const char *src, size_t size)
{
    size_t n = 0;
    while (n < size && src[n])
        ++n;
    return std::string(src, n);
}

// 240 lines stand in when the reference height is unset or negative, which also keeps the division
// in launcher_ir_presets from dividing by zero.
int ref_or_default(int ref) { return ref > 0 ? ref : 240; }

// Whether a device text already names a gamepad.
bool denotes_gamepad(const std::string &device)
{
    return !device.empty() && device != "none" && device != "keyboard";
}

}  // namespace

void launcher_set_aside_broken_settings(const fs::path &settings_path, const KorvantelV4::UserSettings &parsed)
{
    // The suffix is added to the whole name, so settings.toml becomes settings.toml.bad.
    const fs::path bad = settings_path.string() + ".bad";
    std::error_code ec;
    fs::remove(bad, ec);
    fs::rename(settings_path, bad, ec);
    // The rename overwrites the error of the remove before it, so a missing older .bad file does
    // not matter; only the rename decides which closing text is shown.
    const bool moved = !ec;
    std::string text =
        "settings.toml has a TOML syntax error, so ALL settings in it were ignored this run (renderer, BIOS/disc "
        "paths, everything).\n\n";
    // Line and column are given only when the parser reported a position above 0; failing that,
    // its text alone is shown, or nothing if that is empty too.
    if (parsed.toml_error_line > 0)
        text += "The parser stopped at line " + std::to_string(parsed.toml_error_line) + ", column " +
                std::to_string(parsed.toml_error_column) +
                (parsed.toml_error_text.empty() ? std::string() : ": " + parsed.toml_error_text) + "\n\n";
    else if (!parsed.toml_error_text.empty())
        text += "The parser said: " + parsed.toml_error_text + "\n\n";
    text += moved ? "The broken file was preserved as:\n" + bad.string()
                  : "The broken file was left at:\n" + settings_path.string();
    text += "\n\nFix the syntax error and restore the file, or set your options again from the launcher (a fresh "
            "settings.toml will be written).";
    launcher_warning("Settings file ignored", text.c_str());
}

// Kept as they are: 0, 1 to 26, 100 to 111, and anything above 1000. Negative values and the gaps
// between give the default, so 27, 99, 112 and 1000 all become dflt.
int launcher_normalize_hotkey_pad(int value, int dflt)
{
    if (value == 0)
        return 0;
    if (value < 0)
        return dflt;
    if (value <= 26)
        return value;
    if (value < 100)
        return dflt;
    if (value <= 111)
        return value;
    if (value <= 1000)
        return dflt;
    return value;
}

int launcher_deadzone_pct(int deadzone)
{
    if (deadzone < 0)
        deadzone = 0;
    if (deadzone > 32767)
        deadzone = 32767;
    // Adding 16383, half the divisor, rounds to the nearest percent: 8000 gives 816383 / 32767 =
    // 24. The clamp above keeps the product well within an int.
    return (deadzone * 100 + 16383) / 32767;
}

int launcher_deadzone_from_pct(int pct)
{
    if (pct < 0)
        pct = 0;
    if (pct > 100)
        pct = 100;
    // Rounds down, which loses less than one raw unit, so launcher_deadzone_pct gives back the
    // same percent: 10 becomes 3276 and then 10 again. A raw value between whole percents does
    // move, as 8000 is shown as 24 and comes back as 7864.
    return pct * 32767 / 100;
}

// The record has three codes: 2 for vsync 0, 3 for -1, and 1 for anything else. Values 1 and 2
// therefore look the same in the record, and launcher_vsync_from_record needs the current value to
// tell them apart.
int launcher_vsync_to_record(int vsync)
{
    if (vsync == 0)
        return 2;
    if (vsync == -1)
        return 3;
    return 1;
}

int launcher_vsync_from_record(int value, int current)
{
    switch (value) {
    case 2:
        return 0;
    case 3:
        return -1;
    case 1:
        // Code 1 also stands for an interval of 2, so a current 2 is kept; from any other state it
        // means 1.
        return current == 2 ? 2 : 1;
    default:
        // A code outside 1 to 3 changes nothing.
        return current;
    }
}

// Compares by cross-multiplication, without division or rounding, so unreduced ratios match too:
// 1920 by 1080 gives 17280 on both sides and index 1. Ratios that match neither test get index 0,
// which is copied back as 4:3.
int launcher_aspect_index(int num, int den)
{
    if (9 * num == 21 * den)
        return 2;
    if (9 * num == 16 * den)
        return 1;
    return 0;
}

LauncherIrList launcher_ir_presets(int current_lines, int ref_lines)
{
    LauncherIrList list;
    static const char *const k_labels[] = {"Native", "720p", "1080p", "1440p", "4K", "5K", "8K", "Match display"};
    static const int32_t k_values[] = {1, 720, 1080, 1440, 2160, 2880, 4320, -1};
    bool known = false;
    for (int k = 0; k < 8; ++k) {
        list.labels.push_back(k_labels[k]);
        list.values.push_back(k_values[k]);
        known = known || k_values[k] == current_lines;
    }
    // A line count that is not a preset gets an entry of its own, so the launcher can show the
    // current setting. Values below 2 never do, since 1 and -1 are presets with special meanings
    // and not heights.
    if (current_lines >= 2 && !known) {
        const int ref = ref_or_default(ref_lines);
        // Rounds up to a whole multiple of the reference: 1000 lines over 240 is 1239 / 240 = 5,
        // labelled "5x (1000 lines)".
        const int factor = current_lines > ref ? (current_lines + ref - 1) / ref : 1;
        char label[48];
        std::snprintf(label, sizeof label, "%dx (%d lines)", factor, current_lines);
        list.labels.push_back(label);
        list.values.push_back(current_lines);
    }
    return list;
}

int internal_resolution_for_launcher()
{
    return internal_resolution_for_scale(g_video_scale);
}

int internal_resolution_for_scale(int scale)
{
    // A scale of 0 or less counts as 1, so an unset scale still gives a valid resolution.
    return psx_ir_from_supersampling(scale > 0 ? scale : 1, ref_or_default(g_video_ref_lines));
}

void launcher_settings_fill(const KorvantelV4::UserSettings &s, const LauncherRecordContext &ctx,
                            RecompLauncherCSettings *rec)
{
    rec->reserved0 = 2;
    int scale = g_video_win_w / 320;
    // Held to 1 to 4 after the whole division: a 300-pixel window gives 0 and becomes 1, a
    // 1920-pixel one gives 6 and becomes 4.
    rec->window_scale = scale < 1 ? 1 : scale > 4 ? 4 : scale;
    rec->fullscreen = s.fullscreen;
    rec->smooth_filter = s.texture_filtering != 0 ? 1 : 0;
    const bool wide = s.aspect_ratio_num == 16 && s.aspect_ratio_den == 9;
    rec->widescreen = wide ? 1 : 0;
    rec->reserved1 = wide ? 1 : 0;
    rec->reserved2 = 1;
    rec->audio_frequency = s.frequency;
    rec->volume = ctx.volume;
    for (int p = 0; p < 2; ++p) {
        rec->player_source[p] = KorvantelV4::launcher_source_from_device(s.device[p].c_str());
        rec->player_deadzone_pct[p] = launcher_deadzone_pct(s.deadzone[p]);
        rec->pad_mode[p] = s.pad_mode[p];
        // Only a specific gamepad's name goes into the record. For the generic words the field is
        // left as the caller had it, so the record should arrive with empty names; copying back
        // relies on an empty name to keep those words.
        const std::string &dev = s.device[p];
        if (rec->player_source[p] == 2 && dev != "auto" && dev != "gamepad" && dev != "controller")
            copy_text(rec->gamepad_name[p], sizeof rec->gamepad_name[p], dev);
    }
    rec->skip_launcher = s.skip_launcher ? 1 : 0;
    rec->aspect = launcher_aspect_index(s.aspect_ratio_num, s.aspect_ratio_den);
    rec->window_width = s.window_width;
    int renderer = s.renderer;
    // A number beyond the available renderers falls back to 1. Renderer 0 is let through only when
    // the context says it was named.
    if (renderer < 0 || renderer > ctx.renderer_count - 1)
        renderer = 1;
    if (renderer == 0 && !ctx.renderer_named)
        renderer = 1;
    rec->renderer = renderer;
    rec->supersampling = s.supersampling;
    rec->antialiasing = s.antialiasing ? 1 : 0;
    rec->texture_filter = s.texture_filtering;
    rec->screen_kind = s.crt_filter;
    rec->frame_interpolation = s.frame_interpolation ? 1 : 0;
    rec->interpolation_fps = s.frame_interpolation_fps;
    rec->spu_hq = s.spu_hq ? 1 : 0;
    rec->skip_fmv = s.auto_skip_fmv ? 1 : 0;
    rec->turbo_loads = s.turbo_loads ? 1 : 0;
    rec->language_index = 0;
    // The first match wins; a language that is not in the list is shown as entry 0.
    for (size_t k = 0; k < ctx.languages.size(); ++k)
        if (ctx.languages[k] == s.language) {
            rec->language_index = (int32_t)k;
            break;
        }
    copy_text(rec->bios_path, sizeof rec->bios_path, s.has_bios_path ? s.bios_path.string() : std::string());
    const fs::path dir = s.memcard_dir;
    // An unset card path is shown as the default file in the card folder, so copying back stores
    // that default as an explicit path.
    copy_text(rec->card_path[0], sizeof rec->card_path[0],
              !s.card1.empty() ? s.card1.string() : (dir / "card1.mcd").string());
    copy_text(rec->card_path[1], sizeof rec->card_path[1],
              !s.card2.empty() ? s.card2.string() : (dir / "card2.mcd").string());
    // Off is written as -1, not 0; copying back takes only values above 0 as on.
    rec->card_enabled[0] = s.enable1 ? 1 : -1;
    rec->card_enabled[1] = s.enable2 ? 1 : -1;
    copy_text(rec->player_name, sizeof rec->player_name, s.has_player_name ? s.player_name : std::string());
    rec->geometry_correction = s.geometry_correction ? 1 : 0;
    rec->perspective_texturing = s.perspective_texturing ? 1 : 0;
    rec->multitap = s.multitap ? 1 : 0;
    rec->multitap_analog = s.multitap_analog ? 1 : 0;
    // The index into the defaults must belong to the same hotkey here and in the copy back: 0
    // rewind, 1 save-state menu, 2 fast forward, 3 its toggle.
    rec->rewind_pad = launcher_normalize_hotkey_pad(s.rewind_pad, kLauncherHotkeyDefaults[0]);
    rec->save_state_menu_pad = launcher_normalize_hotkey_pad(s.save_state_menu_pad, kLauncherHotkeyDefaults[1]);
    rec->fast_forward_pad = launcher_normalize_hotkey_pad(s.fast_forward_pad, kLauncherHotkeyDefaults[2]);
    rec->fast_forward_toggle_pad =
        launcher_normalize_hotkey_pad(s.fast_forward_toggle_pad, kLauncherHotkeyDefaults[3]);
    rec->rewind_depth = s.rewind_depth < 1 ? 50 : s.rewind_depth;
    rec->rewind_interval = s.rewind_interval < 1 ? 15 : s.rewind_interval;
    // The record counts from 1 where the settings count from 0: 0 to 3 become 1 to 4, and anything
    // outside that range becomes 1, which reads back as 0.
    rec->fmv_filter = (s.fmv_filter >= 0 && s.fmv_filter < 4) ? s.fmv_filter + 1 : 1;
    // Taken from the live video state, not from the snapshot.
    rec->vsync = launcher_vsync_to_record(g_video_vsync);
    rec->rewind = s.rewind ? 1 : 0;
    rec->disc_index = ctx.disc_index;
    rec->scanlines = s.scanlines ? 1 : 0;
    // Adding 0.5 before the cast rounds to the nearest percent; without a stored strength the
    // record shows 50.
    rec->scanline_strength_pct = s.has_scanline_strength ? (int32_t)(s.scanline_strength * 100.0 + 0.5) : 50;
    rec->internal_resolution = s.internal_resolution;
    rec->dynamic_resolution = s.dynamic_resolution ? 1 : 0;
    rec->dynamic_resolution_min = s.dynamic_resolution_min;
    rec->render_thread = s.render_thread ? 1 : 0;
    rec->present_thread = s.present_thread ? 1 : 0;
    rec->frame_generation = s.frame_generation ? 1 : 0;
}

// Updates the snapshot in place, the gamepad choices in ctx and the live g_video_vsync. The return
// value is the context's disc index unless the user pressed play and picked another from the
// roster.
int launcher_settings_copy_back(const RecompLauncherCSettings &rec, bool play, const char *out_path,
                                LauncherRecordContext &ctx, KorvantelV4::UserSettings *snap)
{
    KorvantelV4::UserSettings &s = *snap;
    int disc_index = ctx.disc_index;
    const std::string name = record_text(rec.player_name, sizeof rec.player_name);
    s.player_name = name;
    // Once a name has been set, the flag stays true when the field is emptied, so clearing the
    // name counts as a change.
    s.has_player_name = !name.empty() || s.has_player_name;
    // Disc choices are taken over only when the launcher was left to play; leaving it otherwise
    // keeps the stored disc.
    if (play) {
        if (out_path && out_path[0]) {
            s.disc_path = out_path;
            s.has_disc_path = true;
        }
        if (ctx.roster_count > 1 && rec.disc_index > 0) {
            s.disc_selected = rec.disc_index;
            s.has_disc_selected = true;
            disc_index = rec.disc_index;
        }
    }
    s.fullscreen = rec.fullscreen;
    s.has_fullscreen = true;
    s.skip_launcher = rec.skip_launcher != 0;
    s.has_skip_launcher = true;
    s.aspect_ratio_num = rec.aspect == 1 ? 16 : rec.aspect == 2 ? 21 : 4;
    s.aspect_ratio_den = rec.aspect == 1 ? 9 : rec.aspect == 2 ? 9 : 3;
    s.has_aspect_ratio = true;
    s.texture_filtering = rec.texture_filter != 0 ? rec.texture_filter : 0;
    s.has_texture_filtering = true;
    s.fmv_filter = (rec.fmv_filter >= 1 && rec.fmv_filter <= 4) ? rec.fmv_filter - 1 : 0;
    s.has_fmv_filter = true;

    for (int p = 0; p < 2; ++p) {
        // An empty name with a gamepad source keeps a device text that already means a gamepad,
        // such as "auto"; "gamepad" replaces it only when the text was empty, "none" or
        // "keyboard". Without this, a visit to the launcher would turn "auto" into "gamepad".
        const std::string pad_name = record_text(rec.gamepad_name[p], sizeof rec.gamepad_name[p]);
        if (rec.player_source[p] == 1)
            s.device[p] = "keyboard";
        else if (rec.player_source[p] == 0)
            s.device[p] = "none";
        else if (!pad_name.empty())
            s.device[p] = pad_name;
        else if (!denotes_gamepad(s.device[p]))
            s.device[p] = "gamepad";
        s.has_device[p] = true;
        ctx.gamepad_choice[p] = rec.player_source[p] == 2 ? rec.gamepad_choice[p] : 0;
        // Order of precedence: an override of 0 or more, then the modes the game fixes, and only
        // then the user's pick from the record.
        if (ctx.mode_override >= 0)
            s.pad_mode[p] = ctx.mode_override;
        else if (ctx.game_fixes_modes)
            s.pad_mode[p] = ctx.game_modes[p];
        else
            s.pad_mode[p] = rec.pad_mode[p];
        s.has_pad_mode[p] = true;
        s.deadzone[p] = launcher_deadzone_from_pct(rec.player_deadzone_pct[p]);
        s.has_deadzone[p] = true;
    }
    // The first player's dead zone also serves as the global one.
    s.global_deadzone = s.deadzone[0];
    s.has_global_deadzone = true;

    s.frequency = rec.audio_frequency;
    s.has_frequency = true;
    s.window_width = rec.window_width;
    s.has_window_width = true;
    s.renderer = rec.renderer;
    s.has_renderer = true;
    s.antialiasing = rec.antialiasing != 0;
    s.has_antialiasing = true;
    s.crt_filter = rec.screen_kind;
    s.has_crt_filter = true;
    s.frame_interpolation = rec.frame_interpolation != 0;
    s.has_frame_interpolation = true;
    s.frame_interpolation_fps = rec.interpolation_fps;
    s.has_frame_interpolation_fps = true;
    s.spu_hq = rec.spu_hq != 0;
    s.has_spu_hq = true;
    // Both are mods' to give now: kept, never written.
    s.auto_skip_fmv = rec.skip_fmv != 0;
    s.has_auto_skip_fmv = false;
    s.turbo_loads = rec.turbo_loads != 0;
    s.has_turbo_loads = false;
    s.geometry_correction = rec.geometry_correction != 0;
    s.has_geometry_correction = true;
    s.perspective_texturing = rec.perspective_texturing != 0;
    s.has_perspective_texturing = true;
    s.rewind_pad = launcher_normalize_hotkey_pad(rec.rewind_pad, kLauncherHotkeyDefaults[0]);
    s.save_state_menu_pad = launcher_normalize_hotkey_pad(rec.save_state_menu_pad, kLauncherHotkeyDefaults[1]);
    s.fast_forward_pad = launcher_normalize_hotkey_pad(rec.fast_forward_pad, kLauncherHotkeyDefaults[2]);
    s.fast_forward_toggle_pad =
        launcher_normalize_hotkey_pad(rec.fast_forward_toggle_pad, kLauncherHotkeyDefaults[3]);
    s.has_rewind_pad = s.has_save_state_menu_pad = s.has_fast_forward_pad = s.has_fast_forward_toggle_pad = true;
    s.rewind_depth = rec.rewind_depth < 1 ? 50 : rec.rewind_depth;
    s.rewind_interval = rec.rewind_interval < 1 ? 15 : rec.rewind_interval;
    s.has_rewind_depth = s.has_rewind_interval = true;
    // The live value must go in as the current one before it is replaced, since that is how an
    // interval of 2 survives.
    g_video_vsync = launcher_vsync_from_record(rec.vsync, g_video_vsync);
    s.vsync = g_video_vsync;
    s.has_vsync = true;
    s.rewind = rec.rewind != 0;
    s.has_rewind = true;
    s.scanlines = rec.scanlines != 0;
    s.has_scanlines = true;
    // A negative strength means no value: the stored strength and its flag stay as they were.
    if (rec.scanline_strength_pct >= 0) {
        s.scanline_strength = rec.scanline_strength_pct / 100.0;
        s.has_scanline_strength = true;
    }
    s.internal_resolution = rec.internal_resolution;
    s.has_internal_resolution = true;
    s.supersampling = rec.supersampling;
    s.has_supersampling = true;
    s.dynamic_resolution = rec.dynamic_resolution != 0;
    s.has_dynamic_resolution = true;
    s.dynamic_resolution_min = rec.dynamic_resolution_min;
    s.has_dynamic_resolution_min = true;
    s.render_thread = rec.render_thread != 0;
    s.present_thread = rec.present_thread != 0;
    s.frame_generation = rec.frame_generation != 0;
    s.has_render_thread = s.has_present_thread = s.has_frame_generation = true;

    // The BIOS: resolved and made canonical when it exists, else as typed.
    const std::string bios = record_text(rec.bios_path, sizeof rec.bios_path);
    if (ctx.bios_choice && !bios.empty()) {
        fs::path p = resolve_bios_path(bios.c_str(), ctx.argv0);
        std::error_code ec;
        if (!p.empty() && fs::exists(p, ec)) {
            // Symbolic links and dot parts are resolved; if that fails, the path is at least made
            // absolute.
            fs::path c = fs::weakly_canonical(p, ec);
            if (ec)
                c = KorvantelV4::host_absolute(p, ec);
            s.bios_path = c;
        } else {
            // A path that does not exist is kept as typed, so the user finds the entry again and
            // can correct it.
            s.bios_path = bios;
        }
        s.has_bios_path = true;
    } else {
        // An empty field, or a build where the BIOS cannot be chosen, drops a stored path as well.
        s.bios_path.clear();
        s.has_bios_path = false;
    }
    s.enable1 = rec.card_enabled[0] > 0;
    s.enable2 = rec.card_enabled[1] > 0;
    s.has_enable1 = s.has_enable2 = true;
    s.multitap = rec.multitap != 0;
    s.has_multitap = true;
    // While pads are forced to digital, the record's multitap setting is ignored and the stored
    // one survives.
    if (!ctx.force_digital_pads) {
        s.multitap_analog = rec.multitap_analog != 0;
        s.has_multitap_analog = true;
    }
    const std::string card1 = record_text(rec.card_path[0], sizeof rec.card_path[0]);
    const std::string card2 = record_text(rec.card_path[1], sizeof rec.card_path[1]);
    // An empty field does not clear a stored card path; the same holds for the second card.
    if (!card1.empty()) {
        s.card1 = card1;
        s.has_card1 = true;
    }
    if (!card2.empty()) {
        s.card2 = card2;
        s.has_card2 = true;
    }
    // An index outside the list, as with an empty list, leaves the stored language alone.
    if (rec.language_index >= 0 && (size_t)rec.language_index < ctx.languages.size()) {
        s.language = ctx.languages[(size_t)rec.language_index];
        s.has_language = true;
    }
    return disc_index;
}
