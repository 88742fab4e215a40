// Persistent game options.
//
// Some games keep player choices (options menus) in guest RAM only. The
// declarations file "game_options.toml" names each such option as a guest
// RAM location; the values found there are written at exit to a small
// "name=value" text file (the ".options" file) and read back at the next
// start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KorvantelV4 {

struct GameOption {
    std::string name;
    uint32_t addr = 0;           // guest address of the value
    uint32_t size = 0;           // 1 or 2 bytes, little-endian
    uint32_t init_store_pc = 0;  // pc of the game's initialising store (kept, unused)
    bool has_range = false;      // true when max was given
    int64_t min = 0;
    int64_t max = 0;
};

// Reads the [[option]] tables of a declarations file in file order. An empty
// path, a path naming nothing or a file without options gives an empty
// vector. Any fault throws std::runtime_error (no partial result).
std::vector<GameOption> load_game_options(const std::filesystem::path &path);

} // namespace KorvantelV4

// ---- The values file ---------------------------------------------------------
// At most this many options are kept.
constexpr int GAME_OPTIONS_MAX = 32;

// Records the declarations (the first 32 at most; names cut to 31
// characters; mins/maxs may be null for the widest range) and loads the
// values file at path. Returns count when path is null or count is not
// positive (nothing is armed then), else 0.
int game_options_configure(const char *path, const uint32_t *addrs, const uint8_t *sizes, const char *const *names,
                           const int32_t *mins, const int32_t *maxs, int count);

// Reads every option from guest RAM and writes the values file (replacing it
// as a whole). Nothing is written when every value is 0 and no file was
// loaded. Registered with atexit by start-up.
void game_options_save_now();

// The loaded value of the option at addr (any memory segment) when the file
// gave one, else value.
uint32_t psx_game_option_store(uint32_t addr, uint32_t value);

// Module state as one JSON object for the debug server; writes at most size
// bytes (NUL-terminated when size > 0) and returns the full length.
int game_options_debug_json(char *buf, size_t size);
