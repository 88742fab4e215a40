// The temporaries that atomic writers make beside a file
// ("<name>.<pid>-<n>.kvtmp"), found in a folder: what a finished or failed
// write must not leave, and what a killed writer leaves behind.
#pragma once

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

// The file a temporary's name is for ("<name>.<pid>-<n>.kvtmp" gives name),
// or empty when `file` is no such name.
inline std::string writer_temp_target(const std::string &file)
{
    const std::string end = ".kvtmp";
    if (file.size() <= end.size() || file.compare(file.size() - end.size(), end.size(), end) != 0)
        return {};
    size_t i = file.size() - end.size();
    auto digits_before = [&](char sep) {
        const size_t stop = i;
        while (i > 0 && std::isdigit((unsigned char)file[i - 1]))
            --i;
        if (i == stop || i == 0 || file[i - 1] != sep)
            return false;
        --i;
        return true;
    };
    if (!digits_before('-') || !digits_before('.') || i == 0)
        return {};
    return file.substr(0, i);
}

// The temporaries in `dir` of the file named `name`, or of any file when
// `name` is empty.
inline std::vector<std::filesystem::path> writer_temps(const std::filesystem::path &dir, const std::string &name = "")
{
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string target = writer_temp_target(e.path().filename().string());
        if (!target.empty() && (name.empty() || target == name))
            found.push_back(e.path());
    }
    return found;
}
