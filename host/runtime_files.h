// Where the program finds the files it keeps beside itself (game.toml,
// settings.toml, the bios folder, tool folders), the one-line sidecar files
// that remember the user's BIOS and disc (bios.cfg, disc.cfg), and the
// open-file prompt start-up uses when a file is missing.
//
// argv0 (the program's first argument, may be null) is only used to find
// the program folder when the running executable cannot be located.
#pragma once

#include <filesystem>
#include <string>

// An executable file named `name` in one of PATH's folders (an empty entry
// is the working folder); empty when none.
std::string find_on_path(const char *name);

// The folder holding the running executable; else the folder of $APPIMAGE;
// else the folder of argv0; else the empty path. Absolute when not empty.
std::filesystem::path exe_dir_from_argv(const char *argv0);

// The first folder, from start (its folder when start is a file or missing)
// up to the file-system root, in which rel exists (any kind of entry); the
// folder itself is returned, not the joined path. Empty when none.
std::filesystem::path find_upward(std::filesystem::path start, const std::filesystem::path &rel);

// An existing file for a runtime file name, as an absolute path: the name
// relative to the current folder; else (for a relative name) beside the
// program; else in the nearest folder above the program that holds it.
// Empty for a null or empty name and when nothing is found.
std::filesystem::path resolve_existing_runtime_path(const char *name, const char *argv0);

// The mods folder of a run: "mods" in the program folder, whichever
// game.toml is in use (one elsewhere reaches neither more nor fewer
// packages). The program and psxrun take it from here.
std::filesystem::path mods_root_beside_program(const char *argv0);

// path anchored on the program folder (absolute paths come back unchanged);
// empty stays empty. The file system is not consulted.
std::filesystem::path anchor_on_exe_dir(const char *argv0, const std::filesystem::path &path);

// The program folder joined with a sidecar file name.
std::filesystem::path sidecar_cfg_path(const char *argv0, const char *name);

// Writes the sidecar `name` in the program folder: one line holding path,
// relative to the program folder when it lies inside it, else as given.
// Fails silently (the path is then not remembered).
void write_cached_path(const char *argv0, const char *name, const std::filesystem::path &path);

// The path stored in the first line of the sidecar `name` (line ends
// removed, nothing else trimmed), anchored on the program folder; empty
// when the file cannot be read or the line is empty. Not checked for
// existence.
std::filesystem::path read_cached_path(const char *argv0, const char *name);

// Reads a small file beside the program (at most cap bytes, a regular file
// only) into *text. A file that is absent gives false quietly; any other
// failure gives false with a note on stderr that names the file.
bool read_small_side_file(const std::filesystem::path &file, size_t cap, std::string *text);

// Asks the user for a file. filter is a list of description and pattern
// pairs, each zero-terminated, ending with an empty string (patterns are
// separated by ';', as "*.cue;*.bin"). True with out set to the chosen
// path when the user chose one; false (out unchanged) on cancel, and when
// no prompt can be shown: a headless or hidden-window run, or no file
// dialog program installed. Then one line on stderr tells the user to
// supply the file through `option` on the command line.
bool pick_runtime_file(const char *title, const char *filter, std::filesystem::path &out, const char *option);
