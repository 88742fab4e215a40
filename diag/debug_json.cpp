// Argument readers and reply formatters of the debug commands. They search
// the raw request line for a quoted key; they are not a JSON parser.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "diag/debug_server.h"
#include "platform/hex.h"

namespace {

// The first place after the quoted key, past blanks and colons; null when
// the key is absent or too long for the 127-character pattern.
const char *find_value(const char *line, const char *key)
{
    if (!line || !key)
        return nullptr;
    char pat[128];
    // snprintf reports the length the whole pattern would need, so a pattern that was cut shows up
    // as 128 or more and is refused instead of matching a shorter key. With its two quotes, the
    // longest key that passes has 125 characters.
    const int n = std::snprintf(pat, sizeof pat, "\"%s\"", key);
    if (n < 0 || n >= (int)sizeof pat)
        return nullptr;
    // The first occurrence of the quoted word wins, wherever it stands in the line. For "count" :
    // 5 the pattern is 7 characters long, so p lands on the blank behind the closing quote and the
    // loop moves it to the 5. The result points into line and is valid only as long as line is.
    const char *p = std::strstr(line, pat);
    if (!p)
        return nullptr;
    p += n;
    while (*p == ' ' || *p == '\t' || *p == ':')
        ++p;
    return p;
}

// Appends the UTF-8 form of code point cp at out[*n] when it fits below
// cap - 1; false otherwise.
bool put_utf8(char *out, size_t cap, size_t *n, uint32_t cp)
{
    // The lead byte's top bits give the sequence length, and each following byte carries six bits
    // under 0x80. Code point 0xE9 takes the two-byte branch: 0xC0 | 3 gives 0xC3 and 0x80 | 0x29
    // gives 0xA9.
    char b[4];
    size_t len;
    if (cp < 0x80) {
        b[0] = (char)cp;
        len = 1;
    } else if (cp < 0x800) {
        b[0] = (char)(0xC0 | cp >> 6);
        b[1] = (char)(0x80 | (cp & 0x3F));
        len = 2;
    } else if (cp < 0x10000) {
        b[0] = (char)(0xE0 | cp >> 12);
        b[1] = (char)(0x80 | (cp >> 6 & 0x3F));
        b[2] = (char)(0x80 | (cp & 0x3F));
        len = 3;
    } else {
        b[0] = (char)(0xF0 | cp >> 18);
        b[1] = (char)(0x80 | (cp >> 12 & 0x3F));
        b[2] = (char)(0x80 | (cp >> 6 & 0x3F));
        b[3] = (char)(0x80 | (cp & 0x3F));
        len = 4;
    }
    // The extra 1 keeps room for the terminator, which the caller writes at the end. A sequence
    // goes in whole or not at all, and *n is unchanged on refusal.
    if (*n + len + 1 > cap)
        return false;
    std::memcpy(out + *n, b, len);
    *n += len;
    return true;
}

// Four hex digits at p as a number; -1 when they are not.
long hex4(const char *p)
{
    long v = 0;
    // Reading stops at the first character that is no digit, so a line that ends inside an escape
    // is not read past its terminator.
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        const int d = hex_digit_value(c);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

// Decodes the quoted string at value into out and returns null, or returns a fixed English reason.
// Text after the closing quote is not looked at. Out is a finished string only on null, on "not a
// string" and on "text too long"; after the other refusals it may hold part of the text without a
// terminator. debug_server_path_arg compares two of these reasons by their text, so rewording them
// changes its messages.
const char *json_string_decode(const char *value, char *out, size_t out_capacity)
{
    if (!out || out_capacity == 0)
        return "no room for the text";
    out[0] = '\0';
    if (!value || *value != '"')
        return "not a string";
    const char *p = value + 1;
    size_t n = 0;
    for (;;) {
        const unsigned char c = (unsigned char)*p;
        if (c == '\0')
            return "unterminated string";
        if (c == '"')
            break;
        if (c < 0x20)
            return "control character in a string";
        // An unescaped byte of 0x20 or more is copied as it stands, so text already in UTF-8
        // passes through byte by byte. Only escapes go through put_utf8.
        uint32_t cp = c;
        if (c == '\\') {
            ++p;
            switch (*p) {
            case '"': cp = '"'; break;
            case '\\': cp = '\\'; break;
            case '/': cp = '/'; break;
            case 'b': cp = '\b'; break;
            case 'f': cp = '\f'; break;
            case 'n': cp = '\n'; break;
            case 'r': cp = '\r'; break;
            case 't': cp = '\t'; break;
            case 'u': {
                const long hi = hex4(p + 1);
                if (hi < 0)
                    return "bad \\u escape";
                // Moves p to the last of the four digits, not past it, because the shared step
                // after the switch advances once more for every escape.
                p += 4;
                cp = (uint32_t)hi;
                // A low surrogate has a meaning only after a high one, and the branch below
                // consumes both together, so one met here stands alone.
                if (hi >= 0xDC00 && hi <= 0xDFFF)
                    return "bad \\u escape";
                if (hi >= 0xD800 && hi <= 0xDBFF) {
                    const long lo = p[1] == '\\' && p[2] == 'u' ? hex4(p + 3) : -1;
                    if (lo < 0xDC00 || lo > 0xDFFF)
                        return "bad \\u escape";
                    p += 6;
                    // Each half carries ten bits of the code point above 0x10000. For D83D and
                    // DE00 that is 0x3D << 10 = 0xF400, plus 0x200, plus 0x10000, which makes
                    // 0x1F600.
                    cp = 0x10000 + (((uint32_t)hi - 0xD800) << 10) + ((uint32_t)lo - 0xDC00);
                }
                // The output is a C string, so a decoded NUL would end it early and hide the rest
                // of the text.
                if (cp == 0)
                    return "NUL character in a string";
                break;
            }
            default:
                return "bad escape in a string";
            }
            ++p;
            if (!put_utf8(out, out_capacity, &n, cp)) {
                out[0] = '\0';
                return "text too long";
            }
            continue;
        }
        // One byte for this character and one for the terminator. A buffer of 4 therefore takes
        // three characters and refuses the fourth.
        if (n + 2 > out_capacity) {
            out[0] = '\0';
            return "text too long";
        }
        out[n++] = (char)c;
        ++p;
    }
    out[n] = '\0';
    return nullptr;
}

// Lenient reader: an absent key or a value that does not start like a number gives fallback, and
// the words true and false count as 1 and 0. Text after the number is ignored; commands that must
// refuse it use json_get_int_strict or json_arg_refusal.
int json_get_int(const char *line, const char *key, int fallback)
{
    const char *p = find_value(line, key);
    if (!p)
        return fallback;
    if (std::strncmp(p, "true", 4) == 0)
        return 1;
    if (std::strncmp(p, "false", 5) == 0)
        return 0;
    // A number written as a string is accepted too, so "12" and 12 read alike.
    if (*p == '"')
        ++p;
    if (!((*p >= '0' && *p <= '9') || *p == '-'))
        return fallback;
    errno = 0;
    const long v = std::strtol(p, nullptr, 0);
    // Where long is wider than int, a plain cast would keep only the low bits and turn 4294967296
    // into 0. Clamping gives INT_MAX instead.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

int json_get_id(const char *line)
{
    // json_get_int would turn true into 1, which a client could take for a real request number.
    // Both words therefore give 0, the same as a missing id.
    const char *p = find_value(line, "id");
    if (p && (std::strncmp(p, "true", 4) == 0 || std::strncmp(p, "false", 5) == 0))
        return 0;
    return json_get_int(line, "id", 0);
}

// Returns 1 with *out set, 0 when the key is absent, -1 when the value is no plain decimal
// integer, -2 when it lies outside lo..hi and -3 when it does not fit a long long. *out keeps its
// old value in all cases but the first, so a caller can preset a default.
int json_get_int_strict(const char *line, const char *key, long long lo, long long hi, long long *out)
{
    const char *p = find_value(line, key);
    if (!p)
        return 0;
    const char *q = p;
    if (*q == '-')
        ++q;
    if (!(*q >= '0' && *q <= '9'))
        return -1;
    // The digits are walked by hand first because strtoll stops quietly at the first foreign
    // character: it would read 1.5 as 1. Here q stops at the point, which is no terminator, and
    // the value is refused.
    while (*q >= '0' && *q <= '9')
        ++q;
    if (!(*q == '\0' || *q == ',' || *q == '}' || *q == ']' || *q == ' ' || *q == '\t' || *q == '\r' || *q == '\n'))
        return -1;  // a fraction, an exponent or something else after the digits
    errno = 0;
    const long long v = std::strtoll(p, nullptr, 10);
    // Must come before the range test. On overflow strtoll returns the nearest limit, which would
    // pass as a real value when lo..hi spans the whole type.
    if (errno == ERANGE)
        return -3;
    if (v < lo || v > hi)
        return -2;
    if (out)
        *out = v;
    return 1;
}

namespace {

// Where a token of the request line ends: at a blank, a comma or a
// closing bracket.
bool token_end(char c)
{
    return c == '\0' || c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value's text as the client wrote it (a string with its quotes), at
// most 40 characters, for a refusal.
void value_text(const char *p, char *out, size_t cap)
{
    size_t n = 0;
    if (*p == '"') {
        out[n++] = *p++;
        // Leaves two bytes of the buffer free, for the closing quote and the terminator.
        while (*p && *p != '"' && n + 2 < cap && n < 40)
            out[n++] = *p++;
        if (*p == '"' && n + 1 < cap)
            out[n++] = '"';
    } else if (*p == '[' || *p == '{') {
        // An array or object up to its closing bracket.
        int depth = 0;
        // The body runs once before depth is tested, since depth is 0 until the opening bracket
        // has been counted. For [1,[2]] it goes 1, 2, 1, 0 and the copy ends after the last
        // bracket.
        do {
            depth += *p == '[' || *p == '{' ? 1 : *p == ']' || *p == '}' ? -1 : 0;
            out[n++] = *p++;
        } while (*p && depth > 0 && n + 1 < cap && n < 40);
    } else {
        while (!token_end(*p) && n + 1 < cap && n < 40)
            out[n++] = *p++;
    }
    out[n] = '\0';
}

// How whole_number reads digits.
enum class Digits { decimal, decimal_or_0x, hex };

// The digits of [p, end) as a number (base 16 after 0x where allowed, or
// always for Digits::hex); false when anything else is there, and *range
// false when the number does not fit 64 bits.
bool whole_number(const char *p, const char *end, Digits digits, bool allow_sign, unsigned long long *mag,
                  bool *negative, bool *range)
{
    *negative = false;
    *range = true;
    if (allow_sign && p < end && *p == '-') {
        *negative = true;
        ++p;
    }
    int base = digits == Digits::hex ? 16 : 10;
    // Asks for at least one character after the prefix. A bare 0x stays in the current base and
    // fails at the x.
    if (digits != Digits::decimal && end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // Catches an empty text and a lone minus sign, which would otherwise count as 0.
    if (p == end)
        return false;
    unsigned long long v = 0;
    for (; p < end; ++p) {
        const int d = hex_digit_value(*p);
        if (d < 0 || d >= base)
            return false;
        // Tests before multiplying whether v * base + d would pass the largest 64-bit value. The
        // loop goes on after an overflow, so a wrong character further on still makes the text no
        // number instead of one out of range.
        if (v > (~0ull - (unsigned)d) / (unsigned)base)
            *range = false;
        v = v * (unsigned)base + (unsigned)d;
    }
    *mag = v;
    return true;
}

}  // namespace

// Checks one argument against the type its command declares, before the command reads it. Null
// means nothing to object to, which includes an absent key, a type name not listed here and null
// parameters; otherwise the result is why, holding a message with the key and the value as
// written.
const char *json_arg_refusal(const char *line, const char *key, const char *type, char *why, size_t why_size)
{
    if (!line || !key || !type || !why || why_size == 0)
        return nullptr;
    const char *p = find_value(line, key);
    // The quoted word counts as the key only when a colon follows it.
    if (!p)
        return nullptr;
    // find_value has already skipped blanks and colons, so the colon is looked for backwards from
    // the value.
    const char *k = p;
    while (k > line && (k[-1] == ' ' || k[-1] == '\t'))
        --k;
    if (k == line || k[-1] != ':')
        return nullptr;
    const std::string_view t(type);
    if (t == "text" || t == "file")
        return nullptr;  // read, and refused, by the command itself
    char got[48];
    value_text(p, got, sizeof got);
    const bool quoted = *p == '"';
    const char *b = quoted ? p + 1 : p;
    const char *e = b;
    if (quoted) {
        // From here e is the end of the value's text, or null for a string that is not closed or
        // has something stuck to its closing quote. Only a quoted value can make it null, which is
        // why the integer branch, refusing quoted values first, needs no test of e.
        while (*e && *e != '"')
            ++e;
        if (*e != '"' || !token_end(e[1]))
            e = nullptr;
    } else {
        while (!token_end(*e))
            ++e;
    }
    const bool boolean = !quoted && ((e - b == 4 && std::strncmp(b, "true", 4) == 0) ||
                                     (e - b == 5 && std::strncmp(b, "false", 5) == 0));
    unsigned long long mag = 0;
    bool negative = false, fits = true;
    auto say = [&](const char *fmt) {
        std::snprintf(why, why_size, fmt, key, got);
        return why;
    };
    if (t == "bool" || t == "number") {
        if (boolean)
            return nullptr;
        // A number past 32 bits is read as the nearest one (json_get_int).
        if (!e || !whole_number(b, e, Digits::decimal_or_0x, true, &mag, &negative, &fits))
            return say(t == "bool" ? "%s must be true or false (got %s)" : "%s must be a number (got %s)");
        return nullptr;
    }
    if (t == "integer") {
        if (quoted || !whole_number(b, e, Digits::decimal, true, &mag, &negative, &fits))
            return say("%s must be an integer (got %s)");
        // The negative side reaches one further than the positive one, so -9223372036854775808 is
        // accepted and the same digits without the sign are not.
        const bool in_range = fits && (negative ? mag <= 9223372036854775808ull : mag <= 9223372036854775807ull);
        return in_range ? nullptr : say("%s is out of range of an integer (got %s)");
    }
    if (t == "number64") {
        if (!e || !whole_number(b, e, Digits::decimal_or_0x, false, &mag, &negative, &fits))
            return say("%s must be a number of 0 or more (got %s)");
        return fits ? nullptr : say("%s is out of range of a 64-bit number (got %s)");
    }
    if (t == "decimal") {
        char *stop = nullptr;
        // An empty string needs its own test: strtod converts nothing and leaves stop at b, which
        // equals e, so the comparison below would accept it.
        if (!e || e == b)
            return say("%s must be a number (got %s)");
        errno = 0;
        std::strtod(b, &stop);
        return stop == e ? nullptr : say("%s must be a number (got %s)");
    }
    if (t == "hex") {
        // A string of hex digits (0x allowed), or a bare decimal number.
        if (!e || !whole_number(b, e, quoted ? Digits::hex : Digits::decimal, false, &mag, &negative, &fits))
            return say("%s must be a hex string such as \"80010000\" (got %s)");
        // Quoting decides the base: "10" is 16 here, while a bare 10 is ten.
        return fits && mag <= 0xFFFFFFFFull ? nullptr : say("%s is out of range of 32 bits (got %s)");
    }
    return nullptr;
}

// Copies the value as text without decoding escapes, cut to the buffer. Returns out, or null when
// the key is absent or there is no buffer; a key with nothing after it gives an empty string.
char *json_get_str(const char *line, const char *key, char *out, size_t out_capacity)
{
    if (!out || out_capacity == 0)
        return nullptr;
    const char *p = find_value(line, key);
    if (!p)
        return nullptr;
    size_t n = 0;
    if (*p == '\0' || *p == ',') {
        out[0] = '\0';
        return out;
    }
    if (*p == '"') {
        ++p;
        while (p[n] && p[n] != '"' && n + 1 < out_capacity) {
            out[n] = p[n];
            ++n;
        }
        out[n] = '\0';
        return out;
    }
    bool digits = true;
    while (p[n] && p[n] != ',' && p[n] != '}' && p[n] != ' ' && p[n] != '\t' && p[n] != '\r' && p[n] != '\n' &&
           n + 1 < out_capacity) {
        digits = digits && p[n] >= '0' && p[n] <= '9';
        out[n] = p[n];
        ++n;
    }
    out[n] = '\0';
    // A bare decimal number is rewritten as hex so that callers which parse the text as hex get
    // the right value: 16 becomes 0x10. Quoted text is returned above and keeps its digits as they
    // are.
    if (n > 0 && digits) {
        const unsigned long long v = std::strtoull(out, nullptr, 10);
        std::snprintf(out, out_capacity, "0x%llX", v);
    }
    return out;
}

void json_escape_string(char *out, size_t out_capacity, const char *text)
{
    if (!out || out_capacity == 0)
        return;
    size_t n = 0;
    out[0] = '\0';
    if (!text)
        return;
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
        char piece[8];
        size_t len;
        if (*p == '"' || *p == '\\') {
            piece[0] = '\\';
            piece[1] = (char)*p;
            len = 2;
        } else if (*p < 0x20) {
            std::snprintf(piece, sizeof piece, "\\u%04X", *p);
            len = 6;
        } else {
            piece[0] = (char)*p;
            len = 1;
        }
        // Stops at the first piece that does not fit whole, so an escape is not cut in the middle.
        if (n + len + 1 > out_capacity)
            break;
        std::memcpy(out + n, piece, len);
        n += len;
    }
    out[n] = '\0';
}

void append_word_array(char *buf, size_t size, size_t *pos, const uint32_t *words, unsigned count)
{
    if (!buf || !pos || size < 16 || *pos + 2 > size)
        return;
    auto put = [&](const char *fmt, auto... args) {
        if (*pos >= size)
            return;
        const int n = std::snprintf(buf + *pos, size - *pos, fmt, args...);
        // snprintf reports the length it wanted. When that does not fit, *pos goes to the
        // terminator at size - 1, so it cannot run past the buffer and later calls add nothing.
        if (n > 0)
            *pos = (size_t)n >= size - *pos ? size - 1 : *pos + (size_t)n;
    };
    put("[");
    for (unsigned i = 0; i < count && words; ++i) {
        // An element takes up to 13 characters, the closing bracket and the terminator one each,
        // 15 in all. With size 64 the last element starts at 47 at the latest and ends before 60,
        // leaving room for both.
        if (*pos >= size - 16)
            break;
        put(i ? ",\"0x%08X\"" : "\"0x%08X\"", words[i]);
    }
    put("]");
}

// Turns a relative name into a full path under the working folder. Returns 1 with out filled, or 0
// with the reason in *err and out emptied; err may be null.
int debug_server_file_name(const char *requested, char *out, size_t out_capacity, const char **err)
{
    const char *why = nullptr;
    namespace fs = std::filesystem;
    if (!requested || !requested[0]) {
        why = "empty file name";
    } else {
        const fs::path p(requested);
        if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) {
            why = "file name must be relative";
        } else {
            // Any component equal to .. is refused, even in a/../b, which would stay inside the
            // folder.
            for (const fs::path &c : p)
                if (c == "..")
                    why = "file name must not contain ..";
        }
        if (!why) {
            // Two error codes keep a failure of the working folder apart from one of the name. The
            // second call is skipped once ec is set, so ec has to be judged first below.
            std::error_code ec, name_ec;
            const fs::path cwd = fs::current_path(ec);
            const std::string full = ec ? std::string() : (cwd / p).lexically_normal().string();
            const fs::path base = ec ? fs::path() : fs::canonical(cwd, ec);
            // A symbolic link inside the folder may not lead out of it.
            const fs::path real = ec ? fs::path() : fs::weakly_canonical(cwd / p, name_ec);
            // Both paths have their links resolved before the comparison. A file at sub/x.png
            // gives sub/x.png, while a link to a neighbouring folder gives a path starting with ..
            // and is refused.
            const auto rel = real.lexically_relative(base);
            if (ec)
                why = "no working folder";
            else if (name_ec)
                why = name_ec == std::errc::filename_too_long ? "file name too long" : "file name cannot be resolved";
            else if (rel.empty() || *rel.begin() == "..")
                why = "file name leads out of the working folder";
            else if (!out || full.size() + 1 > out_capacity)
                why = "file name too long";
            else
                std::memcpy(out, full.c_str(), full.size() + 1);
        }
    }
    if (why) {
        if (err)
            *err = why;
        if (out && out_capacity)
            out[0] = '\0';
        return 0;
    }
    return 1;
}

// Reads a file name argument and passes it to debug_server_file_name. requested receives the name
// as asked for or the fallback, out the full path. The fallback goes through the same checks as a
// client's name.
int debug_server_path_arg(const char *line, const char *key, const char *fallback, bool empty_is_fallback,
                          char *requested, size_t requested_capacity, char *out, size_t out_capacity,
                          const char **err)
{
    if (!requested || requested_capacity == 0)
        return debug_server_file_name(nullptr, out, out_capacity, err);
    const char *value = find_value(line, key);
    if (value && *value != '"') {
        requested[0] = '\0';
        if (err)
            *err = "file name must be a string";
        if (out && out_capacity)
            out[0] = '\0';
        return 0;
    }
    if (value) {
        // The JSON string decoded; a name that does not fit is refused, not
        // cut short.
        if (const char *why = json_string_decode(value, requested, requested_capacity)) {
            // After most refusals the decoder leaves an unfinished text in the buffer, so it is
            // emptied here before the caller can print it.
            requested[0] = '\0';
            if (err)
                *err = std::strcmp(why, "text too long") == 0               ? "file name too long"
                       : std::strcmp(why, "NUL character in a string") == 0 ? "file name must not contain a NUL character"
                                                                              : why;
            if (out && out_capacity)
                out[0] = '\0';
            return 0;
        }
    }
    if (!value || (empty_is_fallback && !requested[0]))
        std::snprintf(requested, requested_capacity, "%s", fallback ? fallback : "");
    return debug_server_file_name(requested, out, out_capacity, err);
}
