// manifest.toml: the reader that turns one manifest into a ModPackage and
// validates it whole, failing with the first broken rule's message.
#include <algorithm>
#include <cerrno>
#include <exception>
#include <fstream>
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

[[noreturn]] void fail(const std::string &message) { throw std::runtime_error(message); }

std::string str(const toml::value &t, const char *key) { return toml::find<std::string>(t, key); }
std::string str_or(const toml::value &t, const char *key, const std::string &def)
{
    return t.contains(key) ? toml::find<std::string>(t, key) : def;
}
int64_t integer(const toml::value &t, const char *key) { return toml::find<toml::integer>(t, key); }
int64_t int_or(const toml::value &t, const char *key, int64_t def)
{
    return t.contains(key) ? int64_t(toml::find<toml::integer>(t, key)) : def;
}
bool bool_or(const toml::value &t, const char *key, bool def)
{
    return t.contains(key) ? toml::find<bool>(t, key) : def;
}
const toml::array &array(const toml::value &t, const char *key) { return toml::find<toml::array>(t, key); }

// Every key of a closed table must be listed; the first other key (in byte
// order) is named.
void closed_keys(const toml::value &t, std::initializer_list<const char *> allowed, const std::string &prefix)
{
    std::vector<std::string> keys;
    for (const auto &kv : t.as_table())
        keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    for (const std::string &k : keys) {
        bool ok = false;
        for (const char *a : allowed)
            ok = ok || k == a;
        if (!ok)
            fail(prefix + k);
    }
}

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

bool http_url(const std::string &url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// Reads the manifest text with the bounds every configuration file has.
toml::value parse_manifest(const std::filesystem::path &path)
{
    // Only a regular file is read (a FIFO is refused, not waited on), and
    // no more of it than a configuration file may hold.
    std::string text;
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
    const std::string refusal = toml_text_refusal(text);
    if (!refusal.empty())
        fail("TOML syntax error: " + refusal);
    std::istringstream stream(text);
    toml::value root = toml::parse(stream, path.string());
    if (!root.is_table())
        fail("TOML syntax error: the document is not a table");
    return root;
}

struct Reader {
    ModPackage &pkg;
    const toml::value &root;
    bool explicit_features = false;

    int32_t v() const { return pkg.format_version; }

    bool feature_known(const std::string &id) const { return find_feature(pkg, id) != nullptr; }

    const ModOption *integer_option(const std::string &feature, const std::string &id) const
    {
        const ModOption *o = find_option(pkg, feature, id);
        return o && o->type == ModOptionType::integer ? o : nullptr;
    }

    std::string entry_feature(const toml::value &e) const { return explicit_features ? str(e, "feature") : "legacy"; }

    void read_root()
    {
        // 2. identity and author links
        const int64_t format_version = integer(root, "format_version");
        pkg.id = str(root, "id");
        pkg.version = str(root, "version");
        pkg.name = str(root, "name");
        pkg.author = str_or(root, "author", "");
        if (root.contains("author_link")) {
            std::set<std::string> names;
            for (const toml::value &e : array(root, "author_link")) {
                ModAuthorLink link;
                link.name = str(e, "name");
                link.url = str(e, "url");
                if (link.name.empty() || !names.insert(link.name).second)
                    fail("empty or duplicate author link name");
                if (!http_url(link.url))
                    fail("author link URL must use http or https");
                pkg.author_links.push_back(link);
            }
        }
        // 3. description and source
        pkg.description = str_or(root, "description", "");
        pkg.license = str_or(root, "license", "");
        pkg.source_name = str_or(root, "source_name", "");
        pkg.source_url = str_or(root, "source_url", "");
        if (!pkg.source_url.empty()) {
            if (!http_url(pkg.source_url))
                fail("source URL must use http or https");
            if (pkg.source_name.empty())
                pkg.source_name = "Project page";
        }
        // 4. resolver, save compatibility, channel
        pkg.resolver = str_or(root, "resolver", "declarative");
        pkg.save_compatibility = str_or(root, "save_compatibility", "shared");
        if (root.contains("channel") && !mod_channel_from_name(str(root, "channel"), pkg.channel))
            fail("channel must be stable, experimental or developer");
        // 5. package checks
        if (format_version < 1 || format_version > 9)
            fail("unsupported format_version");
        pkg.format_version = int32_t(format_version);
        if (!valid_id(pkg.id))
            fail("invalid package id \"" + pkg.id +
                 "\": use 1 to 96 of a-z, 0-9, '-', '.' and '_', not starting or ending with '.'");
        if (!parse_semver(pkg.version).valid)
            fail("invalid semantic version");
        if (pkg.name.empty())
            fail("package name is empty");
        if (pkg.resolver != "declarative" && pkg.resolver.rfind("builtin:", 0) != 0)
            fail("resolver must be declarative or builtin:<id>");
        if (pkg.save_compatibility != "shared" && pkg.save_compatibility != "isolated")
            fail("save_compatibility must be shared or isolated");
        // 6. media preparer
        pkg.prepare = str_or(root, "prepare", "");
        if (!pkg.prepare.empty() && (v() < 9 || !valid_id(pkg.prepare)))
            fail("media preparation requires format_version 9 and a valid provider id");
    }

    void read_targets()
    {
        if (root.contains("target")) {
            for (const toml::value &e : array(root, "target")) {
                ModTarget t;
                t.game_id = str(e, "game_id");
                t.exe_sha256 = str_or(e, "exe_sha256", "");
                t.disc_sha256 = str_or(e, "disc_sha256", "");
                if (t.game_id.empty())
                    fail("target game_id is empty");
                pkg.targets.push_back(t);
            }
        }
        if (pkg.targets.empty())
            fail("package has no [[target]] entries");
    }

    void read_dependencies()
    {
        if (root.contains("dependency")) {
            for (const toml::value &e : array(root, "dependency")) {
                ModRequirement d;
                d.id = str(e, "id");
                d.version = str_or(e, "version", "*");
                if (!valid_id(d.id))
                    fail("invalid dependency id");
                if (!valid_version_range(d.version))
                    fail("invalid dependency version range");
                pkg.dependencies.push_back(d);
            }
        }
        if (root.contains("conflicts")) {
            for (const std::string &id : toml::find<std::vector<std::string>>(root, "conflicts")) {
                if (!valid_id(id))
                    fail("invalid conflict id");
                pkg.conflicts.push_back(id);
            }
        }
    }

    void read_features()
    {
        explicit_features = root.contains("feature");
        if (!explicit_features) {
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
        const toml::array &entries = array(root, "feature");
        for (const toml::value &e : entries) {
            ModFeature f;
            f.id = str(e, "id");
            f.name = str(e, "name");
            f.author = str_or(e, "author", "");
            f.description = str_or(e, "description", "");
            f.group = str_or(e, "group", "General");
            f.default_enabled = bool_or(e, "default_enabled", false);
            f.hidden = bool_or(e, "hidden", false);
            f.channel = pkg.channel;
            if (e.contains("channel")) {
                const std::string channel = str(e, "channel");
                if (v() < 6)
                    fail("per-feature channel requires format_version 6");
                if (!mod_channel_from_name(channel, f.channel))
                    fail("channel must be stable, experimental or developer");
            }
            if (!valid_id(f.id) || feature_known(f.id))
                fail("invalid or duplicate feature id");
            if (f.name.empty())
                fail("feature name is empty");
            pkg.features.push_back(f);
        }
        if (entries.empty())
            fail("package has no [[feature]] entries");
    }

    void read_options()
    {
        if (root.contains("option")) {
            for (const toml::value &e : array(root, "option")) {
                ModOption o;
                o.feature = entry_feature(e);
                o.id = str(e, "id");
                o.label = str(e, "label");
                o.description = str_or(e, "description", "");
                o.group = str_or(e, "group", "General");
                o.disabled_by = str_or(e, "disabled_by", "");
                const std::string type = str(e, "type");
                if (!feature_known(o.feature))
                    fail("option references unknown feature");
                if (!valid_id(o.id) || find_option(pkg, o.feature, o.id))
                    fail("invalid or duplicate option id");
                if (type == "boolean") {
                    o.type = ModOptionType::boolean;
                    o.default_value = str_or(e, "default", "false");
                    if (o.default_value != "true" && o.default_value != "false")
                        fail("boolean default must be true or false");
                } else if (type == "choice") {
                    o.type = ModOptionType::choice;
                    o.default_value = str(e, "default");
                    for (const toml::value &c : array(e, "choice"))
                        o.choices.push_back(ModChoice{str(c, "value"), str(c, "label")});
                    if (!valid_option_value(o, o.default_value))
                        fail("choice default is not declared");
                } else if (type == "integer") {
                    o.type = ModOptionType::integer;
                    o.min = integer(e, "min");
                    o.max = integer(e, "max");
                    o.step = int_or(e, "step", 1);
                    const int64_t def = integer(e, "default");
                    const bool ok = o.min <= o.max && o.step >= 1 && o.min <= def && def <= o.max &&
                                    (uint64_t(def) - uint64_t(o.min)) % uint64_t(o.step) == 0;
                    if (!ok)
                        fail("invalid integer bounds/default");
                    o.default_value = canonical_int64(def);
                } else {
                    fail("unknown option type");
                }
                pkg.options.push_back(o);
            }
        }
        for (const ModOption &o : pkg.options) {
            if (o.disabled_by.empty())
                continue;
            if (o.disabled_by == o.id)
                fail("option disabled_by references itself");
            const ModOption *by = find_option(pkg, o.feature, o.disabled_by);
            if (!by || by->type != ModOptionType::boolean)
                fail("option disabled_by must name a boolean option in the same feature");
        }
    }

    void read_resources()
    {
        if (!root.contains("resource"))
            return;
        if (v() < 5)
            fail("resources require format_version 5");
        for (const toml::value &e : array(root, "resource")) {
            ModResource r;
            r.feature = entry_feature(e);
            r.id = str(e, "id");
            r.label = str(e, "label");
            r.description = str_or(e, "description", "");
            r.file_patterns = str_or(e, "file_patterns", "");
            r.file_description = str_or(e, "file_description", "");
            r.format = str_or(e, "format", "file");
            r.required = bool_or(e, "required", false);
            const bool verified = e.contains("size") || e.contains("sha256") || r.format == "n64-rom" ||
                                  r.format == "psx-disc";
            if (verified) {
                if (v() < 8)
                    fail("verified media requires format_version 8");
                const int64_t size = integer(e, "size");
                r.sha256 = str(e, "sha256");
                const bool format_ok = r.format == "file" || r.format == "n64-rom" || r.format == "psx-disc";
                if (size < 1 || size > 536870912 || !lowercase_sha256(r.sha256) || !format_ok)
                    fail("invalid verified media identity or format");
                r.size = uint64_t(size);
            }
            r.shared_source = str_or(e, "shared_source", "");
            r.input_only = bool_or(e, "input_only", false);
            r.hidden = bool_or(e, "hidden", false);
            r.default_path = str_or(e, "default", "");
            if (!r.default_path.empty()) {
                const bool ok = safe_archive_name(r.default_path) && r.sha256.empty() && !r.input_only &&
                                r.shared_source.empty() &&
                                (r.format == "file" || r.format == "directory" || r.format == "folder");
                if (!ok)
                    fail("resource default must be a safe package-relative file or folder");
            }
            if (r.hidden && v() < 9)
                fail("source bindings require format_version 9");
            if (r.input_only) {
                if (v() < 9)
                    fail("source bindings require format_version 9");
                if (!r.shared_source.empty() && !valid_id(r.shared_source))
                    fail("shared_source requires an input resource and valid id");
                if (pkg.prepare.empty())
                    fail("source inputs require a trusted preparer");
            } else if (!r.shared_source.empty()) {
                fail(v() >= 9 ? "shared_source requires an input resource and valid id"
                              : "source bindings require format_version 9");
            }
            if (!feature_known(r.feature))
                fail("resource references unknown feature");
            if (!valid_id(r.id) || find_resource(pkg, r.feature, r.id))
                fail("invalid or duplicate resource id");
            if (r.label.empty())
                fail("resource label is empty");
            if (r.format != "file" && r.format != "directory" && r.format != "folder" && r.format != "n64-rom" &&
                r.format != "psx-disc")
                fail("unsupported resource format");
            pkg.resources.push_back(r);
        }
    }

    void read_constraints()
    {
        if (!root.contains("constraint"))
            return;
        if (v() < 3)
            fail("constraints require format_version 3");
        for (const toml::value &e : array(root, "constraint")) {
            ModConstraint c;
            c.feature = str(e, "feature");
            const std::string kind = str(e, "kind");
            if (!feature_known(c.feature))
                fail("constraint references unknown feature");
            if (kind == "ordered_integer") {
                c.kind = ModConstraintKind::ordered_integer;
                const std::string direction = str(e, "direction");
                c.options = toml::find<std::vector<std::string>>(e, "options");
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
                    if (!integer_option(c.feature, id))
                        fail("ordered_integer must reference same-feature integer options");
                    if (!seen.insert(id).second)
                        fail("ordered_integer contains a duplicate option");
                }
                std::string message;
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
                c.requires_value = str_or(e, "requires_value", "");
                if (!feature_known(c.requires_feature))
                    fail("requires_feature references unknown feature");
                if (c.requires_option.empty() != c.requires_value.empty())
                    fail("requires_feature option constraint requires both requires_option and requires_value");
                if (!c.requires_option.empty()) {
                    const ModOption *o = find_option(pkg, c.requires_feature, c.requires_option);
                    if (!o)
                        fail("requires_feature references unknown option");
                    if (!valid_option_value(*o, c.requires_value))
                        fail("requires_feature references invalid option value");
                }
            } else {
                fail("unknown constraint kind");
            }
            pkg.constraints.push_back(c);
        }
    }

    void read_requirements()
    {
        if (!root.contains("requirement"))
            return;
        if (!explicit_features)
            fail("requirements require explicit [[feature]] ownership");
        if (v() < 7)
            fail("requirements require format_version 7");
        for (const toml::value &e : array(root, "requirement")) {
            closed_keys(e, {"feature", "package", "version", "requires_feature", "when", "when_option", "when_value"},
                        "requirement has unknown field: ");
            ModFeatureRequirement r;
            r.feature = str(e, "feature");
            r.package = str(e, "package");
            r.requires_feature = str(e, "requires_feature");
            r.version = str_or(e, "version", "*");
            if (!feature_known(r.feature))
                fail("requirement references unknown feature");
            if (!valid_id(r.package) || !valid_id(r.requires_feature))
                fail("requirement references an invalid id");
            if (r.package == pkg.id)
                fail("requirement names its own package; use a requires_feature [[constraint]] instead");
            if (r.version.empty())
                fail("requirement version is empty");
            if (!valid_version_range(r.version))
                fail("invalid requirement version range");
            read_conditions(e, pkg.options, r.feature, r.conditions, "requirement");
            pkg.requirements.push_back(r);
        }
    }

    void read_replace_from(const toml::value &e, ModPatch &p)
    {
        if (v() < 2)
            fail("replace_from requires format_version 2");
        const toml::value &rf = toml::find(e, "replace_from");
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
            fail("replace_from encoding is unsupported");
        const bool mips = p.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
        if ((mips || p.omit_when_default) && v() < 3)
            fail("typed MIPS encodings and omit_when_default require format_version 3");
        const ModOption *o = integer_option(p.feature, p.replace_from_option);
        if (!o)
            fail("replace_from must reference a same-feature integer option");
        const uint64_t L = p.expected.size();
        const uint64_t W = mod_encoding_width(p.replace_from_encoding);
        const uint64_t O = uint64_t(p.replace_from_offset);
        if (O > L || L - O < W)
            fail("replace_from value exceeds expected byte range");
        if (!option_range_fits_encoding(*o, p.replace_from_encoding, p.replace_from_addend))
            fail("replace_from option range/addend does not fit encoding");
        if (mips) {
            if (p.target != ModPatchTarget::main_exe || L != 8 || p.address % 4 != 0 || p.replace_from_addend != 0 ||
                O != 0)
                fail("typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset "
                     "zero without an addend");
            if (!mips_lui_ori_pair(p.expected.data()))
                fail("typed MIPS encoding guard is not a linked LUI/ORI register pair");
        }
    }

    void read_fields(const toml::value &e, ModPatch &p)
    {
        if (v() < 4)
            fail("sparse patch fields require format_version 4");
        const toml::array &fields = array(e, "fields");
        if (fields.empty())
            fail("sparse patch fields must not be empty");
        std::vector<std::pair<uint64_t, uint64_t>> written;  // [begin, end) of earlier fields
        const uint64_t L = p.expected.size();
        for (const toml::value &fe : fields) {
            closed_keys(fe, {"offset", "replace", "option", "encoding", "addend"},
                        "sparse patch field has unknown field: ");
            ModPatchField f;
            const int64_t offset = int_or(fe, "offset", 0);
            if (offset < 0)
                fail("sparse patch field offset must not be negative");
            f.offset = uint64_t(offset);
            const bool has_replace = fe.contains("replace");
            const bool has_dynamic = fe.contains("option") || fe.contains("encoding");
            if (has_replace == has_dynamic)
                fail("sparse patch field requires exactly one of literal replace or option encoding");
            uint64_t width = 0;
            std::vector<std::pair<uint64_t, uint64_t>> ranges;
            if (has_replace) {
                if (!parse_hex_bytes(str(fe, "replace"), f.replace) || f.replace.empty())
                    fail("sparse patch literal field must be non-empty hex");
                width = f.replace.size();
                ranges.push_back({f.offset, f.offset + width});
            } else {
                if (!fe.contains("option") || !fe.contains("encoding"))
                    fail("sparse dynamic field requires option and encoding");
                f.option = str(fe, "option");
                if (!encoding_from_name(str(fe, "encoding"), f.encoding))
                    fail("sparse dynamic field encoding is unsupported");
                f.addend = int_or(fe, "addend", 0);
                const ModOption *o = integer_option(p.feature, f.option);
                if (!o)
                    fail("sparse dynamic field must reference a same-feature integer option");
                if (!option_range_fits_encoding(*o, f.encoding, f.addend))
                    fail("sparse dynamic field option range/addend does not fit encoding");
                width = mod_encoding_width(f.encoding);
                if (f.encoding == ModValueEncoding::mips_lui_ori_u32) {
                    const bool ok = p.target == ModPatchTarget::main_exe && f.addend == 0 &&
                                    (p.address + f.offset) % 4 == 0 && f.offset <= L && L - f.offset >= 8 &&
                                    mips_lui_ori_pair(p.expected.data() + f.offset);
                    if (!ok)
                        fail("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an "
                             "addend");
                    ranges.push_back({f.offset, f.offset + 2});
                    ranges.push_back({f.offset + 4, f.offset + 6});
                } else {
                    ranges.push_back({f.offset, f.offset + width});
                }
            }
            if (f.offset > L || L - f.offset < width)
                fail("sparse patch field exceeds expected guard");
            for (const auto &r : ranges)
                for (const auto &w : written)
                    if (r.first < w.second && w.first < r.second)
                        fail("sparse patch fields overlap");
            written.insert(written.end(), ranges.begin(), ranges.end());
            p.fields.push_back(f);
        }
    }

    void read_when_integer(const toml::value &e, ModPatch &p)
    {
        if (v() < 4)
            fail("when_integer requires format_version 4");
        const toml::value &wi = toml::find(e, "when_integer");
        closed_keys(wi, {"option", "op", "value"}, "when_integer has unknown field: ");
        p.has_when_integer = true;
        p.when_integer_option = str(wi, "option");
        const std::string op = str(wi, "op");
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
            fail("when_integer must reference a same-feature integer option");
        if (p.when_integer_value < o->min || p.when_integer_value > o->max)
            fail("when_integer value is outside option bounds");
        if ((p.when_integer_op == ModIntegerPredicateOp::eq || p.when_integer_op == ModIntegerPredicateOp::ne) &&
            (o->step <= 0 || (uint64_t(p.when_integer_value) - uint64_t(o->min)) % uint64_t(o->step) != 0))
            fail("when_integer equality value is not selectable");
    }

    void read_patches()
    {
        if (!root.contains("patch"))
            return;
        int64_t index = 0;
        for (const toml::value &e : array(root, "patch")) {
            ModPatch p;
            p.feature = entry_feature(e);
            const std::string target = str(e, "target");
            // The manifest's [[patch]] entries are named by their place in it, from 1.
            const std::string which = "patch " + std::to_string(index + 1);
            if (!feature_known(p.feature))
                fail(which + " references unknown feature \"" + p.feature + "\"");
            if (target == "main_exe") {
                p.target = ModPatchTarget::main_exe;
                const int64_t a = integer(e, "address");
                if (a < 0)
                    fail("patch address is negative");
                p.address = uint64_t(a);
            } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
                p.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
                const int64_t a = integer(e, "offset");
                if (a < 0)
                    fail("patch offset is negative");
                p.address = uint64_t(a);
            } else {
                fail("patch target must be main_exe, disc_raw, or disc_user");
            }
            if (!parse_hex_bytes(str(e, "expected"), p.expected) || p.expected.empty())
                fail("patch expected must be non-empty hex");
            const int forms = int(e.contains("replace")) + int(e.contains("replace_from")) + int(e.contains("fields"));
            if (forms != 1)
                fail("patch requires exactly one of replace, replace_from, or fields");
            if (e.contains("replace")) {
                if (!parse_hex_bytes(str(e, "replace"), p.replace))
                    fail(which + " (feature \"" + p.feature + "\", target " + target +
                         "): patch expected/replace must be equal-length non-empty hex (replace is not hex)");
                if (p.replace.size() != p.expected.size())
                    fail(which + " (feature \"" + p.feature + "\", target " + target +
                         "): patch expected/replace must be equal-length non-empty hex (expected has " +
                         std::to_string(p.expected.size()) + " bytes, replace " + std::to_string(p.replace.size()) +
                         ")");
            } else if (e.contains("replace_from")) {
                read_replace_from(e, p);
            } else {
                read_fields(e, p);
            }
            const uint64_t L = p.expected.size();
            if (p.target == ModPatchTarget::main_exe) {
                constexpr uint64_t k_space = 1ull << 32;
                if (p.address >= k_space || p.address + L > k_space)
                    fail("main_exe patch exceeds 32-bit guest address space");
            } else {
                const uint64_t sector = p.target == ModPatchTarget::disc_raw ? 2352 : 2048;
                if (p.address % sector + L > sector)
                    fail("disc patch may not cross a sector boundary");
                if (p.address / sector >= (1ull << 32))
                    fail("disc patch LBA exceeds runtime index range");
            }
            p.order = int_or(e, "order", index);
            read_conditions(e, pkg.options, p.feature, p.conditions, "patch");
            if (!p.conditions.empty()) {
                p.when_option = p.conditions.begin()->first;
                p.when_value = p.conditions.begin()->second;
            }
            if (e.contains("when_integer"))
                read_when_integer(e, p);
            pkg.patches.push_back(std::move(p));
            ++index;
        }
    }

    void read_overlays()
    {
        if (!root.contains("overlay"))
            return;
        if (!explicit_features)
            fail("disc overlays require explicit [[feature]] ownership");
        int64_t index = 0;
        for (const toml::value &e : array(root, "overlay")) {
            ModOverlay o;
            o.feature = str(e, "feature");
            const std::string target = str(e, "target");
            const int64_t offset = integer(e, "offset");
            const std::string file = str(e, "file");
            o.sha256 = str(e, "sha256");
            o.expected_sha256 = str_or(e, "expected_sha256", "");
            if (!feature_known(o.feature))
                fail("overlay references unknown feature");
            if (target == "disc_raw")
                o.target = ModPatchTarget::disc_raw;
            else if (target == "disc_user")
                o.target = ModPatchTarget::disc_user;
            else
                fail("overlay target must be disc_raw or disc_user");
            if (offset < 0)
                fail("overlay offset is negative");
            o.offset = uint64_t(offset);
            if (!safe_archive_name(file))
                fail("overlay file path is unsafe");
            o.file = pkg.directory / file;
            {
                // A payload reached through a link must not leave its package.
                std::error_code ec;
                if (std::filesystem::exists(o.file, ec) && !package_path_contained(pkg.directory, o.file))
                    fail("overlay file path is unsafe");
            }
            if (!lowercase_sha256(o.sha256) || (!o.expected_sha256.empty() && !lowercase_sha256(o.expected_sha256)))
                fail("overlay hashes must be lowercase SHA-256");
            {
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
            if (o.offset > UINT64_MAX - o.payload_size)
                fail("overlay range overflows");
            o.order = int_or(e, "order", index);
            read_conditions(e, pkg.options, o.feature, o.conditions, "overlay");
            if (e.contains("when_feature")) {
                if (v() < 4)
                    fail("overlay when_feature requires format_version 4");
                const toml::value &wf = toml::find(e, "when_feature");
                closed_keys(wf, {"package", "feature", "enabled"}, "overlay when_feature has unknown field: ");
                o.has_when_feature = true;
                o.when_feature_package = str(wf, "package");
                o.when_feature_feature = str(wf, "feature");
                o.when_feature_enabled = toml::find<bool>(wf, "enabled");
                if (!valid_id(o.when_feature_package) || !valid_id(o.when_feature_feature))
                    fail("overlay when_feature references an invalid id");
            }
            pkg.overlays.push_back(std::move(o));
            ++index;
        }
        if (!pkg.overlays.empty())
            for (const ModTarget &t : pkg.targets)
                if (!lowercase_sha256(t.disc_sha256))
                    fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
    }

    void read_plugins()
    {
        if (!root.contains("plugin"))
            return;
        if (!explicit_features)
            fail("plugins require explicit [[feature]] ownership");
        if (v() < 5)
            fail("plugins require format_version 5");
        int64_t index = 0;
        for (const toml::value &e : array(root, "plugin")) {
            ModPlugin p;
            p.feature = str(e, "feature");
            p.id = str(e, "id");
            p.order = int_or(e, "order", index);
            const std::string netplay = str_or(e, "netplay", "");
            if (!feature_known(p.feature))
                fail("plugin references unknown feature");
            if (!valid_id(p.id))
                fail("invalid plugin id");
            if (netplay == "local_view")
                p.netplay_local_view = true;
            else if (netplay == "input")
                p.netplay_input = true;
            else if (!netplay.empty())
                fail("plugin netplay must be \"local_view\" or \"input\"");
            read_conditions(e, pkg.options, p.feature, p.conditions, "plugin");
            pkg.plugins.push_back(std::move(p));
            ++index;
        }
    }

    void read_derived_discs()
    {
        if (!root.contains("derived_disc"))
            return;
        if (explicit_features)
            fail("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
        for (const toml::value &e : array(root, "derived_disc")) {
            ModDerivedDisc d;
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
            if (output_size < 1)
                fail("derived_disc output_size must be positive");
            if (uint64_t(output_size) > kDiscImageMaxBytes)
                fail("derived_disc output_size is larger than any disc");
            d.output_size = uint64_t(output_size);
            read_conditions(e, pkg.options, "legacy", d.conditions, "derived_disc");
            if (!d.conditions.empty()) {
                d.when_option = d.conditions.begin()->first;
                d.when_value = d.conditions.begin()->second;
            }
            d.patch = pkg.directory / patch;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(d.patch, ec))
                fail("derived_disc patch asset is missing: " + d.patch.string());
            if (!package_path_contained(pkg.directory, d.patch))
                fail("derived_disc patch path is unsafe");
            pkg.derived_discs.push_back(std::move(d));
        }
    }
};

// The TOML library's messages span several lines (a location and a source
// excerpt); they are kept to one line: the first, without its "[error] "
// tag, and the line number of the excerpt.
std::string one_line(const std::string &message)
{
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
        const size_t digits = i == std::string::npos ? i : line.find_first_not_of("0123456789", i);
        if (i != std::string::npos && digits != std::string::npos && digits > i &&
            line.compare(digits, 2, " |") == 0)
            return first + " (line " + line.substr(i, digits - i) + ")";
        at = end + 1;
    }
    return first;
}

} // namespace

void read_conditions(const toml::value &entry, const std::vector<ModOption> &options, const std::string &feature_id,
                     ModConditions &conditions, const std::string &table_name)
{
    const std::string when_option = str_or(entry, "when_option", "");
    const std::string when_value = str_or(entry, "when_value", "");
    if (when_option.empty() != when_value.empty())
        fail(table_name + " condition requires both when_option and when_value");
    if (!when_option.empty())
        conditions[when_option] = when_value;
    if (entry.contains("when")) {
        const auto when = toml::find<std::map<std::string, std::string>>(entry, "when");
        for (const auto &[key, value] : when) {
            const auto it = conditions.find(key);
            if (it != conditions.end() && it->second != value)
                fail(table_name + " has conflicting conditions for " + key);
            conditions[key] = value;
        }
    }
    for (const auto &[key, value] : conditions) {
        const ModOption *option = nullptr;
        for (const ModOption &o : options) {
            if (o.feature == feature_id && o.id == key) {
                option = &o;
                break;
            }
        }
        if (!option)
            fail(table_name + " references unknown option");
        if (!valid_option_value(*option, value))
            fail(table_name + " condition has invalid option value");
    }
}

bool ModPackageManager::read_manifest(const std::filesystem::path &manifest_path, ModPackage &package,
                                      std::string *error)
{
    try {
        const toml::value root = parse_manifest(manifest_path);
        package = ModPackage{};
        package.directory = manifest_path.parent_path();
        Reader r{package, root};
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
        return true;
    } catch (const std::exception &e) {
        if (error)
            *error = manifest_path.string() + ": " + one_line(e.what());
    } catch (...) {
        if (error)
            *error = manifest_path.string() + ": unreadable manifest";
    }
    return false;
}

} // namespace KorvantelV4
