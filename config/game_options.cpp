/*
 * Turns option declarations into checked records and carries the options' values from one run to
 * the next in a text file. game_options_configure copies the caller's arrays into fixed module
 * tables and loads the accepted values, so it has to run before the rest has any effect. From then
 * on psx_game_option_store answers with a loaded value in place of the one passed in, and
 * game_options_save_now reads guest RAM and rewrites the file. The tables share one index per
 * option, g_count bounds every walk over them, and g_have_file decides whether loaded values are
 * used.
 */
#include "config/game_options.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/config_values.h"
#include "config/user_settings.h"
#include "machine/memory.h"
#include "platform/file.h"

// ---- Declarations (game_options.toml) ----------------------------------------

namespace KorvantelV4 {

std::vector<GameOption> load_game_options(const std::filesystem::path &path)
{
    std::vector<GameOption> options;
    if (path.empty())
        return options;
    // With an error code, exists() reports false instead of throwing when the path can't be
    // examined, so that case also ends in an empty list.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return options;

    try {
        const toml::value root = config_parse_toml_file(path);
        if (!root.is_table() || !root.contains("option"))
            return options;
        const toml::array &list = toml::find<toml::array>(root, "option");
        for (const toml::value &entry : list) {
            GameOption o;
            o.name = toml::find<std::string>(entry, "name");
            o.addr = parse_hex(toml::find<std::string>(entry, "addr"),
                               fmt::format("game_options [[option]] '{}' addr", o.name));
            // Checked at 64 bits before it is narrowed: 4294967297 would otherwise become 1 and
            // pass.
            const int64_t size = toml::find<int64_t>(entry, "size");
            if (size != 1 && size != 2)
                throw std::runtime_error(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size));
            o.size = uint32_t(size);
            if (entry.contains("init_store_pc"))
                o.init_store_pc = parse_hex(toml::find<std::string>(entry, "init_store_pc"),
                                            fmt::format("game_options '{}' init_store_pc", o.name));
            // min is looked at only together with max. A max of 5 alone gives the range 0 to 5,
            // while a min alone leaves has_range false. Equal bounds are accepted and allow one
            // value.
            if (entry.contains("max")) {
                o.max = toml::find<int64_t>(entry, "max");
                o.min = entry.contains("min") ? toml::find<int64_t>(entry, "min") : 0;
                if (o.max < o.min)
                    throw std::runtime_error(fmt::format("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min));
                o.has_range = true;
            }
            options.push_back(std::move(o));
        }
    } catch (const std::runtime_error &) {
        // This handler has to come first, as the one below would also catch a runtime_error and
        // replace it with a new object.
        throw;
    } catch (const std::exception &e) {
        // The TOML library's own errors, passed on with their text.
        throw std::runtime_error(e.what());
    }
    return options;
}

} // namespace KorvantelV4

// ---- Values file (.options) --------------------------------------------------

namespace {

// Entries 0 to g_count - 1 of the tables below are in use; at 0 the module does nothing.
int g_count;
char g_path[1024];
uint32_t g_addr[GAME_OPTIONS_MAX];
uint8_t g_size[GAME_OPTIONS_MAX];
char g_name[GAME_OPTIONS_MAX][32];
int32_t g_vmin[GAME_OPTIONS_MAX];
int32_t g_vmax[GAME_OPTIONS_MAX];
// Meaningful only where g_loaded_valid is set at the same index, because configuring again clears
// the flags and not the values.
int32_t g_loaded[GAME_OPTIONS_MAX];
uint8_t g_loaded_valid[GAME_OPTIONS_MAX];
// Set once at least one value from the file was accepted; a file that opens but yields none leaves
// it 0.
int g_have_file;
// The g_dbg_ values are reported by game_options_debug_json and steer nothing else.
int g_dbg_fopen;
int g_dbg_matched;
int g_dbg_rejected;
int g_dbg_ver_bad;

constexpr int k_format_version = 1;
// The values file holds one short line per option (at most 32) and the
// writer's comment; anything larger is not one of ours.
constexpr size_t k_values_file_limit = 64 * 1024;

// Copies at most cap - 1 characters and always ends them with a NUL, so cap must be at least 1. A
// null src gives an empty string.
void copy_cut(char *dst, size_t cap, const char *src)
{
    size_t n = 0;
    if (src != nullptr)
        while (n + 1 < cap && src[n] != '\0')
            ++n;
    if (n > 0)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// The option's current value in guest RAM, least significant byte first.
uint32_t read_option(int i)
{
    // The result is zero-extended: bytes 0x34, 0x12 give 0x1234, and a single 0xFF gives 255, not
    // -1.
    uint32_t v = psx_read_byte(g_addr[i]) & 0xFFu;
    if (g_size[i] == 2)
        v |= (psx_read_byte(g_addr[i] + 1) & 0xFFu) << 8;
    return v;
}

// snprintf-style appender: counts the full length, writes what fits.
struct JsonOut {
    char *buf;
    size_t size;
    size_t len = 0;

    void put(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, fmt);
        // Once len reaches size, vsnprintf gets a null buffer of size 0 and only measures. With
        // size 10 and len 8, a five-character piece stores one character and a NUL, and len
        // becomes 13.
        char *dst = len < size ? buf + len : nullptr;
        const int n = std::vsnprintf(dst, dst ? size - len : 0, fmt, ap);
        va_end(ap);
        if (n > 0)
            len += size_t(n);
    }

    // A JSON string with quotes, backslashes and control characters escaped.
    void str(const char *s)
    {
        put("\"");
        for (; *s != '\0'; ++s) {
            // Through a signed char, bytes from 0x80 up would be negative and fall into the
            // control-character branch; as unsigned they pass through unchanged.
            const unsigned char c = static_cast<unsigned char>(*s);
            if (c == '"' || c == '\\')
                put("\\%c", c);
            else if (c < 0x20)
                put("\\u%04x", unsigned(c));
            else
                put("%c", c);
        }
        put("\"");
    }
};

} // namespace

int game_options_configure(const char *path, const uint32_t *addrs, const uint8_t *sizes, const char *const *names,
                           const int32_t *mins, const int32_t *maxs, int count)
{
    // Cleared before the argument check, so a refused call also switches off what an earlier call
    // set up.
    g_count = 0;
    if (path == nullptr || count <= 0 || addrs == nullptr || sizes == nullptr || names == nullptr)
        return count;
    const int n = count < GAME_OPTIONS_MAX ? count : GAME_OPTIONS_MAX;
    copy_cut(g_path, sizeof g_path, path);
    for (int i = 0; i < n; ++i) {
        g_addr[i] = addrs[i];
        // Any size other than 2 counts as one byte, so read_option has two cases to handle.
        g_size[i] = sizes[i] == 2 ? 2 : 1;
        copy_cut(g_name[i], sizeof g_name[i], names[i]);
        g_vmin[i] = mins ? mins[i] : INT32_MIN;
        g_vmax[i] = maxs ? maxs[i] : INT32_MAX;
    }
    g_have_file = 0;
    g_dbg_fopen = 0;
    g_dbg_matched = 0;
    g_dbg_rejected = 0;
    g_dbg_ver_bad = 0;
    std::memset(g_loaded_valid, 0, size_t(n));
    g_count = n;

    // Only a regular file of a size the writer could have made is read: a
    // FIFO or a device there counts as a file that does not open.
    std::string text;
    if (platform_read_file(g_path, k_values_file_limit, &text) != 0)
        return 0;
    g_dbg_fopen = 1;

    int matched = 0;
    char line[256];  // lines are taken in pieces of at most 255 characters
    for (size_t at = 0; at < text.size();) {
        const size_t eol = text.find('\n', at);
        // The piece includes its newline, and one byte of the buffer stays free for the NUL. A
        // line of 300 characters is handled as pieces of 255 and 45, each parsed as a line of its
        // own.
        const size_t len = std::min(eol == std::string::npos ? text.size() - at : eol + 1 - at, sizeof line - 1);
        std::memcpy(line, text.data() + at, len);
        line[len] = '\0';
        // Advanced before the checks below, whose continue statements would otherwise repeat the
        // same piece forever.
        at += len;
        if (line[0] == '#' || line[0] == '\n' || line[0] == '\r')
            continue;
        char *eq = std::strchr(line, '=');
        if (eq == nullptr)
            continue;
        *eq = '\0';
        // strtol's long is 64 bits here; range checks use the full value so
        // that an oversized number is rejected rather than wrapped.
        const long value = std::strtol(eq + 1, nullptr, 0);
        if (std::strcmp(line, "format_version") == 0) {
            // Only a newer version stops the load. Values accepted from earlier lines may already
            // be flagged valid, but g_have_file is still 0, so psx_game_option_store ignores them.
            if (value > k_format_version) {
                g_dbg_ver_bad = 1;
                return 0;
            }
            continue;
        }
        for (int i = 0; i < g_count; ++i) {
            if (std::strcmp(line, g_name[i]) != 0)
                continue;
            // Both limits fit in 32 bits, so a value that passes also survives the cast below. If
            // a name appears twice in the file, the last value in range wins, since a rejected one
            // leaves the earlier value in place.
            if (value < g_vmin[i] || value > g_vmax[i]) {
                ++g_dbg_rejected;
            } else {
                g_loaded[i] = int32_t(value);
                g_loaded_valid[i] = 1;
                ++matched;
            }
            // Where two declarations share a name, only the first receives the value.
            break;
        }
    }
    g_dbg_matched = matched;
    g_have_file = matched != 0;
    return 0;
}

void game_options_save_now()
{
    if (g_count <= 0)
        return;
    uint32_t values[GAME_OPTIONS_MAX];
    bool any = false;
    for (int i = 0; i < g_count; ++i) {
        values[i] = read_option(i);
        any = any || values[i] != 0;
    }
    // Once values were loaded, zeros are written too, so an option the player set back to 0
    // doesn't return with its old value.
    if (!any && !g_have_file)
        return;
    std::string text = "# persistent game options - written by the runtime on exit\n";
    text += fmt::format("format_version={}\n", k_format_version);
    for (int i = 0; i < g_count; ++i)
        text += fmt::format("{}={}\n", g_name[i], values[i]);
    // Replaced as a whole, so a crash during the write keeps the old values.
    platform_write_file_atomic(g_path, text.data(), text.size());
}

uint32_t psx_game_option_store(uint32_t addr, uint32_t value)
{
    if (!g_have_file)
        return value;
    for (int i = 0; i < g_count; ++i) {
        // Dropping the top three bits makes 0x00012340, 0x80012340 and 0xA0012340 the same
        // location. The first entry that matches decides, even if it has no loaded value. A
        // negative one comes back in two's complement: -1 as 0xFFFFFFFF.
        if ((g_addr[i] & 0x1FFFFFFFu) == (addr & 0x1FFFFFFFu))
            return g_loaded_valid[i] ? uint32_t(g_loaded[i]) : value;
    }
    return value;
}

int game_options_debug_json(char *buf, size_t size)
{
    char path[sizeof g_path];
    std::memcpy(path, g_path, sizeof path);
    for (char *p = path; *p != '\0'; ++p)
        if (*p == '\\')
            *p = '/';

    if (buf == nullptr)
        size = 0;
    JsonOut out{buf, size};
    out.put("{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
            "\"format_version\":%d,\"path\":",
            g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad, k_format_version);
    out.str(path);
    out.put(",\"fields\":[");
    // Stops after the option that fills the buffer. With a null buf, size is 0 and no option is
    // listed.
    for (int i = 0; i < g_count && out.len < size; ++i) {
        if (i > 0)
            out.put(",");
        out.put("{\"name\":");
        out.str(g_name[i]);
        out.put(",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,\"valid\":%d,\"cur\":%u}",
                g_addr[i], int(g_size[i]), g_vmin[i], g_vmax[i], uint32_t(g_loaded[i]), int(g_loaded_valid[i]),
                read_option(i));
    }
    const size_t before_close = out.len;
    out.put("]}");
    // Truncated output still ends in a NUL inside the buffer.
    if (size > 0 && out.len >= size)
        buf[size - 1] = '\0';
    // The 2 stands for the closing "]}", counted whether or not it fitted.
    return int(before_close + 2);
}
