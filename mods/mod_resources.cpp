// Feature resources: the commit step that runs the media preparers into
// the import cache, how a running plug-in finds its own feature's resources
// in the committed plan, and the feature tokens netplay plans carry.
#include <cstdlib>
#include <cstring>

#include "host/launch_timing.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

namespace KorvantelV4 {

namespace fs = std::filesystem;

// Takes the first location that is set, counting an empty variable as unset. Only the HOME case
// adds .cache, because the two variables before it already name a data or cache directory.
fs::path mod_cache_base()
{
    const char *local = std::getenv("LOCALAPPDATA");
    if (local && *local)
        return fs::path(local);
    const char *xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg)
        return fs::path(xdg);
    const char *home = std::getenv("HOME");
    if (home && *home)
        return fs::path(home) / ".cache";
    std::error_code ec;
    // The error code overload reports failure as an empty path instead of throwing.
    return fs::temp_directory_path(ec);
}

bool mod_runtime_prepare_resources(const fs::path &disc, std::string *error)
{
    HostLaunchTimingScope scope(HOST_LAUNCH_PREPARE_RESOURCES);
    RuntimeMods &mods = RuntimeMods::state();
    // Without initialised mods there is nothing to prepare, which counts as success; the timing
    // scope must be told so, as on the normal path.
    if (!mods.initialized) {
        scope.ok = 1;
        return true;
    }
    const fs::path cache = mod_cache_base() / "korvantel" / "imports";
    if (!mods.manager.prepare_resources(mods.game_id, disc, cache, &mods.last_error, false)) {
        // The message stays in the shared state too, so it can still be read when the caller
        // passes no error string.
        if (error)
            *error = mods.last_error;
        return false;
    }
    scope.ok = 1;
    return true;
}

namespace {

// The committed plan's first resource of the running plug-in's feature
// with that id (and loaded bytes, when asked); null outside a callback.
const ModResolution::Resource *current_resource(const char *resource_id, bool with_bytes)
{
    if (!resource_id || !*resource_id)
        return nullptr;
    const RuntimeMods &mods = RuntimeMods::state();
    if (!mods.initialized || !mods.committed_plan.ok || !mods.active_plugin)
        return nullptr;
    // Package and feature must both match the running plug-in, so it can't reach another feature's
    // resource by using its id. The pointer leads into the committed plan and is valid only while
    // that plan stays in place.
    for (const ModResolution::Resource &r : mods.committed_plan.resources)
        if (r.package == mods.active_plugin->package && r.feature == mods.active_plugin->feature &&
            r.id == resource_id && (!with_bytes || r.media))
            return &r;
    return nullptr;
}

} // namespace

void feat_token_split(const std::string &token, std::string &name, std::string &value)
{
    // Splits at the first equals sign, so later ones belong to the value. "hd=scale~2" gives "hd"
    // and "scale~2"; both "hd" and "hd=" give an empty value.
    const size_t eq = token.find('=');
    if (eq == std::string::npos) {
        name = token;
        value.clear();
        return;
    }
    name = token.substr(0, eq);
    value = token.substr(eq + 1);
}

namespace {

std::vector<std::string> split_on(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty pieces between separators are kept but one at the end is dropped: "a,,b," gives "a",
    // "" and "b". Empty text gives no pieces.
    while (start <= text.size()) {
        const size_t at = text.find(sep, start);
        if (at == std::string::npos) {
            if (start < text.size())
                parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return parts;
}

} // namespace

bool feat_csv_wants(const char *list, const std::string &feature)
{
    // No list means no restriction, so every feature is wanted.
    if (!list || !*list)
        return true;
    for (const std::string &token : split_on(list, ',')) {
        std::string name, value;
        feat_token_split(token, name, value);
        if (name == feature)
            return true;
    }
    return false;
}

// Reads tokens such as "hd=scale~2+mode~fast" and sets scale to 2 and mode to fast on the feature.
// A missing list, or a feature without values, changes nothing and succeeds.
bool feat_csv_apply_options(ModPackageManager &manager, const std::string &package, const std::string &feature,
                            const char *list, std::string *error)
{
    if (!list)
        return true;
    std::string options;
    bool found = false;
    for (const std::string &token : split_on(list, ',')) {
        std::string name, value;
        feat_token_split(token, name, value);
        // The first token that has a value wins: in "hd,hd=scale~2,hd=scale~3" the bare token is
        // passed over and the last is ignored.
        if (name == feature && !value.empty()) {
            options = value;
            found = true;
            break;
        }
    }
    if (!found)
        return true;
    for (const std::string &item : split_on(options, '+')) {
        const size_t tilde = item.find('~');
        // Each item needs a name before the tilde, so "~2" and the empty item in "a~1++b~2" are
        // refused. An empty value, as in "scale~", is passed on to the manager.
        if (tilde == std::string::npos || tilde == 0) {
            if (error)
                *error = package + "/" + feature + ": malformed option in netplay mod plan";
            return false;
        }
        const std::string option = item.substr(0, tilde);
        std::string message;
        // Options are set one at a time, so those ahead of a refused one have already reached the
        // manager when this returns.
        if (!manager.set_feature_option(package, feature, option, item.substr(tilde + 1), &message)) {
            if (error)
                *error = message.empty() ? package + "/" + feature + ": unsupported netplay option " + option
                                         : message;
            return false;
        }
    }
    return true;
}

} // namespace KorvantelV4

extern "C" {

int psx_mod_current_resource_path(const char *resource_id, char *buffer, uint32_t size)
{
    // Clearing the buffer first means that every later failure leaves an empty string and not old
    // text.
    if (buffer && size > 0)
        buffer[0] = '\0';
    if (!buffer || size == 0)
        return 0;
    const KorvantelV4::ModResolution::Resource *r = KorvantelV4::current_resource(resource_id, false);
    if (!r)
        return 0;
    // Gives the path as UTF-8 whatever the platform's native path encoding. A path that doesn't
    // fit with its terminator is refused, not cut.
    const std::u8string u = r->path.u8string();
    const std::string text(u.begin(), u.end());
    if (text.empty() || (uint64_t)size < (uint64_t)text.size() + 1)
        return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

// Hands out the address of the plan's own loaded bytes, not a copy, so the caller must not free
// them or use them after the plan is replaced. Both outputs are required, and whichever is given
// reads 0 on failure.
int psx_mod_current_resource_bytes(const char *resource_id, uint64_t *data, uint64_t *size)
{
    if (data)
        *data = 0;
    if (size)
        *size = 0;
    if (!data || !size)
        return 0;
    const KorvantelV4::ModResolution::Resource *r = KorvantelV4::current_resource(resource_id, true);
    if (!r)
        return 0;
    *data = (uint64_t)(uintptr_t)r->media->data();
    *size = r->media->size();
    return 1;
}

} // extern "C"
