// Name-keyed texture packs: the texture name grammar, opening a pack (the
// scan of replacements/ and config.yaml with its aliases), and the pack's
// queries.
#include "textures/duck_texture_pack.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>

#include "textures/duck_texture_pack_internal.h"
#include "platform/file.h"
#include "textures/texture_pack_files.h"

namespace fs = std::filesystem;

namespace {

// Counts everything the scan visits, folders and unrelated files included, while SCAN_FILE_LIMIT
// counts only the images it collects.
constexpr uint64_t SCAN_ENTRY_LIMIT = 1048576;
constexpr size_t SCAN_FILE_LIMIT = 262144;
constexpr int SCAN_DEPTH_LIMIT = 16;
constexpr uint64_t CONFIG_MAX_BYTES = 1048576;
constexpr size_t CONFIG_MAX_LINE = 4096;

// The position in each table is the kind or format number that duck_texture_parse_name assigns, so
// the two must change together.
const char* const KIND_WORDS[2] = {"texupload", "texpage"};
const char* const FORMAT_WORDS[3] = {"P4", "P8", "C16"};

// ------------------------------------------------------------ text helpers

template <class T>
bool number(std::string_view text, T* value, unsigned base) {
    // Strict on purpose of the name grammar: no sign, no spaces, no prefix and no empty text. The
    // caller's value is written only on success.
    if (text.empty()) return false;
    T v = 0;
    for (char c : text) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = (unsigned)(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = (unsigned)(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = (unsigned)(c - 'A' + 10);
        else
            return false;
        if (d >= base) return false;
        // Tests for overflow before it can happen. For 16 bits with v at 6553, a digit of 5
        // passes, as (65535 - 5) / 10 is 6553, and gives 65535; a digit of 6 lowers the bound to
        // 6552 and is refused.
        if (v > (std::numeric_limits<T>::max() - d) / base) return false;
        v = (T)(v * base + d);
    }
    *value = v;
    return true;
}

// Reads text such as 256x128. A second x ends up in the height and fails there, and a zero on
// either side is refused.
bool dimensions(std::string_view text, uint16_t* width, uint16_t* height) {
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    uint16_t w, h;
    if (!number<uint16_t>(text.substr(0, x), &w, 10) || !number<uint16_t>(text.substr(x + 1), &h, 10)) return false;
    if (w == 0 || h == 0) return false;
    *width = w;
    *height = h;
    return true;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Returns a view into the caller's text, so that text has to outlive the result; unquote does the
// same.
std::string_view trim(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// Quoted text is taken as it stands, without escapes, so a # inside it survives. In plain text a
// space followed by # starts a comment: "16 # wide" gives "16".
std::string_view unquote(std::string_view text) {
    std::string_view t = trim(text);
    if (t.size() >= 2 && (t.front() == '\'' || t.front() == '"') && t.back() == t.front())
        return t.substr(1, t.size() - 2);
    const size_t hash = t.find(" #");
    if (hash != std::string_view::npos) return trim(t.substr(0, hash));
    return t;
}

// Extension of a final component: from its last dot on; a component that
// begins with its only dot has none.
std::string_view extension_of(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

// The comparison ignores ASCII letter case, so .PNG is accepted as well.
bool image_extension_text(std::string_view name) {
    const std::string ext = texture_pack_lower_ascii(std::string(extension_of(name)));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

bool image_extension(const fs::path& p) { return image_extension_text(texture_pack_utf8_of(p.filename())); }

// substr stops at the end of s, so a text shorter than head simply compares unequal.
bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// ----------------------------------------------------------------- entries

void add_entry(DuckTexturePack* pack, const DuckTextureKey& key, const std::string& path) {
    // The stem is rebuilt from the key, not taken from the path, so files that differ only in
    // folder, extension or the letter case of their hashes meet here as one name.
    const std::string stem = duck_stem(key);
    auto found = pack->stems.find(stem);
    if (found != pack->stems.end()) {
        DuckTextureEntry& e = pack->entries[found->second];
        // The first file keeps the entry. A third file with the same name changes nothing more, so
        // ambiguous_count counts names and not files.
        if (!e.ambiguous) {
            e.ambiguous = 1;
            ++pack->ambiguous_count;
        }
        return;
    }
    if (pack->entries.size() >= DUCK_MAX_ENTRIES)
        throw std::length_error("texture replacement entry limit (262144) exceeded");
    const size_t index = pack->entries.size();
    pack->stems.emplace(stem, index);
    if (key.kind == 1) {
        // Four 16-bit fields fill the 64 bits exactly, so different rectangles cannot share a
        // value.
        const uint64_t packed = (uint64_t)key.x << 48 | (uint64_t)key.y << 32 | (uint64_t)key.w << 16 | key.h;
        auto& groups = pack->page_index[key.format];
        auto place = pack->page_group_of[key.format].find(packed);
        size_t g;
        if (place == pack->page_group_of[key.format].end()) {
            g = groups.size();
            groups.push_back(DuckTexturePageGroup{key.x, key.y, key.w, key.h, {}});
            pack->page_group_of[key.format].emplace(packed, g);
        } else {
            g = place->second;
        }
        // The index is filed before the entry exists and becomes valid with the push_back below,
        // which puts the entry at just that position.
        groups[g].by_hash[key.hash].push_back(index);
    } else {
        pack->upload_index[key.format][key.hash].push_back(index);
    }
    pack->entries.push_back(DuckTextureEntry{key, path, 0});
}

// ----------------------------------------------------------- the scan

void scan_replacements(DuckTexturePack* pack) {
    // Collects candidate files first and adds them in sorted order afterwards. Limits and
    // unreadable folders throw and so fail the opening of the pack, while a bad single file only
    // leaves a note.
    std::error_code ec;
    const fs::file_status st = fs::status(pack->replacements_dir, ec);
    // A missing folder is not an error: it passes this test and returns at the next one, leaving a
    // pack without scanned entries.
    if (ec && st.type() != fs::file_type::not_found)
        throw std::runtime_error("cannot inspect replacement directory: " + ec.message());
    if (st.type() != fs::file_type::directory) return;

    std::vector<fs::path> files;
    uint64_t visited = 0;
    fs::recursive_directory_iterator it(pack->replacements_dir, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        if (++visited > SCAN_ENTRY_LIMIT) throw std::runtime_error("texture replacement directory scan limit exceeded");
        const fs::directory_entry& e = *it;
        // Direct children have depth 0. A folder at depth 16 is not entered, but a file there is
        // still looked at.
        if (it.depth() >= SCAN_DEPTH_LIMIT) {
            duck_note(pack, "replacement nesting exceeds 16 levels");
            std::error_code dec;
            if (e.is_directory(dec)) it.disable_recursion_pending();
        }
        // A separate error code, because the loop stops on ec, and one unreadable file must not
        // end the scan.
        std::error_code fec;
        if (e.is_regular_file(fec)) {
            const std::string name = texture_pack_utf8_of(e.path().filename());
            // Names that begin with vram-write- are collected too, though the name parser knows no
            // such kind, so they end up counted and noted as ignored.
            if (starts_with(name, "texupload-") || starts_with(name, "texpage-") || starts_with(name, "vram-write-")) {
                if (!image_extension(e.path())) {
                    duck_note(pack, "unsupported replacement image format");
                } else {
                    if (files.size() >= SCAN_FILE_LIMIT)
                        throw std::runtime_error("texture replacement file limit (262144) exceeded");
                    files.push_back(e.path());
                }
            }
        }
        // A failed step sets ec, which ends the loop and throws just below, so a partial scan does
        // not pass for a full one.
        it.increment(ec);
    }
    if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());

    // Directory order differs between systems. Sorting fixes both the entry ids and which of
    // several files with one name keeps the entry.
    std::sort(files.begin(), files.end(), texture_pack_path_less);
    for (const fs::path& p : files) {
        DuckTextureKey key;
        const std::string name = texture_pack_utf8_of(p.filename());
        if (duck_texture_parse_name(name.c_str(), &key))
            add_entry(pack, key, texture_pack_utf8_of(p));
        else
            duck_note(pack, "invalid or unsupported replacement filename");
    }
}

// ------------------------------------------------------------ config.yaml

enum class Setting { U16, Bool, Cache };

// Describes one option of config.yaml for apply_setting. For Cache the offset is no position in
// the struct but selects one of three limits kept elsewhere in the pack.
struct SettingSlot {
    const char* key;
    Setting kind;
    size_t offset;  // into DuckTexturePackConfig, or which cache limit
};

// The kind must agree with the field's real type, since apply_setting copies raw bytes: two for
// U16, a bool for Bool.
const SettingSlot SETTINGS[] = {
    {"MaxVRAMWriteSplits", Setting::U16, offsetof(DuckTexturePackConfig, max_vram_write_splits)},
    {"MaxVRAMWriteCoalesceWidth", Setting::U16, offsetof(DuckTexturePackConfig, max_vram_write_coalesce_width)},
    {"MaxVRAMWriteCoalesceHeight", Setting::U16, offsetof(DuckTexturePackConfig, max_vram_write_coalesce_height)},
    {"DumpTextureWidthThreshold", Setting::U16, offsetof(DuckTexturePackConfig, dump_texture_width_threshold)},
    {"DumpTextureHeightThreshold", Setting::U16, offsetof(DuckTexturePackConfig, dump_texture_height_threshold)},
    {"DumpVRAMWriteWidthThreshold", Setting::U16, offsetof(DuckTexturePackConfig, dump_vram_write_width_threshold)},
    {"DumpVRAMWriteHeightThreshold", Setting::U16, offsetof(DuckTexturePackConfig, dump_vram_write_height_threshold)},
    {"DumpTexturePages", Setting::Bool, offsetof(DuckTexturePackConfig, dump_texture_pages)},
    {"DumpFullTexturePages", Setting::Bool, offsetof(DuckTexturePackConfig, dump_full_texture_pages)},
    {"DumpTextureForceAlphaChannel", Setting::Bool, offsetof(DuckTexturePackConfig, dump_texture_force_alpha_channel)},
    {"DumpVRAMWriteForceAlphaChannel", Setting::Bool,
     offsetof(DuckTexturePackConfig, dump_vram_write_force_alpha_channel)},
    {"DumpC16Textures", Setting::Bool, offsetof(DuckTexturePackConfig, dump_c16_textures)},
    {"ReducePaletteRange", Setting::Bool, offsetof(DuckTexturePackConfig, reduce_palette_range)},
    {"ConvertCopiesToWrites", Setting::Bool, offsetof(DuckTexturePackConfig, convert_copies_to_writes)},
    {"ReplacementScaleLinearFilter", Setting::Bool, offsetof(DuckTexturePackConfig, replacement_scale_linear_filter)},
    {"MaxHashCacheEntries", Setting::Cache, 0},
    {"MaxHashCacheVRAMUsageMB", Setting::Cache, 1},
    {"MaxReplacementCacheVRAMUsage", Setting::Cache, 2},
};

// The values in force for options that config.yaml leaves out; what is not set here stays zero or
// false.
DuckTexturePackConfig default_config() {
    DuckTexturePackConfig c{};
    c.dump_texture_width_threshold = 16;
    c.dump_texture_height_threshold = 16;
    c.dump_vram_write_width_threshold = 128;
    c.dump_vram_write_height_threshold = 128;
    c.dump_vram_write_force_alpha_channel = true;
    c.reduce_palette_range = true;
    return c;
}

// Finds the option by its exact name, letter case included. A value that cannot be read leaves the
// old one in place with a note, and if an option is repeated, the last readable value wins.
void apply_setting(DuckTexturePack* pack, const std::string& key, std::string_view value) {
    for (const SettingSlot& s : SETTINGS) {
        if (key != s.key) continue;
        uint8_t* base = reinterpret_cast<uint8_t*>(&pack->config);
        if (s.kind == Setting::U16) {
            uint16_t v;
            if (number<uint16_t>(value, &v, 10))
                std::memcpy(base + s.offset, &v, sizeof v);
            else
                duck_note(pack, "invalid config.yaml integer: " + key);
        } else if (s.kind == Setting::Bool) {
            const std::string v = texture_pack_lower_ascii(std::string(value));
            bool b;
            if (v == "true" || v == "1" || v == "yes" || v == "on")
                b = true;
            else if (v == "false" || v == "0" || v == "no" || v == "off")
                b = false;
            else {
                duck_note(pack, "invalid config.yaml boolean: " + key);
                return;
            }
            std::memcpy(base + s.offset, &b, sizeof b);
        } else {
            uint32_t v;
            if (!number<uint32_t>(value, &v, 10)) {
                duck_note(pack, "invalid config.yaml cache limit: " + key);
                return;
            }
            // Large values are cut down instead of refused: a hash cache of 5000 entries becomes
            // 4096, and 100 for either of the other two becomes 64 * DUCK_MIB.
            if (s.offset == 0)
                pack->hash_cache_limit = std::min<uint64_t>(v, 4096);
            else if (s.offset == 1)
                pack->snapshot_budget = std::min<uint64_t>(v, 64) * DUCK_MIB;
            else
                pack->worker.decode_budget = std::min<uint64_t>(v, 64) * DUCK_MIB;
        }
        return;
    }
    duck_note(pack, "unsupported config.yaml option: " + key);
}

// One alias line inside the Aliases block. next_line gives the following
// line of the file (consuming it) for the block markers.
template <class NextLine>
void apply_alias(DuckTexturePack* pack, const std::string& key, std::string value, NextLine&& next_line) {
    // Gives a further name to an image by adding an entry whose key comes from the alias and whose
    // path is the target. Whatever is wrong with the line leaves a note and no entry.
    DuckTextureKey k;
    if (!duck_texture_parse_name(key.c_str(), &k)) {
        duck_note(pack, "invalid alias key");
        return;
    }
    // With a block marker the path stands alone on the following line, which is consumed here so
    // that read_config does not take it for an option.
    if (value == "|" || value == "|-" || value == ">" || value == ">-") {
        std::string_view line;
        if (!next_line(&line)) {
            duck_note(pack, "unsupported alias block");
            return;
        }
        // The path line must be indented by at least four blanks. A line of blanks only passes
        // this test but gives an empty value, which the path check refuses.
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && first <= 3) {
            duck_note(pack, "unsupported alias block");
            return;
        }
        value = std::string(trim(line));
    }
    const fs::path rel = texture_pack_path_of(value);
    // The path must be relative and name an image, and any .. part is refused, even in a/../b.png,
    // so the written path does not climb out of the replacements folder.
    bool bad = value.empty() || rel.has_root_name() || rel.has_root_directory() || !image_extension(rel);
    for (const fs::path& part : rel)
        if (part == "..") bad = true;
    if (bad) {
        duck_note(pack, "unsupported alias path");
        return;
    }
    const fs::path target = pack->replacements_dir / rel;
    std::error_code ec;
    if (!fs::is_regular_file(target, ec)) {
        duck_note(pack, "alias target missing");
        return;
    }
    // A name that already has an entry wins over the alias, so an alias does not make a name
    // ambiguous. This relies on the folder scan running before the config is read.
    if (pack->stems.count(duck_stem(k))) return;
    add_entry(pack, k, texture_pack_utf8_of(target));
}

// Reads the small subset of YAML that packs use: top-level options and one level of aliases.
// Problems with the file or its lines become notes, so they do not keep the pack from opening.
void read_config(DuckTexturePack* pack) {
    const fs::path file = fs::path(texture_pack_path_of(pack->root)) / "config.yaml";
    // Only a regular file is read, never more than one byte past the limit;
    // anything else there (a folder, a FIFO, a device) has no size to read.
    std::string text;
    const int err = platform_read_file(file, CONFIG_MAX_BYTES, &text);
    // A pack without a config file is normal and keeps the defaults without a note.
    if (err == ENOENT) return;
    if (err == EFBIG) duck_note(pack, "config.yaml exceeds 1 MiB");
    else if (err == EISDIR || err == EINVAL) {
        // What took the name (read after the refusal: for the message only).
        const char* kind = platform_non_regular_kind(file);
        duck_note(pack, std::string("config.yaml is ") + (*kind ? kind : "something") + ", not a regular file");
    }
    else if (err != 0) duck_note(pack, std::string("cannot read config.yaml: ") + std::strerror(err));
    if (err != 0) return;

    size_t pos = 0;
    // The loop below and apply_alias share this reader and its position, which is how an alias
    // block can take its second line.
    auto next_line = [&](std::string_view* line) {
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        // The last line may lack a newline. pos then ends one past the text, which the test at the
        // top catches on the next call.
        if (end == std::string::npos) end = text.size();
        *line = std::string_view(text).substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    bool in_aliases = false;
    std::string_view raw;
    while (next_line(&raw)) {
        const std::string_view line = trim(raw);
        // Blank lines and comments are skipped before the indentation is looked at, so they do not
        // end an Aliases block.
        if (line.empty() || line.front() == '#') continue;
        if (raw.size() > CONFIG_MAX_LINE) {
            duck_note(pack, "oversized config.yaml line");
            continue;
        }
        // Splits at the first colon, so a value may contain further ones.
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            duck_note(pack, "unsupported config.yaml syntax");
            continue;
        }
        const std::string key(unquote(line.substr(0, colon)));
        const std::string value(unquote(line.substr(colon + 1)));
        // Nesting is judged on the raw line, because the trimmed one has lost its indentation. The
        // raw line cannot be empty here, as its trimmed form is not.
        if (raw.front() == ' ' || raw.front() == '\t') {
            if (in_aliases)
                apply_alias(pack, key, value, next_line);
            else
                duck_note(pack, "unsupported nested config.yaml option: " + key);
            continue;
        }
        // Each top-level key sets this anew, so any key other than Aliases closes the block.
        in_aliases = key == "Aliases";
        if (in_aliases) continue;
        apply_setting(pack, key, value);
    }
}

}  // namespace

// ============================================================ inside the pack

DuckTexturePack::DuckTexturePack()
    : config(default_config()), checkpoint_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(1)) {}

// Stops the worker and waits for it before the members it uses are destroyed.
DuckTexturePack::~DuckTexturePack() {
    {
        // The flag is set under the worker's mutex, so a worker that checks it under that mutex
        // cannot miss the change just before it goes to sleep.
        std::lock_guard<std::mutex> lock(worker.mutex);
        worker.stop = true;
    }
    worker.wake.notify_all();
    if (worker.thread.joinable()) worker.thread.join();
}

// Every problem is counted, but the text stops growing once it reaches DUCK_NOTES_MAX. A message
// is added whole, so the text can run past the limit by that last one.
void duck_note(DuckTexturePack* pack, const std::string& message) {
    ++pack->ignored_count;
    if (pack->notes.size() < DUCK_NOTES_MAX) {
        if (!pack->notes.empty()) pack->notes += "; ";
        pack->notes += message;
    }
}

// The one test of a key's fields, used both when a name is read and when it is written, so the two
// directions accept the same keys.
bool duck_valid_key(const DuckTextureKey& k) {
    if (k.kind > 1 || k.format > 2 || k.semi_transparent > 1) return false;
    if (k.source_width < 1 || k.source_width > 1024 || k.source_height < 1 || k.source_height > 512) return false;
    if (k.w == 0 || k.h == 0) return false;
    const uint32_t t = duck_texels_per_word(k.format);
    // Palette formats pack several texels into a word, and the area has to begin and end on whole
    // words: at P4, x and w are multiples of 4.
    if (k.format < 2 && (k.x % t != 0 || k.w % t != 0)) return false;
    // The source width is in words and the rest of the line in texels. A P4 source 64 words wide
    // holds 256 texels, so x 128 with w 128 just fits.
    if ((uint32_t)k.source_width * t < (uint32_t)k.x + k.w || k.source_height < (uint32_t)k.y + k.h) return false;
    // A page is 256 texels square, which makes its source 64 words wide at P4, 128 at P8 and 256
    // at C16.
    if (k.kind == 1 && (k.source_height != 256 || k.source_width != 256 / t || (uint32_t)k.y + k.h > 256 ||
                        (uint32_t)k.x + k.w > 256))
        return false;
    if (k.format < 2 && (k.palette_max < k.palette_min || (k.format == 0 && k.palette_max > 15))) return false;
    // A C16 name has no place for palette fields. Were they allowed to be nonzero, different keys
    // would share one name.
    if (k.format == 2 && (k.palette_hash != 0 || k.palette_min != 0 || k.palette_max != 0)) return false;
    return true;
}

// The name without extension, by which the pack recognises equal keys. A key that is not valid
// gives an empty string.
std::string duck_stem(const DuckTextureKey& key) {
    char buf[DUCK_NAME_MAX];
    if (!duck_texture_format_name(&key, buf, sizeof buf)) return {};
    return buf;
}

extern "C" {

// ================================================================== names

int duck_texture_parse_name(const char* name_text, DuckTextureKey* out) {
    // A palette name has ten fields, as in texupload-P4-hash-palette-64x256-0-0-128x128-P0-15. A
    // C16 name has seven, without the palette hash and the range. out is written only if all of
    // them pass.
    if (!name_text || !out) return 0;
    try {
        std::string_view name(name_text);
        if (name.size() > DUCK_NAME_MAX || name.find('/') != std::string_view::npos ||
            name.find('\\') != std::string_view::npos)
            return 0;
        // The extension is judged from the last dot but the name ends at the first, so a name with
        // extra text between two dots still reads as the part in front. Without a dot the bare
        // stem is accepted, which alias keys may use.
        const size_t dot = name.find('.');
        if (dot != std::string_view::npos) {
            if (!image_extension_text(name)) return 0;
            name = name.substr(0, dot);
        }
        std::vector<std::string_view> f;
        size_t start = 0;
        for (;;) {
            const size_t dash = name.find('-', start);
            // Two dashes in a row give an empty field, which is kept so that the field count and
            // the number checks can refuse it.
            f.push_back(name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
            if (dash == std::string_view::npos) break;
            start = dash + 1;
        }
        if (f.size() != 7 && f.size() != 10) return 0;
        DuckTextureKey k{};
        if (f[0] == "texupload")
            k.kind = 0;
        else if (f[0] == "texpage")
            k.kind = 1;
        else
            return 0;
        std::string_view fmt = f[1];
        if (fmt.size() > 2 && fmt.substr(0, 2) == "ST") {
            fmt.remove_prefix(2);
            k.semi_transparent = 1;
        }
        if (fmt == "P4")
            k.format = 0;
        else if (fmt == "P8")
            k.format = 1;
        else if (fmt == "C16")
            k.format = 2;
        else
            return 0;
        // Hashes need all 16 digits, leading zeros included, in either letter case.
        if (f[2].size() != 16 || !number<uint64_t>(f[2], &k.hash, 16)) return 0;
        // Index of the source size, from which x, y and the image size follow. It is 3 for C16 and
        // 4 where a palette hash comes first.
        size_t i = 3;
        if (k.format == 2) {
            if (f.size() != 7) return 0;
        } else {
            if (f.size() != 10 || f[3].size() != 16 || !number<uint64_t>(f[3], &k.palette_hash, 16)) return 0;
            i = 4;
        }
        if (!dimensions(f[i], &k.source_width, &k.source_height) || !number<uint16_t>(f[i + 1], &k.x, 10) ||
            !number<uint16_t>(f[i + 2], &k.y, 10) || !dimensions(f[i + 3], &k.w, &k.h))
            return 0;
        if (k.format < 2) {
            uint32_t lo, hi;
            // Checked at 32 bits before being narrowed, as 256 would otherwise turn into 0 in a
            // uint8_t.
            if (f[8].empty() || f[8][0] != 'P' || !number<uint32_t>(f[8].substr(1), &lo, 10) || lo > 255) return 0;
            if (!number<uint32_t>(f[9], &hi, 10) || hi > 255) return 0;
            k.palette_min = (uint8_t)lo;
            k.palette_max = (uint8_t)hi;
        }
        if (!duck_valid_key(k)) return 0;
        *out = k;
        return 1;
    } catch (...) {
        return 0;
    }
}

// The reverse of duck_texture_parse_name. Hashes come out as 16 upper-case digits, so reading a
// name and writing it again gives one standard spelling.
int duck_texture_format_name(const DuckTextureKey* key, char* buffer, size_t size) {
    if (!key || !buffer || size == 0 || !duck_valid_key(*key)) return 0;
    const DuckTextureKey& k = *key;
    const char* st = k.semi_transparent ? "ST" : "";
    int n;
    if (k.format < 2)
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", KIND_WORDS[k.kind], st,
                          FORMAT_WORDS[k.format], (unsigned long long)k.hash, (unsigned long long)k.palette_hash,
                          k.source_width, k.source_height, k.x, k.y, k.w, k.h, k.palette_min, k.palette_max);
    else
        n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", KIND_WORDS[k.kind], st,
                          FORMAT_WORDS[k.format], (unsigned long long)k.hash, k.source_width, k.source_height, k.x,
                          k.y, k.w, k.h);
    // snprintf returns the length it needed, without the terminator. A result equal to size
    // therefore means that the name was cut, and it counts as a failure.
    return n >= 0 && (size_t)n < size ? 1 : 0;
}

// ================================================================ opening

int duck_texture_pack_create(const char* path, DuckTexturePack** out, char* error, size_t error_size) {
    // Cleared first, so the caller holds a null pointer on every failing path that follows.
    if (out) *out = nullptr;
    if (!out || !path || !*path) {
        texture_pack_write_error(error, error_size, "texture pack root is unset");
        return 0;
    }
    DuckTexturePack* pack = nullptr;
    try {
        // Stays a plain pointer until the pack is handed over. Anything thrown before that leads
        // to the delete at the end, which does nothing if this allocation was what failed.
        pack = new DuckTexturePack;
        fs::path p;
        {
            std::error_code ec;
            // Made absolute now, so a later change of the working directory does not move the
            // pack.
            p = fs::absolute(texture_pack_path_of(path), ec);
            if (ec) throw std::runtime_error("texture pack root is not a directory");
            p = p.lexically_normal();
        }
        std::error_code ec;
        const fs::file_status st = fs::status(p, ec);
        // Only an existing path that is not a folder is refused here; a root that does not exist
        // yet passes.
        if (!ec && fs::exists(st) && !fs::is_directory(st))
            throw std::runtime_error("texture pack root is not a directory");
        fs::path root;
        // The caller may name the replacements folder itself, in any letter case. The root is then
        // its parent, so that dumps and config.yaml are looked for beside it.
        if (texture_pack_lower_ascii(texture_pack_utf8_of(p.filename())) == "replacements") {
            pack->replacements_dir = p;
            root = p.parent_path();
        } else {
            root = p;
            pack->replacements_dir = p / "replacements";
        }
        pack->dumps_dir = root / "dumps";
        pack->root = texture_pack_utf8_of(root);
        // The scan has to come before the config, because an alias gives way to a name that
        // already has an entry.
        scan_replacements(pack);
        read_config(pack);
        *out = pack;
        return 1;
    } catch (const std::exception& e) {
        texture_pack_write_error(error, error_size, e.what());
    } catch (...) {
        texture_pack_write_error(error, error_size, "texture pack allocation failed");
    }
    delete pack;
    return 0;
}

// Flushes the remaining dumps while the worker is still there, then deletes the pack, which also
// ends the paths and strings that matches and infos point to.
void duck_texture_pack_destroy(DuckTexturePack* pack) {
    if (!pack) return;
    // A failure answered to the session was said then; one that nobody
    // heard of (met by the last flush, or by the worker or a finalisation
    // after the last draw asked) is said here, once. Whether a failure is
    // merely latched says nothing of whether anyone heard of it.
    const bool told = pack->dump_failure_told;
    char msg[256] = "";
    if (duck_texture_pack_flush_dumps(pack, msg, sizeof msg) < 0 && !told)
        std::fprintf(stderr, "korvantel: texture dumping failed when the session ended: %s\n",
                     *msg ? msg : "texture dump finalization failed");
    delete pack;
}

// Ids are those of DuckTextureMatch and start at 1. An ambiguous entry returns 2 but still gives
// the path of the first file found under its name.
int duck_texture_pack_entry_path(const DuckTexturePack* pack, uint64_t entry_id, const char** path) {
    if (path) *path = nullptr;
    if (!pack || entry_id == 0 || entry_id > pack->entries.size()) return 0;
    const DuckTextureEntry& e = pack->entries[entry_id - 1];
    if (path) *path = e.path.c_str();
    return e.ambiguous ? 2 : 1;
}

void duck_texture_pack_get_info(DuckTexturePack* pack, DuckTexturePackInfo* info) {
    if (!info) return;
    *info = DuckTexturePackInfo{};
    if (!pack) return;
    try {
        // The text is rebuilt on each call and info points into it, so a diagnostic from an
        // earlier call must not be used after the next one.
        pack->info_text = pack->notes;
        if (!pack->dump_error.empty()) pack->info_text += "; " + pack->dump_error;
        {
            // The worker's figures are read under its mutex, which keeps them consistent with each
            // other.
            std::lock_guard<std::mutex> lock(pack->worker.mutex);
            info->decoded_images = pack->worker.decoded_images;
            info->decode_evictions = pack->worker.decode_evictions;
            info->decoded_bytes = pack->worker.decoded_bytes;
            if (!pack->worker.error.empty()) pack->info_text += "; " + pack->worker.error;
        }
    } catch (...) {
    }
    info->root = pack->root.c_str();
    info->diagnostic = pack->info_text.c_str();
    info->replacement_count = pack->entries.size();
    info->ambiguous_count = pack->ambiguous_count;
    info->ignored_count = pack->ignored_count;
    info->dumped_textures = pack->dumped_textures;
    info->snapshot_bytes = pack->snapshot_bytes;
    // Only sources owned by this pack count. duck_texture_pack_copy_tracking sets the owner of
    // each clone for that reason.
    for (const DuckSourceRef& s : pack->sources)
        if (s->owner == pack && s->pending && !s->palette_records.empty()) {
            ++info->pending_dump_sources;
            info->pending_palette_records += s->palette_records.size();
        }
}

// Without a pack the result is all zero, not the defaults that a new pack starts with.
void duck_texture_pack_get_config(const DuckTexturePack* pack, DuckTexturePackConfig* config) {
    if (!config) return;
    *config = pack ? pack->config : DuckTexturePackConfig{};
}

int duck_texture_pack_linear_filter(const DuckTexturePack* pack) {
    return pack && pack->config.replacement_scale_linear_filter ? 1 : 0;
}

// A caller can compare this with the number it kept to learn that the tracking has changed since.
// Without a pack it is 0.
uint64_t duck_texture_pack_revision(const DuckTexturePack* pack) { return pack ? pack->revision : 0; }

void duck_texture_pack_reset_dump(DuckTexturePack* pack) {
    if (!pack) return;
    // What is still due goes out under the old history, before the new one starts.
    duck_texture_pack_flush_dumps(pack, nullptr, 0);
    try {
        // A new history object instead of an emptied one, because another pack under the same root
        // may share the old one through duck_texture_pack_copy_tracking. It is emptied in place
        // only if the allocation fails.
        pack->dump_history = std::make_shared<DuckDumpHistory>();
    } catch (...) {
        if (pack->dump_history) {
            pack->dump_history->names.clear();
            pack->dump_history->order.clear();
        }
    }
    pack->dump_error.clear();
    pack->dump_failure_told = false;
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    pack->worker.error.clear();
    pack->worker.failed_names.clear();
}

void duck_texture_pack_clear_dump_error(DuckTexturePack* pack) {
    if (!pack) return;
    pack->dump_error.clear();
    pack->dump_failure_told = false;
    std::vector<std::string> failed;
    {
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        pack->worker.error.clear();
        // Swapped out, so that the lock is not held during the work on the history below.
        failed.swap(pack->worker.failed_names);
    }
    // The dumps that failed were never written: their names may be dumped
    // again, and every Source that still holds what its draws used is due
    // for finalising, which makes them again (names already written stay
    // in the history and are passed over).
    if (!pack->dump_history || failed.empty()) return;
    DuckDumpHistory& hist = *pack->dump_history;
    for (const std::string& name : failed) hist.names.erase(name);
    // names and order must list the same dumps. The names go first because this test looks them up
    // there to decide what leaves the order.
    hist.order.erase(std::remove_if(hist.order.begin(), hist.order.end(),
                                    [&](const std::string& n) { return !hist.names.count(n); }),
                     hist.order.end());
    for (const DuckSourceRef& source : pack->sources)
        if (source && !source->palette_records.empty()) source->pending = 1;
}

}  // extern "C"
