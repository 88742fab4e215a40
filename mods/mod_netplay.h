// Mod plans for netplay sessions: the vanilla clear, the own-view plan, the
// host's plan adopted from a lobby offer, the direct session's plan with its
// portable fingerprint, the title netplay profile and its synthetic plan, and
// the return to the offline selections. The profile's switch, options
// identity and answers to rollback, save states, texture banks and the state
// digest are declared in mods/mod_runtime.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct PsxLobbyMatchCaps;

// How this title plays online, registered once by game-specific code. The
// runtime keeps only the pointer: the record must stay valid and unchanged.
struct PSXModNetplayProfile {
    const char *simulation_plugin;  // trusted plug-in simulating the game
    const char *version;            // at most 63 characters
    uint32_t rollback;
    uint32_t savestates;
    uint32_t fast_boot;
    uint32_t aspect_mask;  // bit n: aspect mode n (0 4:3, 1 16:9, 2 21:9)
    const char *renderer_plugin;
    uint64_t (*state_digest)();
    uint32_t requires_texture_banks;
    const char *settings_package;  // with settings_feature, or both null
    const char *settings_feature;
    const char *renderer_option;  // with renderer_option_value, or both null
    const char *renderer_option_value;
};

// 1 when accepted (or the same pointer again); 0 for a profile that breaks a
// rule or a second, different one.
int psx_mod_register_netplay_profile(const PSXModNetplayProfile *profile);
const PSXModNetplayProfile *psx_mod_netplay_profile();
const char *psx_mod_netplay_version(const char *fallback);
int psx_mod_netplay_is_active();
// base without a profile, else base XOR the FNV-1a-32 hash of the version
// (and the aspect mode when the profile offers aspects).
uint32_t psx_mod_netplay_session_id(uint32_t base);
// The title content identity peers compare (64 lower-case hex digits), or
// the normalised options identity without a profile.
int psx_mod_netplay_content_identity(const char *options_id, char out[65]);
// The agreed options identity (empty or 64 lower-case hex digits).
const char *psx_mod_netplay_options_identity();
int psx_mod_netplay_set_aspect(uint32_t mode);
int psx_mod_netplay_aspect();
// 1 without a profile; with one that needs texture banks only backend 1.
int psx_mod_netplay_renderer_allowed(int backend);
// Forgets the registered profile (test programs only).
void psx_mod_netplay_profile_reset_for_tests();

namespace KorvantelV4 {

struct ModResolution;

// No mods at all for the session; always true.
bool mod_runtime_clear_for_netplay(std::string *error);
// Only the features that act on this player's own picture or pad; falls
// back to a vanilla session and never fails.
bool mod_runtime_commit_netplay_view(const std::filesystem::path &disc, std::string *error);
// The host's plan from the lobby's offer (the given record, or the lobby
// client's); false leaves the selections and the session fingerprint as
// they were.
bool mod_runtime_commit_for_netplay(const std::filesystem::path &disc, std::string *error);
bool mod_runtime_commit_for_netplay_offer(const std::filesystem::path &disc, const PsxLobbyMatchCaps *caps,
                                          std::string *error);
// A session without a lobby: the local plan and its portable fingerprint.
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path &disc, std::string *error);
// The title profile's synthetic plan (after a vanilla clear; without a
// profile just the clear).
bool mod_runtime_commit_netplay(const std::filesystem::path &disc, std::string *error);
bool mod_runtime_commit_netplay_offer(const std::filesystem::path &disc, const PsxLobbyMatchCaps *caps,
                                      std::string *error);
// Back to the offline selections kept before the first session.
void mod_runtime_end_netplay();

// "package/feature" keys (ascending) of the features an own-view session
// may keep.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution &plan);
// An own-view plan with at least one plug-in is committed.
bool mod_runtime_netplay_view_active();
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();
// Whether a held copy of the offline selections waits for the session end.
bool mod_runtime_offline_selections_held();
// Forgets a held copy of the offline selections (a new start-up).
void mod_runtime_drop_offline_selections();
// Points the runtime at a disc: its path and SHA-256 (empty when it cannot
// be hashed), hashed only when the path changes.
void mod_netplay_follow_disc(const std::filesystem::path &disc);
// Where the lobby's match record comes from (the lobby client's when null;
// test programs give their own).
using ModLobbyCapsSource = const PsxLobbyMatchCaps *(*)();
void mod_runtime_set_lobby_caps_source(ModLobbyCapsSource source);
const PsxLobbyMatchCaps *mod_runtime_lobby_caps();

// The title's settings plan entry and the settings fingerprint (SHA-256 of
// the settings identity text), from the host's offer when one is present.
bool prepare_profile_settings(const PSXModNetplayProfile *profile, const PsxLobbyMatchCaps *caps,
                              ModResolution &plan, std::string &settings_fingerprint, std::string *error);
bool mod_runtime_netplay_settings_fingerprint(const PsxLobbyMatchCaps &caps, std::string &settings_fingerprint,
                                              std::string *error);

} // namespace KorvantelV4
