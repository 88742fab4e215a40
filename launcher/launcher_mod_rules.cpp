// The mod list rules (see the header). Every provider entry is tested
// before it is called; records are zeroed before each fetch.
#include "launcher/launcher_mod_rules.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_model.h"

namespace {

// Decides which packages and features of a mod provider are listed, and turns them into searched
// and sorted lists for the launcher. The list builders fetch each record by provider index, apply
// the listing rule, note the entry in a ListedWalk and only then test the search text, so a search
// narrows the rows without changing what counts as listed. Selections are provider indices, not
// row positions, and are repaired at the end of a walk. The rest switches all features off with
// rollback, fits integer options to their range and step, and splits pattern and author texts.
// Nothing is cached here: the provider is asked again on every call.
bool hide_switch(const RecompLauncherCModProvider *p) { return p && p->hide_hidden_features != 0; }

// Calls the slot without testing it, so callers check p and feature_get first. fetch_package
// expects the same of package_get.
bool fetch_feature(const RecompLauncherCModProvider *p, int index, RecompLauncherCModFeature *out)
{
    std::memset(out, 0, sizeof *out);
    return p->feature_get(p->context, index, out) != 0;
}

bool fetch_package(const RecompLauncherCModProvider *p, int index, RecompLauncherCModPackage *out)
{
    std::memset(out, 0, sizeof *out);
    return p->package_get(p->context, index, out) != 0;
}

// Folds ASCII letters only and leaves the bytes of other UTF-8 characters alone, so accented
// capitals match only themselves.
void fold(std::string &s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
}

// The folded query occurs in the folded haystack.
bool folded_contains(const char *query, std::string haystack)
{
    if (!query || !query[0])
        return true;
    std::string q(query);
    fold(q);
    fold(haystack);
    return haystack.find(q) != std::string::npos;
}

// The space keeps the end of one field and the start of the next from forming a word that neither
// contains.
void join(std::string &out, const char *part)
{
    out += ' ';
    out += part ? part : "";
}

void put_message(char *message, size_t cap, const char *text) { launcher_copy_text(message, cap, text); }

// One walk over a list: how many entries were listed, the first of them
// and whether the selection was among them.
struct ListedWalk {
    // first stays -1 until something is listed. Entries are noted before the search test, so a
    // selection hidden only by the search still counts as listed.
    int32_t listed = 0, first = -1;
    bool selected_listed = false;
    void note(int32_t i, const int32_t *selected)
    {
        ++listed;
        if (first < 0)
            first = i;
        if (selected && *selected == i)
            selected_listed = true;
    }
    // An unlisted selection moves to `to` while anything is listed.
    void repair(int32_t *selected, int32_t to) const
    {
        // With nothing listed there is no valid target, so the selection is left alone.
        if (selected && listed > 0 && !selected_listed)
            *selected = to;
    }
};

}  // namespace

// Narrower than not being listed: a hidden, disabled feature is unlisted even with the switch off,
// but concealed only with it on.
extern "C" int32_t launcher_mod_feature_concealed(const RecompLauncherCModProvider *provider,
                                                  const RecompLauncherCModFeature *feature)
{
    return feature && feature->hidden && hide_switch(provider) ? 1 : 0;
}

extern "C" int32_t launcher_mod_feature_listed(const RecompLauncherCModProvider *provider,
                                               const RecompLauncherCModFeature *feature)
{
    if (!feature)
        return 0;
    if (!feature->hidden)
        return 1;
    // With the switch off, a hidden feature shows only while it is enabled, so the user can still
    // find it and turn it off.
    if (hide_switch(provider))
        return 0;
    return feature->enabled ? 1 : 0;
}

// A package drops out only when the switch is on and every feature fetched for it is hidden. One
// without features stays listed, as does any package when the feature slots are absent.
extern "C" int32_t launcher_mod_package_listed(const RecompLauncherCModProvider *provider,
                                               const RecompLauncherCModPackage *package)
{
    if (!provider || !provider->feature_count || !provider->feature_get || !package || !hide_switch(provider))
        return 1;
    const int n = provider->feature_count(provider->context);
    bool hidden_seen = false;
    RecompLauncherCModFeature f;
    for (int i = 0; i < n; ++i) {
        if (!fetch_feature(provider, i, &f) || std::strcmp(f.package_id, package->id) != 0)
            continue;
        if (!f.hidden)
            return 1;
        hidden_seen = true;
    }
    return hidden_seen ? 0 : 1;
}

extern "C" int32_t launcher_mod_listed_feature_count(const RecompLauncherCModProvider *provider)
{
    if (!provider || !provider->feature_count || !provider->feature_get)
        return 0;
    const int n = provider->feature_count(provider->context);
    int32_t listed = 0;
    RecompLauncherCModFeature f;
    for (int i = 0; i < n; ++i)
        if (fetch_feature(provider, i, &f) && launcher_mod_feature_listed(provider, &f))
            ++listed;
    return listed;
}

// feature_choice_get is not part of this test, so code offering choices must check that slot
// itself.
bool mod_provider_has_features(const RecompLauncherCModProvider *p)
{
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

void mod_provider_error_text(const RecompLauncherCModProvider *p, char *out, size_t cap)
{
    // A missing slot, a null and an empty text all end in the general message, so the user never
    // sees a blank error.
    const char *e = p && p->error ? p->error(p->context) : nullptr;
    put_message(out, cap, e && e[0] ? e : launcher_i18n_text("The mod operation failed."));
}

bool mod_text_matches(const char *query, const RecompLauncherCModPackage &p)
{
    if (!query || !query[0])
        return true;
    std::string h = p.name;
    h += ' ';
    h += p.id;
    h += ' ';
    h += p.author;
    h += ' ';
    h += p.description;
    return folded_contains(query, std::move(h));
}

bool mod_feature_text_matches(const char *query, const RecompLauncherCModFeature &f)
{
    if (!query || !query[0])
        return true;
    std::string h = f.name;
    for (const char *part : {f.id, f.group, f.author, f.description, f.package_name, f.package_id, f.diagnostic})
        join(h, part);
    // The channel word is searched as launcher_i18n_text returns it, so a query in the displayed
    // language finds it. Channel 0 adds no word.
    if (f.channel == 1)
        join(h, launcher_i18n_text("EXPERIMENTAL"));
    else if (f.channel == 2)
        join(h, launcher_i18n_text("DEVELOPER"));
    return folded_contains(query, std::move(h));
}

// Orders by group, name, package id and feature id, in byte order: an empty group comes first and
// "Zoo" precedes "apple". Full ties return false, as a strict ordering must, and the stable sort
// then keeps provider order.
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b)
{
    const RecompLauncherCModFeature &x = a.feature, &y = b.feature;
    const char *const keys[4][2] = {{x.group, y.group}, {x.name, y.name}, {x.package_id, y.package_id}, {x.id, y.id}};
    for (const auto &k : keys) {
        const int c = std::strcmp(k[0], k[1]);
        if (c != 0)
            return c < 0;
    }
    return false;
}

// Rows keep provider order. If package 0 is unlisted and selected, the selection moves to the
// first listed one, whether or not the search shows it.
ModPackageList mod_package_list(const RecompLauncherCModProvider *p, const char *query, int32_t *selected)
{
    ModPackageList list;
    if (!p || !p->package_count || !p->package_get)
        return list;
    const int n = p->package_count(p->context);
    ListedWalk walk;
    RecompLauncherCModPackage pkg;
    for (int i = 0; i < n; ++i) {
        if (!fetch_package(p, i, &pkg) || !launcher_mod_package_listed(p, &pkg))
            continue;
        walk.note(i, selected);
        if (mod_text_matches(query, pkg))
            list.shown.push_back(i);
    }
    list.listed = walk.listed;
    walk.repair(selected, walk.first);
    return list;
}

ModFeatureList mod_feature_list(const RecompLauncherCModProvider *p, const char *query, int32_t *selected)
{
    ModFeatureList list;
    if (!p || !p->feature_count || !p->feature_get)
        return list;
    list.count = p->feature_count(p->context);
    if (list.count < 1) {
        if (selected)
            *selected = 0;
        return list;
    }
    // Needed besides repair, which does nothing when no feature is listed: with 3 features, a
    // selection of 5 becomes 2 and stays a valid index.
    if (selected && *selected > list.count - 1)
        *selected = list.count - 1;
    ListedWalk walk;
    ModFeatureListItem item;
    for (int i = 0; i < list.count; ++i) {
        item.index = i;
        if (!fetch_feature(p, i, &item.feature) || !launcher_mod_feature_listed(p, &item.feature))
            continue;
        walk.note(i, selected);
        if (mod_feature_text_matches(query, item.feature))
            list.rows.push_back(item);
    }
    std::stable_sort(list.rows.begin(), list.rows.end(), mod_feature_less);
    list.listed = walk.listed;
    // An unlisted selection goes to the top row as sorted, not to the lowest index: if the rows
    // come out as 4, 1, it becomes 4. When the search leaves no rows, it goes to the first listed
    // feature.
    walk.repair(selected, list.rows.empty() ? walk.first : list.rows.front().index);
    return list;
}

int32_t mod_selection_after_remove(int32_t selected) { return selected > 0 ? selected - 1 : selected; }

// Call this after the removal. A package that is still present, for instance with another version,
// keeps the selection at its current index; otherwise the selection moves up one, and 0 stays 0.
int32_t mod_selection_after_remove(const RecompLauncherCModProvider *p, const char *package_id, int32_t selected)
{
    if (p && p->package_count && p->package_get && package_id) {
        const int n = p->package_count(p->context);
        RecompLauncherCModPackage pkg;
        for (int i = 0; i < n; ++i)
            if (fetch_package(p, i, &pkg) && std::strcmp(pkg.id, package_id) == 0)
                return i;
    }
    return mod_selection_after_remove(selected);
}

// Either every enabled feature that is not concealed is switched off, or the ones already switched
// are turned back on and false is returned. When a needed slot is missing, it returns false
// without writing a message.
bool mod_disable_all(const RecompLauncherCModProvider *p, char *message, size_t cap)
{
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable)
        return false;
    const char *done = launcher_i18n_text("All mod features disabled. Changes apply on PLAY.");
    const int n = p->feature_count(p->context);
    if (n <= 0) {
        put_message(message, cap, done);
        return true;
    }
    // All records are read before the first switch, so a failed fetch changes nothing and the loop
    // does not depend on what switching does to the provider's list. The vector is not resized
    // afterwards, which keeps the pointers in switched valid.
    std::vector<RecompLauncherCModFeature> snapshot((size_t)n);
    for (int i = 0; i < n; ++i) {
        if (!fetch_feature(p, i, &snapshot[(size_t)i])) {
            mod_provider_error_text(p, message, cap);
            return false;
        }
    }
    std::vector<const RecompLauncherCModFeature *> switched;
    for (const RecompLauncherCModFeature &f : snapshot) {
        if (launcher_mod_feature_concealed(p, &f) || !f.enabled)
            continue;
        if (p->feature_enable(p->context, f.package_id, f.id, 0)) {
            switched.push_back(&f);
            continue;
        }
        // The error text is copied before the rollback, because the feature_enable calls below may
        // replace the text the provider reports. The rollback runs in reverse order and does not
        // check its own results.
        const char *e = p->error ? p->error(p->context) : nullptr;
        const std::string kept = e ? e : "";
        for (auto it = switched.rbegin(); it != switched.rend(); ++it)
            p->feature_enable(p->context, (*it)->package_id, (*it)->id, (*it)->enabled ? 1 : 0);
        if (!kept.empty())
            put_message(message, cap, kept.c_str());
        else
            mod_provider_error_text(p, message, cap);
        return false;
    }
    put_message(message, cap, done);
    return true;
}

int64_t mod_integer_shown(const char *value, int64_t min, int64_t max)
{
    const char *text = value ? value : "";
    // strtoll does not reset errno on success, so an old error would otherwise reject a good
    // number.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    // Trailing characters or an overflow give min: for 1 to 10, "7x" shows 1, while "12" parses
    // and is clamped to 10.
    if (errno != 0 || !end || *end != '\0')
        v = min;
    int64_t r = v;
    if (r > max)
        r = max;
    if (r < min)
        r = min;
    return r;
}

// Keeps the divisor in mod_integer_commit above zero.
int64_t mod_integer_step(int64_t step) { return step > 0 ? step : 1; }

// Clamps, then rounds down to a step counted from min, not from zero: 17 with min 5, max 20 and
// step 5 is 12 above min, loses the remainder 2 and gives 15. A max off the grid cannot be
// reached: 20 with min 0 and step 7 gives 14.
int64_t mod_integer_commit(int64_t value, int64_t min, int64_t max, int64_t step)
{
    if (value > max)
        value = max;
    if (value < min)
        value = min;
    const uint64_t s = (uint64_t)mod_integer_step(step);
    // Unsigned, because the distance between two int64 values can exceed INT64_MAX. The clamp to
    // min comes last, so the distance is not negative.
    const uint64_t d = (uint64_t)value - (uint64_t)min;
    return value - (int64_t)(d % s);
}

bool mod_resource_is_folder(const RecompLauncherCModResource &r)
{
    return std::strcmp(r.format, "directory") == 0 || std::strcmp(r.format, "folder") == 0;
}

std::vector<std::string> mod_resource_patterns(const char *patterns)
{
    std::vector<std::string> out;
    if (!patterns)
        return out;
    const char *p = patterns;
    while (true) {
        const char *comma = std::strchr(p, ',');
        const size_t n = comma ? (size_t)(comma - p) : std::strlen(p);
        // Empty parts are dropped, but spaces are kept: "*.bin,,*.cue" gives two patterns, and
        // "*.bin, *.cue" gives a second one that starts with a space.
        if (n > 0)
            out.emplace_back(p, n);
        if (!comma)
            break;
        p = comma + 1;
    }
    return out;
}

// Points into path itself, so it lives only as long as that text. A trailing separator gives an
// empty leaf.
const char *mod_path_leaf(const char *path)
{
    if (!path)
        return "";
    const char *leaf = path;
    for (const char *c = path; *c; ++c)
        if (*c == '/' || *c == '\\')
            leaf = c + 1;
    return leaf;
}

// Cuts the author text into pieces that join back to the same text, each with its link index or -1
// for plain text. "Red & Blue" with links Blue (0) and Red (1) gives "Red" 1, " & " -1, "Blue" 0.
std::vector<ModAuthorPiece> mod_author_pieces(const char *author, const RecompLauncherCModAuthorLink *links, int count)
{
    std::vector<ModAuthorPiece> pieces;
    if (!author || !author[0])
        return pieces;
    const std::string text(author);
    // The record holds at most 8 links, whatever the count says.
    const int n = !links || count < 1 ? 0 : count > 8 ? 8 : count;
    size_t p = 0;
    while (p < text.size()) {
        int best = -1;
        size_t best_at = std::string::npos;
        for (int i = 0; i < n; ++i) {
            // An empty name would match at p with length 0, so p would not advance and the loop
            // would not end.
            if (!links[i].name[0] || !links[i].url[0])
                continue;
            const size_t at = text.find(links[i].name, p);
            // The earliest match wins, and the strict comparison gives a tie at the same position
            // to the lower link index, even if a later name is longer.
            if (at != std::string::npos && at < best_at) {
                best = i;
                best_at = at;
            }
        }
        if (best < 0) {
            pieces.push_back({text.substr(p), -1});
            break;
        }
        if (best_at > p)
            pieces.push_back({text.substr(p, best_at - p), -1});
        const size_t len = std::strlen(links[best].name);
        pieces.push_back({text.substr(best_at, len), best});
        p = best_at + len;
    }
    return pieces;
}
