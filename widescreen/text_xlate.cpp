// Run-time text translation: translation tables loaded from
// <base>/translations/*.toml, the per-dispatch hook that redirects Shift-JIS
// arguments to translated copies below the guest stack (and captures
// untranslated strings for translators), the in-place label, message and
// separator patches, the VRAM patches after uploads, and the debug replies.
#include "widescreen/text_xlate.h"
#include "platform/hex.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <toml.hpp>

#include "config/config_values.h"
#include "gpu/gr_backend.h"
#include "machine/memory.h"
#include "platform/file.h"
#include "runtime/dirty_ram.h"
#include "runtime/psx_cpu_state.h"

// Loads translation rows into a hash table and several patch lists, then applies them by three
// routes. A dispatch reads the four argument registers as strings, hashes each one, and on a hit
// writes an encoded copy below the stack and repoints the register. When the dispatch count is a
// multiple of 512, the in-place passes compare guest RAM with the sources still waiting and
// overwrite those found. A VRAM upload compares and replaces pictures inside its rectangle. The
// tables are shared under g_mtx, while atomic flags and counts let the hook skip the lock when
// nothing waits.
std::atomic<uint8_t> g_text_xlate_on{0};
std::atomic<uint64_t> g_text_xlate_calls{0};
uint8_t *g_text_xlate_ram = memory_get_ram_ptr();

namespace {

// How a string ends. In a table row kTermNone makes the message pass write neither padding nor a
// terminator; a copy made for an argument then still ends in one zero byte.
enum Term : uint8_t { kTermNone = 0, kTermNul = 1, kTermFfff = 2 };

struct TranslationEntry {
    std::string text;
    Term term;
};
// src serves twice: it must be found at ram_addr before anything is written, and its length is the
// most the new text may fill.
struct MsgInplace {
    uint32_t ram_addr;
    std::vector<uint8_t> src;
    std::string text;
    Term term;
    bool patched;
};
// width counts bytes, not characters. The loader keeps it at or above the length of src, and the
// label pass fills it to the last whole code.
struct GlyphLabel {
    uint32_t addr, width;
    std::vector<uint8_t> src;
    std::string text;
    bool patched;
};
// src and repl hold w * h halfwords each, row by row. applied is a count and not a flag, because
// the same patch applies again whenever the source picture is uploaded again.
struct VramPatch {
    int32_t x, y, w, h;
    std::vector<uint16_t> src, repl;
    uint64_t applied;
};
struct MsgSep {
    uint32_t addr;
    bool done;
};
// One distinct string seen in an argument. length is the whole record without its terminator,
// while bytes holds its first 96 at most (stored says how many). addr, pc and ra are those of the
// latest sighting.
struct CapturedString {
    uint8_t bytes[96];
    uint8_t stored;
    uint16_t length;
    uint32_t addr, pc, ra;
    uint64_t count;
    Term term;
    bool translated;
};

constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
// Once the inventory is this large, strings already in it are still counted but new ones are
// dropped.
constexpr size_t kCaptureMax = 60000;
// The largest table file read: room for whole-VRAM patches (4 MiB of hex
// per picture) in a few languages.
constexpr size_t k_table_file_limit = 32u << 20;

// Guards the tables, the inventory, g_lang and g_dir. Functions named _locked expect the caller to
// hold it already; it is not recursive, so they must not take it again.
std::mutex g_mtx;
// Keyed by the hash of the source bytes. The bytes themselves are not kept, so an equal hash is
// taken as an equal string.
std::unordered_map<uint64_t, TranslationEntry> g_table;
std::vector<MsgInplace> g_msg_inplace;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgSep> g_msg_seps;
std::unordered_map<uint64_t, CapturedString> g_inv;
// Copies of the list sizes or of the rows still unpatched, readable without g_mtx by the dispatch
// and upload hooks.
std::atomic<int> g_glyph_pending{0}, g_msg_inplace_pending{0}, g_msg_sep_pending{0}, g_vram_patch_n{0};
std::atomic<bool> g_capture_on{false}, g_apply_armed{false};
std::atomic<uint64_t> g_hits{0};

// Capture or translation is on: the hook has work to look at.
void refresh_hook_on() { g_text_xlate_on.store((g_capture_on || g_apply_armed) ? 1 : 0, std::memory_order_relaxed); }
std::string g_lang = "en";
std::string g_dir;
// Addresses of the last 32 copies written, 0 for an unused slot. handle_argument uses them to
// recognise its own output when the guest passes it on.
uint32_t g_scratch_ring[32];
std::atomic<uint32_t> g_scratch_pos{0};

// Xor and then multiply for each byte, the FNV-1a order, wrapping modulo 2^64. The loader and the
// hook must hash the same bytes, the record without its terminator, or no row is found.
uint64_t fnv(const uint8_t *p, size_t n)
{
    uint64_t h = kFnvBasis;
    for (size_t k = 0; k < n; ++k) {
        h ^= p[k];
        h *= kFnvPrime;
    }
    return h;
}

// ---- Guest RAM --------------------------------------------------------------------

inline bool in_ram(uint32_t a) { return (a & 0x1F800000u) == 0; }
// The masks drop the segment bits and fold mirrors of RAM onto one offset. They would also turn an
// address outside RAM into some offset, so callers test in_ram first.
inline uint8_t *ram_at(uint8_t *ram, uint32_t a) { return ram + (a & g_psx_ram_mask & 0x1FFFFFFFu); }
inline uint8_t rd(uint8_t *ram, uint32_t a) { return in_ram(a) ? *ram_at(ram, a) : 0; }
// Tests both ends of the range. 0x807FFFF0 with n = 0x20 ends at 0x8080000F, past the 8 MiB
// window, and fails. n = 0 is refused first, since a + n - 1 would then name the byte before a.
bool range_in_ram(uint32_t a, uint32_t n) { return n > 0 && in_ram(a) && in_ram(a + n - 1) && a + n - 1 >= a; }

// Each byte is tested by itself, so a write that crosses the end of RAM stores the part inside and
// drops the rest.
void write_bytes(uint8_t *ram, uint32_t a, const uint8_t *p, size_t n)
{
    for (size_t k = 0; k < n; ++k)
        if (in_ram(a + (uint32_t)k))
            *ram_at(ram, a + (uint32_t)k) = p[k];
}

// Takes the bytes from RAM as they are now, so it must run after the write it covers. An empty or
// outside range is skipped.
void bless(uint8_t *ram, uint32_t a, uint32_t n)
{
    if (!range_in_ram(a, n))
        return;
    std::vector<uint8_t> copy(n);
    for (uint32_t k = 0; k < n; ++k)
        copy[k] = *ram_at(ram, a + k);
    dirty_ram_text_bless(a & 0x1FFFFFFFu, copy.data(), n);
}

// ---- Shift-JIS classes and the encoders ------------------------------------------------

inline bool sj_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// A trail byte can lie in the ASCII range (0x81 0x40 is the full-width space), so scanners have to
// step over a lead and its trail together.
inline bool sj_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
// Wider than sj_lead: a string may also open with printable ASCII or a single-byte kana from 0xA1
// up.
inline bool sj_text_start(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || (b >= 0xA1); }


// A cache of -1 means not read yet. Just the exact value "1" counts as on, and a later change of
// the environment is not seen.
int env_once(const char *name, int *cache)
{
    if (*cache < 0) {
        const char *v = std::getenv(name);
        *cache = (v && v[0] == '1' && v[1] == 0) ? 1 : 0;
    }
    return *cache;
}
int s_le = -1, s_allow_nul = -1;

// UTF-8 to code points (1- to 3-byte forms; anything else one replacement).
std::vector<uint32_t> utf8_points(const std::string &s)
{
    std::vector<uint32_t> out;
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = p[i];
        // Checks the bound before the byte, so a sequence cut off at the end of the string is not
        // read past it.
        auto cont = [&](size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
        if (b < 0x80) {
            out.push_back(b);
            i += 1;
        } else if ((b & 0xE0) == 0xC0 && cont(1)) {
            out.push_back((uint32_t)(b & 0x1F) << 6 | (p[i + 1] & 0x3F));
            i += 2;
        } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            out.push_back((uint32_t)(b & 0x0F) << 12 | (uint32_t)(p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F));
            i += 3;
        } else {
            // One byte is consumed, not the whole sequence, so a 4-byte character gives four
            // replacements and ends up as four full-width spaces.
            out.push_back(0xFFFD);
            i += 1;
        }
    }
    return out;
}

// One code point as a full-width Shift-JIS code (0 for the three control
// codes, which each encoder spells itself).
uint16_t sj_code(uint32_t cp)
{
    if (cp == 0x0A || cp == 0x0C || cp == 0x0D)
        return 0;
    // Full-width forms fold onto ASCII first: U+FF21 minus 0xFEE0 is 0x41, 'A', which the next
    // test turns into 0x8260.
    if (cp >= 0xFF01 && cp <= 0xFF5E)
        cp -= 0xFEE0;
    if (cp >= 'A' && cp <= 'Z')
        return (uint16_t)(cp + 0x821F);
    // Lower case needs an offset one higher than upper case: 'a' is 0x61 + 0x8220 = 0x8281, 'Z' is
    // 0x5A + 0x821F = 0x8279.
    if (cp >= 'a' && cp <= 'z')
        return (uint16_t)(cp + 0x8220);
    if (cp >= '0' && cp <= '9')
        return (uint16_t)(cp + 0x821F);
    // The two arrays run in parallel, 24 entries each, so a character added to one needs its code
    // at the same place in the other. ASCII missing here, such as '#', becomes a space.
    static const char kPunct[] = "!\"$%&'()*+,-./:;<=>?@[]_";
    static const uint16_t kCode[] = {0x8149, 0x8168, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169, 0x816A,
                                     0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E, 0x8146, 0x8147,
                                     0x8183, 0x8181, 0x8184, 0x8148, 0x8197, 0x816D, 0x816E, 0x8151};
    if (cp < 0x80)
        for (size_t k = 0; kPunct[k]; ++k)
            if ((uint32_t)(uint8_t)kPunct[k] == cp)
                return kCode[k];
    // The fallback is a full-width space, so an unknown character still takes one cell and is not
    // mistaken for the 0 of a control code.
    return 0x8140;
}

// The hook copies: lead byte first (trail first with PSX_XLATE_LE=1), control
// codes as their bytes.
std::vector<uint8_t> sj_transcode(const std::string &text)
{
    std::vector<uint8_t> out;
    const bool le = env_once("PSX_XLATE_LE", &s_le) != 0;
    for (uint32_t cp : utf8_points(text)) {
        const uint16_t c = sj_code(cp);
        if (!c) {
            // Control bytes stay raw for handle_argument to expand. They cannot be confused with
            // half of a code, whose bytes are all 0x40 or above.
            out.push_back((uint8_t)cp);
            continue;
        }
        const uint8_t hi = (uint8_t)(c >> 8), lo = (uint8_t)c;
        out.push_back(le ? lo : hi);
        out.push_back(le ? hi : lo);
    }
    return out;
}

// In-place messages and labels: low byte first, with their own control codes.
std::vector<uint16_t> place_codes(const std::string &text, bool label)
{
    std::vector<uint16_t> out;
    for (uint32_t cp : utf8_points(text)) {
        uint16_t c = sj_code(cp);
        // A label has no line or page breaks, so control codes become spaces there. In a message a
        // newline is 0xFFFE, stored as FE FF, the same bytes handle_argument writes into an
        // FFFF-ended copy.
        if (!c)
            c = label ? 0x8140 : (cp == 0x0A ? 0xFFFE : (cp == 0x0C ? 0xFC30 : 0xFC10));
        out.push_back(c);
    }
    return out;
}

void push_le(std::vector<uint8_t> &out, uint16_t c)
{
    out.push_back((uint8_t)c);
    out.push_back((uint8_t)(c >> 8));
}

// ---- Tables ------------------------------------------------------------------------

std::vector<uint8_t> hex_to_bytes(const std::string &s)
{
    auto digit = hex_digit_value;
    std::vector<uint8_t> out;
    // One character that is not a hex digit voids the whole string. The empty result makes the
    // loader drop the row instead of matching a partial source.
    for (char c : s)
        if (digit(c) < 0)
            return {};
    // Digits go in pairs and an odd last one is ignored: "82605" gives 82 60.
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        out.push_back((uint8_t)(digit(s[i]) << 4 | digit(s[i + 1])));
    return out;
}

std::vector<uint16_t> hex_to_halfwords(const std::string &s)
{
    const std::vector<uint8_t> b = hex_to_bytes(s);
    if (b.empty() || (b.size() & 1))
        return {};
    std::vector<uint16_t> out;
    // Low byte first: the text "3412" is the halfword 0x1234.
    for (size_t i = 0; i < b.size(); i += 2)
        out.push_back((uint16_t)(b[i] | b[i + 1] << 8));
    return out;
}

// t must be a table. The pointer refers into the parsed document and is valid while that lives.
const toml::value *member(const toml::value &t, const std::string &key)
{
    const auto &tab = t.as_table();
    const auto it = tab.find(key);
    return it == tab.end() ? nullptr : &it->second;
}

// A value of the wrong type counts as missing and gives the default.
std::string str_or(const toml::value &t, const std::string &key, const std::string &def)
{
    const toml::value *v = member(t, key);
    return v && v->is_string() ? v->as_string().str : def;
}

int64_t int_or(const toml::value &t, const std::string &key, int64_t def)
{
    const toml::value *v = member(t, key);
    return v && v->is_integer() ? v->as_integer() : def;
}

// A 32-bit unsigned field: `bad` when the value does not fit (it would be
// cut to its low 32 bits and name some other address or width).
int64_t u32_or(const toml::value &t, const std::string &key, int64_t def, int64_t bad)
{
    const int64_t v = int_or(t, key, def);
    return v < 0 || v > int64_t(UINT32_MAX) ? bad : v;
}

// The text of a row: the language key when present (even empty), else en.
std::string row_text(const toml::value &t, const std::string &lang)
{
    // An empty string here makes the loader skip the row, so a language can switch one row off
    // instead of falling back to English.
    if (const toml::value *v = member(t, lang))
        return v->is_string() ? v->as_string().str : std::string();
    return str_or(t, "en", "");
}

void each_row(const toml::value &root, const char *key, const std::function<void(const toml::value &)> &fn)
{
    const toml::value *arr = member(root, key);
    if (!arr || !arr->is_array())
        return;
    for (const toml::value &row : arr->as_array())
        if (row.is_table())
            fn(row);
}

void load_tables_locked()
{
    // Everything is cleared before the folder is looked at, so a missing folder leaves no rows of
    // the former language active. Reloaded rows start unpatched; one whose source was already
    // overwritten in RAM waits until the guest puts the source bytes back.
    g_table.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = g_vram_patch_n = 0;
    for (auto &kv : g_inv)
        kv.second.translated = false;
    std::error_code ec;
    if (g_dir.empty() || !std::filesystem::exists(g_dir, ec)) {
        g_apply_armed = false;
        refresh_hook_on();
        return;
    }
    // With these languages nothing is applied, but the "entry" rows are still read, so captured
    // strings can be marked as translated.
    const bool disarmed = g_lang.empty() || g_lang == "jp" || g_lang == "off";
    std::vector<std::filesystem::path> files;
    for (std::filesystem::directory_iterator it(g_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        if (it->is_regular_file(fe) && it->path().extension() == ".toml")
            files.push_back(it->path());
    }
    // Directory order is unspecified. Sorting makes it fixed which file wins when two hold the
    // same source: the last one by path.
    std::sort(files.begin(), files.end());
    size_t entries = 0, parsed = 0;
    for (const std::filesystem::path &f : files) {
        // A file that is not a regular file, is larger than any table,
        // nests deeper than the parser can take or holds a long line of
        // many values (the parser's time grows with both) counts as one
        // that fails to parse. Long strings stay allowed: a VRAM patch's
        // pixels are one hex string.
        toml::value root;
        try {
            std::string text;
            if (platform_read_file(f, k_table_file_limit, &text) != 0 || !KorvantelV4::toml_long_string_text_within(text))
                continue;
            std::istringstream stream(std::move(text));
            root = toml::parse(stream, f.string());
        } catch (...) {
            continue;
        }
        if (!root.is_table())
            continue;
        ++parsed;
        each_row(root, "entry", [&](const toml::value &row) {
            if (!member(row, "src_hex"))
                return;
            const std::vector<uint8_t> src = hex_to_bytes(str_or(row, "src_hex", ""));
            if (src.empty())
                return;
            const std::string text = row_text(row, g_lang);
            if (text.empty())
                return;
            const std::string t = str_or(row, "term", "nul");
            const Term term = (t == "ffff" || t == "FFFF") ? kTermFfff : (t == "none" ? kTermNone : kTermNul);
            const uint32_t ram_addr = (uint32_t)u32_or(row, "ram_addr", 0, 0);
            // A row with an address is stored twice: patched where it lies, and in the hash table
            // for when the string arrives as an argument from elsewhere.
            if (ram_addr != 0)
                g_msg_inplace.push_back(MsgInplace{ram_addr, src, text, term, false});
            // Assignment replaces an earlier row with the same source, while entries counts both,
            // so the logged number can exceed the table's size.
            g_table[fnv(src.data(), src.size())] = TranslationEntry{text, term};
            ++entries;
        });
        if (disarmed)
            continue;
        each_row(root, "glyph_label", [&](const toml::value &row) {
            if (!member(row, "addr") || !member(row, "src_hex"))
                return;
            const std::vector<uint8_t> src = hex_to_bytes(str_or(row, "src_hex", ""));
            const std::string text = row_text(row, g_lang);
            const uint32_t addr = (uint32_t)u32_or(row, "addr", 0, 0);
            // Without a width the label covers just its source. A value that does not fit 32 bits
            // becomes 0, which the next test rejects.
            const uint32_t width = (uint32_t)u32_or(row, "width", (int64_t)src.size(), 0);
            if (src.empty() || text.empty() || addr == 0 || width == 0 || width < src.size())
                return;
            g_glyph_labels.push_back(GlyphLabel{addr, width, src, text, false});
        });
        each_row(root, "vram_patch", [&](const toml::value &row) {
            if (!member(row, "src_hex"))
                return;
            const int64_t x = int_or(row, "x", -1), y = int_or(row, "y", -1);
            const int64_t w = int_or(row, "w", 0), h = int_or(row, "h", 0);
            // (each bound alone first: the sums of huge values would overflow)
            if (x < 0 || y < 0 || w < 1 || h < 1 || w > 1024 || h > 512 || x > 1024 - w || y > 512 - h)
                return;
            std::vector<uint16_t> src = hex_to_halfwords(str_or(row, "src_hex", ""));
            std::string rk = g_lang + "_hex";
            // The language's own picture is used whenever its key exists. If its hex is bad the
            // row is dropped; the English picture is not tried.
            std::vector<uint16_t> repl = member(row, rk) ? hex_to_halfwords(str_or(row, rk, ""))
                                                         : hex_to_halfwords(str_or(row, "en_hex", ""));
            // At most 1024 * 512 = 524288 after the bounds above, and both pictures must have
            // exactly this size, as the patch loops index them without further checks.
            const size_t n = (size_t)(w * h);
            if (src.size() != n || repl.size() != n)
                return;
            g_vram_patches.push_back(
                VramPatch{(int32_t)x, (int32_t)y, (int32_t)w, (int32_t)h, std::move(src), std::move(repl), 0});
        });
        each_row(root, "msg_sep", [&](const toml::value &row) {
            const uint32_t addr = (uint32_t)u32_or(row, "addr", 0, 0);
            if (addr != 0)
                g_msg_seps.push_back(MsgSep{addr, false});
        });
    }
    g_glyph_pending = (int)g_glyph_labels.size();
    g_vram_patch_n = (int)g_vram_patches.size();
    g_msg_inplace_pending = (int)g_msg_inplace.size();
    g_msg_sep_pending = (int)g_msg_seps.size();
    g_apply_armed = !disarmed && (!g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                                  !g_msg_inplace.empty() || !g_msg_seps.empty());
    refresh_hook_on();
    // The inventory outlives a reload, so its flags are worked out again against the new table.
    for (auto &kv : g_inv)
        kv.second.translated = g_table.count(kv.first) != 0;
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
                 "in %s (lang=%s apply=%s)\n",
                 entries, g_glyph_labels.size(), g_vram_patches.size(), g_msg_inplace.size(), parsed, g_dir.c_str(),
                 g_lang.c_str(), g_apply_armed ? "on" : "off");
}

std::string language_from(const char *code)
{
    // PSX_LANG overrides whatever the caller asks for, in later language changes too. A null code
    // gives the empty language, which applies nothing.
    const char *env = std::getenv("PSX_LANG");
    if (env && *env)
        return env;
    return code ? code : "";
}

// ---- In-place passes ----------------------------------------------------------------------

bool ram_equals(uint8_t *ram, uint32_t a, const std::vector<uint8_t> &bytes)
{
    // An empty source fails here, so it can never match.
    if (!range_in_ram(a, (uint32_t)bytes.size()))
        return false;
    for (size_t k = 0; k < bytes.size(); ++k)
        if (*ram_at(ram, a + (uint32_t)k) != bytes[k])
            return false;
    return true;
}

int label_pass_locked(uint8_t *ram)
{
    int pending = 0;
    for (GlyphLabel &l : g_glyph_labels) {
        if (l.patched || l.text.empty() || l.width == 0)
            continue;
        // A mismatch is not an error: the guest may not have loaded the label yet, so it stays
        // pending for a later pass.
        if (!range_in_ram(l.addr, l.width) || l.width < l.src.size() || !ram_equals(ram, l.addr, l.src)) {
            ++pending;
            continue;
        }
        // Rounded down to whole codes: a width of 7 leaves 6 bytes, room for three characters.
        const size_t limit = l.width & ~1u;
        std::vector<uint8_t> out;
        for (uint16_t c : place_codes(l.text, true)) {
            if (out.size() + 2 > limit)
                break;
            push_le(out, c);
        }
        // The rest of the field is filled with full-width spaces, which wipes the tail of a longer
        // source. "OK" in a width of 8 is two letters and two spaces.
        while (out.size() + 2 <= limit)
            push_le(out, 0x8140);
        if (out.empty()) {
            ++pending;
            continue;
        }
        write_bytes(ram, l.addr, out.data(), out.size());
        bless(ram, l.addr, (uint32_t)out.size());
        l.patched = true;
    }
    return pending;
}

int message_pass_locked(uint8_t *ram)
{
    int pending = 0;
    for (MsgInplace &m : g_msg_inplace) {
        if (m.patched || m.text.empty() || m.src.empty())
            continue;
        if (!ram_equals(ram, m.ram_addr, m.src)) {
            ++pending;
            continue;
        }
        std::vector<uint8_t> out;
        for (uint16_t c : place_codes(m.text, false))
            push_le(out, c);
        // Whole two-byte codes are cut from the end, so no character is split: 8 bytes for a
        // 5-byte source shrink to 6 and then 4.
        while (out.size() > m.src.size())
            out.resize(out.size() >= 2 ? out.size() - 2 : 0);
        if (out.empty()) {
            // Reached when the source is too short for even one code. Marking it patched keeps
            // later passes from trying it again.
            m.patched = true;
            continue;
        }
        // Padding puts the terminator where the source text ends and not right after a shorter
        // translation. Without a terminator the remaining source bytes are left as they are.
        if (m.term != kTermNone)
            while (out.size() + 2 <= m.src.size())
                push_le(out, 0x8140);
        const size_t body = out.size();
        if (m.term == kTermFfff) {
            out.push_back(0xFF);
            out.push_back(0xFF);
        } else if (m.term == kTermNul) {
            out.push_back(0);
        }
        write_bytes(ram, m.ram_addr, out.data(), out.size());
        // body + 2 spans the longer terminator. With a shorter one or none, the extra bytes are
        // taken as RAM holds them.
        bless(ram, m.ram_addr, (uint32_t)body + 2);
        m.patched = true;
    }
    return pending;
}

int separator_pass_locked(uint8_t *ram)
{
    int pending = 0;
    for (MsgSep &s : g_msg_seps) {
        if (s.done)
            continue;
        // 40 81 is a full-width space stored low byte first. It is turned into the FFFF end mark,
        // and the row stays pending until that exact pair is there.
        if (in_ram(s.addr) && in_ram(s.addr + 1) && *ram_at(ram, s.addr) == 0x40 && *ram_at(ram, s.addr + 1) == 0x81) {
            *ram_at(ram, s.addr) = 0xFF;
            *ram_at(ram, s.addr + 1) = 0xFF;
            bless(ram, s.addr, 2);
            s.done = true;
        } else {
            ++pending;
        }
    }
    return pending;
}

// ---- Records ----------------------------------------------------------------------------

bool sj_read_record(uint8_t *ram, uint32_t a, uint8_t *out, uint32_t *length, Term *term)
{
    // out must hold 512 bytes; length and term are set on success only. An address outside RAM
    // reads as 0 here, which is no text start.
    if (!sj_text_start(rd(ram, a)))
        return false;
    uint32_t n = 0, dbc = 0, chars = 0;
    Term t = kTermNul;
    for (uint32_t p = a;; ) {
        if (!in_ram(p))
            break;
        const uint8_t b = *ram_at(ram, p);
        if (b == 0)
            break;
        if (b == 0xFF && in_ram(p + 1) && *ram_at(ram, p + 1) == 0xFF) {
            t = kTermFfff;
            break;
        }
        // This comes after the terminator tests, so a pair at offsets 510 and 511 followed by a
        // terminator is still accepted as a 512-byte record. Data that runs on without an end is
        // refused.
        if (p - a >= 511)
            return false;
        if (sj_lead(b) && in_ram(p + 1) && sj_trail(*ram_at(ram, p + 1))) {
            if (n + 2 > 512)
                return false;
            out[n++] = b;
            out[n++] = *ram_at(ram, p + 1);
            ++dbc;
            ++chars;
            p += 2;
            continue;
        }
        if (n + 1 > 512)
            return false;
        out[n++] = b;
        if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF))
            ++chars;
        p += 1;
    }
    // Weeds out pointers to other data: two double-byte characters suffice, else three characters
    // of either kind, such as one double-byte and two ASCII letters.
    if (dbc < 2 && chars < 3)
        return false;
    *length = n;
    *term = t;
    return true;
}

bool sj_capture_worthy(const uint8_t *b, uint32_t len)
{
    if (len <= 3)
        return false;
    // d counts double-byte pairs, k those whose lead lies in the ranges tested below, and markers
    // the pairs with lead 0x83, or lead 0x82 and a trail above 0x4E.
    uint32_t d = 0, k = 0, markers = 0;
    for (uint32_t p = 0; p + 1 < len;) {
        if (sj_lead(b[p]) && sj_trail(b[p + 1])) {
            const uint8_t lead = b[p], trail = b[p + 1];
            ++d;
            if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA))
                ++k;
            if (lead == 0x83 || (lead == 0x82 && trail > 0x4E))
                ++markers;
            p += 2;
        } else {
            p += 1;
        }
    }
    // At least 80 percent of the pairs must count in k, and those must make up half of the bytes.
    // With 10 pairs in 24 bytes, k = 8 passes (40 >= 40 and 32 >= 24) and k = 7 fails.
    return markers >= 2 && d > 0 && 5 * k >= 4 * d && 4 * k >= len;
}

// True when v follows a terminator or the edge of RAM. It keeps the tails of a string, passed
// while the guest steps through it, out of the inventory.
bool record_begins(uint8_t *ram, uint32_t v)
{
    if (!in_ram(v - 1))
        return true;
    const uint8_t b = *ram_at(ram, v - 1);
    if (b == 0)
        return true;
    return b == 0xFF && in_ram(v - 2) && *ram_at(ram, v - 2) == 0xFF;
}

bool translatable(const uint8_t *b, uint32_t len)
{
    for (uint32_t p = 0; p < len;) {
        if (sj_lead(b[p])) {
            if (p + 1 >= len)
                break;
            p += sj_trail(b[p + 1]) ? 2 : 1;
            continue;
        }
        // Control bytes other than these two suggest data or embedded commands that a replacement
        // would lose.
        if (b[p] < 0x20 && b[p] != 0x0A && b[p] != 0x10)
            return false;
        ++p;
    }
    return true;
}

// One argument; *floor is the lowest copy written for this call (0 none).
void handle_argument(CPUState *cpu, int reg, uint8_t *ram, uint32_t sp, uint32_t target, uint32_t *floor)
{
    const uint32_t v = cpu->gpr[reg];
    if (!in_ram(v) || !sj_text_start(*ram_at(ram, v)))
        return;
    // A pointer to or into a recent copy is left alone, so a translation is neither captured nor
    // looked up as source text. 516 covers the longest copy, 512 bytes and a 2-byte terminator.
    for (uint32_t e : g_scratch_ring)
        if (e != 0 && e <= v && v < e + 516)
            return;
    uint8_t rec[512];
    uint32_t len = 0;
    Term own = kTermNul;
    if (!sj_read_record(ram, v, rec, &len, &own))
        return;
    const uint64_t h = fnv(rec, len);
    if (g_capture_on && record_begins(ram, v) && sj_capture_worthy(rec, len)) {
        std::lock_guard<std::mutex> lock(g_mtx);
        auto it = g_inv.find(h);
        if (it != g_inv.end()) {
            ++it->second.count;
            it->second.addr = v;
            it->second.pc = target;
            it->second.ra = cpu->gpr[31];
        } else if (g_inv.size() <= kCaptureMax - 1) {
            CapturedString c{};
            c.stored = (uint8_t)std::min<uint32_t>(len, 96);
            std::memcpy(c.bytes, rec, c.stored);
            c.length = (uint16_t)len;
            c.addr = v;
            c.pc = target;
            c.ra = cpu->gpr[31];
            c.count = 1;
            c.term = own;
            c.translated = g_table.count(h) != 0;
            g_inv.emplace(h, c);
        }
    }
    if (!g_apply_armed)
        return;
    std::string text;
    Term term;
    {
        // The text is copied out under the lock, since a reload may clear the table while the
        // encoding below runs without it.
        std::lock_guard<std::mutex> lock(g_mtx);
        const auto it = g_table.find(h);
        if (it == g_table.end())
            return;
        text = it->second.text;
        term = it->second.term;
    }
    // A record ended by FFFF is accepted as it is; one ended by a zero must also pass
    // translatable, unless PSX_XLATE_ALLOW_NUL is 1.
    if (own != kTermFfff && !env_once("PSX_XLATE_ALLOW_NUL", &s_allow_nul) && !translatable(rec, len))
        return;
    const std::vector<uint8_t> enc = sj_transcode(text);
    if (enc.empty())
        return;
    // "nul" is also the default of a row without a term, so it means to keep the ending the
    // guest's own string had. Another term overrides it.
    const Term mode = term == kTermNul ? own : term;
    std::vector<uint8_t> out;
    for (uint8_t b : enc) {
        if (b == 0x0A) {
            // A newline has a code just in FFFF-ended text; in other copies it is dropped.
            if (mode == kTermFfff) {
                out.push_back(0xFE);
                out.push_back(0xFF);
            }
        } else if (b == 0x0C) {
            out.push_back(0x30);
            out.push_back(0xFC);
        } else if (b == 0x0D) {
            out.push_back(0x10);
            out.push_back(0xFC);
        } else {
            out.push_back(b);
        }
    }
    const uint32_t n = (uint32_t)out.size();
    // The length limit matches what sj_read_record can read back. The first copy starts 2304 bytes
    // below sp and ends at least 1790 below it, which leaves that gap to the called function's
    // frames.
    if (n < 1 || n > 512 || sp < 0x80001000u || !in_ram(sp - 2304))
        return;
    // Each translated argument of one call gets its own copy below the
    // previous one, so two translated arguments never share one copy.
    const uint32_t top = *floor ? *floor : sp - 2304;
    // Room for the text and the longer terminator, aligned down to 8. With the first copy at
    // 0x801FF600 and n = 20, the second starts at 0x801FF5E8 and ends before 0x801FF5FE.
    const uint32_t z = (*floor ? top - (n + 2) : top) & ~7u;
    if (!in_ram(z) || !in_ram(z + n + 2) || (*floor && z >= top))
        return;
    write_bytes(ram, z, out.data(), n);
    if (mode == kTermFfff) {
        const uint8_t ff[2] = {0xFF, 0xFF};
        write_bytes(ram, z + n, ff, 2);
    } else {
        const uint8_t nul = 0;
        write_bytes(ram, z + n, &nul, 1);
    }
    g_scratch_ring[g_scratch_pos.fetch_add(1) % 32] = z;
    cpu->gpr[reg] = z;
    *floor = z;
    g_hits.fetch_add(1);
}

int vram_patches_apply_locked(int x, int y, int w, int h, bool all)
{
    int applied = 0;
    for (VramPatch &p : g_vram_patches) {
        // The patch must lie wholly inside the uploaded rectangle; with all set, the rectangle is
        // ignored. The sums are 64-bit so that large upload sizes cannot overflow.
        if (!all && !(p.x >= x && p.y >= y && (int64_t)p.x + p.w <= (int64_t)x + w && (int64_t)p.y + p.h <= (int64_t)y + h))
            continue;
        // The whole source is compared before the first write, so a partial match changes nothing.
        // Once replaced, a differing picture no longer matches and is not written again.
        bool match = true;
        for (int r = 0; r < p.h && match; ++r)
            for (int c = 0; c < p.w; ++c)
                if (gr_vram_read(p.x + c, p.y + r) != p.src[(size_t)r * p.w + c]) {
                    match = false;
                    break;
                }
        if (!match)
            continue;
        for (int r = 0; r < p.h; ++r)
            for (int c = 0; c < p.w; ++c)
                gr_vram_write(p.x + c, p.y + r, p.repl[(size_t)r * p.w + c]);
        ++p.applied;
        ++applied;
    }
    return applied;
}

// ---- Debug replies ------------------------------------------------------------------------

struct Reply {
    char *buf;
    int size;
    // Stays at or below size - 1, where the closing NUL goes.
    int pos;
    int left() const { return size - pos; }
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (pos >= size - 1)
            return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + pos, (size_t)(size - pos), fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, not what it wrote. With size 100 and pos 90, a
        // piece of 40 must stop pos at 99, or the next call would write past the buffer.
        if (n > 0)
            pos = std::min(pos + n, size - 1);
    }
    // A JSON string body: quote, backslash and bytes below 0x20 escaped.
    void add_escaped(const std::string &s)
    {
        for (unsigned char c : s) {
            if (c == '"' || c == '\\')
                add("\\%c", c);
            else if (c == '\n')
                add("\\n");
            else if (c == '\r')
                add("\\r");
            else if (c == '\t')
                add("\\t");
            else if (c < 0x20)
                add("\\u%04x", c);
            else
                add("%c", c);
        }
    }
};

}  // namespace

void text_xlate_init(const char *base_dir, const char *default_lang)
{
    const char *env = std::getenv("PSX_LANG");
    std::lock_guard<std::mutex> lock(g_mtx);
    // The environment wins over default_lang; with neither, the initial "en" stays.
    if (env && *env)
        g_lang = env;
    else if (default_lang && *default_lang)
        g_lang = default_lang;
    if (base_dir && *base_dir)
        g_dir = (std::filesystem::path(base_dir) / "translations").string();
    if (const char *cap = std::getenv("PSX_XLATE_CAPTURE")) {
        if (cap[0] == '0')
            g_capture_on = false;
        else if (cap[0] == '1')
            g_capture_on = true;
    }
    // Comes last because it needs the language and folder, and because its refresh_hook_on
    // publishes the capture setting made above, even when no folder exists.
    load_tables_locked();
}

void text_xlate_set_language(const char *code)
{
    const std::string lang = language_from(code);
    std::lock_guard<std::mutex> lock(g_mtx);
    // No reload for the same language, so rows already patched keep their state.
    if (lang == g_lang)
        return;
    g_lang = lang;
    load_tables_locked();
}

namespace {

// sj_text_start as a table, for the dispatch hook's test.
constexpr std::array<uint8_t, 256> text_start_table()
{
    std::array<uint8_t, 256> t{};
    // The ranges are written out again because sj_text_start is not constexpr. The two must change
    // together, as handle_argument tests the same byte with the function.
    for (int b = 0; b < 256; ++b)
        t[b] = ((b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || b >= 0xA1) ? 1 : 0;
    return t;
}

}  // namespace

const std::array<uint8_t, 256> g_text_xlate_start = text_start_table();

void text_xlate_dispatch_work(CPUState *cpu, uint32_t target, uint64_t n)
{
    uint8_t *const ram = g_text_xlate_ram;
    if (!ram)
        return;
    // The passes compare RAM for each waiting row, too much for every dispatch. Each one stops
    // being called when its pending count reaches 0.
    if (g_apply_armed && n % 512 == 0) {
        if (g_glyph_pending > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_glyph_pending = label_pass_locked(ram);
        }
        if (g_msg_inplace_pending > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_msg_inplace_pending = message_pass_locked(ram);
        }
        if (g_msg_sep_pending > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            g_msg_sep_pending = separator_pass_locked(ram);
        }
    }
    // gpr[29] is the MIPS stack pointer and gpr[4] to gpr[7] are a0 to a3; arguments passed on the
    // stack are not looked at. floor is shared by the four, so each copy goes below the one
    // before.
    const uint32_t sp = cpu->gpr[29];
    uint32_t floor = 0;
    for (int reg = 4; reg <= 7; ++reg)
        handle_argument(cpu, reg, ram, sp, target, &floor);
}

void text_xlate_vram_upload(int x, int y, int w, int h)
{
    // Tested before the lock, so uploads cost little when no patches are loaded.
    if (g_vram_patch_n <= 0 || !g_apply_armed)
        return;
    std::lock_guard<std::mutex> lock(g_mtx);
    vram_patches_apply_locked(x, y, w, h, false);
}

int text_xlate_debug_json(const char *command, char *buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = 0;
    Reply r{buffer, size, 0};
    const std::string cmd = command ? command : "stats";
    // Held for the whole reply, since the loops below walk the tables; a reload also needs it.
    std::lock_guard<std::mutex> lock(g_mtx);
    if (cmd == "reload") {
        load_tables_locked();
        r.add("{\"reloaded\":true,\"entries\":%zu}", g_table.size());
    } else if (cmd == "stats") {
        size_t glyph_patched = 0, msg_patched = 0;
        unsigned long long vram_applied = 0;
        for (const GlyphLabel &l : g_glyph_labels)
            glyph_patched += l.patched;
        for (const MsgInplace &m : g_msg_inplace)
            msg_patched += m.patched;
        for (const VramPatch &p : g_vram_patches)
            vram_applied += p.applied;
        r.add("{\"lang\":\"");
        r.add_escaped(g_lang);
        r.add("\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
              "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
              "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
              g_apply_armed ? "true" : "false", g_capture_on ? "true" : "false", g_table.size(), g_inv.size(),
              (unsigned long long)g_text_xlate_calls.load(), (unsigned long long)g_hits.load(), g_glyph_labels.size(),
              glyph_patched, g_glyph_pending.load(), g_vram_patches.size(), vram_applied, g_msg_inplace.size(),
              msg_patched, g_msg_inplace_pending.load());
    } else if (cmd == "vpatch") {
        // Tries each patch against VRAM as it is now, so this command changes the picture and does
        // not just report.
        const int now = g_apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
        r.add("{\"applied_now\":%d,\"patches\":[", now);
        bool first = true;
        for (const VramPatch &p : g_vram_patches) {
            if (r.left() < 160)
                break;
            r.add("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
                  (unsigned long long)p.applied);
            first = false;
        }
        r.add("]}");
    } else if (cmd == "glyph") {
        r.add("[");
        bool first = true;
        for (const GlyphLabel &l : g_glyph_labels) {
            if (r.left() < 256)
                break;
            r.add("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", first ? "" : ",", l.addr, l.width,
                  l.patched ? "true" : "false");
            r.add_escaped(l.text);
            r.add("\"}");
            first = false;
        }
        r.add("]");
    } else {
        const bool todo = cmd == "todo";
        r.add("[");
        bool first = true;
        for (const auto &kv : g_inv) {
            const CapturedString &c = kv.second;
            if (todo && c.translated)
                continue;
            // The 96 stored bytes take 192 hex digits, which together with the fixed fields fit in
            // 512, so an entry once begun is finished and the closing bracket still has room.
            if (r.left() < 512)
                break;
            r.add("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
                  "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
                  first ? "" : ",", (unsigned long long)kv.first, c.addr, c.pc, c.ra, (unsigned)c.length,
                  (unsigned long long)c.count, c.term == kTermFfff ? "ffff" : "nul", c.translated ? "true" : "false");
            for (uint8_t k = 0; k < c.stored && r.left() >= 5; ++k)
                r.add("%02x", c.bytes[k]);
            r.add("\"}");
            first = false;
        }
        r.add("]");
    }
    return r.pos;
}
