// A recording mod provider for the launcher's Mods tests: packages,
// features, options, choices, versions, resources and findings held in
// plain tables; every edit is recorded as one line ("feature_enable
// alpha speed 0") and can be scripted to fail with a given error text (or a
// null one). Successful edits change the tables, so later frames show them.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "launcher/launcher_mod_provider.h"

namespace modsfake {

// snprintf cuts the text to cap - 1 characters and ends it with a null, so a long test string is
// shortened instead of running past the record's field. Going through "%s" keeps a percent sign in
// the text literal.
inline void put(char *dst, size_t cap, const std::string &s) { std::snprintf(dst, cap, "%s", s.c_str()); }

// The text arguments must not be null, since they become std::string values. The flags default to
// a visible, disabled feature.
inline RecompLauncherCModFeature feature(const char *package, const char *id, const char *name, const char *group = "",
                                         bool enabled = false, bool hidden = false, unsigned channel = 0)
{
    RecompLauncherCModFeature f{};
    put(f.package_id, sizeof f.package_id, package);
    // Derived from the package id: "pk" gives "pk pack", which lets a search test match the
    // package name apart from the id.
    put(f.package_name, sizeof f.package_name, std::string(package) + " pack");
    put(f.id, sizeof f.id, id);
    put(f.name, sizeof f.name, name);
    put(f.group, sizeof f.group, group);
    f.enabled = enabled;
    f.hidden = hidden;
    f.channel = channel;
    return f;
}

// Leaves enabled, author and description zeroed; a test that needs them fills them in afterwards.
inline RecompLauncherCModPackage package(const char *id, const char *name, const char *version = "1.0.0")
{
    RecompLauncherCModPackage p{};
    put(p.id, sizeof p.id, id);
    put(p.name, sizeof p.name, name);
    put(p.version, sizeof p.version, version);
    return p;
}

// The value is text whatever the type, and nothing here checks it against min, max or step, so a
// test can build an option whose stored value is out of range.
inline RecompLauncherCModOption option(const char *id, const char *label, unsigned type, const char *value,
                                       int64_t min = 0, int64_t max = 0, int64_t step = 0)
{
    RecompLauncherCModOption o{};
    put(o.id, sizeof o.id, id);
    put(o.label, sizeof o.label, label);
    put(o.value, sizeof o.value, value);
    o.type = type;
    o.min = min;
    o.max = max;
    o.step = step;
    return o;
}

// The path must not be null, because its first character is read below.
inline RecompLauncherCModResource resource(const char *id, const char *label, bool required, const char *path = "",
                                           const char *format = "", const char *patterns = "")
{
    RecompLauncherCModResource r{};
    put(r.id, sizeof r.id, id);
    put(r.label, sizeof r.label, label);
    put(r.path, sizeof r.path, path);
    put(r.format, sizeof r.format, format);
    put(r.file_patterns, sizeof r.file_patterns, patterns);
    r.required = required;
    // Follows from the path text alone, without a look at the disk: "/have/two" counts as present
    // though no such file is needed, and "" counts as missing.
    r.exists = path[0] != 0;
    return r;
}

// The functions in the table are captureless lambdas that find their way back here through the
// context pointer. They read the vectors and maps at call time, so a test may change those between
// two calls. The object must outlive whoever holds its provider.
struct FakeMods {
    std::vector<RecompLauncherCModPackage> packages;
    std::vector<RecompLauncherCModFeature> features;
    // Both key forms share one map, so an id containing a slash could collide with a package and
    // feature pair.
    std::map<std::string, std::vector<RecompLauncherCModOption>> options;    // "pkg" or "pkg/feature"
    std::map<std::string, std::vector<RecompLauncherCModChoice>> choices;    // "pkg/option" or "pkg/feature/option"
    std::map<std::string, std::vector<RecompLauncherCModVersion>> versions;  // "pkg"
    std::map<std::string, std::vector<RecompLauncherCModResource>> resources;      // "pkg/feature"
    std::map<std::string, std::vector<RecompLauncherCModDiagnostic>> diagnostics;  // "pkg/feature"

    // Refused edits are listed too, because a line is pushed before its failure is looked up.
    std::vector<std::string> calls;              // every edit, in order
    // The key must equal the whole recorded line, values included. An entry with an empty text
    // still makes the edit fail, and it keeps failing until the entry is removed.
    std::map<std::string, std::string> failing;  // edit line -> its error text
    bool failing_error_null = false;             // the error function returns null after a failure
    // An index into features, not a row on screen. feature_count still includes that feature, so a
    // caller meets a failing read inside the valid range. With -1 no index is affected.
    int failing_feature_get = -1;                // this feature index cannot be fetched
    // Holds the outcome of the last edit. Failed reads leave it alone, so a test that wants a text
    // for a failed read sets it by hand.
    std::string error;
    bool error_is_null = false;
    int reads = 0;  // record fetches
    RecompLauncherCModProvider table{};

    FakeMods()
    {
        // A copy of the table keeps this pointer. A test can therefore copy it, set one function
        // to null and still have its edits recorded here.
        table.context = this;
        table.package_count = [](void *c) { return (int)self(c).packages.size(); };
        table.package_get = [](void *c, int i, RecompLauncherCModPackage *out) {
            FakeMods &m = self(c);
            ++m.reads;
            if (!out || i < 0 || i >= (int)m.packages.size())
                return 0;
            *out = m.packages[(size_t)i];
            return 1;
        };
        // Looks under the bare package id, so options stored under "pkg/feature" do not appear
        // here.
        table.option_get = [](void *c, const char *p, int i, RecompLauncherCModOption *out) {
            return self(c).get(self(c).options, std::string(p), i, out);
        };
        table.choice_get = [](void *c, const char *p, const char *o, int i, RecompLauncherCModChoice *out) {
            return self(c).get(self(c).choices, std::string(p) + "/" + o, i, out);
        };
        // Uses find and not operator[], so asking about an unknown package gives 0 without adding
        // an entry for it.
        table.version_count = [](void *c, const char *p) {
            auto it = self(c).versions.find(p);
            return it == self(c).versions.end() ? 0 : (int)it->second.size();
        };
        table.version_get = [](void *c, const char *p, int i, RecompLauncherCModVersion *out) {
            return self(c).get(self(c).versions, std::string(p), i, out);
        };
        // Recorded only: success adds no package, so a test that expects a new one must put it
        // into packages itself.
        table.install = [](void *c, const char *path) { return self(c).edit("install " + std::string(path)); };
        table.remove = [](void *c, const char *p, const char *v) {
            FakeMods &m = self(c);
            if (!m.edit("remove " + std::string(p) + " " + v))
                return 0;
            // Runs after the edit was accepted, so a refused remove leaves packages and versions
            // as they were.
            m.drop_version(p, v);
            return 1;
        };
        table.enable = [](void *c, const char *p, int on) {
            FakeMods &m = self(c);
            if (!m.edit("enable " + std::string(p) + " " + std::to_string(on)))
                return 0;
            for (auto &pkg : m.packages)
                if (!std::strcmp(pkg.id, p))
                    pkg.enabled = on != 0;
            return 1;
        };
        // Success changes neither the package's shown version nor the selected flags.
        table.select = [](void *c, const char *p, const char *v) {
            return self(c).edit("select " + std::string(p) + " " + v);
        };
        // The explicit int is needed: && yields bool, and a lambda returning bool does not convert
        // to a pointer to a function returning int. A refused edit short-circuits before store.
        table.set_option = [](void *c, const char *p, const char *o, const char *v) -> int {
            FakeMods &m = self(c);
            return m.edit("set_option " + std::string(p) + " " + o + " " + v) && m.store(std::string(p), o, v);
        };
        table.commit = [](void *c, const char *path) { return self(c).edit("commit " + std::string(path)); };
        // The pointer refers to the string inside this object, which the next edit clears or
        // replaces. A caller that wants to keep the text must copy it before editing again.
        table.error = [](void *c) -> const char * { return self(c).error_is_null ? nullptr : self(c).error.c_str(); };
        table.feature_count = [](void *c) { return (int)self(c).features.size(); };
        table.feature_get = [](void *c, int i, RecompLauncherCModFeature *out) {
            FakeMods &m = self(c);
            ++m.reads;
            if (!out || i < 0 || i >= (int)m.features.size() || i == m.failing_feature_get)
                return 0;
            *out = m.features[(size_t)i];
            return 1;
        };
        table.feature_option_get = [](void *c, const char *p, const char *f, int i, RecompLauncherCModOption *out) {
            return self(c).get(self(c).options, std::string(p) + "/" + f, i, out);
        };
        table.feature_choice_get = [](void *c, const char *p, const char *f, const char *o, int i,
                                      RecompLauncherCModChoice *out) {
            return self(c).get(self(c).choices, std::string(p) + "/" + f + "/" + o, i, out);
        };
        table.feature_enable = [](void *c, const char *p, const char *f, int on) {
            FakeMods &m = self(c);
            if (!m.edit("feature_enable " + std::string(p) + " " + f + " " + std::to_string(on)))
                return 0;
            // Matches package and feature id together, since two packages may use the same feature
            // id, as "a/x" and "b/x" do in the order test.
            for (auto &x : m.features)
                if (!std::strcmp(x.package_id, p) && !std::strcmp(x.id, f))
                    x.enabled = on != 0;
            return 1;
        };
        table.feature_set_option = [](void *c, const char *p, const char *f, const char *o, const char *v) -> int {
            FakeMods &m = self(c);
            return m.edit("feature_set_option " + std::string(p) + " " + f + " " + o + " " + v) &&
                   m.store(std::string(p) + "/" + f, o, v);
        };
        table.diagnostic_count = [](void *c, const char *p, const char *f) {
            auto it = self(c).diagnostics.find(std::string(p) + "/" + f);
            return it == self(c).diagnostics.end() ? 0 : (int)it->second.size();
        };
        table.diagnostic_get = [](void *c, const char *p, const char *f, int i, RecompLauncherCModDiagnostic *out) {
            return self(c).get(self(c).diagnostics, std::string(p) + "/" + f, i, out);
        };
        table.feature_resource_count = [](void *c, const char *p, const char *f) {
            auto it = self(c).resources.find(std::string(p) + "/" + f);
            return it == self(c).resources.end() ? 0 : (int)it->second.size();
        };
        table.feature_resource_get = [](void *c, const char *p, const char *f, int i, RecompLauncherCModResource *out) {
            return self(c).get(self(c).resources, std::string(p) + "/" + f, i, out);
        };
        table.feature_resource_set_path = [](void *c, const char *p, const char *f, const char *r, const char *path) {
            FakeMods &m = self(c);
            if (!m.edit("feature_resource_set_path " + std::string(p) + " " + f + " " + r + " " + path))
                return 0;
            // A resource stored here counts as present on the next read, which is how the prompt
            // chain moves on to the next missing one. An unknown resource id changes nothing, yet
            // the call still succeeds.
            for (auto &x : m.resources[std::string(p) + "/" + f])
                if (!std::strcmp(x.id, r)) {
                    put(x.path, sizeof x.path, path);
                    x.exists = path[0] != 0;
                }
            return 1;
        };
    }
    // A copied object would carry a context pointing at the first one, and its edits would land
    // there.
    FakeMods(const FakeMods &) = delete;
    FakeMods &operator=(const FakeMods &) = delete;

    // Points at the live table, so a later change to a flag or function in it reaches a holder of
    // this pointer without a new call.
    const RecompLauncherCModProvider *provider() const { return &table; }

    // The recorded edits that start with `prefix`.
    std::vector<std::string> calls_of(const std::string &prefix) const
    {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the start, so the prefix "enable "
        // does not pick up "feature_enable p f 1".
        for (const std::string &c : calls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }

private:
    static FakeMods &self(void *c) { return *static_cast<FakeMods *>(c); }

    // A removed version leaves the table; the package shows the first one
    // left (now the selected one), and goes with its last version.
    void drop_version(const char *id, const char *version)
    {
        // operator[] makes an empty list for a package that was given no versions, so removing any
        // version of such a package drops the package itself.
        std::vector<RecompLauncherCModVersion> &left = versions[id];
        // erase returns the element after the removed one, so the loop steps forward only when it
        // keeps an entry.
        for (auto it = left.begin(); it != left.end();)
            it = std::strcmp(it->version, version) == 0 ? left.erase(it) : it + 1;
        for (auto it = packages.begin(); it != packages.end(); ++it) {
            if (std::strcmp(it->id, id) != 0)
                continue;
            if (left.empty()) {
                // Invalidates the iterator, and the line after it ends the list that left refers
                // to. The return below leaves before either is used again.
                packages.erase(it);
                versions.erase(id);
            } else if (std::strcmp(it->version, version) == 0) {
                // Reached only when the removed version was the shown one. With 1.0.0 and 1.1.0
                // and 1.1.0 shown, removing 1.1.0 shows 1.0.0, while removing 1.0.0 keeps 1.1.0
                // and its flags.
                for (RecompLauncherCModVersion &x : left)
                    x.selected = 0;
                left.front().selected = 1;
                put(it->version, sizeof it->version, left.front().version);
            }
            return;
        }
    }

    template <typename R>
    int get(const std::map<std::string, std::vector<R>> &table_of, const std::string &key, int i, R *out)
    {
        // Counted before the checks, so a failed lookup is a read as well.
        ++reads;
        auto it = table_of.find(key);
        if (!out || it == table_of.end() || i < 0 || i >= (int)it->second.size())
            return 0;
        *out = it->second[(size_t)i];
        return 1;
    }

    // The gate for all edits: it records the line, then tells the caller by 1 or 0 whether to
    // apply the change to the tables.
    int edit(const std::string &line)
    {
        calls.push_back(line);
        auto it = failing.find(line);
        if (it == failing.end()) {
            // Success wipes an earlier failure's text. Code that undoes work after a refusal must
            // take the text first, as the rollback test checks.
            error.clear();
            error_is_null = false;
            return 1;
        }
        error = it->second;
        error_is_null = failing_error_null;
        return 0;
    }

    // An unknown option is passed over silently. The result is 1 either way, so the edit alone
    // decides what the setters return.
    int store(const std::string &key, const char *option_id, const char *value)
    {
        for (auto &o : options[key])
            if (!std::strcmp(o.id, option_id))
                put(o.value, sizeof o.value, value);
        return 1;
    }
};

}  // namespace modsfake
