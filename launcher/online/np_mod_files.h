// The lobby's mod files as the room shows them: the files the local player
// still has to select for the mods the host runs (and the popup that asks
// for them), readable labels for another player's missing-file keys, and
// the game-file picker opened from inside the lobby.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher_mod_provider.h"

struct LauncherModel;
struct LauncherTheme;
struct NetplayLobbyMod;
struct RecompLauncherCNetplayCallbacks;

// One file the local player lacks.
struct LobbyMissingFile {
    std::string package_id;
    std::string feature_id;
    std::string package_name;  // as the lobby reports it
    RecompLauncherCModResource resource;
};

// The required resources without a valid path of the features the
// lobby's installed mods use, one per label, in lobby-mod, feature and
// resource order. Empty without the model's provider, its two resource
// reads, or the table's two plan reads.
std::vector<LobbyMissingFile> lobby_local_missing_files(LauncherModel *model,
                                                        const RecompLauncherCNetplayCallbacks *table);
// Readable labels of a member's missing-file keys ("package/feature",
// separated by ";"): the labels of each feature's required resources, else
// the feature id; a key without a slash adds nothing. Joined with ", ".
std::string lobby_files_labels(const LauncherModel *model, const char *keys);
// The "Mod files needed" popup, drawn by the room once per frame. It rises
// again only when the list of missing files grows.
void draw_lobby_mod_files_popup(LauncherModel *model, const LauncherTheme &theme,
                                const RecompLauncherCNetplayCallbacks *table, bool is_host);
// Opens the game-file picker from inside the lobby ("Select <media noun>").
void lobby_pick_game_rom(LauncherModel *model);
// The lobby's plan entry at index (zeroed first, every text field
// terminated within its width); false when the engine cannot fetch it.
bool np_lobby_mod_get(const RecompLauncherCNetplayCallbacks *table, int index, NetplayLobbyMod *out);
