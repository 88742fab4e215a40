/*
 * Classifies paths as absolute or relative and makes relative ones absolute, testing the network
 * form first because a path starting with backslashes is relative to the platform.
 */
#include "host/host_paths.h"

#include <string>

namespace KorvantelV4 {

namespace {
bool is_sep(char c) { return c == '/' || c == '\\'; }
} // namespace

bool host_is_network_path(const std::filesystem::path &p)
{
    const std::string &s = p.native();
    // "//srv" and "\\srv" pass; "///srv" and a bare "//" do not.
    return s.size() >= 3 && is_sep(s[0]) && is_sep(s[1]) && !is_sep(s[2]);
}

bool host_path_is_absolute(const std::filesystem::path &p)
{
    return host_is_network_path(p) || p.is_absolute();
}

std::filesystem::path host_absolute(const std::filesystem::path &p, std::error_code &error)
{
    if (host_path_is_absolute(p)) {
        error.clear();
        return p;
    }
    std::filesystem::path abs = std::filesystem::absolute(p, error);
    if (error)
        return {};
    return abs;
}

std::filesystem::path host_resolve(const std::filesystem::path &base, const std::filesystem::path &p)
{
    if (host_path_is_absolute(p))
        return p;
    std::filesystem::path joined = base / p;
    if (host_path_is_absolute(joined))
        return joined;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(joined, ec);
    // A failure yields the relative join, unlike host_absolute, which returns an empty path.
    return ec ? joined : abs;
}

} // namespace KorvantelV4
