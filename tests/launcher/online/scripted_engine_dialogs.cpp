// The scripted engine's members for the room dialogs: match settings,
// connection types, the relay line, incoming seat requests and the
// lobby's mod plan with its downloads.
#include <string>

#include "tests/launcher/online/scripted_engine.h"

namespace {

// Fills the callback table with captureless lambdas, which convert to plain C function pointers;
// each one gets its engine back from the opaque user pointer through E. Getters answer from fields
// on the engine, so a change to a field shows at the next call. Requests go to the engine's log,
// and of these only the seat answer also changes state.
ScriptedEngine &E(void *u) { return *static_cast<ScriptedEngine *>(u); }

// Returns 1 when text was written, and 0 with the buffer untouched when the text is empty or there
// is no room.
int32_t copy_text(const std::string &s, char *out, int32_t size)
{
    if (s.empty() || size <= 0)
        return 0;
    std::strncpy(out, s.c_str(), (size_t)size - 1);
    // strncpy adds no terminator when it fills its whole count: "relay" into 4 bytes copies "rel",
    // and this line ends it.
    out[size - 1] = '\0';
    return 1;
}

}  // namespace

void ScriptedEngine::install_dialog_ops()
{
    RecompLauncherCNetplayCallbacks &t = table;
    t.input_delay = [](void *u) -> int32_t { return E(u).engine_delay; };
    t.prediction = [](void *u) -> int32_t { return E(u).engine_prediction; };
    t.rollback_enabled = [](void *u) -> int32_t { return E(u).engine_rollback; };
    t.multitap_analog = [](void *u) -> int32_t { return E(u).engine_multitap; };
    // Only logged: multitap_analog keeps reporting engine_multitap.
    t.set_multitap_analog = [](void *u, int32_t on) { E(u).log("set_multitap_analog", std::to_string(on)); };
    t.connection_type_count = [](void *u) -> int32_t { return (int32_t)E(u).connection_types.size(); };
    t.connection_type_get = [](void *u, int32_t i, int32_t *id) -> const char * {
        const auto &types = E(u).connection_types;
        if (i < 0 || (size_t)i >= types.size())
            return nullptr;
        *id = types[(size_t)i].first;
        // An empty label comes back as null, with the id already written.
        return types[(size_t)i].second.empty() ? nullptr : types[(size_t)i].second.c_str();
    };
    t.connection_type = [](void *u) -> int32_t { return E(u).connection_type; };
    t.set_connection_type = [](void *u, int32_t id) { E(u).log("set_connection_type", std::to_string(id)); };
    t.match_relay_text = [](void *u, char *out, int32_t size) { return copy_text(E(u).relay_text, out, size); };
    t.incoming_seat_swap = [](void *u, char *name, int32_t size, int32_t *seat) -> int32_t {
        ScriptedEngine &e = E(u);
        // With no request pending, name and seat keep what the caller had in them.
        if (!e.swap_pending)
            return 0;
        copy_text(e.swap_name, name, size);
        *seat = e.swap_seat;
        return 1;
    };
    t.answer_seat_swap = [](void *u, int32_t accept) {
        E(u).log("answer_seat_swap", std::to_string(accept));
        // Accepting and declining both end the request, so the next incoming_seat_swap returns 0.
        E(u).swap_pending = 0;
    };
    t.lobby_mods_changed = [](void *u) { E(u).log("lobby_mods_changed"); };
    t.lobby_mod_count = [](void *u) -> int32_t { return (int32_t)E(u).lobby_mods.size(); };
    t.lobby_mod_get = [](void *u, int32_t i, NetplayLobbyMod *out) -> int32_t {
        const auto &mods = E(u).lobby_mods;
        // An index equal to lobby_mod_get_fails is refused although it is in range, while the
        // count still includes it. A negative value there makes no entry fail.
        if (i < 0 || (size_t)i >= mods.size() || i == E(u).lobby_mod_get_fails)
            return 0;
        *out = mods[(size_t)i];
        return 1;
    };
    t.download_lobby_mods = [](void *u) -> int32_t {
        E(u).log("download_lobby_mods");
        return E(u).download_all_result;
    };
    t.mod_downloads_supported = [](void *u) -> int32_t { return E(u).downloads_supported; };
    t.download_lobby_mod = [](void *u, int32_t i) -> int32_t {
        E(u).log("download_lobby_mod", std::to_string(i));
        return E(u).download_one_result;
    };
    t.lobby_mod_progress = [](void *u, int32_t i) -> int32_t {
        const auto &p = E(u).mod_progress;
        // The progress list may be shorter than the mod list; a mod without an entry reads -1.
        return i >= 0 && (size_t)i < p.size() ? p[(size_t)i] : -1;
    };
    t.mod_download_progress = [](void *u) -> int32_t { return E(u).batch_progress; };
    t.cancel_mod_downloads = [](void *u) { E(u).log("cancel_mod_downloads"); };
    t.mod_transfer_error = [](void *u, char *out, int32_t size) { return copy_text(E(u).transfer_error, out, size); };
}

NetplayLobbyMod scripted_lobby_mod(const char *package_id, const char *name, int installed, const char *feature_ids,
                                   const char *version)
{
    NetplayLobbyMod e;
    // Fields not set below stay zero instead of holding stack bytes.
    std::memset(&e, 0, sizeof e);
    scripted_text(e.package_id, package_id);
    scripted_text(e.package_name, name);
    scripted_text(e.version, version);
    scripted_text(e.feature_ids, feature_ids);
    e.installed = installed;
    return e;
}
