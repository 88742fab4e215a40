// Netplay session plans: the vanilla clear, the own-view filter and its
// commit, adoption of the host's plan from a lobby offer (agreement rounds,
// then versions, features and options), the direct session with its
// portable fingerprint, and the end of a session, which gives the offline
// selections back.
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "mods/mod_netplay.h"
#include "mods/mod_netplay_offer.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

namespace KorvantelV4 {

namespace fs = std::filesystem;

namespace {

// The selections from before the first session that changed them.
std::optional<ModPackageManager> &offline_manager()
{
    // Built on the first call and empty until keep_offline fills it; mod_runtime_end_netplay moves
    // the manager out again and then empties the holder, so that the next session can store a
    // fresh copy.
    static std::optional<ModPackageManager> held;
    return held;
}

// Only stored and handed back here; no function in this file acts on it.
bool s_content_negotiation = false;
ModLobbyCapsSource s_caps_source = nullptr;

// Returns void, so callers write "return set_error(...), false" to store the reason and refuse in
// one statement. A null error pointer simply drops the text.
void set_error(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
}

// Such a package has no feature list to negotiate: it is switched as a whole with set_enabled, and
// the tokens in its offer are never read.
bool legacy_only(const ModPackage &p) { return p.features.size() == 1 && p.features[0].implicit_legacy; }

// Only the first session's backup counts. When a second session starts before the first has ended,
// its backup already holds selections adopted from a host, and storing it would lose the player's
// own. The argument is moved from only when nothing was held.
void keep_offline(ModPackageManager &backup)
{
    if (!offline_manager())
        offline_manager() = std::move(backup);
}

// The first offer naming the package, or null.
const PsxLobbyModOffer *offer_for(const PsxLobbyMatchCaps &caps, const std::string &package)
{
    // The count is bounded by the array, and the comparison is exact, so an id differing in case
    // counts as not offered.
    for (int i = 0; i < lobby_offers_in(caps); ++i)
        if (lobby_text(caps.offers[i].package_id) == package)
            return &caps.offers[i];
    return nullptr;
}

// One agreement round over the catalogue; false (error set) on a refused
// enable. changed tells whether any selection moved.
bool agreement_round(ModPackageManager &m, const PsxLobbyMatchCaps &caps, bool &changed, std::string *error)
{
    // Reset on each round, since adopt_offer uses it to decide whether another round is worth
    // running.
    changed = false;
    // Edits change selections only, never the catalogue walked here.
    for (const auto &[id, versions] : m.catalog) {
        (void)versions;
        const ModPackage *p = m.selected_package(id);
        if (!p)
            continue;
        const PsxLobbyModOffer *offer = offer_for(caps, id);
        const bool offered = offer != nullptr;
        std::string message;
        if (legacy_only(*p)) {
            // Presence in the offer alone decides for a legacy package; one that already agrees is
            // left untouched, so it does not count as a change.
            if (m.feature_enabled(id, p->features[0].id) == offered)
                continue;
            // A refused enable ends the adoption, while a refused disable is passed over: a later
            // round may succeed once other selections have moved.
            if (m.set_enabled(id, offered, &message))
                changed = true;
            else if (offered)
                return set_error(error, message), false;
            continue;
        }
        // A package the host does not offer gets an empty token list, which makes every one of its
        // features unwanted below.
        const std::vector<std::string> tokens = offered ? offer_tokens(lobby_text(offer->features))
                                                        : std::vector<std::string>();
        for (const ModFeature &feature : p->features) {
            const std::string &f = feature.id;
            const bool wanted = offered && offer_wants(tokens, f);
            if (wanted == m.feature_enabled(id, f))
                continue;
            // With the tokens "a,b" and the local features a (on), b (off) and c (on), a is
            // skipped, b is switched on and c is switched off. Refusals are treated as for legacy
            // packages: fatal for b, ignored for c.
            if (m.set_feature_enabled(id, f, wanted, &message))
                changed = true;
            else if (wanted)
                return set_error(error, message), false;
        }
    }
    return true;
}

// Versions, agreement rounds and the offers' features and options on the
// live manager; false with the reason.
bool adopt_offer(ModPackageManager &m, const PsxLobbyMatchCaps &caps, std::string *error)
{
    const int offers = lobby_offers_in(caps);
    // Versions come first because selected_package, which the rounds and the final pass read,
    // depends on the selected version, and another version may declare other features.
    for (int i = 0; i < offers; ++i) {
        const std::string id = lobby_text(caps.offers[i].package_id);
        const std::string version = lobby_text(caps.offers[i].version);
        // An offer without a version keeps whichever version is selected locally; one without an
        // id is ignored.
        if (id.empty() || version.empty())
            continue;
        std::string message;
        if (!m.select_version(id, version, &message))
            return set_error(error, message.empty() ? id + " " + version + " is not installed" : message), false;
    }
    bool changed = true;
    // Rounds repeat while something moves, because one change can make an edit possible that was
    // refused before. The limit of 8 ends the loop even when two selections keep undoing each
    // other; the pass below then still enforces what the host wants.
    for (int round = 0; round < 8 && changed; ++round)
        if (!agreement_round(m, caps, changed, error))
            return false;
    // The final pass sets each offered package outright rather than comparing first, and it is the
    // only place where options are applied.
    for (int i = 0; i < offers; ++i) {
        const PsxLobbyModOffer &offer = caps.offers[i];
        const std::string id = lobby_text(offer.package_id);
        if (id.empty())
            continue;
        const ModPackage *p = m.selected_package(id);
        if (!p)
            return set_error(error, id + " is not installed"), false;
        std::string message;
        if (legacy_only(*p)) {
            if (!m.set_enabled(id, true, &message))
                return set_error(error, message), false;
            continue;
        }
        const std::string list = lobby_text(offer.features);
        const std::vector<std::string> tokens = offer_tokens(list);
        // Each token must name a feature of the selected version, otherwise the host would run
        // something this player lacks. An empty token, as in "a,,b", names no feature a package
        // would list and is looked up like any other.
        for (const std::string &t : tokens)
            if (!find_feature(*p, offer_token_feature(t)))
                return set_error(error, id + ": unknown netplay feature " + offer_token_feature(t)), false;
        for (const ModFeature &feature : p->features) {
            const std::string &f = feature.id;
            const bool wanted = offer_wants(tokens, f);
            // Unlike in the rounds, the call is made even if the feature already agrees. A refusal
            // to switch an unwanted feature off is still no error.
            if (!m.set_feature_enabled(id, f, wanted, &message)) {
                if (wanted)
                    return set_error(error, message), false;
                continue;
            }
            // Options are applied after the feature is on, and the whole token list is passed
            // along with the feature id.
            if (wanted && !feat_csv_apply_options(m, id, f, list.c_str(), error))
                return false;
        }
    }
    return true;
}

} // namespace

// A failed hash is stored as an empty text together with the new path, so it is not tried again
// until the path changes.
void mod_netplay_follow_disc(const fs::path &disc)
{
    RuntimeMods &mods = RuntimeMods::state();
    if (disc == mods.disc_path)
        return;
    std::string hex, message;
    if (!sha256_file(disc, hex, &message))
        hex.clear();
    mods.disc_path = disc;
    mods.disc_sha256 = hex;
}

// Drops the committed plan and the disc state derived from it, but leaves the manager's selections
// and the session fingerprint alone; callers that need those changed do it themselves.
bool mod_runtime_clear_for_netplay(std::string *error)
{
    RuntimeMods &mods = RuntimeMods::state();
    // These three steps run even when the mod runtime was never initialized, so a title session's
    // active switch and options identity cannot outlive it.
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    ++mods.generation;
    if (!mods.initialized) {
        set_error(error, std::string());
        return true;
    }
    // Hooks go before the plans are dropped, while the state they were installed with is still in
    // place.
    clear_function_entry_hooks();
    mods.appended_extents.clear();
    mods.appended_cdda_tracks.clear();
    mods.appended_extent_start = 0;
    mods.active_plugin = nullptr;  // pointed into the plan dropped here
    mods.committed_plan = ModResolution();
    mods.last_plan = ModResolution();
    mods.disc_raw_write_index.clear();
    mods.disc_user_write_index.clear();
    mods.disc_raw_overlay_index.clear();
    mods.disc_user_overlay_index.clear();
    mods.effective_disc_path.clear();
    mods.main_plan_done = false;
    mods.disc_patches_enabled = false;
    mods.disc_guard_failed = false;
    mods.guard_refused = false;
    mods.netplay_plan_active = false;
    mods.last_error.clear();
    set_error(error, std::string());
    std::printf("korvantel: mods cleared for netplay (vanilla session)\n");
    return true;
}

// A feature survives only if each of its plug-ins is marked as local view or input and it
// contributes no disc write or overlay. One derived disc rules out its whole package, because such
// a disc is recorded per package and not per feature.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution &plan)
{
    std::map<std::string, bool> keys;
    for (const ModResolution::Plugin &p : plan.plugins) {
        const std::string key = p.package + "/" + p.feature;
        const bool safe = p.netplay_local_view || p.netplay_input;
        const auto [it, inserted] = keys.emplace(key, safe);
        // A feature may own several plug-ins. The first sets the value and later ones can only
        // lower it, so one unmarked plug-in is enough to exclude the feature.
        if (!inserted && !safe)
            it->second = false;
    }
    for (const ModResolution::Write &w : plan.writes)
        keys[w.package + "/" + w.feature] = false;
    for (const ModResolution::Overlay &o : plan.overlays)
        keys[o.package + "/" + o.feature] = false;
    for (const ModResolution::DerivedDisc &d : plan.derived_discs)
        keys[d.package + "/*"] = false;
    std::vector<std::string> out;
    for (const auto &[key, keep] : keys) {
        if (!keep)
            continue;
        const std::string package = key.substr(0, key.find('/'));
        if (!keys.count(package + "/*"))
            out.push_back(key);
    }
    return out;
}

// Resolves twice: once with the full selections to learn which features qualify, then with the
// others switched off. Each way out without a profile returns true, leaving a vanilla session when
// no own-view plan can be built.
bool mod_runtime_commit_netplay_view(const fs::path &disc, std::string *error)
{
    if (psx_mod_netplay_profile())
        return mod_runtime_commit_netplay(disc, error);
    std::string scratch;
    // The clear runs first, so the early returns below already leave a vanilla session behind.
    mod_runtime_clear_for_netplay(&scratch);
    set_error(error, std::string());
    RuntimeMods &mods = RuntimeMods::state();
    if (!mods.initialized)
        return true;
    // Must come before the resolve, which takes the disc hash as an input.
    mod_netplay_follow_disc(disc);
    ModPackageManager &m = mods.manager;
    const ModResolution full = m.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, false);
    if (!full.ok)
        return true;
    const std::vector<std::string> keep = mod_runtime_netplay_view_features(full);
    if (keep.empty())
        return true;
    const std::set<std::string> kept(keep.begin(), keep.end());

    // A working copy: the player's own selections stay as they are.
    std::map<std::string, ModSelection> filtered = m.selections;
    for (const auto &[id, versions] : m.catalog) {
        (void)versions;
        const ModPackage *p = m.selected_package(id);
        if (!p)
            continue;
        for (const ModFeature &f : p->features) {
            if (f.implicit_legacy || kept.count(id + "/" + f.id))
                continue;
            // The lookup creates the entry when the player never touched this package or feature,
            // so that a feature that is on without a stored selection is switched off as well.
            ModFeatureSelection &off = filtered[id].features[f.id];
            off.enabled = false;
            off.enabled_set = true;
        }
    }
    // The filtered selections are swapped in for this one resolve and swapped back right after, so
    // the manager shows the player's own again before the plan is installed.
    std::swap(m.selections, filtered);
    ModResolution plan = m.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, false);
    std::swap(m.selections, filtered);

    std::string message;
    // The reason goes to a local text and to stderr, because the clear that follows empties the
    // caller's error and reports success.
    if (!install_plan(mods, std::move(plan), false, false, &message)) {
        std::fprintf(stderr, "korvantel: netplay own-view mods unavailable (%s)\n", message.c_str());
        return mod_runtime_clear_for_netplay(error);
    }
    mods.netplay_plan_active = true;
    for (const std::string &key : keep)
        std::printf("korvantel: netplay keeps %s for this player's own view only\n", key.c_str());
    set_error(error, std::string());
    return true;
}

bool mod_runtime_commit_for_netplay(const fs::path &disc, std::string *error)
{
    return mod_runtime_commit_for_netplay_offer(disc, mod_runtime_lobby_caps(), error);
}

// Chooses the kind of session in order: a title profile takes everything; no lobby record means a
// direct session; a record without offers means the host plays vanilla; otherwise the host's offer
// is adopted.
bool mod_runtime_commit_for_netplay_offer(const fs::path &disc, const PsxLobbyMatchCaps *caps, std::string *error)
{
    if (psx_mod_netplay_profile())
        return mod_runtime_commit_netplay_offer(disc, caps, error);
    if (!caps || caps->present == 0)
        return mod_runtime_commit_for_direct_netplay(disc, error);
    if (caps->offer_count <= 0) {
        mod_runtime_set_session_plan_fp(std::string());
        return mod_runtime_clear_for_netplay(error);
    }
    const std::string fingerprint = lobby_text(caps->fingerprint);
    // Refused before anything has been changed, so there is nothing to restore.
    if (fingerprint.empty())
        return set_error(error, "Netplay mod plan is missing its fingerprint."), false;

    RuntimeMods &mods = RuntimeMods::state();
    // The adoption edits the live manager step by step and may fail halfway, so the whole manager
    // is copied first and put back on failure.
    ModPackageManager backup = mods.manager;
    const std::string previous_fp = mod_runtime_session_plan_fp();
    mod_runtime_set_session_plan_fp(fingerprint);
    // Without an initialized mod runtime there are no selections to adopt and only the commit
    // runs. The adoption has to come first, since the commit works on the selections it leaves.
    const bool ok = (!mods.initialized || adopt_offer(mods.manager, *caps, error)) &&
                    mod_runtime_commit(disc, error, false);
    if (!ok) {
        mods.manager = std::move(backup);
        mod_runtime_set_session_plan_fp(previous_fp);
        return false;
    }
    // Only a successful session hands over its backup; on failure the backup has already gone back
    // into the manager.
    keep_offline(backup);
    return true;
}

bool mod_runtime_commit_for_direct_netplay(const fs::path &disc, std::string *error)
{
    if (psx_mod_netplay_profile())
        return mod_runtime_commit_netplay(disc, error);
    RuntimeMods &mods = RuntimeMods::state();
    if (!mods.initialized) {
        mod_runtime_set_session_plan_fp(std::string());
        return true;
    }
    // Used by exactly one of restore and keep_offline, both of which move from it.
    ModPackageManager backup = mods.manager;
    const std::string previous_fp = mod_runtime_session_plan_fp();
    // Emptied for the duration of the commit, so that a fingerprint of an earlier session is not
    // carried into this one.
    mod_runtime_set_session_plan_fp(std::string());
    auto restore = [&] {
        mods.manager = std::move(backup);
        mod_runtime_set_session_plan_fp(previous_fp);
        return false;
    };
    if (!mod_runtime_commit(disc, error, false))
        return restore();
    const std::string portable = mod_runtime_plan_fingerprint_portable();
    // A SHA-256 in hexadecimal has 64 digits; any other length means there is nothing peers could
    // compare, so the session is refused even though the commit succeeded.
    if (portable.size() != 64) {
        set_error(error, "LAN mods did not produce a verified content fingerprint.");
        return restore();
    }
    mod_runtime_set_session_plan_fp(portable);
    keep_offline(backup);
    return true;
}

void mod_runtime_end_netplay()
{
    // A title session never stores offline selections, so it has to be cleared here, before the
    // return below.
    if (psx_mod_netplay_is_active())
        mod_runtime_clear_for_netplay(nullptr);
    if (!offline_manager())
        return;
    // The session's plan is dropped before its manager is replaced.
    mod_runtime_clear_for_netplay(nullptr);
    RuntimeMods &mods = RuntimeMods::state();
    mods.manager = std::move(*offline_manager());
    offline_manager().reset();
    mod_runtime_set_session_plan_fp(std::string());
    // Only the plan for display is resolved anew; the committed plan stays empty after the clear
    // until something commits again.
    mods.last_plan = mods.manager.resolve(mods.game_id, mods.exe_sha256, mods.disc_sha256, true);
}

bool mod_runtime_netplay_view_active()
{
    const RuntimeMods &mods = RuntimeMods::state();
    // All three are needed: the flag tells an own-view plan from other plans, and an installed
    // plan may still contain no plug-in.
    return mods.netplay_plan_active && mods.committed_plan.ok && !mods.committed_plan.plugins.empty();
}

void mod_runtime_set_netplay_content_negotiation(bool on) { s_content_negotiation = on; }

bool mod_runtime_netplay_content_negotiation() { return s_content_negotiation; }

bool mod_runtime_offline_selections_held() { return offline_manager().has_value(); }

void mod_runtime_drop_offline_selections() { offline_manager().reset(); }

void mod_runtime_set_lobby_caps_source(ModLobbyCapsSource source) { s_caps_source = source; }

const PsxLobbyMatchCaps *mod_runtime_lobby_caps() { return s_caps_source ? s_caps_source() : psx_lobby_match_caps(); }

} // namespace KorvantelV4
