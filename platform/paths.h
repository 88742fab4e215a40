// Program location and file-name lookup.
#pragma once

#include <filesystem>
#include <string>

// Full path of the running executable (from /proc/self/exe); empty when it
// cannot be read.
std::string platform_program_path();

// Folder holding the running executable, without a trailing separator;
// empty when it cannot be read.
std::string platform_program_dir();

// Finds a file whose name differs from `path`'s last component only in
// letter case (ASCII), inside the folder `path` names (the folder itself is
// taken as written). An exact match wins; among several case variants the
// name that sorts first (byte order) is taken, so the choice does not depend
// on directory order. Returns the path found, or an empty path when there is
// none or the folder cannot be listed. Example: "bios/OpenBIOS.BIN" finds
// "bios/openbios.bin".
std::filesystem::path platform_find_file_nocase(const std::filesystem::path &path);

// Whether `name` can be joined to a folder as one name that stays inside
// it: not empty, not "." or "..", no separator of either kind and no
// control character. Every file or folder name made from outside text (a
// game id, for one) takes this check.
bool platform_is_plain_file_name(const std::string &name);
