// settings.toml writer: prints the user settings in a fixed layout, only the
// values whose has-flag is set, so that a setting the user never touched
// stays absent and keeps following game.toml.
#pragma once

#include <filesystem>

#include "config/user_settings.h"

namespace KorvantelV4 {

// Writes s to file (creating its folder when needed). True when the file
// was opened and every line was written; false when it could not be opened
// (nothing is written then) or a write failed.
bool save_user_settings(const std::filesystem::path &file, const UserSettings &s);

// p relative to folder when p is absolute and lies inside folder (the
// result never starts with ".."); otherwise p unchanged. Symbolic links are
// resolved on both sides before comparing.
std::filesystem::path relative_to_folder(const std::filesystem::path &p, const std::filesystem::path &folder);

} // namespace KorvantelV4
