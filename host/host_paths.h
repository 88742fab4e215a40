// Path resolution shared by start-up and the configuration readers.
#pragma once

#include <filesystem>

namespace KorvantelV4 {

// True for a network path: two leading separators (slash or backslash)
// followed by a character that is not a separator.
bool host_is_network_path(const std::filesystem::path &p);

// p itself when it is a network path or carries both a root name and a root
// directory; otherwise base joined with p, made absolute against the current
// folder when the join is still relative. Never fails; the file system is
// not consulted except to make the path absolute.
std::filesystem::path host_resolve(const std::filesystem::path &base, const std::filesystem::path &p);

} // namespace KorvantelV4
