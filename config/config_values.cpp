#include "config/config_values.h"
#include "platform/hex.h"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "host/host_paths.h"

const PsxIrPreset k_psx_ir_presets[8] = {
    {"native", "Native", 1},     {"720p", "720p", 720},   {"1080p", "1080p", 1080},
    {"1440p", "1440p", 1440},    {"4k", "4K", 2160},      {"5k", "5K", 2880},
    {"8k", "8K", 4320},          {"display", "Match display", -1},
};

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string ascii_lowered(const std::string &s)
{
    std::string out = s;
    for (char &c : out)
        c = ascii_lower(c);
    return out;
}

int hex_digit(char c) { return hex_digit_value(c); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

} // namespace

bool psx_ir_parse(const char *text, int32_t *out)
{
    if (text == nullptr || text[0] == '\0')
        return false;
    for (const PsxIrPreset &preset : k_psx_ir_presets) {
        size_t i = 0;
        while (text[i] != '\0' && preset.name[i] != '\0' && ascii_lower(text[i]) == preset.name[i])
            ++i;
        if (text[i] == '\0' && preset.name[i] == '\0') {
            *out = preset.value;
            return true;
        }
    }
    int32_t value = 0;
    size_t digits = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
        ++digits;
        if (value > 8640)
            return false;
    }
    if (digits == 0 || value < 2)
        return false;
    *out = value;
    return true;
}

namespace {

uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

uint32_t psx_resolve_internal_scale_ss(int32_t target, int32_t ref_lines, int32_t display_px_h, int32_t max_scale,
                                       int32_t ss_permille)
{
    int64_t f = ref_lines > 0 ? ref_lines : 240;
    int64_t c;
    if (ss_permille > 1000) {
        const int64_t g = ss_permille < 4000 ? ss_permille : 4000;
        if (target == -1) {
            if (display_px_h <= 0)
                return 1;
            c = (int64_t)ceil_div((uint64_t)display_px_h * (uint64_t)g, 1000);
        } else if (target < 2) {
            return 1;
        } else if ((int64_t)target * g <= 34560000) {
            c = (int64_t)ceil_div((uint64_t)target * (uint64_t)g, 1000);
        } else {
            if (ref_lines <= 0)
                return max_scale > 1 ? (uint32_t)max_scale : 1u;
            c = 34560;
            f = ref_lines;
        }
    } else if (target == -1) {
        c = display_px_h;
    } else if (target < 2) {
        return 1;
    } else {
        c = target;
    }
    if (f >= c)
        return 1;
    const int64_t s = (int64_t)ceil_div((uint64_t)c, (uint64_t)f);
    const int64_t r = s < max_scale ? s : max_scale;
    return r > 0 ? (uint32_t)r : 1u;
}

int32_t psx_ir_from_supersampling(int32_t scale, int32_t ref_lines)
{
    if (scale < 2)
        return 1;
    const int64_t r = ref_lines > 0 ? ref_lines : 240;
    for (const int32_t p : {720, 1080, 1440, 2160, 2880, 4320})
        if ((int64_t)ceil_div((uint64_t)p, (uint64_t)r) == scale)
            return p;
    const int64_t v = (int64_t)scale * r;
    return v < 8640 ? (int32_t)v : 8640;
}

namespace KorvantelV4 {

uint32_t parse_hex(const std::string &text, const std::string &field)
{
    // The conversion follows a 32-bit unsigned long stoul: a leading minus
    // negates modulo 2^32, a magnitude above 32 bits is out of range.
    auto fail = [&]() -> uint32_t {
        throw std::runtime_error(fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, "stoul"));
    };
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && is_space(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i + 2 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && hex_digit(text[i + 2]) >= 0)
        i += 2;
    uint64_t magnitude = 0;
    size_t digits = 0;
    bool overflow = false;
    for (; i < n; ++i) {
        const int d = hex_digit(text[i]);
        if (d < 0)
            break;
        magnitude = magnitude * 16 + uint64_t(d);
        if (magnitude > 0xFFFFFFFFull)
            overflow = true;  // keep consuming digits, as the library does
        if (overflow)
            magnitude = 0x100000000ull;
        ++digits;
    }
    if (digits == 0 || overflow)
        return fail();
    // Text after the digits (a letter O for a zero, a digit separator) is a
    // mistake, not the end of the number; trailing blanks are not.
    size_t end = i;
    while (end < n && is_space(text[end]))
        ++end;
    if (end < n)
        throw std::runtime_error(fmt::format("config field '{}': expected hex string, got '{}' (text after the digits: '{}')",
                                             field, text, text.substr(i)));
    uint32_t value = uint32_t(magnitude);
    if (negative)
        value = uint32_t(0u - value);
    return value;
}

double toml_number(const toml::value &table, const std::string &key)
{
    const toml::value &v = toml::find(table, key);
    if (v.is_integer())
        return double(v.as_integer());
    return toml::get<double>(v);
}

bool parse_aspect_ratio(const std::string &text, int32_t *out_w, int32_t *out_h)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size())
        return false;
    const std::string left = text.substr(0, colon);
    const std::string right = text.substr(colon + 1);
    int w = 0;
    int h = 0;
    try {
        size_t used = 0;
        w = std::stoi(left, &used, 10);
        if (used != left.size())
            return false;
        h = std::stoi(right, &used, 10);
        if (used != right.size())
            return false;
    } catch (const std::exception &) {
        return false;
    }
    if (w < 1 || w > 99 || h < 1 || h > 99)
        return false;
    if (w * 3 < h * 4 || w * 9 > h * 32)
        return false;
    *out_w = w;
    *out_h = h;
    return true;
}

int32_t pad_mode_from_string(const std::string &text, int32_t fallback)
{
    const std::string word = ascii_lowered(text);
    if (word == "hybrid")
        throw std::runtime_error("[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, "
                                 "not a game.toml value. Use \"analog\" or \"digital\" here.");
    if (word == "analog")
        return k_pad_mode_analog;
    if (word == "digital")
        return k_pad_mode_digital;
    return fallback;
}

int32_t pad_mode_from_settings_string(const std::string &text, int32_t fallback)
{
    const std::string word = ascii_lowered(text);
    if (word == "analog" || word == "hybrid")
        return k_pad_mode_analog;
    if (word == "digital")
        return k_pad_mode_digital;
    return fallback;
}

std::string pad_mode_to_string(int32_t mode) { return mode == k_pad_mode_digital ? "digital" : "analog"; }

bool draw_distance_clamp_reads(uint32_t insn, uint32_t reg)
{
    if (reg == 0 || reg >= 32)
        return false;
    const uint32_t op = insn >> 26;
    const uint32_t rs = (insn >> 21) & 31;
    const uint32_t rt = (insn >> 16) & 31;
    if (op >= 8 && op <= 14)
        return reg == rs;
    if (op != 0)
        return false;
    const uint32_t funct = insn & 63;
    switch (funct) {
    case 0: case 2: case 3:
        return reg == rt;
    case 4: case 6: case 7:
    case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43:
        return reg == rs || reg == rt;
    default:
        return false;
    }
}

std::filesystem::path config_make_absolute(const std::filesystem::path &file)
{
    if (host_is_network_path(file) || (file.has_root_name() && file.has_root_directory()))
        return file;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(file, ec);
    return ec ? file : abs;
}

std::filesystem::path find_project_root(const std::filesystem::path &file)
{
    // Walk a lexically normal form so that ".." pieces do not send the
    // search back down into a folder below the one it came from.
    const std::filesystem::path start = config_make_absolute(file).lexically_normal().parent_path();
    static const char *const k_markers[] = {".gitignore", ".git", "CMakeLists.txt"};
    std::filesystem::path dir = start;
    for (int level = 0; level < 8; ++level) {
        for (const char *marker : k_markers) {
            std::error_code ec;
            const auto st = std::filesystem::symlink_status(dir / marker, ec);
            if (!ec && st.type() != std::filesystem::file_type::not_found && st.type() != std::filesystem::file_type::none)
                return dir;
        }
        const std::filesystem::path parent = dir.parent_path();
        if (parent == dir || parent.empty())
            break;
        dir = parent;
    }
    return start;
}

namespace {

// Whether text is UTF-8 as TOML requires it (no overlong forms, no
// surrogates, nothing past U+10FFFF). The parser copies a string token
// before checking its encoding and then reports a bad byte through an
// iterator of the whole text, reading outside the copy: such text must not
// reach it.
bool utf8_valid(const std::string &text)
{
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t c = uint8_t(text[i]);
        size_t len = 0;
        uint8_t lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        const uint8_t second = uint8_t(text[i + 1]);
        if (second < lo || second > hi)
            return false;
        for (size_t k = 2; k < len; ++k)
            if ((uint8_t(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

// 0 when the text nests at most limit deep, 1 when arrays or inline tables
// nest deeper, 2 when dotted keys or table names do. A dotted key adds one
// level per part to the brackets it stands in, and a bracket opened as its
// value keeps those levels until it closes; the run of parts ends at the
// next '=', ',', bracket or line end (a number's point counts once).
// With long_line_values above 0, 3 when a line longer than
// k_toml_max_line_bytes holds more values than that: strings, and the
// pieces that '=' and ',' separate. 4 when the text is not valid UTF-8.
int toml_nesting_kind(const std::string &text, int limit, int long_line_values = 0)
{
    if (!utf8_valid(text))
        return 4;
    const size_t n = text.size();
    int depth = 0;
    int dots = 0;
    int key_dots = 0;  // the parts past the first of the key whose value comes
    // The levels each open bracket added (at most limit of them are open).
    std::vector<int> opened;
    size_t i = 0;
    size_t line_start = 0;
    int values = 1;
    auto starts = [&](size_t at, const char *lit) { return text.compare(at, std::strlen(lit), lit) == 0; };
    // At a line end outside strings (or the text's end): whether the line
    // just ended is a long one with too many values.
    auto line_too_busy = [&](size_t end) {
        const bool busy = long_line_values > 0 && end - line_start > k_toml_max_line_bytes && values > long_line_values;
        line_start = end + 1;
        values = 1;
        return busy;
    };
    while (i < n) {
        const char c = text[i];
        if (c == '#') {
            while (i < n && text[i] != '\n')
                ++i;
        } else if (starts(i, "\"\"\"") || starts(i, "'''")) {
            // A multi-line string ends at the first unescaped run of three
            // quotes; up to two more quotes of that run still belong to it
            // ("""a"""" holds a"), so the whole run is consumed.
            const char *close = c == '"' ? "\"\"\"" : "'''";
            ++values;
            for (i += 3; i < n && !starts(i, close); ++i) {
                if (text[i] == '\n') {
                    line_start = i + 1;  // the string goes on as one value of the next line
                    values = 1;
                }
                if (c == '"' && text[i] == '\\')
                    ++i;
            }
            i += 3;
            for (int extra = 0; extra < 2 && i < n && text[i] == c; ++extra)
                ++i;
        } else if (c == '"' || c == '\'') {
            // A one-line string ends at its closing quote or, unclosed, at
            // the line end: an escape never carries it onto the next line.
            ++values;
            for (++i; i < n && text[i] != c && text[i] != '\n'; ++i)
                if (c == '"' && text[i] == '\\' && i + 1 < n && text[i + 1] != '\n')
                    ++i;
            if (i < n && text[i] == c)
                ++i;
        } else {
            if (c == '[' || c == '{') {
                // A bracket opened as a dotted key's value nests below the
                // tables the key made (`a.b = {` is three levels), and all
                // of them stay open until it closes, across lines too.
                const int levels = 1 + dots + key_dots;
                const bool keyed = dots + key_dots > 0;
                dots = 0;
                key_dots = 0;
                depth += levels;
                if (depth > limit)
                    return keyed ? 2 : 1;
                opened.push_back(levels);
            } else if (c == ']' || c == '}') {
                dots = 0;
                if (!opened.empty()) {
                    depth -= opened.back();
                    opened.pop_back();
                }
            } else if (c == '.') {
                if (depth + ++dots > limit)
                    return 2;
            } else if (c == '=' || c == ',') {
                // The tables of the key before '=' hold its value.
                key_dots = c == '=' ? dots : 0;
                dots = 0;
                ++values;
            } else if (c == '\n') {
                dots = 0;
                key_dots = 0;
                if (line_too_busy(i))
                    return 3;
            }
            ++i;
        }
    }
    return line_too_busy(n) ? 3 : 0;
}

} // namespace

bool toml_nesting_within(const std::string &text, int limit)
{
    return toml_nesting_kind(text, limit) == 0;
}

bool toml_long_string_text_within(const std::string &text)
{
    return toml_nesting_kind(text, k_toml_max_nesting, k_toml_long_line_values) == 0;
}

std::string toml_text_refusal(const std::string &text)
{
    if (text.size() > k_toml_max_file_bytes)
        return fmt::format("the file is larger than {} KiB", k_toml_max_file_bytes / 1024);
    switch (toml_nesting_kind(text, k_toml_max_nesting)) {
    case 1:
        return fmt::format("arrays or inline tables nested deeper than {} levels", k_toml_max_nesting);
    case 2:
        return fmt::format("dotted keys or table names nested deeper than {} levels", k_toml_max_nesting);
    case 4:
        return "the text is not valid UTF-8";
    default:
        break;
    }
    size_t line = 1;
    for (size_t at = 0; at < text.size(); ++line) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end - at > k_toml_max_line_bytes)
            return fmt::format("line {} is longer than {} bytes (write long arrays over several lines)", line,
                               k_toml_max_line_bytes);
        at = end + 1;
    }
    return {};
}

std::string derive_out_stem(const std::string &name)
{
    if (name.size() >= 4) {
        const std::string tail = ascii_lowered(name.substr(name.size() - 4));
        if (tail == ".bin" || tail == ".exe")
            return name.substr(0, name.size() - 4);
    }
    return name;
}

} // namespace KorvantelV4
