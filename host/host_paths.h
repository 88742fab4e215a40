// Path rules shared by start-up and the configuration readers.
#pragma once

#include <filesystem>
#include <system_error>

namespace KorvantelV4 {

// True for a network path: two leading separators (slash or backslash)
// followed by a character that is not a separator.
bool host_is_network_path(const std::filesystem::path &p);

// The program's rule for an absolute path: a network path, or one the
// platform calls absolute (on this host: it begins with '/').
bool host_path_is_absolute(const std::filesystem::path &p);

// p itself when absolute by the rule above (error cleared); otherwise the
// platform's absolute form against the current folder, or the empty path
// with `error` set when that cannot be formed.
std::filesystem::path host_absolute(const std::filesystem::path &p, std::error_code &error);

// p itself when absolute by the rule above; otherwise base joined with p,
// made absolute against the current folder when the join is still
// relative. Never fails; the file system is not consulted except to make
// the path absolute.
std::filesystem::path host_resolve(const std::filesystem::path &base, const std::filesystem::path &p);

} // namespace KorvantelV4
