// The rules every launcher list of mods follows, without any drawing: which
// features and packages are listed (the provider's hide switch and the
// manifests' hidden marks), the search rules, the feature order, selection
// repair, "Disable all" with its rollback, the integer option grid and the
// resource pattern list. Used by the Mods pages and the lobby's mod lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_mod_provider.h"

extern "C" {
// 1 when the feature is hidden and the provider's hide switch is on.
int32_t launcher_mod_feature_concealed(const RecompLauncherCModProvider *provider,
                                       const RecompLauncherCModFeature *feature);
// 1 when the feature shows in launcher lists: not hidden, or hidden with
// the switch off (or no provider) while it is enabled.
int32_t launcher_mod_feature_listed(const RecompLauncherCModProvider *provider,
                                    const RecompLauncherCModFeature *feature);
// 1 unless the switch is on and every feature of the package (at least
// one) is hidden.
int32_t launcher_mod_package_listed(const RecompLauncherCModProvider *provider,
                                    const RecompLauncherCModPackage *package);
// The number of listed features (0 without a provider or its two feature
// reads).
int32_t launcher_mod_listed_feature_count(const RecompLauncherCModProvider *provider);
}

// The provider offers the feature operations the Features page needs.
bool mod_provider_has_features(const RecompLauncherCModProvider *provider);

// The provider's last error text (cut to cap - 1), or "The mod operation
// failed." when it has no error function or the text is null or empty.
void mod_provider_error_text(const RecompLauncherCModProvider *provider, char *out, size_t cap);

// The package search: an empty query matches all; otherwise the query,
// folded to small letters (A-Z only), must occur in "name id author
// description" folded the same way.
bool mod_text_matches(const char *query, const RecompLauncherCModPackage &package);
// The feature search over "name id group author description package-name
// package-id diagnostic" and, for channels 1 and 2, the channel title.
bool mod_feature_text_matches(const char *query, const RecompLauncherCModFeature &feature);

// One row of the feature list: the provider index and the record.
struct ModFeatureListItem {
    int32_t index;
    RecompLauncherCModFeature feature;
};
// Group, then name, then package id, then feature id (bytewise); for a
// stable sort.
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b);

// The package list of one frame: the indices of listed packages that
// match the query, in provider order. The selected index is repaired: when
// some package is listed and the selection is not, it becomes the first
// listed one (a package hidden only by the search still counts).
struct ModPackageList {
    std::vector<int32_t> shown;
    int32_t listed = 0;
};
ModPackageList mod_package_list(const RecompLauncherCModProvider *provider, const char *query, int32_t *selected);

// The feature list of one frame: listed features matching the query,
// sorted. The selection becomes 0 without features, is clamped to the
// count, and when it names no listed feature it becomes the first sorted
// row, or the first listed feature when no row matched.
struct ModFeatureList {
    std::vector<ModFeatureListItem> rows;
    int32_t count = 0;  // the provider's feature count
    int32_t listed = 0;
};
ModFeatureList mod_feature_list(const RecompLauncherCModProvider *provider, const char *query, int32_t *selected);

// The selected package after a removal: one less when above 0.
int32_t mod_selection_after_remove(int32_t selected);
// The selected package after a removal of one version of `package_id`:
// the index the package has now when a version of it is still there,
// else the rule above.
int32_t mod_selection_after_remove(const RecompLauncherCModProvider *provider, const char *package_id,
                                   int32_t selected);

// "Disable all": switches off every enabled feature that is not
// concealed; on the first refusal switches the ones it turned off back on
// in reverse order. Writes the result or the first error into `message`.
// Returns true when every eligible feature was switched off. Does nothing
// (false, message untouched) without feature_count, feature_get and
// feature_enable.
bool mod_disable_all(const RecompLauncherCModProvider *provider, char *message, size_t cap);

// The integer editor's numbers: the value text parsed as a signed decimal
// (the minimum when it is not a number), limited to max and then raised to
// min; the step (1 for 0 or less); a committed value clamped the same way
// and snapped down onto the grid that starts at min.
int64_t mod_integer_shown(const char *value, int64_t min, int64_t max);
int64_t mod_integer_step(int64_t step);
int64_t mod_integer_commit(int64_t value, int64_t min, int64_t max, int64_t step);

// A resource wants a folder when its format is exactly "directory" or
// "folder".
bool mod_resource_is_folder(const RecompLauncherCModResource &resource);
// The comma-separated patterns, empty pieces dropped, none trimmed.
std::vector<std::string> mod_resource_patterns(const char *patterns);
// The text after the last slash or backslash.
const char *mod_path_leaf(const char *path);

// The author line cut into plain pieces and linked names (link is the
// index into the table, -1 for plain text). Links need a name and a URL;
// at each point the earliest occurring name wins, the first in table order
// on a tie.
struct ModAuthorPiece {
    std::string text;
    int link;
};
std::vector<ModAuthorPiece> mod_author_pieces(const char *author, const RecompLauncherCModAuthorLink *links,
                                              int count);
