// Mod package records: lookups, identifiers and versions, option values,
// encodings, hex strings, archive names, the LUI/ORI guard and the bounded
// whole-file reader.
#include "mods/mod_packages.h"
#include "machine/psx_sha256.h"
#include "platform/file.h"
#include "platform/hex.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace KorvantelV4 {

// ---------------------------------------------------------------------------
// Data model lookups.

const char *mod_channel_name(ModChannel channel)
{
    switch (int32_t(channel)) {
    case 1:
        return "experimental";
    case 2:
        return "developer";
    default:
        return "stable";
    }
}

bool mod_channel_from_name(const std::string &text, ModChannel &channel)
{
    if (text == "stable")
        channel = ModChannel::stable;
    else if (text == "experimental")
        channel = ModChannel::experimental;
    else if (text == "developer")
        channel = ModChannel::developer;
    else
        return false;
    return true;
}

// The pointer leads into package.features, so it holds only as long as that vector is neither
// changed nor destroyed. The option and resource lookups below have the same limit.
const ModFeature *find_feature(const ModPackage &package, const std::string &feature_id)
{
    for (const ModFeature &f : package.features)
        if (f.id == feature_id)
            return &f;
    return nullptr;
}

// Both ids must match, so two features can each have an option of the same id without one hiding
// the other.
const ModOption *find_option(const ModPackage &package, const std::string &feature_id, const std::string &option_id)
{
    for (const ModOption &o : package.options)
        if (o.feature == feature_id && o.id == option_id)
            return &o;
    return nullptr;
}

const ModResource *find_resource(const ModPackage &package, const std::string &feature_id,
                                 const std::string &resource_id)
{
    for (const ModResource &r : package.resources)
        if (r.feature == feature_id && r.id == resource_id)
            return &r;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Identifiers and versions.

bool valid_id(const std::string &s)
{
    // Refusing the empty text here also lets front() and back() below be called on it.
    if (s.empty() || s.size() > 96)
        return false;
    // Capitals, separators and bytes outside ASCII are refused, not folded. Dots inside are free,
    // so "a..b" passes.
    for (const char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return s.front() != '.' && s.back() != '.';
}

namespace {

// One all-digit component of at most 2^63 - 1.
bool parse_component(const std::string &text, size_t begin, size_t end, int64_t &out)
{
    // An empty component ends here, which is how "1..2" and "1.2." are refused.
    if (begin >= end)
        return false;
    uint64_t v = 0;
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        const uint64_t d = uint64_t(c - '0');
        // Tests v * 10 + d against the limit before computing it. With v = 922337203685477580, a
        // next digit of 7 gives exactly 2^63 - 1 and passes, while 8 lowers the bound to
        // 922337203685477579 and is refused.
        if (v > (uint64_t(std::numeric_limits<int64_t>::max()) - d) / 10)
            return false;
        v = v * 10 + d;
    }
    // Written only on success. Leading zeros are accepted, so "01" yields 1.
    out = int64_t(v);
    return true;
}

int bytewise(const std::string &a, const std::string &b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

// On failure the components read so far stay filled in ("1.x.0" leaves major at 1), so callers
// must test valid before they use the numbers.
SemanticVersion parse_semver(const std::string &s)
{
    SemanticVersion v;
    std::string text = s;
    // The first hyphen splits the text and later ones belong to the prerelease: "1.2.3-rc-1" gives
    // 1.2.3 and "rc-1". The cut comes before the dots are searched, so dots in a prerelease don't
    // count as components.
    const size_t hyphen = s.find('-');
    if (hyphen != std::string::npos) {
        v.prerelease = s.substr(hyphen + 1);
        text = s.substr(0, hyphen);
    }
    int64_t *parts[3] = {&v.major, &v.minor, &v.patch};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        size_t end = text.find('.', at);
        if (end == std::string::npos)
            end = text.size();
        if (!parse_component(text, at, end, *parts[i]))
            return v;
        if (i < 2) {
            if (end == text.size())
                return v;  // "1" or "1.2"
            at = end + 1;
        } else if (end != text.size()) {
            return v;  // a fourth component or a trailing dot
        }
    }
    v.valid = true;
    return v;
}

int compare_semver(const std::string &a, const std::string &b)
{
    const SemanticVersion va = parse_semver(a);
    const SemanticVersion vb = parse_semver(b);
    // One unreadable version is enough to compare both as plain text: "1.10" against "1.9.0" gives
    // -1, because '1' sorts before '9'.
    if (!va.valid || !vb.valid)
        return bytewise(a, b);
    if (va.major != vb.major)
        return va.major < vb.major ? -1 : 1;
    if (va.minor != vb.minor)
        return va.minor < vb.minor ? -1 : 1;
    if (va.patch != vb.patch)
        return va.patch < vb.patch ? -1 : 1;
    // With equal numbers, a version without a prerelease ranks higher: 1.0.0-rc comes before
    // 1.0.0.
    if (va.prerelease.empty() != vb.prerelease.empty())
        return va.prerelease.empty() ? 1 : -1;
    return bytewise(va.prerelease, vb.prerelease);
}

bool version_satisfies(const std::string &version, const std::string &range)
{
    if (range.empty() || range == "*")
        return true;
    auto starts = [&](const char *p) { return range.rfind(p, 0) == 0; };
    // The two-character operators must be tried first. Otherwise ">=1.0.0" would match ">" and
    // leave "=1.0.0" as an operand that doesn't parse.
    if (starts(">="))
        return compare_semver(version, range.substr(2)) >= 0;
    if (starts("<="))
        return compare_semver(version, range.substr(2)) <= 0;
    if (starts(">"))
        return compare_semver(version, range.substr(1)) > 0;
    if (starts("<"))
        return compare_semver(version, range.substr(1)) < 0;
    // The caret means the same major number and not below the operand: "^1.2.0" accepts 1.9.3 but
    // refuses 1.1.9, 1.2.0-rc and 2.0.0. Unlike the other operators it has no text fallback, since
    // both sides must parse.
    if (starts("^")) {
        const std::string operand = range.substr(1);
        const SemanticVersion vo = parse_semver(operand);
        const SemanticVersion vv = parse_semver(version);
        return vo.valid && vv.valid && vo.major == vv.major && compare_semver(version, operand) >= 0;
    }
    // Without an operator the texts must be identical, so "01.0.0" doesn't satisfy "1.0.0"
    // although both parse to the same numbers.
    return version == range;
}

bool valid_version_range(const std::string &range)
{
    if (range.empty() || range == "*")
        return true;
    size_t op = 0;
    if (range.rfind(">=", 0) == 0 || range.rfind("<=", 0) == 0)
        op = 2;
    else if (range[0] == '>' || range[0] == '<' || range[0] == '^')
        op = 1;
    // A bare operator leaves an empty operand, which doesn't parse. op never exceeds the length of
    // range, so substr can't throw.
    return parse_semver(range.substr(op)).valid;
}

// ---------------------------------------------------------------------------
// Option values and encodings.

uint64_t mod_encoding_max(ModValueEncoding encoding)
{
    switch (encoding) {
    case ModValueEncoding::u8:
        return 0xFF;
    case ModValueEncoding::u16le:
        return 0xFFFF;
    // Covers u32le and the LUI/ORI pair, which both carry a 32-bit value.
    default:
        return 0xFFFFFFFFull;
    }
}

uint64_t mod_encoding_width(ModValueEncoding encoding)
{
    switch (encoding) {
    case ModValueEncoding::u8:
        return 1;
    case ModValueEncoding::u16le:
        return 2;
    case ModValueEncoding::u32le:
        return 4;
    // The LUI/ORI pair occupies two 4-byte instructions, so its width exceeds that of the value it
    // carries.
    default:
        return 8;
    }
}

std::string canonical_int64(int64_t v)
{
    // The longest text, that of -2^63, has 20 characters, so the conversion can't run out of room.
    // to_chars writes no terminator, hence the string built from the pointer range.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// value may be changed even when the result is false: "007" stores 7 and then fails the comparison
// with "7". Use it only after true.
bool parse_canonical_int64(const std::string &text, int64_t &value)
{
    // The conversion itself is strict (no blanks, no '+'); the comparison
    // with the canonical rendering refuses leading zeros and "-0".
    const char *begin = text.data();
    const char *end = begin + text.size();
    const auto r = std::from_chars(begin, end, value);
    if (r.ec != std::errc() || r.ptr != end)
        return false;
    return canonical_int64(value) == text;
}

bool valid_option_value(const ModOption &option, const std::string &text)
{
    switch (option.type) {
    case ModOptionType::boolean:
        return text == "true" || text == "false";
    case ModOptionType::choice:
        for (const ModChoice &c : option.choices)
            if (c.value == text)
                return true;
        return false;
    case ModOptionType::integer: {
        int64_t v = 0;
        if (!parse_canonical_int64(text, v))
            return false;
        // Refusing a step of zero or less here keeps the remainder below from dividing by zero.
        if (v < option.min || v > option.max || option.step <= 0)
            return false;
        // Steps count from min, not from zero: with min -10 and step 5, -5 is 5 above min and
        // passes, while -7 is 3 above and fails. The subtraction is unsigned because the distance
        // between two int64 values may not fit in int64.
        return (uint64_t(v) - uint64_t(option.min)) % uint64_t(option.step) == 0;
    }
    }
    return false;
}

// Checks only the two ends after adding addend, as every value between them then fits too. For u8,
// a range of -5 to 250 with addend 5 becomes 0 to 255 and fits; addend 6 reaches 256 and is
// refused.
bool option_range_fits_encoding(const ModOption &option, ModValueEncoding encoding, int64_t addend)
{
    constexpr int64_t k_max = std::numeric_limits<int64_t>::max();
    constexpr int64_t k_min = std::numeric_limits<int64_t>::min();
    // Signed overflow is undefined, so both sums are checked by rearranging the comparison before
    // either is formed.
    if (addend > 0 && (option.min > k_max - addend || option.max > k_max - addend))
        return false;
    if (addend < 0 && (option.min < k_min - addend || option.max < k_min - addend))
        return false;
    const int64_t lo = option.min + addend;
    if (lo < 0)
        return false;
    const int64_t hi = option.max + addend;
    // hi >= lo >= 0 for a well-formed range; a negative hi (max < min) is
    // refused rather than read as a huge unsigned value.
    return hi >= 0 && uint64_t(hi) <= mod_encoding_max(encoding);
}

bool parse_hex_bytes(const std::string &text, std::vector<uint8_t> &bytes)
{
    std::string digits;
    digits.reserve(text.size());
    for (const char c : text) {
        // Separators go before the digits are paired, so they may even split a byte: "1 2_34"
        // reads as 12 34.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '_')
            continue;
        digits.push_back(c);
    }
    // An odd count returns before bytes is cleared, whereas a bad digit further down leaves the
    // bytes decoded so far. Empty text succeeds with no bytes.
    if (digits.size() % 2)
        return false;
    bytes.clear();
    auto nibble = hex_digit_value;
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int hi = nibble(digits[i]);
        const int lo = nibble(digits[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

// Gives a verdict only; the name itself isn't rewritten to its normalised form.
bool safe_archive_name(const std::string &name)
{
    if (name.empty() || name.size() > 512)
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return false;
    // A letter and a colon is a Windows drive prefix, refused on every platform, even in the
    // relative form "C:file".
    const char c0 = name[0];
    if (name.size() >= 2 && ((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z')) && name[1] == ':')
        return false;
    // Lexical normalisation with '/' and '\' as one separator: single dots
    // go, a name followed by ".." cancels; a leading ".." stays (and fails).
    std::vector<std::string> parts;
    bool trailing_empty = false;
    size_t at = 0;
    while (true) {
        size_t end = name.find_first_of("/\\", at);
        const bool last = end == std::string::npos;
        if (last)
            end = name.size();
        const std::string part = name.substr(at, end - at);
        if (last) {
            trailing_empty = part.empty() || part == ".";
            if (part.empty() || part == ".") {
                break;
            }
        }
        if (part.empty() || part == ".") {
            // repeated separators and single dots are dropped
        } else if (part == "..") {
            // Only a real name can be cancelled. "a/../b" reduces to "b", but in "a/../../b" the
            // second ".." finds nothing to cancel, is kept, and fails the final check.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else
                parts.push_back(part);
        } else {
            parts.push_back(part);
        }
        if (last)
            break;
        at = end + 1;
    }
    // A name that ends in a separator or a single dot keeps an empty last
    // component, as does one that normalises to nothing.
    if (trailing_empty || parts.empty())
        return false;
    for (const std::string &p : parts)
        if (p.empty() || p == "." || p == "..")
            return false;
    return true;
}

// g must point to 8 readable bytes. Example: 01 80 04 3C 34 12 84 34 reads as 3C048001 and
// 34841234, that is LUI $4, 0x8001 and ORI $4, $4, 0x1234, and passes.
bool mips_lui_ori_pair(const uint8_t *g)
{
    // Assembling the words byte by byte makes the result independent of host byte order and of the
    // alignment of g.
    const uint32_t w0 = uint32_t(g[0]) | uint32_t(g[1]) << 8 | uint32_t(g[2]) << 16 | uint32_t(g[3]) << 24;
    const uint32_t w1 = uint32_t(g[4]) | uint32_t(g[5]) << 8 | uint32_t(g[6]) << 16 | uint32_t(g[7]) << 24;
    const uint32_t rt = (w0 >> 16) & 31;
    // LUI is opcode 15 with an rs field of zero. Register 0 is refused because writes to it are
    // discarded, so the pair would load nothing.
    if ((w0 >> 26) != 15 || ((w0 >> 21) & 31) != 0 || rt == 0)
        return false;
    return (w1 >> 26) == 13 && ((w1 >> 21) & 31) == rt && ((w1 >> 16) & 31) == rt;
}

// Capitals are refused rather than converted, so an accepted text can be compared directly with
// the output of sha256_hex.
bool lowercase_sha256(const std::string &text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string sha256_hex(const uint8_t digest[32]) { return psx_sha256_hex(digest); }

// ---------------------------------------------------------------------------
// The containment rule of package paths.

bool package_path_contained(const std::filesystem::path &directory, const std::filesystem::path &candidate)
{
    std::error_code ec;
    // canonical needs an existing path, so a missing candidate counts as not contained, as does
    // any other resolution error.
    const std::filesystem::path canon_candidate = std::filesystem::canonical(candidate, ec);
    if (ec)
        return false;
    const std::filesystem::path canon_dir = std::filesystem::canonical(directory, ec);
    if (ec)
        return false;
    // With links already resolved on both sides, a lexical comparison is enough. It works on whole
    // components: /m/ab relative to /m/a is "../ab", so a shared name prefix doesn't count as
    // inside.
    const std::filesystem::path rel = canon_candidate.lexically_relative(canon_dir);
    if (rel.empty() || (rel.has_root_name() && rel.has_root_directory()))
        return false;
    // The directory itself yields "." and counts as contained.
    return *rel.begin() != "..";
}

// ---------------------------------------------------------------------------
// The bounded whole-file reader.

bool read_file(const std::filesystem::path &path, std::vector<uint8_t> &bytes, std::string *error,
               const char *too_large)
{
    // Returns false so that each failing case can set the message and return in one statement. On
    // success error is left untouched.
    auto fail = [&](const std::string &message) {
        if (error)
            *error = message;
        return false;
    };
    // Only a regular file is read, never waited on (a FIFO), and no more of
    // it than the limit.
    switch (platform_read_file(path, k_mod_read_file_limit, &bytes)) {
    case 0:
        return true;
    case EFBIG:
        return fail(too_large ? std::string(too_large) : path.string() + " is larger than 256 MiB");
    // These two codes are reported as a failed read; every code not listed is reported as a
    // failure to open.
    case ENOMEM:
    case EIO:
        return fail("cannot read " + path.string());
    default:
        return fail("cannot open " + path.string());
    }
}

} // namespace KorvantelV4
