// Shared between the launcher UI's files: the active theme, the picture
// set, colour helpers and the recorded widget wrappers.
#pragma once

#include <imgui.h>

#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_platform.h"
#include "launcher/ui/launcher_script.h"

struct LauncherModel;

extern const LauncherTheme *g_th;

extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[5], g_tpak;
extern LauncherTexture g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
extern LauncherPadInfo g_pads[8];
extern int g_pad_count;

ImU32 launcher_col32(const LauncherColor &c, float alpha_scale = 1.0f);
ImVec4 launcher_col(const LauncherColor &c, float alpha_scale = 1.0f);

// Records the last drawn item under its label (and "##" id).
inline void launcher_widget_mark(const char *label_and_id, bool enabled, const char *role)
{
    launcher_widget_record(label_and_id, enabled, role);
}

// Buttons that record themselves; disabled ones are drawn inert.
bool ui_button(const char *label, const ImVec2 &size, bool enabled = true, const char *role = "control");
bool ui_checkbox(const char *label, bool *value);
void ui_text_role(const char *role, const LauncherColor &colour, const char *text);
void ui_text_wrapped_role(const LauncherColor &colour, const char *text, float wrap_width = 0.0f);

// The frame's modal pattern: opens the popup while the flag is set, centred
// when it appears; true while shown (EndPopup is then due).
bool launcher_begin_modal(const char *title, bool open_flag, float width = 0.0f);

// Whether a launch commit job is armed (modals stay hidden meanwhile).
bool launcher_commit_job_running();

// The pages other parts of the window fill in (inert bodies until built).
void draw_dashboard(LauncherModel *model, const LauncherTheme &theme, float logical_width);
void draw_settings(LauncherModel *model, const LauncherTheme &theme);
void draw_controller_view(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay(LauncherModel *model, const LauncherTheme &theme);
void draw_assist_tools(LauncherModel *model, const LauncherTheme &theme);
void draw_lobby(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_mode_page(LauncherModel *model, const LauncherTheme &theme);
void draw_mod_features(LauncherModel *model, const LauncherTheme &theme);
void draw_mod_packages(LauncherModel *model, const LauncherTheme &theme);
void draw_setup_wizard_modal(LauncherModel *model, const LauncherTheme &theme);
void draw_builtin_picker_modal(LauncherModel *model, const LauncherTheme &theme);
void draw_lobby_footer(LauncherModel *model, const LauncherTheme &theme, float x, float y, float w);

// ==== Settings page: video, shader presets, audio and language ====
#include <string>
#include <vector>

// 1 while the Settings page uses two columns.
extern int g_settings_two_col;

// The Settings page's panels (panel_video_draw and panel_audio_draw in the
// panel registry) and their rows.
void draw_display_controls(LauncherModel *model, const LauncherTheme &theme);
void draw_audio_controls(LauncherModel *model, const LauncherTheme &theme);
void row_window_scale(LauncherModel *model, const LauncherTheme &theme);
void row_fullscreen(LauncherModel *model, const LauncherTheme &theme);
void row_run_ahead(LauncherModel *model, const LauncherTheme &theme);
void draw_aspect_row(LauncherModel *model, const LauncherTheme &theme);

// Shader presets: the ".glsl" and ".glslp" files under assets/shaders
// (names starting with '_' or '.' left out), labelled from their relative
// path and sorted by label.
struct ShaderPresetEntry {
    std::string label;
    std::string path;  // full path, '/' separators, UTF-8
};
// The list as the last refresh left it.
const std::vector<ShaderPresetEntry> &shader_presets();
// Rebuilds the list from asset("assets/shaders").
void refresh_shader_presets();
// The scan behind it, over any folder tree.
void shader_presets_scan(const std::string &root, std::vector<ShaderPresetEntry> &out);
// Whether a preset's file is the configured shader (directly, or taken
// relative to the program's folder).
bool shader_path_matches(const std::string &preset_path, const char *configured);
void draw_shader_row(LauncherModel *model, const LauncherTheme &theme);
// The shell hook the Folder button hands the presets folder's URL to
// (SDL's URL opener unless replaced; null restores it).
void launcher_set_folder_opener(void (*open)(const char *url));

// Row helpers shared by the Settings panels (the row rule: a dim label,
// the control right-aligned at width w).
void settings_row_label(const char *label, const char *id, bool enabled = true);
void settings_to_control(float w);
// A tooltip shown after the normal hover delay over the last item.
bool settings_hover_delayed(bool allow_disabled = false);
// ==== end of the Settings page block ====
