// The title netplay plan: with a registered profile a session runs the
// title's simulation plug-in (and its renderer plug-in when needed) with the
// option values of one declared settings feature, which every peer must
// share through the settings fingerprint.
#include <cstdio>
#include <map>

#include "mods/mod_netplay.h"
#include "mods/mod_netplay_offer.h"
#include "mods/mod_registry.h"
#include "mods/mod_runtime.h"
#include "mods/runtime_mods.h"

namespace KorvantelV4 {

namespace fs = std::filesystem;

namespace {

// Versioned domain tag that opens the settings identity text (23
// characters and a line feed); every peer uses the same.
constexpr char k_settings_domain_tag[] = "korvantel-settings-v001\n";
// 23 characters, the line feed and the terminating zero; the zero does not enter the identity
// text.
static_assert(sizeof k_settings_domain_tag == 25);

bool fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return false;
}

// A negative count passes as present too, and is then refused where exactly one offer is required.
bool offer_present(const PsxLobbyMatchCaps *caps) { return caps && caps->present != 0 && caps->offer_count != 0; }

} // namespace

// Works out the option values on a copy of the manager, stores them as a selection in the plan and
// hashes them. The player's own selections are never edited.
bool prepare_profile_settings(const PSXModNetplayProfile *profile, const PsxLobbyMatchCaps *caps,
                              ModResolution &plan, std::string &settings_fingerprint, std::string *error)
{
    RuntimeMods &mods = RuntimeMods::state();
    if (!mods.initialized)
        return fail(error, "Title netplay settings catalog is not initialized");
    settings_fingerprint.clear();
    // A profile without settings is a success with an empty fingerprint and an unchanged plan.
    if (!profile || !profile->settings_package)
        return true;
    const std::string package_id = profile->settings_package;
    const std::string feature_id = profile->settings_feature;
    const ModPackage *p = mods.manager.selected_package(package_id);
    if (!p || !find_feature(*p, feature_id))
        return fail(error, "Title netplay settings feature is not installed");

    // The package pointer above and the option pointers below point into the live manager, so
    // edits to this copy cannot disturb them.
    ModPackageManager copy = mods.manager;
    std::string message;
    if (!copy.set_feature_enabled(package_id, feature_id, true, &message))
        return fail(error, message);
    std::vector<const ModOption *> options;
    for (const ModOption &o : p->options)
        if (o.feature == feature_id)
            options.push_back(&o);

    if (offer_present(caps)) {
        if (caps->offer_count != 1)
            return fail(error, "Title netplay profile accepts only its declared settings package");
        const PsxLobbyModOffer &offer = caps->offers[0];
        if (lobby_text(offer.package_id) != package_id || lobby_text(offer.version) != p->version)
            return fail(error, "Title netplay profile accepts only its declared settings package");
        const std::string list = lobby_text(offer.features);
        // One token only: even a trailing comma is refused.
        if (list.find(',') != std::string::npos || offer_token_feature(list) != feature_id)
            return fail(error, "Title netplay profile accepts only its declared settings feature");
        // Each option goes back to its default before the host's list is applied. An option the
        // host does not mention therefore takes the default and not this player's local value,
        // which could differ between peers.
        for (const ModOption *o : options)
            if (!copy.set_feature_option(package_id, feature_id, o->id, o->default_value, &message))
                return fail(error, message);
        if (!feat_csv_apply_options(copy, package_id, feature_id, list.c_str(), error))
            return false;
    } else {
        for (const ModOption *o : options) {
            // Without an offer the player's own values are used, read from the live manager and
            // set on the copy; a refused value ends the call.
            const std::string value = mods.manager.feature_option_value(package_id, feature_id, o->id);
            if (!copy.set_feature_option(package_id, feature_id, o->id, value, &message))
                return fail(error, message);
        }
    }

    // The map sorts by option id, so the identity text does not depend on the order in which the
    // package declares its options.
    std::map<std::string, std::string> values;
    for (const ModOption *o : options)
        values[o->id] = copy.feature_option_value(package_id, feature_id, o->id);
    ModSelection selection;
    // The package itself stays off while its one feature is marked on.
    selection.enabled = false;
    selection.version = p->version;
    ModFeatureSelection &feature = selection.features[feature_id];
    feature.enabled = true;
    feature.enabled_set = true;
    feature.values = values;
    plan.selections[package_id] = std::move(selection);

    // For package "p", version "1.0", feature "f" and the options b=2 and a=1, the lines after the
    // tag are p, 1.0, f, a=1, b=2, each closed by a line feed. Package, version and feature are
    // included, so equal values under another version do not match.
    std::string identity = k_settings_domain_tag;
    identity += package_id + "\n" + p->version + "\n" + feature_id + "\n";
    for (const auto &[id, value] : values)
        identity += id + "=" + value + "\n";
    settings_fingerprint = fingerprint_text(identity);
    return true;
}

bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps &caps, std::string &settings_fingerprint,
                                              std::string *error)
{
    // Cleared here as well, because prepare_profile_settings can fail before its own clear.
    settings_fingerprint.clear();
    const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
    if (!profile || !profile->settings_package || caps.present == 0 || caps.offer_count != 1)
        return fail(error, "Title netplay settings offer is missing");
    // Receives the selection that prepare_profile_settings writes; only the fingerprint is wanted.
    ModResolution scratch;
    return prepare_profile_settings(profile, &caps, scratch, settings_fingerprint, error);
}

bool mod_runtime_commit_netplay(const fs::path &disc, std::string *error)
{
    return mod_runtime_commit_netplay_offer(disc, mod_runtime_lobby_caps(), error);
}

// Clears to vanilla, checks the settings and the plug-ins, and only then commits a plan built by
// hand instead of resolved from the packages. A failure returns false with the vanilla state in
// place and the session not active.
bool mod_runtime_commit_netplay_offer(const fs::path &disc, const PsxLobbyMatchCaps *caps, std::string *error)
{
    mod_runtime_clear_for_netplay(error);
    const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
    if (!profile)
        return true;
    RuntimeMods &mods = RuntimeMods::state();
    if (!mods.initialized || !mod_plugin_registered(profile->simulation_plugin))
        return fail(error, "Title netplay simulation plugin is not registered");

    ModResolution plan;
    std::string settings_fp;
    if (!prepare_profile_settings(profile, caps, plan, settings_fp, error))
        return false;
    // The fingerprint is computed locally from the host's values, so a mismatch means that the two
    // sides do not arrive at the same settings. Without an offer there is nothing to compare.
    if (profile->settings_package && offer_present(caps) && settings_fp != lobby_text(caps->fingerprint))
        return fail(error, "Title netplay settings fingerprint does not match the host offer");

    // A mode other than 0 always asks for the renderer. Otherwise the agreed option value decides,
    // read from the selection just placed in the plan and not from the player's own settings.
    bool renderer_needed = psx_mod_netplay_aspect() != 0;
    if (!renderer_needed && profile->renderer_option)
        renderer_needed = mods.manager.feature_option_value(plan, profile->settings_package, profile->settings_feature,
                                                            profile->renderer_option) ==
                          profile->renderer_option_value;
    // A missing renderer plug-in is an error only when this session would use it.
    if (renderer_needed && profile->renderer_plugin && !mod_plugin_registered(profile->renderer_plugin))
        return fail(error, "Title netplay renderer plugin is not registered");
    if (!profile->settings_package && offer_present(caps))
        return fail(error, "Title netplay profile does not accept package mod plans");
    // Must precede the content identity below, which reads the stored value. Without settings the
    // text is empty, which is accepted as a clear.
    if (!psx_mod_netplay_set_options_identity(settings_fp.c_str()))
        return fail(error, "Title netplay settings identity is invalid");

    plan.ok = true;
    // The version stands in as the plan's fingerprint when there are no settings; with settings,
    // the content identity replaces it.
    plan.fingerprint = profile->version;
    if (!settings_fp.empty()) {
        char identity[65];
        if (!psx_mod_netplay_content_identity("", identity))
            return false;
        plan.fingerprint = identity;
    }
    ModResolution::Plugin simulation;
    simulation.id = profile->simulation_plugin;
    simulation.package = profile->settings_package ? profile->settings_package : "";
    simulation.feature = profile->settings_feature ? profile->settings_feature : "";
    // The simulation is always the first entry; the renderer follows when needed and belongs to no
    // package or feature.
    plan.plugins.push_back(simulation);
    if (renderer_needed && profile->renderer_plugin) {
        ModResolution::Plugin renderer;
        renderer.id = profile->renderer_plugin;
        plan.plugins.push_back(renderer);
    }

    // The plan runs on this disc: its hash follows the path (the launcher
    // view and a later commit resolve against it).
    mod_netplay_follow_disc(disc);
    mods.committed_plan = std::move(plan);
    // The title plan carries its own fingerprint, so one left from an earlier session is removed.
    mod_runtime_set_session_plan_fp(std::string());
    // Switched on last, so none of the failures above can leave a session marked active without
    // its plan.
    psx_mod_netplay_set_active(1);
    std::printf("korvantel: title netplay profile %s (%s)\n", profile->version, profile->simulation_plugin);
    return true;
}

} // namespace KorvantelV4
