// Shard file names, provenance manifests and cache directory names.
#include "overlay/overlay_cache.h"
#include "platform/hex.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "machine/crc32.h"
#include "overlay/overlay_path_canon.h"
#include "platform/dynlib.h"
#include "platform/file.h"

namespace {

constexpr uint32_t kSegMask = 0xE0000000u;
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr size_t kManifestFileLimit = 16u << 20;
constexpr char kProvenancePrefix[] = "# korvantel overlay provenance ";
constexpr size_t kProvenancePrefixLen = sizeof kProvenancePrefix - 1;  // 31
// The 31 characters of the prefix plus the 9 of "hosted-v1" or "orphan-v1".
constexpr size_t kHeaderLineLen = 40;
constexpr char kResidentText[] = "korvantel bios resident shard v1";
// Has the same value as OVERLAY_ABI_TAG in overlay_abi.h but is a separate constant, so a change
// to one does not reach the other.
constexpr uint32_t kShardAbiTag = 30;

int hex_value(char c) { return hex_digit_value(c); }

// Reads exactly eight digits and stops at the first character that is not one. A null out only
// checks the digits.
bool hex8(const char *p, uint32_t *out)
{
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const int d = hex_value(p[i]);
        if (d < 0)
            return false;
        v = v << 4 | uint32_t(d);
    }
    if (out)
        *out = v;
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Folds ASCII letters only, so the result does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_nocase(const char *a, size_t alen, const char *b)
{
    const size_t blen = std::strlen(b);
    if (alen != blen)
        return false;
    for (size_t i = 0; i < alen; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Reads the hex fields of one record: exactly `count` fields of 1 to
// `digits` hex digits separated by blanks, and nothing else but blanks.
bool read_fields(const char *p, const char *end, int count, size_t digits, uint64_t *out)
{
    for (int f = 0; f < count; ++f) {
        while (p < end && is_blank(*p))
            ++p;
        uint64_t v = 0;
        size_t n = 0;
        while (p < end && hex_value(*p) >= 0) {
            v = v << 4 | uint64_t(hex_value(*p));
            ++p;
            ++n;
        }
        // Leading zeros count as digits, so "000000001" is refused where 8 are allowed. A value
        // that overflowed in the loop has too many digits and is refused here as well.
        if (n == 0 || n > digits)
            return false;
        // A field ends at a blank or the end of the line.
        if (p < end && !is_blank(*p))
            return false;
        out[f] = v;
    }
    while (p < end && is_blank(*p))
        ++p;
    return p == end;
}

bool ranges_overlap(const OverlayManRange &a, const OverlayManRange &b)
{
    // The ends are computed in 64 bits so that they cannot wrap. Ranges are half open: one of 0x10
    // bytes at 0x80010000 does not overlap one that starts at 0x80010010.
    const uint64_t a0 = a.start, a1 = uint64_t(a.start) + a.len;
    const uint64_t b0 = b.start, b1 = uint64_t(b.start) + b.len;
    return a0 < b1 && b0 < a1;
}

bool entry_in_ranges(const OverlayManRecord &r)
{
    // Compared by physical address, so entry 0xA0010000 lies in a range that starts at 0x80010000.
    const uint32_t pe = r.entry & kPhysMask;
    for (int i = 0; i < r.nranges; ++i) {
        const uint64_t ps = r.ranges[i].start & kPhysMask;
        if (pe >= ps && pe < ps + r.ranges[i].len)
            return true;
    }
    return false;
}

// Skips trailing slashes, so "a/seg-kuseg/" gives "seg-kuseg" with length 9. The result points
// into path and is not terminated there, so callers must use the length.
const char *last_component(const char *path, size_t *len)
{
    size_t n = std::strlen(path);
    while (n > 0 && path[n - 1] == '/')
        --n;
    size_t b = n;
    while (b > 0 && path[b - 1] != '/')
        --b;
    *len = n - b;
    return path + b;
}

}  // namespace

int psx_overlay_cache_name_parse(const char *name, uint32_t *region, uint32_t *checksum)
{
    if (!name)
        return 0;
    const size_t suffix = std::strlen(PLATFORM_LIBRARY_SUFFIX);
    const size_t len = std::strlen(name);
    // Two forms are accepted: two groups of eight digits with an underscore between them (17
    // characters), or three such groups (26). The test also keeps the suffix comparison below from
    // starting before the name.
    if (len != 17 + suffix && len != 26 + suffix)
        return 0;
    if (std::memcmp(name + len - suffix, PLATFORM_LIBRARY_SUFFIX, suffix) != 0)
        return 0;
    uint32_t r = 0, k = 0;
    if (!hex8(name, &r) || name[8] != '_' || !hex8(name + 9, &k))
        return 0;
    // The third group must be hex but its value is not returned.
    if (len == 26 + suffix && (name[17] != '_' || !hex8(name + 18, nullptr)))
        return 0;
    // The outputs are written only after every check has passed, so a refused name leaves them
    // untouched.
    if (region)
        *region = r;
    if (checksum)
        *checksum = k;
    return 1;
}

int man_structurally_valid(const OverlayManRecord &rec)
{
    if (rec.nranges < 1 || rec.nranges > k_overlay_max_ranges)
        return 0;
    const uint32_t seg = rec.entry & kSegMask;
    if (seg != k_overlay_seg_kuseg && seg != k_overlay_seg_kseg0 && seg != k_overlay_seg_kseg1)
        return 0;
    // The mask demands a word-aligned entry whose physical address is below 8 MiB: 0x80010002
    // fails on its low bits and 0x80800000 on bit 23.
    if ((rec.entry & 0x1F800003u) != 0)
        return 0;
    bool entry_on_word = false;
    const uint32_t pe = rec.entry & kPhysMask;
    for (int i = 0; i < rec.nranges; ++i) {
        const OverlayManRange &r = rec.ranges[i];
        // Ranges are given as kseg0 addresses whatever segment the entry uses.
        if (r.start < 0x80000000u || r.start > 0x807FFFFFu)
            return 0;
        if ((r.start & 3) != 0 || (r.len & 3) != 0 || r.len < 4)
            return 0;
        const uint64_t ps = r.start & kPhysMask;
        if (ps + r.len > k_overlay_ram_span)
            return 0;
        for (int j = 0; j < i; ++j)
            if (ranges_overlap(r, rec.ranges[j]))
                return 0;
        // The entry must begin a whole word of some range. With 8 bytes at physical 0x10000,
        // entries 0x10000 and 0x10004 pass and 0x10008 does not.
        if (pe >= ps && pe <= ps + r.len - 4)
            entry_on_word = true;
    }
    return entry_on_word ? 1 : 0;
}

int overlay_manifest_parse(const char *text, size_t len, OverlayManifest *out)
{
    // Filled locally and moved to out only at the end, so a refused manifest leaves the caller's
    // object unchanged.
    OverlayManifest m;
    bool seen_header = false, seen_s = false, seen_p = false;
    const char *p = text;
    const char *const end = text + len;
    while (p < end) {
        const char *eol = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *line_end = eol ? eol : end;
        const size_t full = size_t(line_end - p);
        // Two limits apply to each line: under 160 bytes in all without the newline, and at most
        // 128 before the first CR.
        if (full >= 160)
            return 0;
        const char *cr = static_cast<const char *>(std::memchr(p, '\r', full));
        const size_t before_cr = cr ? size_t(cr - p) : full;
        if (before_cr > 128)
            return 0;
        // A zero byte or a non-ASCII byte refuses the whole manifest, even in a line that would
        // otherwise be skipped.
        for (const char *q = p; q < line_end; ++q)
            if (*q == 0 || static_cast<unsigned char>(*q) >= 128)
                return 0;
        // The line without a trailing CR.
        const char *le = line_end;
        if (le > p && le[-1] == '\r')
            --le;
        const size_t n = size_t(le - p);
        if (n >= kProvenancePrefixLen && std::memcmp(p, kProvenancePrefix, kProvenancePrefixLen) == 0) {
            int kind = k_overlay_prov_unknown;
            // Only the first provenance line can set a known kind, and only at the exact length. A
            // second one finds seen_header set and turns the result back to unknown.
            if (!seen_header && n == kHeaderLineLen) {
                const char *k = p + kProvenancePrefixLen;
                if (std::memcmp(k, "hosted-v1", 9) == 0)
                    kind = k_overlay_prov_hosted;
                else if (std::memcmp(k, "orphan-v1", 9) == 0)
                    kind = k_overlay_prov_orphan;
            }
            m.provenance = kind;
            seen_header = true;
        } else {
            const char *q = p;
            while (q < le && is_blank(*q))
                ++q;
            const char tag = q < le ? *q : 0;
            // The tag must stand alone. A line such as "FUNC 1" is skipped like a remark, while a
            // bare "F" is a record and is refused for its missing fields.
            if ((tag == 'S' || tag == 'P' || tag == 'F' || tag == 'R') && (q + 1 == le || is_blank(q[1]))) {
                uint64_t f[2] = {0, 0};
                const int count = tag == 'F' || tag == 'R' ? 2 : 1;
                if (!read_fields(q + 1, le, count, tag == 'P' ? 16 : 8, f))
                    return 0;
                if (tag == 'S') {
                    // S may appear once and only before the first F, because every F is checked
                    // against the segment as soon as it is read.
                    if (seen_s || !m.funcs.empty())
                        return 0;
                    if (f[0] != k_overlay_seg_kuseg && f[0] != k_overlay_seg_kseg0 && f[0] != k_overlay_seg_kseg1)
                        return 0;
                    m.segment = uint32_t(f[0]);
                    seen_s = true;
                } else if (tag == 'P') {
                    if (seen_p)
                        return 0;
                    m.has_pair = true;
                    m.pair_id = f[0];
                    seen_p = true;
                } else if (tag == 'F') {
                    if ((uint32_t(f[0]) & kSegMask) != m.segment)
                        return 0;
                    OverlayManRecord r;
                    r.entry = uint32_t(f[0]);
                    r.crc = uint32_t(f[1]);
                    m.funcs.push_back(r);
                } else if (!m.funcs.empty()) {
                    // Ranges belong to the latest F record. An R line before the first F has its
                    // fields checked but is then dropped.
                    OverlayManRecord &r = m.funcs.back();
                    if (r.nranges == k_overlay_max_ranges || f[1] == 0)
                        return 0;
                    r.ranges[r.nranges++] = {uint32_t(f[0]), uint32_t(f[1])};
                }
            }
        }
        p = eol ? eol + 1 : end;
    }
    if (m.funcs.empty())
        return 0;
    // These checks wait until all lines are read, since the ranges of a function follow its F
    // line.
    for (size_t i = 0; i < m.funcs.size(); ++i) {
        const OverlayManRecord &r = m.funcs[i];
        if (r.nranges == 0)
            return 0;
        for (int j = 0; j < r.nranges; ++j) {
            const uint64_t ps = r.ranges[j].start & kPhysMask;
            if (ps >= k_overlay_ram_span || ps + r.ranges[j].len > k_overlay_ram_span)
                return 0;
        }
        if (!entry_in_ranges(r))
            return 0;
    }
    // No two F records share an entry: sorted physical entries, neighbours
    // compared (a manifest at the reader's cap holds a million records).
    {
        std::vector<uint32_t> entries(m.funcs.size());
        for (size_t i = 0; i < m.funcs.size(); ++i)
            entries[i] = m.funcs[i].entry & kPhysMask;
        std::sort(entries.begin(), entries.end());
        if (std::adjacent_find(entries.begin(), entries.end()) != entries.end())
            return 0;
    }
    if (!man_structurally_valid(m.funcs.back()))
        return 0;
    if (out)
        *out = std::move(m);
    return 1;
}

int overlay_manifest_read(const char *path, OverlayManifest *out)
{
    std::string bytes;
    // An unreadable file and a malformed one both return 0, and so does an empty file, as it holds
    // no functions.
    if (platform_read_file(path, kManifestFileLimit, &bytes) != 0)
        return 0;
    return overlay_manifest_parse(bytes.data(), bytes.size(), out);
}

// One running CRC goes through the ranges in record order and is inverted once at the end, so
// reordering the R lines changes the result.
uint32_t overlay_manifest_crc(const OverlayManRecord &rec, const uint8_t *ram, size_t ram_size, int *ok)
{
    uint32_t crc = 0xFFFFFFFFu;
    if (ok)
        *ok = 1;
    for (int i = 0; i < rec.nranges; ++i) {
        const uint64_t ps = rec.ranges[i].start & kPhysMask;
        if (ps + rec.ranges[i].len > ram_size) {
            // Callers should test ok to detect a range beyond RAM, as the returned value could
            // also be a real CRC.
            if (ok)
                *ok = 0;
            return 0xFFFFFFFFu;
        }
        crc = crc32_update(crc, ram + ps, rec.ranges[i].len);
    }
    return ~crc;
}

uint32_t overlay_cache_dir_segment(const char *dir)
{
    size_t n = 0;
    const char *c = last_component(dir, &n);
    if (equal_nocase(c, n, "seg-kuseg"))
        return k_overlay_seg_kuseg;
    if (equal_nocase(c, n, "seg-kseg1"))
        return k_overlay_seg_kseg1;
    // Any other name, not just a kseg0 one, counts as kseg0.
    return k_overlay_seg_kseg0;
}

int overlay_cache_tier_of_path(const char *path)
{
    // gcc is tested first and so wins when both tests match; 0 means neither.
    return path_component_eq(path, "gcc") ? k_overlay_tier_gcc : path_component_eq(path, "tcc") ? k_overlay_tier_tcc : 0;
}

const char *overlay_cache_tier_name(int tier)
{
    return tier == k_overlay_tier_gcc ? "gcc" : tier == k_overlay_tier_tcc ? "tcc" : "";
}

std::string overlay_cache_tag(uint32_t build_id, uint32_t config_hash)
{
    char tag[64];
    // Both ids are padded to eight digits: build id 0x1234 and hash 0xABCD give
    // "_00001234_gc0000abcd_f" in the middle of the tag.
    std::snprintf(tag, sizeof tag, "cg%d_%08x_gc%08x_f%u", k_overlay_codegen_version, build_id, config_hash,
                  k_overlay_shard_flavor);
    return tag;
}

std::string overlay_cache_base_dir(const std::string &root, const std::string &game, int tier, uint32_t build_id,
                                   uint32_t config_hash)
{
    // The tag is the last component, so a new build id or config hash leads to a different
    // directory and leaves the old one in place.
    return root + "/" + game + "/" + overlay_cache_tier_name(tier) + "/" + PLATFORM_TAG + "/" +
           overlay_cache_tag(build_id, config_hash);
}

std::string overlay_cache_sibling(const std::string &library_path, const char *ext)
{
    const size_t suffix = std::strlen(PLATFORM_LIBRARY_SUFFIX);
    // The extension replaces the library suffix; a path without that suffix gets it appended
    // whole.
    if (library_path.size() >= suffix &&
        library_path.compare(library_path.size() - suffix, suffix, PLATFORM_LIBRARY_SUFFIX) == 0)
        return library_path.substr(0, library_path.size() - suffix) + ext;
    return library_path + ext;
}

int overlay_cache_bios_resident(const std::string &library_path)
{
    const std::string marker = overlay_cache_sibling(library_path, ".resident");
    // With O_NONBLOCK the open does not hang if the marker turns out to be a FIFO without a
    // writer.
    const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    char buf[256];
    size_t have = 0;
    // Loops because a read may return fewer bytes than asked. End of file or any error but EINTR
    // stops it, and the bytes read so far are still searched.
    while (have < 255) {
        const ssize_t got = ::read(fd, buf + have, 255 - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += size_t(got);
    }
    ::close(fd);
    const size_t tlen = sizeof kResidentText - 1;
    // The text may stand anywhere in the first 255 bytes. Adding tlen to i, rather than
    // subtracting it from have, keeps a shorter file from wrapping the unsigned bound.
    for (size_t i = 0; i + tlen <= have; ++i)
        if (std::memcmp(buf + i, kResidentText, tlen) == 0)
            return 1;
    return 0;
}

std::string overlay_cache_abi_marker_name()
{
    char name[32];
    // The tag is printed in hex, so 30 gives ".abi_0000001e.ok".
    std::snprintf(name, sizeof name, ".abi_%08x.ok", kShardAbiTag);
    return name;
}
