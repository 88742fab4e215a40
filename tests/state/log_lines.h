// The lines of a captured log that contain a text.
#pragma once

#include <string>
#include <vector>

// Lines come back in log order without their newline; an empty needle matches every line.
inline std::vector<std::string> lines_with(const std::string &log, const std::string &needle)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        // An unterminated last line still counts; pos then becomes log.size() + 1, which ends the
        // loop.
        if (end == std::string::npos)
            end = log.size();
        std::string line = log.substr(pos, end - pos);
        if (line.find(needle) != std::string::npos)
            out.push_back(std::move(line));
        pos = end + 1;
    }
    return out;
}
