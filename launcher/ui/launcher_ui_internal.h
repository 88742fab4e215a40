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
