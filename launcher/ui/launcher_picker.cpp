// Pick requests and the built-in file browser.
#include "launcher/ui/launcher_picker.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_native_picker.h"
#include "launcher/ui/launcher_ui_internal.h"

namespace fs = std::filesystem;

// Gets a file or folder from the user, by a desktop dialog where one works and by an ImGui browser
// otherwise. Helpers such as request_bios_picker fill a PickRequest and pass it to ui_pick. When a
// desktop dialog answers, the callback runs before ui_pick returns. The browser instead moves the
// request into g_picker, and the callback runs in a later frame, when the draw code confirms or
// cancels through builtin_picker_finish. Until then the draw functions read and edit g_picker each
// frame and list its folder afresh, so code that changes the folder, name or status needs no
// further refresh call.
char g_pick_buf[512];
bool g_native_picker_failed = false;
BuiltinPickerState g_picker;

namespace {

// Looks up the text to show for s through the launcher's translation table.
const char *T(const char *s) { return launcher_i18n_text(s); }

// Writes at most size - 1 bytes of text, never ending inside a UTF-8
// character.
void put(char *dst, size_t size, const std::string &text)
{
    // One byte is kept for the terminator, so size must be at least 1; a size of 0 would wrap
    // around to a huge limit.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    // If the first byte left out is a continuation byte, the cut falls inside a character, so the
    // end moves back to that character's lead byte and drops it whole. With size 4 and "ab"
    // followed by a three-byte character, n starts at 3, steps back to 2, and only "ab" is kept.
    if (n < text.size())
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80)
            --n;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// Follows symbolic links, so a link to a regular file counts. Errors, such as a missing file or an
// unreadable parent, give false instead of throwing, because of the error_code overload.
bool is_file(const fs::path &p)
{
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path &p)
{
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

// The working directory, or an empty string when it cannot be read. An empty folder in turn makes
// list_folder report failure.
std::string cwd_text()
{
    std::error_code ec;
    const fs::path p = fs::current_path(ec);
    return ec ? std::string() : p.string();
}

// The text with every byte that is not part of a valid UTF-8 sequence drawn
// as U+FFFD.
std::string shown_utf8(const std::string &s)
{
    // The result is for display only: replaced bytes cannot be turned back, so paths that will be
    // opened must keep their raw bytes.
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = (unsigned char)s[i];
        // The lead byte gives the sequence length. 0 marks bytes that cannot start a character:
        // continuation bytes, 0xC0 and 0xC1, which would only begin overlong forms, and everything
        // above 0xF4.
        size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                                                   : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k)
            ok = ((unsigned char)s[i + k] & 0xC0) == 0x80;
        if (ok && len == 3) {
            // The second byte settles the remaining bad forms: after 0xE0 a value below 0xA0 is
            // overlong, and after 0xED a value from 0xA0 up is a surrogate.
            const unsigned char d = (unsigned char)s[i + 1];
            ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d >= 0xA0);
        } else if (ok && len == 4) {
            // In the same way, 0xF0 followed by less than 0x90 is overlong, and 0xF4 followed by
            // 0x90 or more lies beyond U+10FFFF.
            const unsigned char d = (unsigned char)s[i + 1];
            ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d >= 0x90);
        }
        // Only one byte is skipped, so decoding picks up again at the next possible character. A
        // three-byte character cut after two bytes therefore shows as two replacement marks.
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        out.append(s, i, len);
        i += len;
    }
    return out;
}

// Lowers ASCII letters only and leaves other bytes alone, so the sort order does not depend on the
// locale and multi-byte characters stay intact.
std::string folded(const std::string &s)
{
    std::string f = s;
    for (char &c : f)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return f;
}

// One row of the browser's list. The key is computed once per entry, so the sort does not fold
// names again at each comparison.
struct PickerEntry {
    fs::path path;
    bool folder;
    std::string key;  // the folded file name
};

// Reads g_picker.folder and returns its folders and matching files in display order. An empty
// result with *failed false means there is nothing to show; *failed is set only when the folder
// could not be opened at all or none is set.
std::vector<PickerEntry> list_folder(bool *failed)
{
    std::vector<PickerEntry> out;
    *failed = false;
    std::error_code ec;
    // With skip_permission_denied, a folder that the user may not read gives an empty listing
    // rather than an error.
    fs::directory_iterator it(fs::path(g_picker.folder), fs::directory_options::skip_permission_denied, ec);
    if (ec || !g_picker.folder[0]) {
        *failed = true;
        return out;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;  // the rest of the listing cannot be read
        const fs::directory_entry &e = *it;
        std::error_code sec;
        // A symbolic link is resolved to what it points at, so a link to a folder can be entered
        // like a folder. A link whose target is gone fails the test below and is left out.
        fs::file_status st = e.symlink_status(sec);
        if (!sec && fs::is_symlink(st))
            st = fs::status(e.path(), sec);
        if (sec || !fs::exists(st))
            continue;
        const bool folder = fs::is_directory(st);
        // Folders stay in the list in every mode, since they are the way to navigate; the patterns
        // apply to files alone.
        if (g_picker.mode == PICK_FOLDER && !folder)
            continue;
        if (!folder && !builtin_picker_matches(e.path()))
            continue;
        out.push_back({e.path(), folder, folded(e.path().filename().string())});
    }
    // Folders come first, then names without regard to ASCII case: "a.bin" sorts before "B.bin",
    // though plain byte order would put the capital first.
    std::sort(out.begin(), out.end(), [](const PickerEntry &a, const PickerEntry &b) {
        if (a.folder != b.folder)
            return a.folder;
        return a.key < b.key;  // bytewise, as unsigned bytes
    });
    return out;
}

void set_status(const char *text) { put(g_picker.status, sizeof g_picker.status, text ? text : ""); }

// A confirmed path: delivered, unless the launcher could not keep it whole.
void confirm(const std::string &path, bool in_popup)
{
    // 511 bytes plus the terminator fill a 512-byte buffer, the size of g_pick_buf. A longer path
    // is refused with a status line and the browser stays open, instead of passing on a cut path.
    if (path.size() > 511) {
        set_status(launcher_path_too_long_text());
        return;
    }
    // ImGui closes the popup being drawn, so this must run between BeginPopupModal and EndPopup;
    // in_popup tells that the caller is there.
    if (in_popup)
        ImGui::CloseCurrentPopup();
    // Finishing resets g_picker before the callback runs, so path must not point into its buffers.
    // The callers pass a std::string of their own, which outlives the reset.
    builtin_picker_finish(path.c_str());
}

// Checks the current choice by the rules of the mode. It either hands a path to confirm or leaves
// a status text and keeps the browser open for another try.
void confirm_pressed(bool in_popup)
{
    if (g_picker.mode == PICK_FOLDER) {
        if (is_dir(g_picker.folder))
            confirm(g_picker.folder, in_popup);
        else
            set_status("Open an existing folder first.");
        return;
    }
    if (g_picker.mode == PICK_SAVE_FILE) {
        // The name may be a bare file name, taken relative to the browsed folder, or a full path,
        // which is used as it stands. With folder "/saves", "a.sav" becomes "/saves/a.sav", while
        // "/tmp/a.sav" stays unchanged.
        fs::path target = g_picker.name;
        if (target.empty() || !target.has_filename()) {
            set_status("Type a file name to save as.");
            return;
        }
        if (!target.is_absolute())
            target = fs::path(g_picker.folder) / target;
        fs::path parent = target.parent_path();
        if (parent.empty())
            parent = g_picker.folder;
        // The folder must exist already; the browser creates none.
        if (!is_dir(parent)) {
            set_status("That folder does not exist.");
            return;
        }
        std::error_code ec;
        // symlink_status looks at the name itself, so even a link with a missing target counts as
        // taken. The first press then only arms the overwrite and changes the button's label; with
        // it armed, the next press goes through.
        if (fs::exists(fs::symlink_status(target, ec)) && !g_picker.overwrite_armed) {
            g_picker.overwrite_armed = true;
            set_status("That file already exists. Press Overwrite to replace it.");
            return;
        }
        confirm(target.string(), in_popup);
        return;
    }
    const fs::path file = g_picker.name;
    // The name can be typed as well as clicked, so the patterns are checked here again;
    // list_folder filters only what it shows.
    if (is_file(file) && builtin_picker_matches(file)) {
        confirm(file.string(), in_popup);
        return;
    }
    if (!g_picker.filter_label.empty()) {
        char text[256];
        std::snprintf(text, sizeof text, "Select an existing file matching: %s", g_picker.filter_label.c_str());
        set_status(text);
    } else {
        set_status("Select an existing file of the right type.");
    }
}

// Clicking an entry stores its full path in the name field, so a name kept across a change of
// folder would still point into the old one. It is cleared together with the message about the old
// folder.
void go_to_folder(const std::string &folder)
{
    put(g_picker.folder, sizeof g_picker.folder, folder);
    g_picker.name[0] = '\0';
    g_picker.status[0] = '\0';
}

}  // namespace

// ---- Requests.

void ui_pick(LauncherModel *model, PickRequest request)
{
    if (!launcher_native_file_picker_available()) {
        open_builtin_picker(model, std::move(request));
        return;
    }
    // The dialogs take C strings, and these pointers refer to the strings inside request. The
    // request must therefore stay whole until the dialog has returned, and is moved on only after
    // that.
    std::vector<const char *> patterns;
    for (const std::string &p : request.patterns)
        patterns.push_back(p.c_str());
    const char *title = request.title.empty() ? nullptr : request.title.c_str();
    const char *label = request.filter_label.empty() ? nullptr : request.filter_label.c_str();
    const int count = (int)patterns.size();
    // 1 means a path is in g_pick_buf, 0 means the user cancelled, and anything else means the
    // dialog failed. Starting at -1 sends an unknown mode to the built-in browser too.
    int result = -1;
    switch (request.mode) {
    case PICK_OPEN_FILE:
        result = launcher_try_pick_file(title, patterns.data(), count, label, g_pick_buf, sizeof g_pick_buf);
        break;
    case PICK_SAVE_FILE:
        result = launcher_try_pick_save_file(title, patterns.data(), count, label, g_pick_buf, sizeof g_pick_buf);
        break;
    case PICK_FOLDER: result = launcher_try_pick_folder(title, g_pick_buf, sizeof g_pick_buf); break;
    default: break;
    }
    // A cancel is a final answer and does not bring up the browser. The callback gets a pointer to
    // the shared g_pick_buf, which the next desktop pick writes over, so it should copy the path
    // if it needs it longer.
    if (result == 1 || result == 0) {
        if (request.on_pick)
            request.on_pick(result == 1 ? g_pick_buf : nullptr);
        return;
    }
    g_native_picker_failed = true;
    open_builtin_picker(model, std::move(request));
}

// Leaves start_path and embed at their defaults, so the browser, if it is needed, picks its own
// starting folder and opens as a modal. Null for title or filter_label means none.
void ui_pick_file(LauncherModel *model, const char *title, std::vector<std::string> patterns,
                  const char *filter_label, PickCallback on_pick)
{
    PickRequest r;
    r.mode = PICK_OPEN_FILE;
    if (title)
        r.title = title;
    r.patterns = std::move(patterns);
    if (filter_label)
        r.filter_label = filter_label;
    r.on_pick = std::move(on_pick);
    ui_pick(model, std::move(r));
}

void ui_pick_folder(LauncherModel *model, const char *title, PickCallback on_pick)
{
    PickRequest r;
    r.mode = PICK_FOLDER;
    r.title = title ? title : "";
    r.on_pick = std::move(on_pick);
    ui_pick(model, std::move(r));
}

PickRequest rom_pick_request(LauncherModel *model, const char *title, const char *const *patterns, int count,
                             const char *filter_label, bool embed)
{
    PickRequest r;
    r.mode = PICK_OPEN_FILE;
    r.title = title && title[0] ? title : "Select game file";
    // Null entries in the array are skipped. If no pattern remains, the request accepts any file.
    if (patterns)
        for (int i = 0; i < count; ++i)
            if (patterns[i])
                r.patterns.push_back(patterns[i]);
    if (filter_label)
        r.filter_label = filter_label;
    // The hint from the environment is looked at only when the model has no game file that still
    // exists, and counts only if it names an existing file. Otherwise start_path stays empty and
    // open_builtin_picker decides.
    if (model && model->game_file_path[0] && is_file(model->game_file_path)) {
        r.start_path = model->game_file_path;
    } else if (const char *hint = std::getenv("RECOMP_DISC_HINT")) {
        if (is_file(hint))
            r.start_path = hint;
    }
    r.embed = embed;
    return r;
}

void request_rom_picker(LauncherModel *model, const char *title, const char *const *patterns, int count,
                        const char *filter_label, bool embed)
{
    PickRequest r = rom_pick_request(model, title, patterns, count, filter_label, embed);
    // The lambda keeps the bare model pointer, and with the built-in browser it may run many
    // frames later, so the model must outlive the open request. A cancel arrives as null and
    // leaves the chosen game as it was.
    r.on_pick = [model](const char *path) {
        if (path)
            launcher_model_set_rom(model, path);
    };
    ui_pick(model, std::move(r));
}

void request_bios_picker(LauncherModel *model, const char *title, bool embed)
{
    PickRequest r;
    r.mode = PICK_OPEN_FILE;
    r.title = title && title[0] ? title : "Select BIOS file";
    // The game's own patterns replace the general *.bin and *.rom pair; the two sets are never
    // merged. A game that gives patterns but no label gets "BIOS image".
    if (model && model->game_bios_patterns && model->game_bios_pattern_count > 0) {
        for (int i = 0; i < model->game_bios_pattern_count; ++i)
            if (model->game_bios_patterns[i])
                r.patterns.push_back(model->game_bios_patterns[i]);
        r.filter_label = model->game_bios_picker_label ? model->game_bios_picker_label : "BIOS image";
    } else {
        r.patterns = {"*.bin", "*.rom"};
        r.filter_label = "BIOS image (.bin .rom)";
    }
    if (model && model->settings.bios_path[0])
        r.start_path = model->settings.bios_path;
    r.embed = embed;
    r.on_pick = [model](const char *path) {
        if (path)
            launcher_model_request_bios_path(model, path);
    };
    ui_pick(model, std::move(r));
}

const char *named_bios_picker_title(const LauncherModel *model)
{
    // The buffer is shared by all calls, so the next call replaces the text. Passing it to
    // request_bios_picker is fine, as the title is copied into the request; a null result makes
    // that function use its default title.
    static char title[160];
    if (!model || !model->required_bios_name || !model->required_bios_name[0])
        return nullptr;
    std::snprintf(title, sizeof title, "Select %s", model->required_bios_name);
    return title;
}

// ---- The built-in browser.

bool builtin_picker_matches(const fs::path &path)
{
    if (g_picker.patterns.empty())
        return true;
    const std::string name = path.filename().string();
    for (const std::string &p : g_picker.patterns)
        if (launcher_pattern_match(name, p))
            return true;
    return false;
}

void open_builtin_picker(LauncherModel *model, PickRequest &&request)
{
    // Starting from a fresh state clears the name, status and overwrite flag of an earlier
    // request, so none of them can leak into this one.
    g_picker = BuiltinPickerState{};
    g_picker.open = true;
    g_picker.mode = request.mode;
    g_picker.embedded = request.embed;
    g_picker.patterns = std::move(request.patterns);
    g_picker.filter_label = std::move(request.filter_label);
    g_picker.on_pick = std::move(request.on_pick);
    const char *fallback = request.mode == PICK_FOLDER      ? "Select folder"
                           : request.mode == PICK_SAVE_FILE ? "Save file"
                                                            : "Select file";
    put(g_picker.title, sizeof g_picker.title, request.title.empty() ? fallback : request.title);

    fs::path candidate;
    std::error_code ec;
    const char *appimage = std::getenv("RECOMP_APPIMAGE_PATH");
    const char *home = std::getenv("HOME");
    // A save may start from a name that does not exist yet, in a folder
    // that does; it never starts from the game's own file, which a hasty
    // confirm would then overwrite.
    const bool save = request.mode == PICK_SAVE_FILE;
    const fs::path start(request.start_path);
    // True for a save whose proposed file does not exist while its folder does. For
    // "/saves/new.sav" with only "/saves" present, the browser opens in "/saves" with the full
    // path already in the name field.
    const bool fresh_name = save && !start.empty() && start.has_filename() && is_dir(start.parent_path()) &&
                            !fs::exists(fs::symlink_status(start, ec));
    // The first usable place wins: the requested start, the current game file unless saving, the
    // folder of RECOMP_APPIMAGE_PATH, HOME, and last the working directory.
    if (!request.start_path.empty() && (is_file(start) || is_dir(start) || fresh_name)) {
        candidate = request.start_path;
    } else if (!save && model && model->game_file_path[0] && is_file(model->game_file_path)) {
        candidate = model->game_file_path;
    } else if (appimage && fs::exists(fs::path(appimage).parent_path(), ec)) {
        candidate = fs::path(appimage).parent_path();
    } else if (home) {
        candidate = home;
    } else {
        candidate = cwd_text();
    }
    // A file is split into a preset name and the folder holding it. In folder mode only that
    // folder is used, since there is no name to fill in.
    if (is_file(candidate) || (fresh_name && candidate == start)) {
        if (g_picker.mode != PICK_FOLDER)
            put(g_picker.name, sizeof g_picker.name, candidate.string());
        candidate = candidate.parent_path();
    }
    // Catches a candidate that is no folder after all, such as a HOME that points to nothing.
    if (!is_dir(candidate))
        candidate = cwd_text();
    put(g_picker.folder, sizeof g_picker.folder, candidate.string());
    g_picker.focus_name = true;
}

void builtin_picker_finish(const char *path)
{
    // The callback is moved out and the state reset before the call, because the callback may open
    // another pick. Resetting afterwards would wipe that new request.
    PickCallback cb = std::move(g_picker.on_pick);
    g_picker = BuiltinPickerState{};
    if (cb)
        cb(path);
}

void draw_builtin_rom_picker_contents(LauncherModel *, const LauncherTheme &th, bool in_popup)
{
    ui_text_role("accent_text", th.accent_text, g_picker.title);
    ui_text_role("dim_text", th.dim_text, "Built-in browser (no desktop file-picker service required)");
    if (!g_picker.filter_label.empty()) {
        const std::string showing = "Showing: " + g_picker.filter_label;
        ui_text_role("dim_text", th.dim_text, showing.c_str());
    }
    ImGui::Dummy(ImVec2(0, 6));

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(T("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500);
    if (ImGui::InputText("##builtin_picker_directory", g_picker.folder, sizeof g_picker.folder,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        if (is_dir(g_picker.folder))
            g_picker.status[0] = '\0';
        else
            set_status("That folder does not exist or cannot be opened.");
    }
    launcher_widget_mark("##builtin_picker_directory", true, "control");

    if (ui_button("Up##builtin_picker_up", ImVec2(82, 30))) {
        std::string text = g_picker.folder;
        // parent_path of "/games/discs/" is "/games/discs", so with the trailing slash Up would
        // not move. Stripped first, it gives "/games". The size check keeps the root "/" from
        // becoming empty.
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        const std::string parent = fs::path(text).parent_path().string();
        if (!parent.empty())
            go_to_folder(parent);
    }
    ImGui::SameLine();
    if (ui_button("Home##builtin_picker_home", ImVec2(82, 30))) {
        if (const char *home = std::getenv("HOME"))
            go_to_folder(home);
    }

    bool failed = false;
    // Runs on every frame, after the folder field and the buttons, so a move made above shows its
    // new listing in the same frame.
    const std::vector<PickerEntry> entries = list_folder(&failed);
    // A message already on show, such as one from the folder check above, is more precise and is
    // not replaced.
    if (failed && !g_picker.status[0])
        set_status("Unable to open this folder.");
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true);
    std::string chosen_folder, chosen_file;
    bool folder_clicked = false, file_clicked = false;
    for (const PickerEntry &e : entries) {
        const std::string full = e.path.string();
        const std::string shown = shown_utf8(e.path.filename().string());
        // ImGui shows the text before "##" and uses the whole label as the ID. The full path keeps
        // rows apart when two names look the same after shown_utf8, as two names with different
        // invalid bytes would.
        const std::string label = (e.folder ? "[Folder] " + shown : shown) + "##" + full;
        const bool selected = !e.folder && full == g_picker.name;
        if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
            if (e.folder) {
                folder_clicked = true;
                chosen_folder = full;
            } else {
                file_clicked = true;
                chosen_file = full;
            }
        }
        launcher_widget_mark(label.c_str(), true, "control");
    }
    ImGui::EndChild();
    // Clicks are only noted inside the loop and applied after the child window is closed, so all
    // rows of a frame are drawn against the same name. A newly entered folder is listed in the
    // next frame.
    if (folder_clicked) {
        go_to_folder(chosen_folder);
    } else if (file_clicked) {
        put(g_picker.name, sizeof g_picker.name, chosen_file);
        g_picker.status[0] = '\0';
    }

    if (g_picker.mode != PICK_FOLDER) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(g_picker.mode == PICK_SAVE_FILE ? "Save as" : "File");
        ImGui::SameLine();
        // Gives the name field the keyboard once, on the first frame after opening. Left set, the
        // flag would pull the focus back each frame and the folder field could not be used.
        if (g_picker.focus_name) {
            ImGui::SetKeyboardFocusHere();
            g_picker.focus_name = false;
        }
        // A tiny negative width makes the field reach the right edge of the window.
        ImGui::SetNextItemWidth(-FLT_MIN);
        // A name offered for a save is replaced as a whole by the first key typed.
        const ImGuiInputTextFlags name_flags =
            g_picker.mode == PICK_SAVE_FILE ? ImGuiInputTextFlags_AutoSelectAll : ImGuiInputTextFlags_None;
        if (ImGui::InputText("##builtin_picker_selected", g_picker.name, sizeof g_picker.name, name_flags))
            g_picker.overwrite_armed = false;
        launcher_widget_mark("##builtin_picker_selected", true, "control");
    }
    if (g_picker.status[0])
        ui_text_role("warning", th.warning, g_picker.status);
    ImGui::Dummy(ImVec2(0, 6));

    const char *confirm_label = g_picker.mode == PICK_FOLDER ? "Use this folder"
                                : g_picker.mode == PICK_SAVE_FILE
                                    ? (g_picker.overwrite_armed ? "Overwrite" : "Save here")
                                    : "Use selected file";
    const std::string confirm_id = std::string(confirm_label) + "##builtin_picker_confirm";
    const bool confirm_hit = ui_button(confirm_id.c_str(), ImVec2(180, 34));
    ImGui::SameLine();
    const std::string cancel_id = std::string(T("Cancel")) + "##builtin_picker_cancel";
    const bool cancel_hit = ui_button(cancel_id.c_str(), ImVec2(110, 34));
    // Handled last, because finishing resets g_picker while the widgets above still read from it.
    if (confirm_hit) {
        confirm_pressed(in_popup);
    } else if (cancel_hit) {
        if (in_popup)
            ImGui::CloseCurrentPopup();
        builtin_picker_finish(nullptr);
    }
}

void draw_builtin_picker_modal(LauncherModel *model, const LauncherTheme &theme)
{
    if (!g_picker.open || g_picker.embedded)
        return;
    const char *id = "##builtin_picker_modal";
    // The popup is opened here rather than in open_builtin_picker because ImGui ties popup IDs to
    // the current window and ID stack: OpenPopup and BeginPopupModal have to run at the same
    // level. A request can thus be made from anywhere, and the popup follows g_picker.open.
    if (!ImGui::IsPopupOpen(id))
        ImGui::OpenPopup(id);
    const ImGuiViewport *vp = ImGui::GetMainViewport();
    // The pivot of 0.5, 0.5 puts the window's centre, not its corner, in the middle of the
    // viewport. It is applied each frame, so it stays centred when the main window is resized.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
    if (ImGui::BeginPopupModal(id, nullptr,
                               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        draw_builtin_rom_picker_contents(model, theme, true);
        ImGui::EndPopup();
    }
}
