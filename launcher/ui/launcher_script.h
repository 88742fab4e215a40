// Launcher automation and the widget record. LNG_SCRIPT holds commands
// separated by ";" (at most 64): "wait N" (frames), "click X" / "rclick X"
// (a widget by id or label), "hover X" (the pointer over it, no button),
// "drag X Y" (pressed on X, moved to Y, released), "wheel X N" (the
// pointer over X, then N wheel notches, negative downwards), "await X [LABEL]"
// (later frames until widget X is drawn, with that label when given, or a
// label starting with it when LABEL ends in "*"; at most 60 s),
// "key NAME" (an SDL key name), "text S",
// "view N", "dump PATH" (the widget record of the last frame as JSON),
// "shot PATH" (the last frame as PNG), "quit". Unknown commands are
// reported and skipped. When the script has run out the launcher closes.
#pragma once

#include <string>
#include <vector>

struct ImGuiIO;
struct LauncherModel;
struct LauncherPlatform;

// One widget as drawn in a frame, in logical units.
struct LauncherWidget {
    std::string id;     // the text after "##", else the label
    std::string label;  // the visible label
    float x0, y0, x1, y1;
    bool enabled;
    std::string role;  // the theme colour role it is drawn in
    int children = 0;  // a fitted region ("fitted"): the records just before it that it holds
};

// The thin widget wrappers call this right after drawing their widget.
void launcher_widget_record(const char *label_and_id, bool enabled, const char *role);
// A fitted region: the record count where its content starts, and its
// content rectangle (inside the padding) recorded after its content.
size_t launcher_widget_region_open();
void launcher_widget_region_close(const char *id, size_t first, float x0, float y0, float x1, float y1);
// Starts a frame's record (the previous one becomes the last frame's).
void launcher_widgets_begin_frame();
// The record of the frame drawn last.
const std::vector<LauncherWidget> &launcher_widgets_last();
// The record as JSON: {"logical":[w,h],"pixels":[w,h],"scale":s,"view":v,"widgets":[...]}.
std::string launcher_widgets_json(const LauncherPlatform *platform, const LauncherModel *model);

void launcher_debug_init();
// Runs script commands for this frame (after the frame was rendered into
// the back buffer, before it is shown).
void launcher_debug_step(LauncherPlatform *platform, LauncherModel *model);
// While a commit job runs: advances waits; true once the script is done.
bool launcher_debug_step_pending(LauncherPlatform *platform);
// Feeds the script's pointer into the UI library (after the platform back
// end's frame start, before the library's frame).
void launcher_debug_apply_input(ImGuiIO &io);
bool launcher_debug_active();
