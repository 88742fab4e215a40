/*
 * Turns fields of a request line into checked values and builds the JSON replies of the debug
 * commands. The hex and 64-bit readers write *out only on success, so a caller's preset value
 * serves as the default. DbgText owns one malloc buffer: callers check ok(), append with add(),
 * close with fin(), and send() then passes the text to the server.
 */
#include "diag/debug_cmd_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/debug_server.h"
#include "gpu/gr_backend.h"
#include "machine/memory.h"

namespace {

constexpr size_t kReserve = 64;

}  // namespace

void dbg_reply_error(int id, const char *msg)
{
    // msg goes into the JSON string unescaped, so it must hold no quote or backslash.
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, msg);
}

void dbg_reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

const char *dbg_backend_name()
{
    const RendererBackendKind kind = gr_backend();
    return kind == RENDERER_BACKEND_OPENGL ? "opengl" : kind == RENDERER_BACKEND_VULKAN ? "vulkan" : "software";
}

uint32_t dbg_peek_word(uint32_t addr)
{
    uint32_t w = 0;
    return psx_peek_word(addr & ~3u, &w) ? w : 0;
}

uint32_t dbg_peek_byte(uint32_t addr)
{
    uint32_t w = 0;
    // Byte 0 is the low byte of the word: with w = 0x11223344, offset 2 shifts by 16 and gives
    // 0x22.
    if (psx_peek_word(addr & ~3u, &w))
        return (w >> ((addr & 3u) * 8)) & 0xFFu;
    return psx_read_byte(addr) & 0xFFu;
}

bool dbg_arg_hex(const char *line, const char *key, uint32_t *out)
{
    char buf[32];
    if (!json_get_str(line, key, buf, sizeof buf) || !buf[0])
        return false;
    const char *p = buf;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    *out = (uint32_t)std::strtoul(p, nullptr, 16);
    return true;
}

bool dbg_arg_phys(const char *line, const char *key, uint32_t *out)
{
    if (!dbg_arg_hex(line, key, out))
        return false;
    *out = dbg_phys(*out);
    return true;
}

bool dbg_arg_u64(const char *line, const char *key, uint64_t *out)
{
    char buf[32];
    if (!json_get_str(line, key, buf, sizeof buf) || !buf[0])
        return false;
    *out = std::strtoull(buf, nullptr, 0);
    return true;
}

int dbg_arg_int_clamped(const char *line, const char *key, int fallback, int lo, int hi)
{
    const int v = json_get_int(line, key, fallback);
    return v < lo ? lo : v > hi ? hi : v;
}

DbgText::DbgText(size_t capacity)
{
    buf_ = static_cast<char *>(std::malloc(capacity + kReserve));
    if (buf_) {
        cap_ = capacity + kReserve;
        buf_[0] = '\0';
    }
}

DbgText::~DbgText() { std::free(buf_); }

bool DbgText::vappend(size_t limit, const char *format, va_list ap)
{
    if (!buf_ || len_ + 1 >= limit)
        return false;
    const int n = std::vsnprintf(buf_ + len_, limit - len_, format, ap);
    // n leaves out the terminator: with limit 100 and 90 characters held, 9 more fit and 10 are
    // refused. By then vsnprintf has written a cut piece, so the terminator goes back to the old
    // end.
    if (n < 0 || len_ + (size_t)n + 1 > limit) {
        buf_[len_] = '\0';
        return false;
    }
    len_ += (size_t)n;
    return true;
}

bool DbgText::add(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const bool r = vappend(cap_ - kReserve, format, ap);
    va_end(ap);
    return r;
}

bool DbgText::fin(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const bool r = vappend(cap_, format, ap);
    va_end(ap);
    return r;
}

void DbgText::send() const
{
    if (buf_)
        debug_server_send_line(buf_);
}
