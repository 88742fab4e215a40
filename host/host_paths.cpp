#include "host/host_paths.h"

#include <string>
#include <system_error>

namespace KorvantelV4 {

namespace {
bool is_sep(char c) { return c == '/' || c == '\\'; }
} // namespace

bool host_is_network_path(const std::filesystem::path &p)
{
    const std::string &s = p.native();
    return s.size() >= 3 && is_sep(s[0]) && is_sep(s[1]) && !is_sep(s[2]);
}

std::filesystem::path host_resolve(const std::filesystem::path &base, const std::filesystem::path &p)
{
    if (host_is_network_path(p) || (p.has_root_name() && p.has_root_directory()))
        return p;
    std::filesystem::path joined = base / p;
    if (joined.is_absolute())
        return joined;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(joined, ec);
    return ec ? joined : abs;
}

} // namespace KorvantelV4
