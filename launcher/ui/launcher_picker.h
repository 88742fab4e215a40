// Pick requests: every place of the launcher that needs a file or a folder
// from the user describes it in a PickRequest and hands it to ui_pick. The
// desktop dialog is tried first; without one, or when it fails, the
// launcher's built-in file browser takes the same request. The completion
// callback gets the chosen path (UTF-8) or null on cancel, on the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

using PickCallback = std::function<void(const char *)>;

enum : int32_t { PICK_OPEN_FILE = 0, PICK_SAVE_FILE = 1, PICK_FOLDER = 2 };

struct PickRequest {
    int32_t mode = PICK_OPEN_FILE;
    std::string title;                  // empty: the dialog's default
    std::vector<std::string> patterns;  // such as "*.cue"; empty: any file (ignored for folders)
    std::string filter_label;           // description of the patterns; empty: none
    std::string start_path;             // where the built-in browser starts; empty: its own rules
    bool embed = false;                 // the built-in browser draws inside the setup dialog
    PickCallback on_pick;
};

// The desktop dialogs' result buffer.
extern char g_pick_buf[512];
// A desktop dialog reported an error; stays set for the rest of the run.
extern bool g_native_picker_failed;

void ui_pick(LauncherModel *model, PickRequest request);
void ui_pick_file(LauncherModel *model, const char *title, std::vector<std::string> patterns,
                  const char *filter_label, PickCallback on_pick);
void ui_pick_folder(LauncherModel *model, const char *title, PickCallback on_pick);

// The game-file request (no callback): title "Select game file" when empty;
// starts from the chosen game file, else RECOMP_DISC_HINT's file.
PickRequest rom_pick_request(LauncherModel *model, const char *title, const char *const *patterns, int count,
                             const char *filter_label, bool embed);
// rom_pick_request with launcher_model_set_rom as its callback, through ui_pick.
void request_rom_picker(LauncherModel *model, const char *title, const char *const *patterns, int count,
                        const char *filter_label, bool embed);
void request_bios_picker(LauncherModel *model, const char *title, bool embed);
// "Select <the game's required BIOS>" (static buffer), null when none is named.
const char *named_bios_picker_title(const LauncherModel *model);

// ---- The built-in file browser (one, with its state in g_picker).
struct BuiltinPickerState {
    bool open = false;
    bool embedded = false;
    bool focus_name = false;
    int32_t mode = PICK_OPEN_FILE;
    char title[96] = "Select file";
    char folder[1024] = {};
    char name[1024] = {};
    char status[256] = {};
    bool overwrite_armed = false;
    std::vector<std::string> patterns;
    std::string filter_label;
    PickCallback on_pick;
};
extern BuiltinPickerState g_picker;

// Opens the browser for a request, replacing (and dropping the callback of)
// any request already open. `model` may be null.
void open_builtin_picker(LauncherModel *model, PickRequest &&request);
// One frame of the browser's body; `in_popup` when it sits in its own modal.
void draw_builtin_rom_picker_contents(LauncherModel *model, const LauncherTheme &theme, bool in_popup);
bool builtin_picker_matches(const std::filesystem::path &path);
// Closes the browser, then calls the callback with `path` (null: cancel).
void builtin_picker_finish(const char *path);
