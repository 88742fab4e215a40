// The desktop's own file dialogs: zenity, else kdialog, run as child
// programs from argument arrays (never through a shell); the chosen path is
// read from the dialog's standard output. UI thread only; every call blocks
// until the user answers.
#pragma once

#include <cstddef>
#include <string_view>

// True when zenity or kdialog is on PATH and a display (X11 or Wayland) is
// set.
bool launcher_native_file_picker_available();

// The open-file dialog (title "Select file" when null; the patterns and the
// filter label only when count is above 0). Returns 1 with the path in
// `out`, 0 when the user cancelled, -1 when `out` is null, `out_size` is 0
// or the dialog could not run. A chosen file that matches none of the
// patterns is refused with a warning box and reported as a cancel with
// `out` emptied; so is a path longer than out_size - 1 bytes (never cut).
int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *filter_label,
                           char *out, size_t out_size);
// The save dialog (title "Save file" when null; asks before replacing an
// existing file). Results as above, without the pattern check.
int launcher_try_pick_save_file(const char *title, const char *const *patterns, int count, const char *filter_label,
                                char *out, size_t out_size);
// The folder dialog (title "Select folder" when null). Results as above.
int launcher_try_pick_folder(const char *title, char *out, size_t out_size);

// Whether a file name matches one pattern: the empty pattern, "*" and "*.*"
// match every name; "*rest" matches names ending in rest; any other
// pattern only the identical name. ASCII letters compare case-folded; no
// other wildcard is interpreted.
bool launcher_pattern_match(std::string_view name, std::string_view pattern);

// The refusal text for a path longer than the launcher keeps.
const char *launcher_path_too_long_text();
