// Disc resolution and validation: which disc image start-up mounts (a track
// file replaced by the cue sheet that owns it), whether it opens and carries
// the game ID the game configuration expects, the picker when nothing usable
// is configured, and disc.cfg for a picked image. Also the lookups that key
// a disc by its file stem: expected serial, online-play expectation and the
// disc's place in the game's roster.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "disc/disc_identity.h"

// What validate_disc_image found.
struct DiscImageCheck {
    bool opened = false;     // the image file could be opened
    bool iso_found = false;  // an ISO 9660 volume header was found in it
    bool serial_ok = false;  // the expected serial was found, or none was expected
    bool other_game = false; // it boots another serial than the one expected
    std::string serial;      // the serial it boots, or empty
    std::string message;     // what went wrong, for the user
};

// Tables that start-up fills once from the game configuration, keyed by
// disc_stem_key: per-disc serials and per-disc table-of-contents
// fingerprints for online play, and the game-wide online expectation.
extern std::unordered_map<std::string, std::string> g_disc_serials;
extern std::unordered_map<std::string, std::string> g_disc_netplay_fps;
extern KorvantelV4::NetplayDiscExpect g_netplay_disc_expect;
// The game.toml in use when it is the player's own (not the program's own
// game.toml beside it), else empty.
extern std::string g_player_game_config;

// How to play a disc of another game (serial), for the game.toml in use.
const char *other_game_disc_hint(const std::string &serial);

// The file name without its last extension, ASCII letters in upper case
// (D:/games/Disc1.cue and Disc1.bin share DISC1).
std::string disc_stem_key(const std::filesystem::path &path);

// The image to mount for a chosen path (a .chd or usable .cue unchanged, a
// track file its owning cue sheet).
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path &path);

// A disc path stored in settings, taken relative to base when relative and
// normalised; empty for an empty stored path.
std::filesystem::path resolve_persisted_disc_path(const std::filesystem::path &stored,
                                                  const std::filesystem::path &base);

// The serial expected of a disc: fallback when no per-disc serials are
// configured, else the disc's own (empty when its stem is not listed).
std::string expected_serial_for_disc(const std::filesystem::path &path, const std::string &fallback);

DiscImageCheck validate_disc_image(const std::filesystem::path &path, const std::string &fallback);

// Validates and tells the user about problems: true when start may go on
// (the image opens, even if it looks like the wrong game).
bool validate_disc_for_launch(const std::filesystem::path &path, const std::string &fallback);

// The disc to mount, or empty. override_path (--disc, may be null) is the
// only source when given; else the configured path, disc.cfg, the picker.
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path &configured, const char *override_path,
                                               const std::string &fallback, const char *argv0);

// The online-play expectation for a disc: the game-wide one with the disc's
// own fingerprint when one is configured.
KorvantelV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path &path);

// Index of the roster entry with the same stem key as path, or -1.
int roster_index_for_disc(const std::vector<std::filesystem::path> &roster, const std::filesystem::path &path);
