/*
 * Reads the file, then picks out and checks one value, each stage in its own try block so that a
 * parser or accessor exception ends in fail() instead of reaching the caller. An absent section or
 * key is normal and gives 1.0 silently, while a wrong type or range is reported.
 */
#include "machine/projection_scale_config.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include <toml.hpp>

#include "config/user_settings.h"

namespace {

double fail(std::string why)
{
    // The parser's messages span several lines; the report is one line.
    for (char &ch : why)
        if (ch == '\n' || ch == '\r')
            ch = ' ';
    std::fprintf(stderr, "korvantel: [video] fov_scale ignored (%s); using 1.0 (faithful)\n", why.c_str());
    return 1.0;
}

}  // namespace

double psx_projection_scale_load_config(const std::filesystem::path &file)
{
    toml::value root;
    try {
        // The error_code overload makes a failed status query count as "not a regular file"
        // instead of throwing.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec))
            return fail("cannot open " + file.string());
        // The configuration layer's bounded read and nesting guard.
        root = KorvantelV4::config_parse_toml_file(file);
    } catch (const std::exception &e) {
        return fail(e.what());
    }
    try {
        if (!root.is_table() || !root.contains("video"))
            return 1.0;
        const toml::value &video = root.at("video");
        if (!video.is_table())
            return fail("[video] is not a table");
        if (!video.contains("fov_scale"))
            return 1.0;
        const toml::value &v = video.at("fov_scale");
        double d;
        if (v.is_integer())
            d = double(v.as_integer());
        else if (v.is_floating())
            d = v.as_floating();
        else
            return fail("must be a number");
        // TOML can spell inf and nan, so finiteness is tested too; 0.5 and 8 pass, 0 and 8.5 do
        // not.
        if (!std::isfinite(d) || !(d > 0.0) || d > 8.0)
            return fail("must be > 0 and <= 8");
        return d;
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}
