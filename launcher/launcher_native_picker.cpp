// The desktop file dialogs through zenity or kdialog.
#include "launcher/launcher_native_picker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/launcher_profile.h"
#include "host/runtime_files.h"
#include "platform/process.h"

namespace {

// Shows a desktop open, save or folder dialog by running a helper program and hands the chosen
// path back in the caller's buffer. The public pick functions all go through pick, which guards
// the buffer, has run_dialog start the helper, and checks the answer before copying it. They share
// one result code: 1 means a path was written, 0 means the user cancelled or the choice was
// refused, and -1 means the buffer was unusable or no dialog could be completed.
enum class Kind { Open, Save, Folder };

bool display_set()
{
    const char *x = std::getenv("DISPLAY");
    const char *w = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    return (x && x[0]) || (w && w[0]);
}

// Folds ASCII letters only, whatever the locale, so the bytes of accented UTF-8 letters must match
// exactly.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

bool equal_folded(std::string_view a, std::string_view b)
{
    // Equal lengths are required first, which also keeps b[i] in range below.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// "label | *.a *.b" for zenity, "*.a *.b|label" for kdialog.
std::string pattern_list(const char *const *patterns, int count)
{
    std::string list;
    for (int i = 0; i < count; ++i) {
        // Null entries are skipped, so {"*.cue", null, "*.bin"} gives "*.cue *.bin".
        if (!patterns[i])
            continue;
        if (!list.empty())
            list += ' ';
        list += patterns[i];
    }
    return list;
}

// Runs the dialog. 1 picked (path in `path`), 0 cancelled, -1 error.
int run_dialog(Kind kind, const char *title, const char *const *patterns, int count, const char *filter_label,
               std::string *path)
{
    if (!display_set())
        return -1;
    const std::string list = count > 0 && patterns ? pattern_list(patterns, count) : std::string();
    // Without a label the pattern list stands in for it, so zenity gets "*.cue | *.cue".
    const std::string label = filter_label && filter_label[0] ? filter_label : list;
    std::vector<std::string> argv;
    // zenity is preferred; kdialog is looked up only if zenity is not on the path, not when zenity
    // fails.
    std::string program = find_on_path("zenity");
    if (!program.empty()) {
        argv = {program, "--file-selection"};
        if (kind == Kind::Save) {
            argv.push_back("--save");
            argv.push_back("--confirm-overwrite");
        } else if (kind == Kind::Folder) {
            argv.push_back("--directory");
        }
        argv.push_back(std::string("--title=") + title);
        if (kind != Kind::Folder && !list.empty()) {
            argv.push_back("--file-filter=" + label + " | " + list);
        }
    } else {
        program = find_on_path("kdialog");
        if (program.empty())
            return -1;
        argv = {program, "--title", title};
        argv.push_back(kind == Kind::Open ? "--getopenfilename"
                                          : kind == Kind::Save ? "--getsavefilename" : "--getexistingdirectory");
        // kdialog takes the start directory before the filter, so this argument has to come first.
        argv.push_back(".");
        if (kind != Kind::Folder && !list.empty())
            argv.push_back(list + "|" + label);
    }
    std::string out;
    const int status = platform_process_run(argv, nullptr, &out, nullptr);
    // Both helpers exit with 1 when the user cancels; other nonzero codes count as errors.
    if (status == 1)
        return 0;
    if (status != 0)
        return -1;
    // One path, ended by a newline.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    const size_t nl = out.find('\n');
    if (nl != std::string::npos)
        out.resize(nl);
    // Success with no output is treated as a cancel, so a result of 1 always carries a non-empty
    // path.
    if (out.empty())
        return 0;
    *path = out;
    return 1;
}

bool name_matches(const std::string &path, const char *const *patterns, int count)
{
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                             : std::string_view(path).substr(slash + 1);
    // Stays false if every entry is null, and then any name is accepted.
    bool any = false;
    for (int i = 0; i < count; ++i) {
        if (!patterns[i])
            continue;
        any = true;
        if (launcher_pattern_match(name, patterns[i]))
            return true;
    }
    return !any;
}

int pick(Kind kind, const char *title, const char *const *patterns, int count, const char *filter_label, char *out,
         size_t out_size)
{
    if (!out || out_size == 0)
        return -1;
    // Cleared before anything can fail, so results 0 and -1 leave an empty string.
    out[0] = '\0';
    if (!title)
        title = kind == Kind::Open ? "Select file" : kind == Kind::Save ? "Save file" : "Select folder";
    std::string path;
    const int r = run_dialog(kind, title, count > 0 ? patterns : nullptr, count > 0 ? count : 0,
                             count > 0 ? filter_label : nullptr, &path);
    if (r != 1)
        return r;
    // One byte is kept for the terminator: a 512-byte buffer takes a path of up to 511 bytes.
    if (path.size() > out_size - 1) {
        char text[96];
        std::snprintf(text, sizeof text, "That path is too long for the launcher (more than %zu bytes).", out_size - 1);
        launcher_warning(title, text);
        return 0;
    }
    // The returned name is checked again for Open only; a save name is accepted even if it matches
    // no pattern.
    if (kind == Kind::Open && count > 0 && patterns && !name_matches(path, patterns, count)) {
        launcher_warning(title, "That file type is not allowed for this picker.\nPlease choose a file matching the "
                                "filter (for PlayStation discs, select the .cue sheet).");
        return 0;
    }
    std::memcpy(out, path.data(), path.size());
    out[path.size()] = '\0';
    return 1;
}

}  // namespace

bool launcher_pattern_match(std::string_view name, std::string_view pattern)
{
    if (pattern.empty() || pattern == "*" || pattern == "*.*")
        return true;
    // Only a leading star is a wildcard; the rest is a literal suffix. For "GAME.CUE" and "*.cue",
    // the last four characters ".CUE" equal ".cue" after folding. The size test keeps the
    // subtraction from wrapping on shorter names.
    if (pattern[0] == '*') {
        const std::string_view rest = pattern.substr(1);
        return name.size() >= rest.size() && equal_folded(name.substr(name.size() - rest.size()), rest);
    }
    return equal_folded(name, pattern);
}

const char *launcher_path_too_long_text() { return "That path is too long for the launcher (more than 511 bytes)."; }

bool launcher_native_file_picker_available()
{
    // Tests the same conditions run_dialog needs to start a helper, without running one.
    return display_set() && (!find_on_path("zenity").empty() || !find_on_path("kdialog").empty());
}

int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *filter_label,
                           char *out, size_t out_size)
{
    return pick(Kind::Open, title, patterns, count, filter_label, out, out_size);
}

int launcher_try_pick_save_file(const char *title, const char *const *patterns, int count, const char *filter_label,
                                char *out, size_t out_size)
{
    return pick(Kind::Save, title, patterns, count, filter_label, out, out_size);
}

int launcher_try_pick_folder(const char *title, char *out, size_t out_size)
{
    return pick(Kind::Folder, title, nullptr, 0, nullptr, out, out_size);
}
