// The setup progress dialog and its status line.
#pragma once

#include <string>

struct LauncherModel;
struct LauncherTheme;

// Opens and draws "Setup progress" for one frame.
void draw_setup_progress_modal(LauncherModel *model, const LauncherTheme &theme);
// A status that must stand out: it begins with "WARNING" or contains
// "Do not close" or "DO NOT".
bool setup_status_urgent(const char *text);
// The status ("Working…" when empty) as it fits `box_height` wrapped at
// `width`: whole, else the longest prefix (never inside a character)
// with an ellipsis appended.
std::string setup_status_fit(const char *status, float width, float box_height);
