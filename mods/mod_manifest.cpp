// manifest.toml: the reader that turns one manifest into a ModPackage and
// validates it whole, failing with the first broken rule's message.
#include <algorithm>
#include <cerrno>
#include <exception>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <toml.hpp>

#include "config/config_values.h"
#include "disc/disc_limits.h"
#include "machine/psx_sha256.h"
#include "mods/mod_packages.h"
#include "mods/mod_toml.h"
#include "platform/file.h"

namespace KorvantelV4 {

namespace {

// The one way out for a broken rule: the exception unwinds to read_manifest, which adds the
// package and entry and turns it into the error text. Being noreturn, it lets callers use a
// pointer or fall out of a switch case straight after the check.
[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

// `"a", "b" or "c"`: the values a key takes, for messages.
std::string one_of(const std::vector<std::string> &values)
{
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        // With three values, i = 1 gives ", " because i + 1 is 2, and i = 2 gives " or " because i
        // + 1 equals the size.
        if (i)
            out += i + 1 == values.size() ? " or " : ", ";
        out += "\"" + values[i] + "\"";
    }
    return out.empty() ? "(none)" : out;
}

// What an id may hold, for messages.
constexpr const char *k_id_rule = "1 to 96 of a-z, 0-9, '-', '.' and '_', not starting or ending with '.'";
constexpr const char *k_hex_rule = "pairs of hex digits, such as \"6b6f72\"";

// What a value is, with the value itself when it is short: `an integer (12)`.
std::string what_is(const toml::value &v)
{
    switch (v.type()) {
    case toml::value_t::string: {
        const std::string &s = v.as_string().str;
        // The limit counts bytes: a string of 40 is quoted in the message, one of 41 is only named
        // by its type.
        return s.size() <= 40 ? "a string (\"" + s + "\")" : "a string";
    }
    case toml::value_t::integer:
        return "an integer (" + std::to_string(v.as_integer()) + ")";
    case toml::value_t::floating:
        return "a floating-point number";
    case toml::value_t::boolean:
        return std::string("a boolean (") + (v.as_boolean() ? "true" : "false") + ")";
    case toml::value_t::array:
        return "an array";
    case toml::value_t::table:
        return "a table";
    case toml::value_t::empty:
        return "nothing";
    // What is left are TOML's dates, times and date-times, which none of the readers here accept.
    default:
        return "a date or time";
    }
}

// The typed readers name the key and the TOML type it takes; the entry
// that holds the key is named by the reader (Reader::where).
[[noreturn]] void wrong_type(const std::string &key, const std::string &wants, const toml::value &v)
{
    // The line number is added only when the library gives one above 0. The message stays on one
    // line, so one_line leaves it alone.
    const size_t line = v.location().line();
    fail("\"" + key + "\" must be " + wants + ", not " + what_is(v) +
         (line > 0 ? " (line " + std::to_string(line) + ")" : std::string()));
}

// Returns null both for an absent key and when t is not a table, so optional keys can be probed
// without an exception. The pointer leads into the parsed document and is valid only as long as
// that document lives unchanged.
const toml::value *get(const toml::value &t, const char *key)
{
    if (!t.is_table())
        return nullptr;
    const auto &table = t.as_table();
    const auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

// Turns an absent key into an error that says what belongs there. The type is not checked here:
// wants is message text, and the caller tests the value it gets back.
const toml::value &need(const toml::value &t, const char *key, const char *wants)
{
    const toml::value *v = get(t, key);
    if (!v)
        fail("\"" + std::string(key) + "\" is missing: it must be " + wants);
    return *v;
}

// Split from str() so that required and optional keys share one type check and one wording.
std::string as_str(const toml::value &v, const char *key)
{
    if (!v.is_string())
        wrong_type(key, "a string", v);
    return v.as_string().str;
}
std::string str(const toml::value &t, const char *key) { return as_str(need(t, key, "a string"), key); }
std::string str_or(const toml::value &t, const char *key, const std::string &def)
{
    // The default stands in only for an absent key. A key that is present with the wrong type
    // still fails, so `license = 3` is reported and not replaced by "".
    const toml::value *v = get(t, key);
    return v ? as_str(*v, key) : def;
}

int64_t as_int(const toml::value &v, const char *key)
{
    // A floating-point value is refused even when it is whole: 2.0 is not accepted where 2 is.
    if (!v.is_integer())
        wrong_type(key, "an integer", v);
    return v.as_integer();
}
int64_t integer(const toml::value &t, const char *key) { return as_int(need(t, key, "an integer"), key); }
int64_t int_or(const toml::value &t, const char *key, int64_t def)
{
    // As with strings, `order = "2"` is an error, not a reason to fall back to the default.
    const toml::value *v = get(t, key);
    return v ? as_int(*v, key) : def;
}

bool as_bool(const toml::value &v, const char *key)
{
    if (!v.is_boolean())
        wrong_type(key, "a boolean (true or false)", v);
    return v.as_boolean();
}
bool boolean(const toml::value &t, const char *key)
{
    return as_bool(need(t, key, "a boolean (true or false)"), key);
}
bool bool_or(const toml::value &t, const char *key, bool def)
{
    const toml::value *v = get(t, key);
    return v ? as_bool(*v, key) : def;
}

// An address or byte offset: a TOML integer, or a hexadecimal string with
// "0x" in front ("0x80010918"), as addresses are usually written.
constexpr const char *k_address_type = "an integer or a hex string such as \"0x80010000\"";
// A plain TOML integer is returned as it stands and may be negative, so callers test for that
// themselves before converting to unsigned. The hexadecimal form cannot come out negative.
int64_t address(const toml::value &t, const char *key)
{
    const toml::value &v = need(t, key, k_address_type);
    if (v.is_integer())
        return v.as_integer();
    if (!v.is_string())
        wrong_type(key, k_address_type, v);
    const std::string &s = v.as_string().str;
    // Three characters are "0x" and one digit; eighteen are "0x" and sixteen digits. The upper
    // limit keeps the loop below within 64 bits, so no leading digit is shifted out.
    if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X'))
        wrong_type(key, k_address_type, v);
    uint64_t value = 0;
    for (size_t i = 2; i < s.size(); ++i) {
        const char c = s[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            wrong_type(key, k_address_type, v);
        // Each digit moves the earlier ones up by four bits: "0x1F" gives 1, then 1 << 4 | 15,
        // which is 31.
        value = value << 4 | uint64_t(digit);
    }
    // Sixteen digits can exceed the signed range. Without this test "0xFFFFFFFFFFFFFFFF" would
    // turn into -1 in the conversion below.
    if (value > uint64_t(INT64_MAX))
        fail("\"" + std::string(key) + "\" is too large: " + s);
    return int64_t(value);
}

// Returns a reference into the document, for nested tables such as replace_from and when_integer.
const toml::value &table(const toml::value &t, const char *key)
{
    const toml::value &v = need(t, key, "a table");
    if (!v.is_table())
        wrong_type(key, "a table ({ ... })", v);
    return v;
}

// The entries of an array of tables ([[key]] or key = [{...}, ...]).
std::vector<const toml::value *> tables(const toml::value &t, const char *key)
{
    // Kept in a named string because need() takes a plain character pointer, which must stay valid
    // during that call.
    const std::string wants = std::string("an array of tables ([[") + key + "]] entries)";
    const toml::value &v = need(t, key, wants.c_str());
    if (!v.is_array())
        wrong_type(key, wants, v);
    std::vector<const toml::value *> out;
    for (const toml::value &e : v.as_array()) {
        // Entries before this one have all been pushed, so out.size() + 1 is this entry's place
        // counted from 1. An empty array is not an error here; callers that need at least one
        // entry test for it.
        if (!e.is_table())
            fail("\"" + std::string(key) + "\" entry " + std::to_string(out.size() + 1) + " must be a table, not " +
                 what_is(e));
        out.push_back(&e);
    }
    return out;
}

// An empty array gives an empty vector, and duplicates and order are kept. Rules about the
// contents belong to the callers.
std::vector<std::string> strings(const toml::value &t, const char *key)
{
    const toml::value &v = need(t, key, "an array of strings");
    if (!v.is_array())
        wrong_type(key, "an array of strings", v);
    std::vector<std::string> out;
    for (const toml::value &e : v.as_array()) {
        if (!e.is_string())
            fail("\"" + std::string(key) + "\" must hold only strings, not " + what_is(e));
        out.push_back(e.as_string().str);
    }
    return out;
}

// An option value as a condition names it: a string, or the TOML boolean or
// integer it stands for (true, 3), kept as the option's text.
std::string option_text(const toml::value &v, const std::string &key)
{
    // A string is taken as written, without asking whether the option allows it; callers compare
    // it with the option afterwards through valid_option_value.
    if (v.is_string())
        return v.as_string().str;
    if (v.is_boolean())
        return v.as_boolean() ? "true" : "false";
    if (v.is_integer())
        return canonical_int64(v.as_integer());
    // Floating-point numbers, arrays, tables and dates have no option text and are refused. The
    // call does not return, so no value is needed after it.
    wrong_type(key, "a string, a boolean or an integer (an option's value)", v);
}
std::string option_text_or(const toml::value &t, const char *key)
{
    // An absent key and a key set to "" both come back as "", and callers that demand a pair of
    // keys treat the two alike.
    const toml::value *v = get(t, key);
    return v ? option_text(*v, key) : std::string();
}

// The values an option takes, for messages.
std::string option_values(const ModOption &o)
{
    switch (o.type) {
    case ModOptionType::boolean:
        return "\"true\" or \"false\"";
    case ModOptionType::choice: {
        std::vector<std::string> values;
        for (const ModChoice &c : o.choices)
            values.push_back(c.value);
        return one_of(values);
    }
    case ModOptionType::integer:
        // The step is mentioned only when it narrows the choice: 0 to 10 with step 5 reads "an
        // integer from 0 to 10 in steps of 5", with step 1 just "an integer from 0 to 10".
        return fmt::format("an integer from {} to {}{}", o.min, o.max,
                           o.step > 1 ? fmt::format(" in steps of {}", o.step) : std::string());
    }
    return "(none)";
}

// Every key of a closed table must be listed; the first other key (in byte
// order) is named, with the keys the table takes.
void closed_keys(const toml::value &t, std::initializer_list<const char *> allowed, const std::string &prefix)
{
    std::vector<std::string> keys;
    for (const auto &kv : t.as_table())
        keys.push_back(kv.first);
    // Sorting makes the reported key independent of the order in which the table hands out its
    // entries, so the same manifest gives the same message on each run.
    std::sort(keys.begin(), keys.end());
    for (const std::string &k : keys) {
        bool ok = false;
        for (const char *a : allowed)
            ok = ok || k == a;
        // The prefix ends in ": " and the key follows directly, as in `when_integer has unknown
        // field: vale (it takes "option", "op" or "value")`.
        if (!ok)
            fail(prefix + k + " (it takes " + one_of(std::vector<std::string>(allowed.begin(), allowed.end())) +
                 ")");
    }
}

// The names are case-sensitive, and out is written only on a match. A new encoding has to be added
// here and to k_encodings, which the error messages print.
bool encoding_from_name(const std::string &name, ModValueEncoding &out)
{
    if (name == "u8")
        out = ModValueEncoding::u8;
    else if (name == "u16le")
        out = ModValueEncoding::u16le;
    else if (name == "u32le")
        out = ModValueEncoding::u32le;
    else if (name == "mips_lui_ori_u32")
        out = ModValueEncoding::mips_lui_ori_u32;
    else
        return false;
    return true;
}
const std::vector<std::string> k_encodings = {"u8", "u16le", "u32le", "mips_lui_ori_u32"};

bool http_url(const std::string &url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// The value of a string key, or "" when it is absent or not a string: for
// naming an entry before its keys are read.
std::string peek(const toml::value &e, const char *key)
{
    // A wrong type gives "" instead of an exception. An exception here would come while the entry
    // is still being named, before its context is complete; the typed readers report the wrong
    // type afterwards.
    const toml::value *v = get(e, key);
    return v && v->is_string() ? v->as_string().str : std::string();
}

// Reads the manifest text with the bounds every configuration file has.
toml::value parse_manifest(const std::filesystem::path &path)
{
    // Only a regular file is read (a FIFO is refused, not waited on), and
    // no more of it than a configuration file may hold.
    std::string text;
    // The reader answers 0 or an errno value, and text is used only after 0. The failing cases
    // need no break because fail() does not return.
    switch (platform_read_file(path, k_toml_max_file_bytes, &text)) {
    case 0:
        break;
    case EFBIG:
        fail(fmt::format("TOML syntax error: the file is larger than {} KiB", k_toml_max_file_bytes / 1024));
    case ENOMEM:
    case EIO:
        fail("cannot read " + path.string());
    default:
        fail("cannot open " + path.string());
    }
    // The raw text is checked before the parser gets it, so refused text never reaches the parser.
    const std::string refusal = toml_text_refusal(text);
    if (!refusal.empty())
        fail("TOML syntax error: " + refusal);
    std::istringstream stream(text);
    // The path is passed as the name for the library's messages. A syntax error is thrown from
    // here with several lines of text, which read_manifest shortens with one_line.
    toml::value root = toml::parse(stream, path.string());
    if (!root.is_table())
        fail("TOML syntax error: the document is not a table");
    return root;
}


// Holds references to the package being filled and the parsed document, so both must outlive it.
// The read_ methods share pkg, and later ones look up what earlier ones stored there: the format
// version, then features, then options. Each loop clears where when it ends, so a later message
// about the whole package does not name an old entry; on an exception it stays set for
// read_manifest to use.
struct Reader {
    ModPackage &pkg;
    const toml::value &root;
    // Set by read_features, and true when the root has a feature key. Methods that run before that
    // must not ask it.
    bool explicit_features = false;
    // The entry being read ("option 2 \"where\" (feature \"greeting\")"),
    // which every message names; empty for the root keys.
    std::string where;

    // Meaningful only after read_root has checked and stored the number; the methods compare it to
    // gate keys that came with a later format.
    int32_t v() const { return pkg.format_version; }

    // Sees the features pushed so far. read_features relies on this to find duplicates, and the
    // methods after it see the full list.
    bool feature_known(const std::string &id) const { return find_feature(pkg, id) != nullptr; }

    // Null covers both an unknown option and one of another type, so a caller needs one test. The
    // matching message comes from not_an_option with integer_only set.
    const ModOption *integer_option(const std::string &feature, const std::string &id) const
    {
        const ModOption *o = find_option(pkg, feature, id);
        return o && o->type == ModOptionType::integer ? o : nullptr;
    }

    // With [[feature]] tables each entry must name its owner. Without them a feature key is not
    // even read, and the entry goes to "legacy", the id that read_features gives the implicit
    // feature.
    std::string entry_feature(const toml::value &e) const { return explicit_features ? str(e, "feature") : "legacy"; }

    // Names an entry by its table, its place there (from 1), its id and
    // the feature and target it belongs to, as far as they are written.
    void enter(const char *table_name, size_t index, const toml::value &e, const char *id_key = "id")
    {
        where = std::string(table_name) + " " + std::to_string(index + 1);
        // A null id_key means that the table has no naming key, as with patches, whose place alone
        // identifies them.
        const std::string id = id_key ? peek(e, id_key) : std::string();
        if (!id.empty())
            where += " \"" + id + "\"";
        std::vector<std::string> parts;
        const std::string feature = peek(e, "feature");
        if (!feature.empty())
            parts.push_back("feature \"" + feature + "\"");
        const std::string target = peek(e, "target");
        if (!target.empty())
            parts.push_back("target " + target);
        // Opens the bracket before the first part and puts commas between the others, for example
        // `patch 3 (feature "hud", target main_exe)`.
        for (size_t i = 0; i < parts.size(); ++i)
            where += (i ? ", " : " (") + parts[i];
        if (!parts.empty())
            where += ")";
    }

    std::string feature_ids() const
    {
        std::vector<std::string> ids;
        for (const ModFeature &f : pkg.features)
            ids.push_back(f.id);
        return one_of(ids);
    }

    // "... references unknown feature "x" (the package's features are ...)".
    [[noreturn]] void unknown_feature(const std::string &table_name, const std::string &feature) const
    {
        fail(table_name + " references unknown feature \"" + feature + "\" (the package's features are " +
             feature_ids() + ")");
    }

    // `"x" is none of "a" or "b"`, or `feature "f" has no integer options`:
    // the options an entry may name in place of the one it names.
    std::string not_an_option(const std::string &id, const std::string &feature, bool integer_only = false) const
    {
        // Called by readers that run after read_options, so the list it prints holds all the
        // options of the feature.
        std::vector<std::string> ids;
        for (const ModOption &o : pkg.options)
            if (o.feature == feature && (!integer_only || o.type == ModOptionType::integer))
                ids.push_back(o.id);
        if (ids.empty())
            return "feature \"" + feature + "\" has no " + (integer_only ? "integer " : "") + "options";
        return "\"" + id + "\" is none of " + one_of(ids);
    }

    // The order of the steps decides which message appears when several rules are broken. Required
    // keys are read before the values are judged, so a manifest with format_version 12 and no name
    // is told about the missing name first.
    void read_root()
    {
        // 2. identity and author links
        const toml::value &fv = need(root, "format_version", "an integer (1 to 9)");
        // Checked by hand and not through integer(), so that the message can state the range 1 to
        // 9.
        if (!fv.is_integer())
            wrong_type("format_version", "an integer (1 to 9)", fv);
        const int64_t format_version = fv.as_integer();
        pkg.id = str(root, "id");
        pkg.version = str(root, "version");
        pkg.name = str(root, "name");
        pkg.author = str_or(root, "author", "");
        if (get(root, "author_link")) {
            std::set<std::string> names;
            const auto links = tables(root, "author_link");
            for (size_t i = 0; i < links.size(); ++i) {
                const toml::value &e = *links[i];
                enter("author_link", i, e, "name");
                ModAuthorLink link;
                link.name = str(e, "name");
                link.url = str(e, "url");
                // insert() reports false for a name already in the set, so one condition covers
                // both the empty and the repeated name.
                if (link.name.empty() || !names.insert(link.name).second)
                    fail("empty or duplicate author link name");
                if (!http_url(link.url))
                    fail("author link URL must use http or https (\"https://...\")");
                pkg.author_links.push_back(link);
            }
            where.clear();
        }
        // 3. description and source
        pkg.description = str_or(root, "description", "");
        pkg.license = str_or(root, "license", "");
        pkg.source_name = str_or(root, "source_name", "");
        pkg.source_url = str_or(root, "source_url", "");
        if (!pkg.source_url.empty()) {
            if (!http_url(pkg.source_url))
                fail("source URL must use http or https (\"https://...\")");
            // The fallback label is for a URL without a name. A name without a URL is kept as
            // written.
            if (pkg.source_name.empty())
                pkg.source_name = "Project page";
        }
        // 4. resolver, save compatibility, channel
        pkg.resolver = str_or(root, "resolver", "declarative");
        pkg.save_compatibility = str_or(root, "save_compatibility", "shared");
        // The key is probed first so that an absent channel leaves the package's default in place.
        // read_features copies the result to each feature as its starting value.
        if (get(root, "channel") && !mod_channel_from_name(str(root, "channel"), pkg.channel))
            fail("channel must be stable, experimental or developer");
        // 5. package checks
        if (format_version < 1 || format_version > 9)
            fail("unsupported format_version " + std::to_string(format_version) +
                 " (this program reads format_version 1 to 9)");
        // The number is narrowed only after the range check above. Done earlier, 4294967297 would
        // wrap to 1 and pass as a valid format.
        pkg.format_version = int32_t(format_version);
        if (!valid_id(pkg.id))
            fail("invalid package id \"" + pkg.id +
                 "\": use 1 to 96 of a-z, 0-9, '-', '.' and '_', not starting or ending with '.'");
        if (!parse_semver(pkg.version).valid)
            fail("invalid semantic version \"" + pkg.version + "\" (write MAJOR.MINOR.PATCH, such as \"1.0.0\")");
        if (pkg.name.empty())
            fail("package name is empty");
        // For a builtin resolver only the prefix is compared here; the id after the colon is not
        // looked up.
        if (pkg.resolver != "declarative" && pkg.resolver.rfind("builtin:", 0) != 0)
            fail("resolver must be declarative or builtin:<id>");
        if (pkg.save_compatibility != "shared" && pkg.save_compatibility != "isolated")
            fail("save_compatibility must be shared or isolated");
        // 6. media preparer
        pkg.prepare = str_or(root, "prepare", "");
        // v() can be used here because the version was stored in the step above. An absent or
        // empty prepare passes in any format, and read_resources later refuses input_only
        // resources when it is empty.
        if (!pkg.prepare.empty() && (v() < 9 || !valid_id(pkg.prepare)))
            fail("media preparation requires format_version 9 and a valid provider id");
    }

    void read_targets()
    {
        // Probed first because tables() would report an absent key in its own words. This way an
        // absent key and an empty array both end at the message below the loop.
        if (get(root, "target")) {
            const auto entries = tables(root, "target");
            for (size_t i = 0; i < entries.size(); ++i) {
                const toml::value &e = *entries[i];
                enter("target", i, e, "game_id");
                ModTarget t;
                t.game_id = str(e, "game_id");
                t.exe_sha256 = str_or(e, "exe_sha256", "");
                // Both hashes are stored as written. The form of disc_sha256 is checked in
                // read_overlays, and only if the package has overlays.
                t.disc_sha256 = str_or(e, "disc_sha256", "");
                if (t.game_id.empty())
                    fail("target game_id is empty");
                pkg.targets.push_back(t);
            }
            where.clear();
        }
        if (pkg.targets.empty())
            fail("package has no [[target]] entries");
    }

    void read_dependencies()
    {
        if (get(root, "dependency")) {
            const auto entries = tables(root, "dependency");
            for (size_t i = 0; i < entries.size(); ++i) {
                const toml::value &e = *entries[i];
                enter("dependency", i, e);
                ModRequirement d;
                d.id = str(e, "id");
                // Without a version the range is "*"; a range that is given goes through
                // valid_version_range below.
                d.version = str_or(e, "version", "*");
                if (!valid_id(d.id))
                    fail("invalid dependency id \"" + d.id + "\" (" + k_id_rule + ")");
                if (!valid_version_range(d.version))
                    fail("invalid dependency version range \"" + d.version +
                         "\" (\"*\", a version, or one after <, <=, >, >= or ^, such as \">=1.2.0\")");
                pkg.dependencies.push_back(d);
            }
            where.clear();
        }
        if (get(root, "conflicts")) {
            // This is an array of ids, not of tables, so there is no entry to name and the message
            // carries the bad id itself.
            for (const std::string &id : strings(root, "conflicts")) {
                if (!valid_id(id))
                    fail("invalid conflict id \"" + id + "\" (" + k_id_rule + ")");
                pkg.conflicts.push_back(id);
            }
        }
    }

    void read_features()
    {
        // Presence counts, not content: `feature = []` is explicit too and then fails at the end
        // of this method for having no entries.
        explicit_features = get(root, "feature") != nullptr;
        if (!explicit_features) {
            // Gives a package without [[feature]] tables one owner for its options, resources and
            // patches, described by the package's own name, author, description and channel. The
            // id must stay the same as the one entry_feature returns and read_derived_discs passes
            // on.
            ModFeature f;
            f.id = "legacy";
            f.name = pkg.name;
            f.author = pkg.author;
            f.description = pkg.description;
            f.group = "General";
            f.channel = pkg.channel;
            f.implicit_legacy = true;
            pkg.features.push_back(f);
            return;
        }
        const auto entries = tables(root, "feature");
        for (size_t i = 0; i < entries.size(); ++i) {
            const toml::value &e = *entries[i];
            enter("feature", i, e);
            ModFeature f;
            f.id = str(e, "id");
            f.name = str(e, "name");
            f.author = str_or(e, "author", "");
            f.description = str_or(e, "description", "");
            f.group = str_or(e, "group", "General");
            f.default_enabled = bool_or(e, "default_enabled", false);
            f.hidden = bool_or(e, "hidden", false);
            // Starts from the package's channel, so the key below is an override and most features
            // can leave it out.
            f.channel = pkg.channel;
            if (get(e, "channel")) {
                const std::string channel = str(e, "channel");
                // In an older format the key is refused instead of being ignored, so the manifest
                // cannot appear to set something it does not.
                if (v() < 6)
                    fail("per-feature channel requires format_version 6");
                if (!mod_channel_from_name(channel, f.channel))
                    fail("channel must be stable, experimental or developer");
            }
            // This feature has not been pushed yet, so feature_known finds only earlier ones, and
            // of two equal ids the second is reported.
            if (!valid_id(f.id) || feature_known(f.id))
                fail("invalid or duplicate feature id \"" + f.id + "\" (" + k_id_rule + ", once per package)");
            if (f.name.empty())
                fail("feature name is empty");
            pkg.features.push_back(f);
        }
        where.clear();
        if (entries.empty())
            fail("package has no [[feature]] entries");
    }

    void read_options()
    {
        // The list outlives the first loop because the second one names its entries again.
        const std::vector<const toml::value *> entries =
            get(root, "option") ? tables(root, "option") : std::vector<const toml::value *>{};
        for (size_t i = 0; i < entries.size(); ++i) {
            const toml::value &e = *entries[i];
            enter("option", i, e);
            ModOption o;
            o.feature = entry_feature(e);
            o.id = str(e, "id");
            o.label = str(e, "label");
            o.description = str_or(e, "description", "");
            o.group = str_or(e, "group", "General");
            o.disabled_by = str_or(e, "disabled_by", "");
            const std::string type = str(e, "type");
            if (!feature_known(o.feature))
                unknown_feature("option", o.feature);
            // The lookup includes the feature, so two features may each have an option with the
            // same id.
            if (!valid_id(o.id) || find_option(pkg, o.feature, o.id))
                fail("invalid or duplicate option id \"" + o.id + "\" (" + k_id_rule + ", once per feature)");
            if (type == "boolean") {
                o.type = ModOptionType::boolean;
                // "false" or false: the TOML boolean means the same.
                const toml::value *d = get(e, "default");
                // Stores the text form, as options keep their defaults as strings. With no default
                // at all the option starts as "false".
                if (d && d->is_boolean())
                    o.default_value = d->as_boolean() ? "true" : "false";
                else if (d && !d->is_string())
                    wrong_type("default", "true or false (a boolean, or the string \"true\" or \"false\")", *d);
                else
                    o.default_value = d ? d->as_string().str : "false";
                // Only a string can fail here, such as "yes" or "True"; the TOML booleans have
                // already become one of the two accepted texts.
                if (o.default_value != "true" && o.default_value != "false")
                    fail("boolean default must be true or false, not \"" + o.default_value + "\"");
            } else if (type == "choice") {
                o.type = ModOptionType::choice;
                // Must be a string here: unlike in a condition, a bare 3 or true is not converted
                // for a choice.
                o.default_value = str(e, "default");
                const auto choices = tables(e, "choice");
                for (size_t c = 0; c < choices.size(); ++c) {
                    ModChoice choice;
                    // where names the option but not which of its choices is at fault, so the
                    // error is caught and thrown again with the number in front, as in `choice 2:
                    // "label" is missing`.
                    try {
                        choice.value = str(*choices[c], "value");
                        choice.label = str(*choices[c], "label");
                    } catch (const std::runtime_error &err) {
                        fail("choice " + std::to_string(c + 1) + ": " + err.what());
                    }
                    o.choices.push_back(choice);
                }
                // Has to follow the loop, since the default is compared with the choices collected
                // in o.
                if (!valid_option_value(o, o.default_value))
                    fail("choice default is not declared: \"" + o.default_value + "\" is none of " +
                         option_values(o));
            } else if (type == "integer") {
                o.type = ModOptionType::integer;
                o.min = integer(e, "min");
                o.max = integer(e, "max");
                o.step = int_or(e, "step", 1);
                const int64_t def = integer(e, "default");
                // The order matters: step >= 1 is settled before the remainder, so there is no
                // division by zero, and min <= default makes the unsigned difference correct even
                // where a signed one would overflow. With min 2 and step 3, default 8 passes (6 %
                // 3 is 0) and default 9 fails (7 % 3 is 1). max itself need not lie on a step.
                const bool ok = o.min <= o.max && o.step >= 1 && o.min <= def && def <= o.max &&
                                (uint64_t(def) - uint64_t(o.min)) % uint64_t(o.step) == 0;
                if (!ok)
                    fail(fmt::format("invalid integer bounds/default (min {}, max {}, step {}, default {}: min <= "
                                     "default <= max, step >= 1, and default - min a multiple of step)",
                                     o.min, o.max, o.step, def));
                // Stored through the same function that option_text uses for integers, so a
                // condition written as a bare number has the same text form.
                o.default_value = canonical_int64(def);
            } else {
                fail("unknown option type \"" + type + "\" (the types are \"boolean\", \"choice\" and \"integer\")");
            }
            pkg.options.push_back(o);
        }
        // A second pass, because disabled_by may name an option declared further down that did not
        // exist yet in the first.
        for (size_t i = 0; i < pkg.options.size(); ++i) {
            const ModOption &o = pkg.options[i];
            if (o.disabled_by.empty())
                continue;
            // Each entry pushed exactly one option or threw, so index i means the same entry in
            // both lists. where is set again to name the right one.
            enter("option", i, *entries[i]);
            if (o.disabled_by == o.id)
                fail("option disabled_by references itself");
            // The lookup stays within the option's own feature; an option elsewhere with that id
            // does not count.
            const ModOption *by = find_option(pkg, o.feature, o.disabled_by);
            if (!by || by->type != ModOptionType::boolean)
                fail("option disabled_by must name a boolean option in the same feature, and \"" + o.disabled_by +
                     "\" is not one");
        }
        where.clear();
    }

    void read_resources()
    {
        if (!get(root, "resource"))
            return;
        // The version is checked only once the table is known to exist, so older manifests without
        // resources pass.
        if (v() < 5)
            fail("resources require format_version 5");
        const auto entries = tables(root, "resource");
        for (size_t i = 0; i < entries.size(); ++i) {
            const toml::value &e = *entries[i];
            enter("resource", i, e);
            ModResource r;
            r.feature = entry_feature(e);
            r.id = str(e, "id");
            r.label = str(e, "label");
            r.description = str_or(e, "description", "");
            r.file_patterns = str_or(e, "file_patterns", "");
            r.file_description = str_or(e, "file_description", "");
            r.format = str_or(e, "format", "file");
            r.required = bool_or(e, "required", false);
            // Any one of these turns the resource into verified media, and then both size and
            // sha256 become required. A resource with format "n64-rom" and no size therefore fails
            // with "size" is missing.
            const bool verified = get(e, "size") || get(e, "sha256") || r.format == "n64-rom" ||
                                  r.format == "psx-disc";
            if (verified) {
                if (v() < 8)
                    fail("verified media requires format_version 8");
                const int64_t size = integer(e, "size");
                r.sha256 = str(e, "sha256");
                const bool format_ok = r.format == "file" || r.format == "n64-rom" || r.format == "psx-disc";
                // The upper limit is 512 MiB. A negative size is refused here, before the
                // conversion to unsigned below, and a folder cannot carry a hash because format_ok
                // leaves the folder formats out.
                if (size < 1 || size > 536870912 || !lowercase_sha256(r.sha256) || !format_ok)
                    fail("invalid verified media identity or format (size 1 to 536870912, sha256 64 lowercase hex "
                         "digits, format \"file\", \"n64-rom\" or \"psx-disc\")");
                r.size = uint64_t(size);
            }
            r.shared_source = str_or(e, "shared_source", "");
            r.input_only = bool_or(e, "input_only", false);
            r.hidden = bool_or(e, "hidden", false);
            r.default_path = str_or(e, "default", "");
            if (!r.default_path.empty()) {
                // A default names something inside the package, so it is allowed only for a plain
                // file or folder: not for verified media, an input_only resource or one with a
                // shared source.
                const bool ok = safe_archive_name(r.default_path) && r.sha256.empty() && !r.input_only &&
                                r.shared_source.empty() &&
                                (r.format == "file" || r.format == "directory" || r.format == "folder");
                if (!ok)
                    fail("resource default must be a safe package-relative file or folder");
            }
            if (r.hidden && v() < 9)
                fail("source bindings require format_version 9");
            // input_only ties the resource to the prepare key read in read_root, which is why an
            // empty one is an error here. shared_source is allowed in this branch alone.
            if (r.input_only) {
                if (v() < 9)
                    fail("source bindings require format_version 9");
                if (!r.shared_source.empty() && !valid_id(r.shared_source))
                    fail("shared_source requires an input resource and valid id");
                if (pkg.prepare.empty())
                    fail("source inputs require a trusted preparer");
            } else if (!r.shared_source.empty()) {
                // The same mistake gets the message that fits the format: from 9 on the key exists
                // but is misplaced, before that it is not available at all.
                fail(v() >= 9 ? "shared_source requires an input resource and valid id"
                              : "source bindings require format_version 9");
            }
            if (!feature_known(r.feature))
                unknown_feature("resource", r.feature);
            if (!valid_id(r.id) || find_resource(pkg, r.feature, r.id))
                fail("invalid or duplicate resource id \"" + r.id + "\" (" + k_id_rule + ", once per feature)");
            if (r.label.empty())
                fail("resource label is empty");
            // Verified media had its format checked above; this catches an unknown format on the
            // others, such as "zip" without size or sha256.
            if (r.format != "file" && r.format != "directory" && r.format != "folder" && r.format != "n64-rom" &&
                r.format != "psx-disc")
                fail("unsupported resource format \"" + r.format + "\" (the formats are " +
                     one_of({"file", "directory", "folder", "psx-disc", "n64-rom"}) + ")");
            pkg.resources.push_back(r);
        }
        where.clear();
    }

    // Runs after read_options because both kinds look up options and compare their values.
    void read_constraints()
    {
        if (!get(root, "constraint"))
            return;
        if (v() < 3)
            fail("constraints require format_version 3");
        const auto entries = tables(root, "constraint");
        for (size_t i = 0; i < entries.size(); ++i) {
            const toml::value &e = *entries[i];
            enter("constraint", i, e, "kind");
            ModConstraint c;
            // Read directly and not through entry_feature, so the key is required even in a
            // package without [[feature]] tables.
            c.feature = str(e, "feature");
            const std::string kind = str(e, "kind");
            if (!feature_known(c.feature))
                unknown_feature("constraint", c.feature);
            if (kind == "ordered_integer") {
                c.kind = ModConstraintKind::ordered_integer;
                const std::string direction = str(e, "direction");
                c.options = strings(e, "options");
                if (direction == "nondecreasing")
                    c.direction = ModOrderDirection::nondecreasing;
                else if (direction == "nonincreasing")
                    c.direction = ModOrderDirection::nonincreasing;
                else
                    fail("ordered_integer direction must be nondecreasing or nonincreasing");
                if (c.options.size() < 2)
                    fail("ordered_integer requires at least two options");
                std::set<std::string> seen;
                for (const std::string &id : c.options) {
                    // Unknown and non-integer options are both refused here, before the defaults
                    // are tested below, so by then the lookup finds every listed option.
                    if (!integer_option(c.feature, id))
                        fail("ordered_integer must reference same-feature integer options: " +
                             not_an_option(id, c.feature, true));
                    if (!seen.insert(id).second)
                        fail("ordered_integer contains a duplicate option");
                }
                std::string message;
                // Feeds the constraint the default texts in place of values a user has chosen. A
                // package whose own defaults break its constraint is refused, so its initial
                // settings meet the rule.
                const ModValueSource defaults = [&](const std::string &id) {
                    const ModOption *o = find_option(pkg, c.feature, id);
                    return o ? o->default_value : std::string();
                };
                if (!constraint_satisfied(pkg, c, defaults, &message))
                    fail("constraint defaults are invalid: " + message);
            } else if (kind == "requires_feature") {
                c.kind = ModConstraintKind::requires_feature;
                if (v() < 4)
                    fail("requires_feature constraints require format_version 4");
                c.requires_feature = str(e, "requires_feature");
                c.requires_option = str_or(e, "requires_option", "");
                c.requires_value = option_text_or(e, "requires_value");
                if (!feature_known(c.requires_feature))
                    unknown_feature("requires_feature", c.requires_feature);
                // Comparing the two emptiness tests refuses one key without the other and allows
                // both or neither. A requires_value of "" counts as not given.
                if (c.requires_option.empty() != c.requires_value.empty())
                    fail("requires_feature option constraint requires both requires_option and requires_value");
                if (!c.requires_option.empty()) {
                    // Looked up in the required feature, not in the feature that owns the
                    // constraint.
                    const ModOption *o = find_option(pkg, c.requires_feature, c.requires_option);
                    if (!o)
                        fail("requires_feature references unknown option \"" + c.requires_option + "\" (" +
                             not_an_option(c.requires_option, c.requires_feature) + ")");
                    if (!valid_option_value(*o, c.requires_value))
                        fail("requires_feature references invalid option value \"" + c.requires_value +
                             "\" for option \"" + o->id + "\" (use " + option_values(*o) + ")");
                }
            } else {
                fail("unknown constraint kind \"" + kind + "\" (the kinds are \"ordered_integer\" and "
                     "\"requires_feature\")");
            }
            pkg.constraints.push_back(c);
        }
        where.clear();
    }

    // Supplies this package's options, so that the readers below pass only the entry, its feature
    // and the table name.
    void conditions(const toml::value &e, const std::string &feature, ModConditions &out, const char *table_name)
    {
        read_conditions(e, pkg.options, feature, out, table_name);
    }

    void read_requirements()
    {
        if (!get(root, "requirement"))
            return;
        // Tested before the version, so a package with neither is told about the missing
        // [[feature]] tables first.
        if (!explicit_features)
            fail("requirements require explicit [[feature]] ownership");
        if (v() < 7)
            fail("requirements require format_version 7");
        const auto entries = tables(root, "requirement");
        for (size_t i = 0; i < entries.size(); ++i) {
            const toml::value &e = *entries[i];
            enter("requirement", i, e, "package");
            // The table is closed: a misspelled key such as "requires_features" stops the read and
            // is named in the message.
            closed_keys(e, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                        "requirement has unknown field: ");
            ModFeatureRequirement r;
            r.feature = str(e, "feature");
            r.package = str(e, "package");
            r.requires_feature = str(e, "requires_feature");
            r.version = str_or(e, "version", "*");
            if (!feature_known(r.feature))
                unknown_feature("requirement", r.feature);
            if (!valid_id(r.package) || !valid_id(r.requires_feature))
                fail("requirement references an invalid id (package and requires_feature are " + std::string(k_id_rule) + ")");
            // Compared after both ids are known to be well formed. A dependency between two
            // features of one package is a constraint, not a requirement.
            if (r.package == pkg.id)
                fail("requirement names its own package; use a requires_feature [[constraint]] instead");
            if (r.version.empty())
                fail("requirement version is empty");
            if (!valid_version_range(r.version))
                fail("invalid requirement version range \"" + r.version +
                     "\" (\"*\", a version, or one after <, <=, >, >= or ^, such as \">=1.2.0\")");
            conditions(e, r.feature, r.conditions, "requirement");
            pkg.requirements.push_back(r);
        }
        where.clear();
    }

    // Expects the feature, target, address and expected bytes to be in p already, because the
    // checks below use all four. p.replace stays empty; the bytes come from the option's value
    // through the encoding.
    void read_replace_from(const toml::value &e, ModPatch &p)
    {
        if (v() < 2)
            fail("replace_from requires format_version 2");
        const toml::value &rf = table(e, "replace_from");
        closed_keys(rf, {"option", "encoding", "offset", "addend", "omit_when_default"},
                    "replace_from has unknown field: ");
        p.replace_from_option = str(rf, "option");
        const std::string encoding = str(rf, "encoding");
        p.replace_from_offset = int_or(rf, "offset", 0);
        p.replace_from_addend = int_or(rf, "addend", 0);
        p.omit_when_default = bool_or(rf, "omit_when_default", false);
        if (p.replace_from_offset < 0)
            fail("replace_from offset must not be negative");
        if (!encoding_from_name(encoding, p.replace_from_encoding))
            fail("replace_from encoding is unsupported: \"" + encoding + "\" (the encodings are " +
                 one_of(k_encodings) + ")");
        const bool mips = p.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
        // The key replace_from exists from format 2, but these two additions to it need format 3.
        if ((mips || p.omit_when_default) && v() < 3)
            fail("typed MIPS encodings and omit_when_default require format_version 3");
        const ModOption *o = integer_option(p.feature, p.replace_from_option);
        if (!o)
            fail("replace_from must reference a same-feature integer option: " +
                 not_an_option(p.replace_from_option, p.feature, true));
        const uint64_t L = p.expected.size();
        const uint64_t W = mod_encoding_width(p.replace_from_encoding);
        const uint64_t O = uint64_t(p.replace_from_offset);
        // Testing O > L first keeps the unsigned subtraction from wrapping. With 4 expected bytes
        // and a width of 2, offset 2 leaves 2 and passes, while offset 3 leaves 1 and fails.
        if (O > L || L - O < W)
            fail("replace_from value exceeds expected byte range");
        // Judged for the option's whole range at once, not for the default alone. For u8, an
        // option that goes up to 250 with an addend of 10 would reach 260, above the 255 a byte
        // holds.
        if (!option_range_fits_encoding(*o, p.replace_from_encoding, p.replace_from_addend))
            fail("replace_from option range/addend does not fit encoding");
        if (mips) {
            // LUI sets the upper 16 bits of a register and ORI fills in the lower 16, so the value
            // is split over two 4-byte instructions: hence 8 expected bytes on a 4-byte boundary,
            // starting at offset 0.
            if (p.target != ModPatchTarget::main_exe || L != 8 || p.address % 4 != 0 || p.replace_from_addend != 0 ||
                O != 0)
                fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset "
                     "zero without an addend");
            // Must come after the length check, because the function is given only a pointer and
            // no size.
            if (!mips_lui_ori_pair(p.expected.data()))
                fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
        }
    }

    // Reads several small edits that share one run of expected bytes. Like read_replace_from it
    // needs the feature, target, address and expected bytes in p beforehand.
    void read_fields(const toml::value &e, ModPatch &p)
    {
        if (v() < 4)
            fail("sparse patch fields require format_version 4");
        const auto fields = tables(e, "fields");
        if (fields.empty())
            fail("sparse patch fields must not be empty");
        std::vector<std::pair<uint64_t, uint64_t>> written;  // [begin, end) of earlier fields
        const uint64_t L = p.expected.size();
        for (const toml::value *field : fields) {
            const toml::value &fe = *field;
            closed_keys(fe, {"offset", "replace", "option", "encoding", "addend"},
                        "sparse patch field has unknown field: ");
            ModPatchField f;
            const int64_t offset = int_or(fe, "offset", 0);
            if (offset < 0)
                fail("sparse patch field offset must not be negative");
            f.offset = uint64_t(offset);
            const bool has_replace = get(fe, "replace") != nullptr;
            const bool has_dynamic = get(fe, "option") || get(fe, "encoding");
            // Equal flags mean that both forms are present or neither is. Either option or
            // encoding alone counts as dynamic, and the missing half is reported further down; an
            // addend alone does not count.
            if (has_replace == has_dynamic)
                fail("sparse patch field requires exactly one of literal replace or option encoding");
            uint64_t width = 0;
            std::vector<std::pair<uint64_t, uint64_t>> ranges;
            if (has_replace) {
                if (!parse_hex_bytes(str(fe, "replace"), f.replace) || f.replace.empty())
                    fail("sparse patch literal field must be non-empty hex (" + std::string(k_hex_rule) + ")");
                width = f.replace.size();
                // The sum cannot wrap although the offset is not bounded yet: it came from a
                // non-negative signed number, and the width is limited by the size of the
                // manifest.
                ranges.push_back({f.offset, f.offset + width});
            } else {
                if (!get(fe, "option") || !get(fe, "encoding"))
                    fail("sparse dynamic field requires option and encoding");
                f.option = str(fe, "option");
                const std::string encoding = str(fe, "encoding");
                if (!encoding_from_name(encoding, f.encoding))
                    fail("sparse dynamic field encoding is unsupported: \"" + encoding + "\" (the encodings are " +
                         one_of(k_encodings) + ")");
                f.addend = int_or(fe, "addend", 0);
                const ModOption *o = integer_option(p.feature, f.option);
                if (!o)
                    fail("sparse dynamic field must reference a same-feature integer option: " +
                         not_an_option(f.option, p.feature, true));
                if (!option_range_fits_encoding(*o, f.encoding, f.addend))
                    fail("sparse dynamic field option range/addend does not fit encoding");
                width = mod_encoding_width(f.encoding);
                if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
                    // The room for 8 bytes is tested before the pointer is formed, so the pair is
                    // not read past the end of expected. Alignment is judged on the sum: an
                    // address ending in 2 with offset 2 is accepted, although neither is a
                    // multiple of 4.
                    const bool ok = p.target == ModPatchTarget::main_exe && f.addend == 0 &&
                                    (p.address + f.offset) % 4 == 0 && f.offset <= L && L - f.offset >= 8 &&
                                    mips_lui_ori_pair(p.expected.data() + f.offset);
                    if (!ok)
                        fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an "
                             "addend");
                    // In little-endian instructions the 16-bit immediates are the low two bytes of
                    // each word, so only those are claimed. At offset 8 that is [8, 10) and [12,
                    // 14), and another field may still write bytes 10 and 11.
                    ranges.push_back({f.offset, f.offset + 2});
                    ranges.push_back({f.offset + 4, f.offset + 6});
                } else {
                    ranges.push_back({f.offset, f.offset + width});
                }
            }
            // The same wrap-free form as in read_replace_from: with 8 expected bytes and offset 6,
            // a width of 4 is refused because only 2 remain.
            if (f.offset > L || L - f.offset < width)
                fail("sparse patch field exceeds expected guard");
            // The ends are exclusive, so [0, 4) and [4, 6) may touch, while [0, 4) and [3, 5)
            // overlap.
            for (const auto &r : ranges)
                for (const auto &w : written)
                    if (r.first < w.second && w.first < r.second)
                        fail("sparse patch fields overlap");
            // Added after the comparison, so a field is tested against earlier fields and not
            // against itself.
            written.insert(written.end(), ranges.begin(), ranges.end());
            p.fields.push_back(f);
        }
    }

    void read_when_integer(const toml::value &e, ModPatch &p)
    {
        if (v() < 4)
            fail("when_integer requires format_version 4");
        const toml::value &wi = table(e, "when_integer");
        closed_keys(wi, {"option", "op", "value"}, "when_integer has unknown field: ");
        p.has_when_integer = true;
        p.when_integer_option = str(wi, "option");
        const std::string op = str(wi, "op");
        // The order has to match the enumerators of ModIntegerPredicateOp, because the index found
        // is cast to that type: "le" is 3. Reordering one list without the other would silently
        // change the meaning of manifests.
        static const char *const k_ops[] = {"eq", "ne", "lt", "le", "gt", "ge"};
        int found = -1;
        for (int i = 0; i < 6; ++i)
            if (op == k_ops[i])
                found = i;
        if (found < 0)
            fail("when_integer op must be eq, ne, lt, le, gt, or ge");
        p.when_integer_op = ModIntegerPredicateOp(found);
        p.when_integer_value = integer(wi, "value");
        const ModOption *o = integer_option(p.feature, p.when_integer_option);
        if (!o)
            fail("when_integer must reference a same-feature integer option: " +
                 not_an_option(p.when_integer_option, p.feature, true));
        // Also makes the unsigned subtraction below correct, as the value is at least min from
        // here on.
        if (p.when_integer_value < o->min || p.when_integer_value > o->max)
            fail(fmt::format("when_integer value is outside option bounds ({} is not within {} to {})",
                             p.when_integer_value, o->min, o->max));
        // An equality test on a value between two steps could never change its answer, so it is
        // refused; the ordering operators may use such a value. With min 0 and step 5, "eq" 7
        // fails (7 % 5 is 2) and "ge" 7 is fine. The step is tested before it is used as a
        // divisor.
        if ((p.when_integer_op == ModIntegerPredicateOp::eq || p.when_integer_op == ModIntegerPredicateOp::ne) &&
            (o->step <= 0 || (uint64_t(p.when_integer_value) - uint64_t(o->min)) % uint64_t(o->step) != 0))
            fail("when_integer equality value is not selectable (option \"" + o->id + "\" takes " +
                 option_values(*o) + ")");
    }

    void read_patches()
    {
        if (!get(root, "patch"))
            return;
        const auto entries = tables(root, "patch");
        for (size_t index = 0; index < entries.size(); ++index) {
            const toml::value &e = *entries[index];
            // The manifest's [[patch]] entries are named by their place in it, from 1.
            enter("patch", index, e, nullptr);
            ModPatch p;
            p.feature = entry_feature(e);
            const std::string target = str(e, "target");
            if (!feature_known(p.feature))
                unknown_feature("patch", p.feature);
            if (target == "main_exe") {
                p.target = ModPatchTarget::main_exe;
                // The key is "address" here and "offset" for discs, but both end up in p.address;
                // p.target tells which of the two it is.
                const int64_t a = address(e, "address");
                if (a < 0)
                    fail("patch address is negative");
                p.address = uint64_t(a);
            } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
                // "disc" and "disc_raw" become the same target, so the distinction is gone once
                // the manifest is read.
                p.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
                const int64_t a = address(e, "offset");
                if (a < 0)
                    fail("patch offset is negative");
                p.address = uint64_t(a);
            } else {
                fail("patch target must be main_exe, disc_raw, disc (the same as disc_raw) or disc_user, not \"" +
                     target + "\"");
            }
            // Read before the replacement forms, since each of them is measured against the
            // expected bytes.
            if (!parse_hex_bytes(str(e, "expected"), p.expected) || p.expected.empty())
                fail("patch expected must be non-empty hex (" + std::string(k_hex_rule) + ")");
            const int forms = int(get(e, "replace") != nullptr) + int(get(e, "replace_from") != nullptr) +
                              int(get(e, "fields") != nullptr);
            // Counts the keys that are present, whatever they hold, so an empty fields array next
            // to a replace is still two forms.
            if (forms != 1)
                fail("patch requires exactly one of replace, replace_from, or fields");
            if (get(e, "replace")) {
                if (!parse_hex_bytes(str(e, "replace"), p.replace))
                    fail("patch expected/replace must be equal-length non-empty hex (replace is not hex)");
                // An empty replacement cannot pass either, because expected holds at least one
                // byte.
                if (p.replace.size() != p.expected.size())
                    fail("patch expected/replace must be equal-length non-empty hex (expected has " +
                         std::to_string(p.expected.size()) + " bytes, replace " + std::to_string(p.replace.size()) +
                         ")");
            } else if (get(e, "replace_from")) {
                read_replace_from(e, p);
            } else {
                read_fields(e, p);
            }
            const uint64_t L = p.expected.size();
            if (p.target == ModPatchTarget::main_exe) {
                constexpr uint64_t k_space = 1ull << 32;
                // The first comparison keeps the sum from growing without limit. The end is
                // exclusive: 4 bytes at 0xFFFFFFFC end exactly at 2^32 and pass, 5 bytes do not.
                if (p.address >= k_space || p.address + L > k_space)
                    fail("main_exe patch exceeds 32-bit guest address space");
            } else {
                // A raw CD sector has 2352 bytes and its user data 2048, and p.address counts in
                // the unit of the target.
                const uint64_t sector = p.target == ModPatchTarget::disc_raw ? 2352 : 2048;
                // Uses the position inside the sector: in raw sectors 2 bytes at offset 2350 end
                // at 2352 and pass, 3 bytes do not. It follows that a disc patch is never longer
                // than one sector.
                if (p.address % sector + L > sector)
                    fail("disc patch may not cross a sector boundary");
                if (p.address / sector >= (1ull << 32))
                    fail("disc patch LBA exceeds runtime index range");
            }
            // The default order counts from 0 and the number for messages from 1, so the third
            // patch gets order 2 and number 3.
            p.order = int_or(e, "order", int64_t(index));
            p.number = index + 1;
            conditions(e, p.feature, p.conditions, "patch");
            // These two hold just the first entry of the conditions. The full set stays in
            // p.conditions.
            if (!p.conditions.empty()) {
                p.when_option = p.conditions.begin()->first;
                p.when_value = p.conditions.begin()->second;
            }
            if (get(e, "when_integer"))
                read_when_integer(e, p);
            pkg.patches.push_back(std::move(p));
        }
        where.clear();
    }

    void read_overlays()
    {
        // Unlike a patch, an overlay takes its bytes from a file in the package, and there is no
        // sector limit on its range here.
        if (!get(root, "overlay"))
            return;
        if (!explicit_features)
            fail("disc overlays require explicit [[feature]] ownership");
        const auto entries = tables(root, "overlay");
        for (size_t index = 0; index < entries.size(); ++index) {
            const toml::value &e = *entries[index];
            enter("overlay", index, e, "file");
            ModOverlay o;
            o.feature = str(e, "feature");
            const std::string target = str(e, "target");
            const int64_t offset = address(e, "offset");
            const std::string file = str(e, "file");
            o.sha256 = str(e, "sha256");
            // Optional: when it is empty, the hash check below skips it, while sha256 is required.
            o.expected_sha256 = str_or(e, "expected_sha256", "");
            if (!feature_known(o.feature))
                unknown_feature("overlay", o.feature);
            if (target == "disc_raw")
                o.target = ModPatchTarget::disc_raw;
            else if (target == "disc_user")
                o.target = ModPatchTarget::disc_user;
            else
                fail("overlay target must be disc_raw or disc_user");
            if (offset < 0)
                fail("overlay offset is negative");
            o.offset = uint64_t(offset);
            // The name is checked as text before it is joined to the package folder; the path on
            // disk is examined afterwards.
            if (!safe_archive_name(file))
                fail("overlay file path is unsafe");
            o.file = pkg.directory / file;
            {
                // A payload reached through a link must not leave its package.
                std::error_code ec;
                // The error_code form makes a failed lookup return false instead of throwing. A
                // file that does not exist skips this test and is reported by read_file below.
                if (std::filesystem::exists(o.file, ec) && !package_path_contained(pkg.directory, o.file))
                    fail("overlay file path is unsafe");
            }
            // The digest is compared as text further down, so the manifest's hash needs one fixed
            // spelling.
            if (!lowercase_sha256(o.sha256) || (!o.expected_sha256.empty() && !lowercase_sha256(o.expected_sha256)))
                fail("overlay hashes must be lowercase SHA-256");
            {
                // The payload is read whole to check its hash, and released at the end of this
                // block. Only its size is kept in the package.
                std::vector<uint8_t> payload;
                std::string error;
                if (!read_file(o.file, payload, &error))
                    fail(error);
                if (payload.empty())
                    fail("overlay payload is empty");
                uint8_t digest[32];
                psx_sha256_compute(payload.data(), payload.size(), digest);
                if (sha256_hex(digest) != o.sha256)
                    fail("overlay payload checksum failed");
                o.payload_size = payload.size();
            }
            // Keeps offset + payload_size within 64 bits. Written as a subtraction because the sum
            // itself could wrap and look small.
            if (o.offset > UINT64_MAX - o.payload_size)
                fail("overlay range overflows");
            o.order = int_or(e, "order", int64_t(index));
            // Checked against the options of the overlay's own feature.
            conditions(e, o.feature, o.conditions, "overlay");
            if (get(e, "when_feature")) {
                if (v() < 4)
                    fail("overlay when_feature requires format_version 4");
                const toml::value &wf = table(e, "when_feature");
                closed_keys(wf, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
                o.has_when_feature = true;
                o.when_feature_package = str(wf, "package");
                o.when_feature_feature = str(wf, "feature");
                o.when_feature_enabled = boolean(wf, "enabled");
                // Checks how the ids are formed, not whether they exist, as the package named may
                // be a different one that this reader does not have.
                if (!valid_id(o.when_feature_package) || !valid_id(o.when_feature_feature))
                    fail("overlay when_feature references an invalid id (package and feature are " + std::string(k_id_rule) + ")");
            }
            pkg.overlays.push_back(std::move(o));
        }
        where.clear();
        // Waits until the overlays are read, since a package without any may leave disc_sha256
        // out. where is built by hand because the targets are looked at in pkg here, not as
        // manifest entries.
        if (!pkg.overlays.empty())
            for (size_t i = 0; i < pkg.targets.size(); ++i)
                if (!lowercase_sha256(pkg.targets[i].disc_sha256)) {
                    where = "target " + std::to_string(i + 1) + " \"" + pkg.targets[i].game_id + "\"";
                    fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
                }
    }

    void read_plugins()
    {
        if (!get(root, "plugin"))
            return;
        // A plug-in must have a named owner, so the implicit "legacy" feature cannot have one.
        if (!explicit_features)
            fail("plugins require explicit [[feature]] ownership");
        if (v() < 5)
            fail("plugins require format_version 5");
        const auto entries = tables(root, "plugin");
        for (size_t index = 0; index < entries.size(); ++index) {
            const toml::value &e = *entries[index];
            enter("plugin", index, e);
            ModPlugin p;
            p.feature = str(e, "feature");
            p.id = str(e, "id");
            // Defaults to the place in the manifest, counted from 0, as for patches and overlays.
            p.order = int_or(e, "order", int64_t(index));
            const std::string netplay = str_or(e, "netplay", "");
            if (!feature_known(p.feature))
                unknown_feature("plugin", p.feature);
            if (!valid_id(p.id))
                fail("invalid plugin id \"" + p.id + "\" (" + k_id_rule + ")");
            // At most one of the two flags is set. Without the key, or with "", both keep the
            // defaults of ModPlugin.
            if (netplay == "local_view")
                p.netplay_local_view = true;
            else if (netplay == "input")
                p.netplay_input = true;
            else if (!netplay.empty())
                fail("plugin netplay must be \"local_view\" or \"input\"");
            conditions(e, p.feature, p.conditions, "plugin");
            pkg.plugins.push_back(std::move(p));
        }
        where.clear();
    }

    void read_derived_discs()
    {
        if (!get(root, "derived_disc"))
            return;
        // The reverse of the rule for overlays and plug-ins: this table is accepted only where the
        // implicit feature exists.
        if (explicit_features)
            fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
        const auto entries = tables(root, "derived_disc");
        for (size_t index = 0; index < entries.size(); ++index) {
            const toml::value &e = *entries[index];
            enter("derived_disc", index, e, "patch");
            ModDerivedDisc d;
            // A missing kind means "vcdiff", which is also the one value accepted below.
            d.kind = str_or(e, "kind", "vcdiff");
            const std::string patch = str(e, "patch");
            d.patch_sha256 = str(e, "patch_sha256");
            const int64_t output_size = integer(e, "output_size");
            d.output_sha256 = str(e, "output_sha256");
            if (d.kind != "vcdiff")
                fail("derived_disc kind must be vcdiff");
            if (!safe_archive_name(patch))
                fail("derived_disc patch path is unsafe");
            if (!lowercase_sha256(d.patch_sha256) || !lowercase_sha256(d.output_sha256))
                fail("derived_disc hashes must be lowercase SHA-256");
            // Zero and negative sizes are refused before the conversion to unsigned; otherwise -1
            // would become a huge size and be reported as larger than any disc.
            if (output_size < 1)
                fail("derived_disc output_size must be positive");
            if (uint64_t(output_size) > kDiscImageMaxBytes)
                fail("derived_disc output_size is larger than any disc");
            d.output_size = uint64_t(output_size);
            // The id can be written out because explicit features were refused above, so "legacy"
            // is the one feature there is.
            conditions(e, "legacy", d.conditions, "derived_disc");
            if (!d.conditions.empty()) {
                d.when_option = d.conditions.begin()->first;
                d.when_value = d.conditions.begin()->second;
            }
            d.patch = pkg.directory / patch;
            std::error_code ec;
            // is_regular_file follows links, so a link to a file outside the package passes this
            // test; the containment check after it deals with that. The patch is not read or
            // hashed here, and its digest is just carried along.
            if (!std::filesystem::is_regular_file(d.patch, ec))
                fail("derived_disc patch asset is missing: " + d.patch.string());
            if (!package_path_contained(pkg.directory, d.patch))
                fail("derived_disc patch path is unsafe");
            pkg.derived_discs.push_back(std::move(d));
        }
        where.clear();
    }
};

// The TOML library's messages span several lines (a location and a source
// excerpt); they are kept to one line: the first, without its "[error] "
// tag, and the line number of the excerpt.
std::string one_line(const std::string &message)
{
    // A message that is already a single line is returned whole, such as those wrong_type and need
    // build.
    const size_t nl = message.find('\n');
    if (nl == std::string::npos)
        return message;
    std::string first = message.substr(0, nl);
    if (first.rfind("[error] ", 0) == 0)
        first.erase(0, 8);
    size_t at = nl + 1;
    while (at < message.size()) {
        size_t end = message.find('\n', at);
        if (end == std::string::npos)
            end = message.size();
        const std::string line = message.substr(at, end - at);
        size_t i = line.find_first_not_of(' ');
        // A blank line gives npos for i, which is passed on instead of being used as a start
        // position.
        const size_t digits = i == std::string::npos ? i : line.find_first_not_of("0123456789", i);
        if (i != std::string::npos && digits != std::string::npos && digits > i &&
            line.compare(digits, 2, " |") == 0)
            return first + " (line " + line.substr(i, digits - i) + ")";
        // After the last line this is one past the end of the text, which ends the loop.
        at = end + 1;
    }
    // No excerpt line was found, so the first line goes out without a number.
    return first;
}

} // namespace

// Merges the two spellings of a condition, the pair when_option and when_value and the table when,
// into conditions, then checks the merged set against the options of one feature. All conditions
// found end up side by side in the same container. It throws on a broken rule, and conditions may
// be partly filled by then.
void read_conditions(const toml::value &entry, const std::vector<ModOption> &options, const std::string &feature_id,
                     ModConditions &conditions, const std::string &table_name)
{
    const std::string when_option = str_or(entry, "when_option", "");
    const std::string when_value = option_text_or(entry, "when_value");
    // One key without the other is refused. As "" counts as absent, an empty when_value next to a
    // when_option fails here as well.
    if (when_option.empty() != when_value.empty())
        fail(table_name + " condition requires both when_option and when_value");
    if (!when_option.empty())
        conditions[when_option] = when_value;
    if (get(entry, "when")) {
        // Copied into an ordered map first, so that with several faulty keys the same one is
        // reported each time.
        std::map<std::string, std::string> when;
        // The "when." prefix shows where the key sits: `when = { speed = 1.5 }` is reported as
        // "when.speed".
        for (const auto &[key, value] : table(entry, "when").as_table())
            when[key] = option_text(value, "when." + key);
        for (const auto &[key, value] : when) {
            const auto it = conditions.find(key);
            // Naming an option in both spellings is allowed if the values agree. They are compared
            // as text, so `when_value = true` matches "true" in the table, while 1 and 2 for the
            // same option conflict.
            if (it != conditions.end() && it->second != value)
                fail(table_name + " has conflicting conditions for " + key);
            conditions[key] = value;
        }
    }
    for (const auto &[key, value] : conditions) {
        const ModOption *option = nullptr;
        std::vector<std::string> ids;
        // Goes through all options even after a match, because the ids collected on the way are
        // listed if the name turns out to be unknown.
        for (const ModOption &o : options) {
            if (o.feature != feature_id)
                continue;
            ids.push_back(o.id);
            if (o.id == key && !option)
                option = &o;
        }
        if (!option)
            fail(table_name + " references unknown option \"" + key + "\" (" +
                 (ids.empty() ? "feature \"" + feature_id + "\" has no options"
                              : "the options of feature \"" + feature_id + "\" are " + one_of(ids)) +
                 ")");
        // Runs for every merged condition, whichever spelling it came from.
        if (!valid_option_value(*option, value))
            fail(table_name + " condition has invalid option value \"" + value + "\" for option \"" + key +
                 "\" (use " + option_values(*option) + ")");
    }
}

// Parses first and then lets the Reader fill package. If parsing fails, package is left as it was;
// if a rule fails later, it is partly filled, so it may be used only when the result is true.
// Exceptions thrown while parsing or reading are caught here and become false and a message that
// starts with the manifest's path.
bool ModPackageManager::read_manifest(const std::filesystem::path &manifest_path, ModPackage &package,
                                      std::string *error)
{
    try {
        // Must live through the whole block: the Reader and the entry lists it builds point into
        // this document.
        const toml::value root = parse_manifest(manifest_path);
        package = ModPackage{};
        package.directory = manifest_path.parent_path();
        Reader r{package, root, false, {}};
        // The inner block adds the package and entry to errors from the Reader. Syntax errors are
        // thrown before it and go straight to the outer handler, as no package or entry is known
        // yet.
        try {
            // The order is part of the logic. read_root stores the version and preparer,
            // read_features the owners and read_options the options, and the methods after them
            // look these up; moving one forward would make valid references look unknown.
            r.read_root();
            r.read_targets();
            r.read_dependencies();
            r.read_features();
            r.read_options();
            r.read_resources();
            r.read_constraints();
            r.read_requirements();
            r.read_patches();
            r.read_overlays();
            r.read_plugins();
            r.read_derived_discs();
        } catch (const std::exception &e) {
            // Every message names the package and the entry it is about.
            const std::string id = peek(root, "id");
            // Joins what is known, for example `package "demo", option 2 "speed" (feature "hud"):
            // "label" is missing: it must be a string`. The id is peeked from the document because
            // the error may have come before pkg.id was set.
            std::string context = id.empty() ? std::string() : "package \"" + id + "\"";
            if (!r.where.empty())
                context += (context.empty() ? "" : ", ") + r.where;
            throw std::runtime_error(context.empty() ? std::string(e.what()) : context + ": " + e.what());
        }
        return true;
    } catch (const std::exception &e) {
        // error may be null, and then the caller learns only that the read failed.
        if (error)
            *error = manifest_path.string() + ": " + one_line(e.what());
    } catch (...) {
        // Reached for a thrown object that is not a std::exception, which has no text to pass on.
        if (error)
            *error = manifest_path.string() + ": unreadable manifest";
    }
    return false;
}

} // namespace KorvantelV4
