// "state.toml" in the mods root: the selections and shared-source bindings,
// written through a temporary of its own and committed crash-safe, and read
// back replacing what the manager held.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "config/config_values.h"
#include "mods/mod_packages.h"
#include "mods/mod_toml.h"
#include "platform/file.h"

namespace KorvantelV4 {

namespace fs = std::filesystem;

namespace {

// 16 << 20 is 16,777,216 bytes; load_state refuses a longer text before it reaches the TOML
// parser.
constexpr size_t k_state_max_bytes = size_t(16) << 20;

// path_of is the inverse: the state file holds UTF-8 whatever the platform's native path encoding
// is, so paths must pass through this pair and not through string().
std::string utf8_of(const fs::path &p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

fs::path path_of(const std::string &utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Legacy means exactly one feature, and that one marked implicit. save_state writes an enabled
// flag and values into the [[package]] entry for these packages alone; others keep such settings
// in their [[feature]] entries.
bool is_legacy_package(const ModPackage &p) { return p.features.size() == 1 && p.features[0].implicit_legacy; }

// Must be called right after the plain keys of the entry it belongs to: TOML attaches a header
// such as [package.values] to the latest [[package]], and any key written after the header would
// land in the values table. An empty map writes no header. Values are always written as strings,
// which read_values takes back unchanged.
void values_table(std::string &t, const char *header, const std::map<std::string, std::string> &values)
{
    if (values.empty())
        return;
    t += header;
    t += "\n";
    for (const auto &[k, v] : values)
        t += quote_toml(k) + " = " + quote_toml(v) + "\n";
}

// Ends loading from any depth; the catch in load_state turns the message into its error text and a
// false return.
[[noreturn]] void refuse(const std::string &message) { throw std::runtime_error(message); }

// A "values" table: strings as they are, booleans and integers as their text.
std::map<std::string, std::string> read_values(const toml::value &table, const char *refusal)
{
    // An integer 5 becomes "5" and a boolean becomes "true" or "false", so hand-edited files may
    // leave out the quotes. Floats, dates, arrays and nested tables are refused, as is anything
    // that is not a table.
    std::map<std::string, std::string> out;
    if (!table.is_table())
        refuse(refusal);
    for (const auto &[k, v] : table.as_table()) {
        if (v.is_string())
            out[k] = v.as_string().str;
        else if (v.is_boolean())
            out[k] = v.as_boolean() ? "true" : "false";
        else if (v.is_integer())
            out[k] = canonical_int64(int64_t(v.as_integer()));
        else
            refuse(refusal);
    }
    return out;
}

// A resource inside the mods folder (a texture pack under texture-packs/)
// is stored relative to that folder, so that a copied or moved install
// keeps finding it; any other path is stored as it stands.
std::string stored_resource_path(const std::string &text, const fs::path &root)
{
    // With root /games/mods, /games/mods/texture-packs/a is stored as texture-packs/a, while
    // /games/other/a would give ../other/a and so keeps its full text. loaded_resource_path
    // reverses this against the root in use at load time.
    try {
        const fs::path p(std::u8string(text.begin(), text.end()));
        if (!p.is_absolute() || root.empty())
            return text;
        std::error_code ec;
        const fs::path base = fs::absolute(root, ec).lexically_normal();
        if (ec)
            return text;
        // The comparison is purely lexical: nothing has to exist on disk and symbolic links are
        // not followed. Both sides are normalized first so that "." and ".." parts do not hide a
        // match.
        const fs::path rel = p.lexically_normal().lexically_relative(base);
        // An empty result means the two share no common root, "." is the mods folder itself and a
        // leading ".." lies outside it; none of these is shortened.
        if (rel.empty() || rel == "." || *rel.begin() == "..")
            return text;
        return utf8_of(rel);
    } catch (const std::exception &) {
        // Path conversions can throw; keeping the text as given means one odd path does not stop
        // the whole save.
        return text;
    }
}

// A relative stored path belongs to the mods folder; an absolute one (as
// older installs stored every path) is read as it stands.
std::string loaded_resource_path(const std::string &text, const fs::path &root)
{
    try {
        const fs::path p(std::u8string(text.begin(), text.end()));
        // An empty path must stay empty: joined to the base it would turn into the mods folder
        // itself.
        if (p.empty() || p.is_absolute() || root.empty())
            return text;
        std::error_code ec;
        const fs::path base = fs::absolute(root, ec);
        if (ec)
            return text;
        return utf8_of((base / p).lexically_normal());
    } catch (const std::exception &) {
        return text;
    }
}

} // namespace

std::string quote_toml(const std::string &s)
{
    static const char k_hex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : s) {
        // Bytes of multi-byte UTF-8 characters are negative where char is signed and would pass
        // the b < 0x20 test below; as unsigned values they are 0x80 or more and are copied
        // unchanged.
        const unsigned char b = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\\')
            out += "\\\\";
        else if ((b < 0x20 && c != '\t') || b == 0x7F) {
            // A basic string may hold no other control character.
            out += "\\u00";
            out += k_hex[b >> 4];
            out += k_hex[b & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Builds the whole text in memory before touching the disk, so the existing state.toml is replaced
// only in the last step, once a complete temporary has been written and closed. Returns false with
// a message when a step fails; error may be null.
bool ModPackageManager::save_state(std::string *error) const
{
    auto fail = [&](const std::string &message) {
        if (error)
            *error = message;
        return false;
    };
    // Has to come before any table header, or the key would belong to that table. Format 2 is the
    // one whose [[feature]] entries load_state reads.
    std::string t = "format_version = 2\n";
    if (!source_bindings.empty()) {
        t += "\n[sources]\n";
        for (const auto &[name, path] : source_bindings)
            t += quote_toml(name) + " = " + quote_toml(utf8_of(path)) + "\n";
    }
    for (const auto &[id, s] : selections) {
        t += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        if (!s.version.empty())
            t += "version = " + quote_toml(s.version) + "\n";
        const ModPackage *p = find_selected(catalog, id, s);
        if (p && is_legacy_package(*p)) {
            t += std::string("enabled = ") + (s.enabled ? "true" : "false") + "\n";
            values_table(t, "[package.values]", s.values);
        }
    }
    for (const auto &[id, s] : selections) {
        const ModPackage *p = find_selected(catalog, id, s);
        for (const auto &[fid, fs] : s.features) {
            t += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(fid) + "\n";
            // A feature whose enabled flag was never set is written with the default from its
            // manifest, when the package and feature can be found. load_state marks the value it
            // reads as set, so after a reload that default counts as an explicit choice.
            bool enabled = fs.enabled;
            if (!fs.enabled_set && p)
                if (const ModFeature *f = find_feature(*p, fid))
                    enabled = f->default_enabled;
            t += std::string("enabled = ") + (enabled ? "true" : "false") + "\n";
            values_table(t, "[feature.values]", fs.values);
            if (!fs.resources.empty()) {
                t += "[feature.resources]\n";
                for (const auto &[rid, path] : fs.resources)
                    t += quote_toml(rid) + " = " + quote_toml(stored_resource_path(path, root)) + "\n";
            }
        }
    }

    std::error_code ec;
    // An existing folder is no error here; on a first run this creates the mods root that the
    // files below need.
    fs::create_directories(root, ec);
    if (ec)
        return fail("cannot create mods directory: " + ec.message());
    // (a temporary of this writer's own: writers started together each
    // publish a whole file)
    fs::path temp;
    FILE *out = platform_fopen_temp(root / "state.toml", &temp);
    if (!out)
        return fail("cannot write a temporary for " + (root / "state.toml").string() + ": " + std::strerror(errno));
    bool written = std::fwrite(t.data(), 1, t.size(), out) == t.size();
    // fclose stands first so that it runs even after a short write. It also flushes buffered data,
    // so a full disk may show up only here.
    written = std::fclose(out) == 0 && written;
    if (!written) {
        // A separate error code: failing to remove the temporary does not change the result, which
        // is a failure already.
        std::error_code rm;
        fs::remove(temp, rm);
        return fail("cannot finish " + temp.string());
    }
    std::string message;
    if (!platform_commit_file(temp, root / "state.toml", &message))
        return fail("cannot publish state: " + message);
    return true;
}

bool ModPackageManager::load_state(std::string *error)
{
    // Cleared before the file is looked at, so a missing file gives an empty state and still
    // counts as success.
    selections.clear();
    source_bindings.clear();
    const fs::path path = root / "state.toml";
    auto fail = [&](const std::string &message) {
        if (error)
            *error = path.string() + ": " + message;
        return false;
    };
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    // A missing file may be reported through ec as well as through the status. Any other error,
    // such as denied access, has to fail here instead of passing for a first run.
    if (ec && ec != std::errc::no_such_file_or_directory)
        return fail(ec.message());
    if (!fs::exists(st))
        return true;
    try {
        std::vector<uint8_t> bytes;
        std::string message;
        if (!read_file(path, bytes, &message, "state file is too large"))
            refuse(message);
        const std::string text(bytes.begin(), bytes.end());
        // Both limits are checked on the raw text, ahead of toml::parse.
        if (text.size() > k_state_max_bytes || !toml_nesting_within(text))
            refuse("state file is too large or nested too deep");
        std::istringstream stream(text);
        const toml::value doc = toml::parse(stream, path.string());
        // toml::find throws when the key is missing or has another type, so a file without a
        // version is refused through the catch below.
        const int64_t format = toml::find<toml::integer>(doc, "format_version");
        if (format != 1 && format != 2)
            refuse("unsupported state format_version");
        if (doc.contains("sources")) {
            const toml::value &sources = doc.at("sources");
            if (!sources.is_table())
                refuse("invalid shared source binding");
            for (const auto &[name, v] : sources.as_table()) {
                if (!valid_id(name) || !v.is_string())
                    refuse("invalid shared source binding");
                source_bindings[name] = path_of(v.as_string().str);
            }
        }
        // Packages are read before features because line for line each entry replaces the whole
        // selection of its id, features included; in the other order the features would be lost.
        // For a repeated id the last entry wins.
        if (doc.contains("package")) {
            for (const toml::value &e : toml::find<toml::array>(doc, "package")) {
                const std::string id = toml::find<std::string>(e, "id");
                if (!valid_id(id))
                    refuse("invalid state package id");
                ModSelection s;
                // enabled and version are optional here, and a value of the wrong type is skipped,
                // leaving the defaults of ModSelection.
                if (e.contains("enabled") && e.at("enabled").is_boolean())
                    s.enabled = e.at("enabled").as_boolean();
                if (e.contains("version") && e.at("version").is_string())
                    s.version = e.at("version").as_string().str;
                if (e.contains("values"))
                    s.values = read_values(e.at("values"), "state option values must be scalar");
                selections[id] = std::move(s);
            }
        }
        // In a format 1 file, feature entries are ignored rather than refused.
        if (format == 2 && doc.contains("feature")) {
            for (const toml::value &e : toml::find<toml::array>(doc, "feature")) {
                const std::string package_id = toml::find<std::string>(e, "package_id");
                const std::string id = toml::find<std::string>(e, "id");
                if (!valid_id(package_id) || !valid_id(id))
                    refuse("invalid state feature identity");
                ModFeatureSelection fs;
                // Unlike the package flag, this one is required: a missing or non-boolean value
                // makes the load fail.
                fs.enabled = toml::find<bool>(e, "enabled");
                fs.enabled_set = true;
                if (e.contains("values"))
                    fs.values = read_values(e.at("values"), "state feature option values must be scalar");
                if (e.contains("resources")) {
                    const toml::value &resources = e.at("resources");
                    if (!resources.is_table())
                        refuse("state feature resource paths must be strings");
                    for (const auto &[rid, v] : resources.as_table()) {
                        if (!valid_id(rid))
                            refuse("invalid state feature resource id");
                        if (!v.is_string())
                            refuse("state feature resource paths must be strings");
                        fs.resources[rid] = loaded_resource_path(v.as_string().str, root);
                    }
                }
                // Creates the package's selection when no [[package]] entry named it.
                selections[package_id].features[id] = std::move(fs);
            }
        }
    } catch (const std::exception &e) {
        return fail(e.what());
    }
    return true;
}

} // namespace KorvantelV4
