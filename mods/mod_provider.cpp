// The launcher's mod provider: one table of plain functions and fixed-size
// records over the runtime record's manager and launcher-view plan. Queries
// read the catalogue as it is; every accepted edit resolves the view plan
// again; the commits install the plan for the chosen disc.
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "host/launch_timing.h"
#include "launcher/launcher_mod_provider.h"
#include "mods/mod_netplay.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

namespace KorvantelV4 {

namespace fs = std::filesystem;

namespace {

template <size_t N> void put(char (&dst)[N], const std::string &text)
{
    std::snprintf(dst, N, "%s", text.c_str());
}

RuntimeMods &mods() { return RuntimeMods::state(); }

ModPackageManager &manager() { return mods().manager; }

bool is_legacy(const ModPackage &p) { return p.features.size() == 1 && p.features[0].implicit_legacy; }

std::string utf8_text(const fs::path &p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// Well-formed UTF-8: shortest forms only, no surrogates, at most U+10FFFF.
bool valid_utf8(const char *text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    while (*s) {
        const unsigned c = *s;
        int more;
        uint32_t cp, min;
        if (c < 0x80) {
            ++s;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        ++s;
        for (int i = 0; i < more; ++i, ++s) {
            if ((*s & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (*s & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
    }
    return true;
}

fs::path path_of(const char *utf8)
{
    if (!utf8)
        return {};
    const std::string s(utf8);
    return fs::path(std::u8string(s.begin(), s.end()));
}

// The id at an index of the catalogue's ascending order, or null.
const std::string *catalog_id(int index)
{
    if (index < 0)
        return nullptr;
    int i = 0;
    for (const auto &[id, versions] : manager().catalog) {
        (void)versions;
        if (i++ == index)
            return &id;
    }
    return nullptr;
}

const ModSelection &selection_of(const std::string &id)
{
    static const ModSelection k_none;
    const auto it = manager().selections.find(id);
    return it == manager().selections.end() ? k_none : it->second;
}

// Whether any feature of the package is enabled or switched on by another
// feature's requirement.
bool package_in_use(const std::string &id, const ModPackage &p)
{
    if (has_enabled_feature(p, selection_of(id)))
        return true;
    std::vector<ModResolution::ImplicitFeature> implicit;
    manager().effective_selections(&implicit, nullptr, nullptr);
    for (const ModResolution::ImplicitFeature &f : implicit)
        if (f.package == id)
            return true;
    return false;
}

template <typename Record> void put_links(Record &r, const ModPackage &p)
{
    int n = 0;
    for (const ModAuthorLink &link : p.author_links) {
        if (n == 8)
            break;
        put(r.author_links[n].name, link.name);
        put(r.author_links[n].url, link.url);
        ++n;
    }
    r.author_link_count = n;
}

// The option record; value_of gives the effective value of an option id of
// the same package and feature (for the disabled_by test too).
template <typename ValueOf> void put_option(RecompLauncherCModOption &r, const ModOption &o, ValueOf value_of)
{
    put(r.id, o.id);
    put(r.label, o.label);
    put(r.description, o.description);
    put(r.group, o.group);
    put(r.value, value_of(o.id));
    put(r.default_value, o.default_value);
    const int32_t type = (int32_t)o.type;
    r.type = (type == 0 || type == 1) ? (uint32_t)type : 2u;
    r.min = o.min;
    r.max = o.max;
    r.step = o.step;
    r.choice_count = (int32_t)o.choices.size();
    r.disabled = (!o.disabled_by.empty() && value_of(o.disabled_by) == "true") ? 1u : 0u;
}

// The feature at a flat index over the catalogue's selected versions.
bool feature_at(int index, const std::string *&package_id, const ModPackage *&package, const ModFeature *&feature)
{
    if (index < 0)
        return false;
    int i = 0;
    for (const auto &[id, versions] : manager().catalog) {
        (void)versions;
        const ModPackage *p = manager().selected_package(id);
        if (!p)
            continue;
        if (index - i < (int)p->features.size()) {
            package_id = &id;
            package = p;
            feature = &p->features[(size_t)(index - i)];
            return true;
        }
        i += (int)p->features.size();
    }
    return false;
}

bool diagnostic_involves(const ModResolution::Diagnostic &d, const std::string &package, const std::string &feature)
{
    return (d.package == package && d.feature == feature) ||
           (d.other_package == package && d.other_feature == feature);
}

// The resources of a feature the launcher lists (not hidden).
const ModResource *listed_resource(const ModPackage &p, const std::string &feature, int index)
{
    int i = 0;
    for (const ModResource &r : p.resources) {
        if (r.feature != feature || r.hidden)
            continue;
        if (i++ == index)
            return &r;
    }
    return nullptr;
}

// Runs one edit; on success the launcher's view plan is resolved again.
template <typename Op> int mutate(Op op)
{
    RuntimeMods &m = mods();
    std::string error;
    if (!op(error)) {
        m.last_error = error;
        return 0;
    }
    if (!m.disc_path.empty())
        m.last_plan = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, true);
    else
        m.last_plan = ModResolution();
    m.last_error.clear();
    return 1;
}

// ---------------------------------------------------------------------------
// Queries.

int provider_package_count(void *) { return (int)manager().catalog.size(); }

int provider_package_get(void *, int index, RecompLauncherCModPackage *out)
{
    const std::string *id = out ? catalog_id(index) : nullptr;
    const ModPackage *p = id ? manager().selected_package(*id) : nullptr;
    if (!p)
        return 0;
    std::memset(out, 0, sizeof *out);
    put(out->id, *id);
    put(out->version, p->version);
    put(out->name, p->name);
    put(out->author, p->author);
    put_links(*out, *p);
    put(out->description, p->description);
    put(out->license, p->license);
    put(out->source_name, p->source_name);
    put(out->source_url, p->source_url);
    out->enabled = has_enabled_feature(*p, selection_of(*id)) ? 1u : 0u;
    out->option_count = (int32_t)p->options.size();
    out->removable = (!package_in_use(*id, *p) && p->origin == ModPackageOrigin::installed) ? 1u : 0u;
    return 1;
}

// The package selection's value for the option's id, else its default.
std::string package_value(const std::string &id, const ModOption &o)
{
    const ModSelection &s = selection_of(id);
    const auto v = s.values.find(o.id);
    return v != s.values.end() ? v->second : o.default_value;
}

int provider_option_get(void *, const char *package_id, int index, RecompLauncherCModOption *out)
{
    if (!package_id || !out || index < 0)
        return 0;
    const std::string id(package_id);
    const ModPackage *p = manager().selected_package(id);
    if (!p || index >= (int)p->options.size())
        return 0;
    const ModOption &o = p->options[(size_t)index];
    std::memset(out, 0, sizeof *out);
    put_option(*out, o, [&](const std::string &option_id) {
        const ModOption *q = find_option(*p, o.feature, option_id);
        return q ? package_value(id, *q) : std::string();
    });
    return 1;
}

int provider_choice_get(void *, const char *package_id, const char *option_id, int index,
                        RecompLauncherCModChoice *out)
{
    if (!package_id || !option_id || !out || index < 0)
        return 0;
    const ModPackage *p = manager().selected_package(package_id);
    if (!p)
        return 0;
    for (const ModOption &o : p->options) {
        if (o.id != option_id)
            continue;
        if (index >= (int)o.choices.size())
            return 0;
        std::memset(out, 0, sizeof *out);
        put(out->value, o.choices[(size_t)index].value);
        put(out->label, o.choices[(size_t)index].label);
        return 1;
    }
    return 0;
}

int provider_version_count(void *, const char *package_id)
{
    if (!package_id)
        return 0;
    const auto it = manager().catalog.find(package_id);
    return it == manager().catalog.end() ? 0 : (int)it->second.size();
}

int provider_version_get(void *, const char *package_id, int index, RecompLauncherCModVersion *out)
{
    if (!package_id || !out || index < 0)
        return 0;
    const std::string id(package_id);
    const auto it = manager().catalog.find(id);
    if (it == manager().catalog.end() || index >= (int)it->second.size())
        return 0;
    auto v = it->second.begin();
    std::advance(v, index);
    const ModPackage *selected = manager().selected_package(id);
    const bool is_selected = selected == &v->second;
    std::memset(out, 0, sizeof *out);
    put(out->version, v->first);
    out->selected = is_selected ? 1u : 0u;
    const bool in_use = is_selected && package_in_use(id, v->second);
    out->removable = (!in_use && v->second.origin == ModPackageOrigin::installed) ? 1u : 0u;
    return 1;
}

const char *provider_error(void *) { return mods().last_error.c_str(); }

int provider_feature_count(void *)
{
    int n = 0;
    for (const auto &[id, versions] : manager().catalog) {
        (void)versions;
        if (const ModPackage *p = manager().selected_package(id))
            n += (int)p->features.size();
    }
    return n;
}

int provider_feature_get(void *, int index, RecompLauncherCModFeature *out)
{
    const std::string *id = nullptr;
    const ModPackage *p = nullptr;
    const ModFeature *f = nullptr;
    if (!out || !feature_at(index, id, p, f))
        return 0;
    std::memset(out, 0, sizeof *out);
    put(out->id, f->id);
    put(out->package_id, *id);
    put(out->package_version, p->version);
    put(out->package_name, p->name);
    put(out->name, f->name);
    put(out->author, f->author.empty() ? p->author : f->author);
    put_links(*out, *p);
    put(out->description, f->description);
    put(out->source_name, p->source_name);
    put(out->source_url, p->source_url);
    put(out->group, f->group);
    for (const ModResolution::Diagnostic &d : mods().last_plan.diagnostics) {
        if (!diagnostic_involves(d, *id, f->id))
            continue;
        put(out->diagnostic, d.message);
        out->has_diagnostic = 1;
        break;
    }
    out->enabled = manager().feature_enabled(*id, f->id) ? 1u : 0u;
    int options = 0;
    for (const ModOption &o : p->options)
        if (o.feature == f->id)
            ++options;
    out->option_count = options;
    out->hidden = f->hidden ? 1u : 0u;
    out->channel = (uint32_t)f->channel;
    return 1;
}

int provider_feature_option_get(void *, const char *package_id, const char *feature_id, int index,
                                RecompLauncherCModOption *out)
{
    if (!package_id || !feature_id || !out || index < 0)
        return 0;
    const std::string id(package_id), feature(feature_id);
    const ModPackage *p = manager().selected_package(id);
    if (!p)
        return 0;
    int i = 0;
    for (const ModOption &o : p->options) {
        if (o.feature != feature || i++ != index)
            continue;
        std::memset(out, 0, sizeof *out);
        put_option(*out, o, [&](const std::string &option_id) {
            if (!find_option(*p, feature, option_id))
                return std::string();
            return manager().feature_option_value(id, feature, option_id);
        });
        return 1;
    }
    return 0;
}

int provider_feature_choice_get(void *, const char *package_id, const char *feature_id, const char *option_id,
                                int index, RecompLauncherCModChoice *out)
{
    if (!package_id || !feature_id || !option_id || !out || index < 0)
        return 0;
    const ModPackage *p = manager().selected_package(package_id);
    const ModOption *o = p ? find_option(*p, feature_id, option_id) : nullptr;
    if (!o || index >= (int)o->choices.size())
        return 0;
    std::memset(out, 0, sizeof *out);
    put(out->value, o->choices[(size_t)index].value);
    put(out->label, o->choices[(size_t)index].label);
    return 1;
}

int provider_diagnostic_count(void *, const char *package_id, const char *feature_id)
{
    if (!package_id || !feature_id)
        return 0;
    int n = 0;
    for (const ModResolution::Diagnostic &d : mods().last_plan.diagnostics)
        if (diagnostic_involves(d, package_id, feature_id))
            ++n;
    return n;
}

int provider_diagnostic_get(void *, const char *package_id, const char *feature_id, int index,
                            RecompLauncherCModDiagnostic *out)
{
    if (!package_id || !feature_id || !out || index < 0)
        return 0;
    const std::string package(package_id), feature(feature_id);
    int i = 0;
    for (const ModResolution::Diagnostic &d : mods().last_plan.diagnostics) {
        if (!diagnostic_involves(d, package, feature) || i++ != index)
            continue;
        std::memset(out, 0, sizeof *out);
        out->severity = 2;
        put(out->code, d.code);
        put(out->message, d.message);
        const bool own = d.package == package && d.feature == feature;
        put(out->other_package_id, own ? d.other_package : d.package);
        put(out->other_feature_id, own ? d.other_feature : d.feature);
        return 1;
    }
    return 0;
}

int provider_feature_resource_count(void *, const char *package_id, const char *feature_id)
{
    if (!package_id || !feature_id)
        return 0;
    const ModPackage *p = manager().selected_package(package_id);
    if (!p)
        return 0;
    int n = 0;
    for (const ModResource &r : p->resources)
        if (r.feature == feature_id && !r.hidden)
            ++n;
    return n;
}

int provider_feature_resource_get(void *, const char *package_id, const char *feature_id, int index,
                                  RecompLauncherCModResource *out)
{
    if (!package_id || !feature_id || !out || index < 0)
        return 0;
    const ModPackage *p = manager().selected_package(package_id);
    const ModResource *r = p ? listed_resource(*p, feature_id, index) : nullptr;
    if (!r)
        return 0;
    const fs::path path = manager().feature_resource_path(package_id, feature_id, r->id);
    bool exists = false;
    if (!path.empty()) {
        std::error_code ec;
        const fs::file_status st = fs::status(path, ec);
        exists = !ec && ((r->format == "directory" || r->format == "folder") ? fs::is_directory(st)
                                                                              : fs::is_regular_file(st));
    }
    std::memset(out, 0, sizeof *out);
    put(out->id, r->id);
    put(out->label, r->label);
    put(out->description, r->description);
    put(out->path, utf8_text(path));
    put(out->status, path.empty() ? "Not selected" : exists ? "Selected" : "Selected path is missing");
    put(out->file_patterns, r->file_patterns);
    put(out->file_description, r->file_description);
    out->required = r->required ? 1u : 0u;
    out->exists = exists ? 1u : 0u;
    put(out->format, r->format);
    return 1;
}

// ---------------------------------------------------------------------------
// Edits.

int provider_install(void *, const char *archive_path)
{
    if (!archive_path)
        return 0;
    const fs::path archive = path_of(archive_path);
    return mutate([&](std::string &error) {
        std::string id, version;
        return manager().install_archive(archive, &id, &version, &error) && manager().scan(&error) &&
               manager().select_version(id, version, &error);
    });
}

int provider_remove(void *, const char *package_id, const char *version)
{
    if (!package_id || !version)
        return 0;
    return mutate([&](std::string &error) {
        if (!manager().remove_version(package_id, version, &error))
            return false;
        // A version chosen by a rollback that is now gone would leave the
        // package with no version in use (unlisted, no record) while others
        // are still installed: the choice goes back to the default, the
        // highest installed version.
        const auto installed = manager().catalog.find(package_id);
        const auto chosen = manager().selections.find(package_id);
        if (installed != manager().catalog.end() && chosen != manager().selections.end() &&
            chosen->second.version == version)
            chosen->second.version.clear();
        return true;
    });
}

int provider_enable(void *, const char *package_id, int enabled)
{
    if (!package_id)
        return 0;
    return mutate([&](std::string &error) { return manager().set_enabled(package_id, enabled != 0, &error); });
}

int provider_select(void *, const char *package_id, const char *version)
{
    if (!package_id || !version)
        return 0;
    return mutate([&](std::string &error) { return manager().select_version(package_id, version, &error); });
}

int provider_set_option(void *, const char *package_id, const char *option_id, const char *value)
{
    if (!package_id || !option_id || !value)
        return 0;
    return mutate(
        [&](std::string &error) { return manager().set_option(package_id, option_id, value, &error); });
}

// The legacy feature of a package without declared features stands for the
// package itself.
bool legacy_feature(const std::string &package_id, const std::string &feature_id)
{
    const ModPackage *p = manager().selected_package(package_id);
    return p && is_legacy(*p) && p->features[0].id == feature_id;
}

int provider_feature_enable(void *, const char *package_id, const char *feature_id, int enabled)
{
    if (!package_id || !feature_id)
        return 0;
    return mutate([&](std::string &error) {
        if (legacy_feature(package_id, feature_id))
            return manager().set_enabled(package_id, enabled != 0, &error);
        return manager().set_feature_enabled(package_id, feature_id, enabled != 0, &error);
    });
}

int provider_feature_set_option(void *, const char *package_id, const char *feature_id, const char *option_id,
                                const char *value)
{
    if (!package_id || !feature_id || !option_id || !value)
        return 0;
    return mutate([&](std::string &error) {
        if (legacy_feature(package_id, feature_id))
            return manager().set_option(package_id, option_id, value, &error);
        return manager().set_feature_option(package_id, feature_id, option_id, value, &error);
    });
}

int provider_feature_resource_set_path(void *, const char *package_id, const char *feature_id,
                                       const char *resource_id, const char *path)
{
    if (!package_id || !feature_id || !resource_id || !path)
        return 0;
    return mutate([&](std::string &error) {
        if (!valid_utf8(path)) {
            error = "resource path is not valid UTF-8";
            return false;
        }
        return manager().set_feature_resource_path(package_id, feature_id, resource_id, path_of(path), &error);
    });
}

// ---------------------------------------------------------------------------
// Commits.

int provider_commit(void *, const char *disc_path)
{
    HostLaunchTimingScope scope(HOST_LAUNCH_PROVIDER_COMMIT);
    std::string error;
    if (!mod_runtime_commit(path_of(disc_path), &error, true)) {
        mods().last_error = error;
        return 0;
    }
    mods().last_error.clear();
    scope.ok = 1;
    return 1;
}

int provider_commit_netplay(void *, const char *disc_path)
{
    HostLaunchTimingScope scope(HOST_LAUNCH_PROVIDER_NETPLAY_COMMIT);
    const fs::path disc = path_of(disc_path);
    std::string error;
    bool ok;
    if (psx_mod_netplay_profile()) {
        ok = mod_runtime_commit_netplay(disc, &error);
    } else if (!mod_runtime_netplay_content_negotiation()) {
        mod_runtime_clear_for_netplay(&error);
        ok = true;
    } else {
        ok = mod_runtime_commit_for_netplay(disc, &error);
    }
    if (!ok) {
        mods().last_error = error;
        return 0;
    }
    mods().last_error.clear();
    scope.ok = 1;
    return 1;
}

RecompLauncherCModProvider s_provider = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    nullptr,
    nullptr,
    provider_commit_netplay,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
    {nullptr, nullptr},
    0,
    0,
    nullptr,
    nullptr,
};

} // namespace

const RecompLauncherCModProvider *mod_runtime_launcher_provider() { return &s_provider; }

void mod_runtime_set_hide_hidden_features(bool hide) { s_provider.hide_hidden_features = hide ? 1 : 0; }

bool mod_runtime_hide_hidden_features() { return s_provider.hide_hidden_features != 0; }

} // namespace KorvantelV4
