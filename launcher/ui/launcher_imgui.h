// The launcher window's UI: the frame loop, fonts and style, the frame
// layout, the footer and PLAY, and the drawing primitives the pages share.
#pragma once

#include <cstddef>
#include <string>

#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_platform.h"

struct LauncherModel;
union SDL_Event;
struct ImVec2;

// Runs the window until Play, quit or close; returns the model's action
// (1 Play, 2 Quit, 3 relaunch).
int launcher_backend_run(LauncherPlatform *platform, LauncherModel *model, const LauncherTheme *theme);
const char *launcher_backend_name();  // "Dear ImGui"

// A file shipped beside the program: absolute paths unchanged (slashes
// forward), others under the program folder.
std::string asset(const char *rel);
// Rebuilds the font atlas, its GL texture and the style at `scale`.
void apply_scale(const LauncherTheme &theme, float scale, const char *main_font, const char *japanese_font,
                 const char *symbol_font, const char *emoji_font);
// Test seam: the next atlas build reports the emoji backend again (it does
// so once per process).
void launcher_style_reset_for_tests();

// Drawing primitives (logical units, screen space).
bool neon_cta(const char *id, const char *label, const ImVec2 &size, bool enabled, bool arrow);
void draw_crt_background(const ImVec2 &position, const ImVec2 &size);
void state_mark(bool ready, const LauncherTheme &theme);
void eyebrow_tracked(const char *text);
void elide_left(const char *text, float width_limit, char *out, size_t out_size);
void image_fit(const LauncherTexture &texture, float box_width, float box_height);

// One launcher frame and its footer (between the UI library's frame start
// and render).
void draw_ui(LauncherModel *model, const LauncherTheme &theme, float logical_width);
void draw_footer(LauncherModel *model, const LauncherTheme &theme);

// The capture routing of one input event while a binding, hotkey or
// camera capture runs (the event never reaches the UI library).
void launcher_route_capture_event(LauncherModel *model, const SDL_Event &event);
// The d-pad fallback of a running pad capture (once per frame).
void launcher_capture_dpad_fallback(LauncherModel *model);
// Pads known to the capture routing (the loop fills them each frame).
void launcher_capture_set_pads(const LauncherPadInfo *pads, int count);
