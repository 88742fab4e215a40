// The UI library as the launcher sets it up, without a window or platform:
// an 800 x 600 display at 60 frames a second, no settings file, and the
// fonts built at scale 1 (the default font stands in for the missing one).
#pragma once

#include <imgui.h>

#include "launcher/launcher_theme.h"
#include "launcher/ui/launcher_imgui.h"

extern const LauncherTheme *g_th;

// Makes the context; theme becomes the current theme (it must outlive the
// context).
inline void imgui_frames_create(const LauncherTheme &theme)
{
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    g_th = &theme;
    apply_scale(theme, 0.0f, "/nonexistent/font.ttf", nullptr, "", nullptr);
}
