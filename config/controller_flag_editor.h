// In-place edit of one boolean key of game.toml's [controller] block.
//
// The file is edited as lines of text, so every other line, comment and the
// key order stay as they were. Line ends become LF.
#pragma once

#include <filesystem>

namespace KorvantelV4 {

// Stores `name = true|false` in [controller]: replaces the first line of the
// block that sets the key (bare or quoted, with any spaces or tabs before
// '='), else inserts it after the block's last non-blank line, else appends
// a new [controller] block. A missing file is created.
//
// Returns true when the new text was written. False, with the file left
// exactly as it was, for an empty name, a file that exists but cannot be
// read or is not writable, an edit that would turn a readable TOML file
// into an unreadable one, or a failed write. The text is written to a
// temporary file that is then renamed over the old one, so a crash leaves
// either the old or the new file.
bool upsert_game_toml_controller_bool(const std::filesystem::path &path, const char *name, bool value);

} // namespace KorvantelV4
