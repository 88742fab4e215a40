// Folder texts as file URLs for the desktop's file manager.
#pragma once

#include <filesystem>
#include <string>

// Validates a folder text (UTF-8; relative to the working folder) and gives
// its URL. On success `url` holds it, `error` is empty and the result is
// true; otherwise `url` is empty, `error` holds one line for the user and
// the result is false. Both strings are emptied first.
bool launcher_directory_url(const char *folder, std::string &url, std::string &error);

// The file URL of a path, without looking at the file system: the
// lexically normal form with forward slashes, "file:" + "//host/..." for a
// network path, "file://" + "/..." for a rooted one, "file:///" + the rest
// otherwise; bytes other than A-Z a-z 0-9 - . _ ~ / (and a drive colon
// before a slash) are percent-encoded with upper-case hex digits.
std::string launcher_directory_path_url(const std::filesystem::path &path);
