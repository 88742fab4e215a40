// The mod runtime's one process-wide record and the operations that fill
// it: the installed plan with its disc indexes, the disc content plug-ins
// append, the hashes of the executable and the disc, and the image helpers
// the installation shares (derived discs, image and range hashing). Used
// inside mods/ and by its tests; the rest of the program goes through
// mods/mod_runtime.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_packages.h"

struct CPUState;

// The mod runtime's vertical-blank count (the counters' stamps).
extern uint64_t g_mod_vblanks;

namespace KorvantelV4 {

// A Mode 2 data extent appended after the stock disc: 2336 bytes per
// sector, inside a resource's loaded bytes.
struct ModAppendedExtent {
    uint32_t first_lba = 0;
    uint32_t sector_count = 0;
    const uint8_t *sectors = nullptr;
};

// A CD audio track appended by a plug-in: 2352-byte sectors, or null when
// it is read from the stock image at stock_start_lba.
struct ModAppendedCddaTrack {
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    uint32_t stock_start_lba = 0;
    const uint8_t *sectors = nullptr;
};

// Sector -> positions (ascending) in the committed plan's writes or
// overlays.
using ModSectorIndex = std::map<uint32_t, std::vector<uint64_t>>;

struct RuntimeMods {
    std::vector<ModAppendedExtent> appended_extents;
    std::vector<ModAppendedCddaTrack> appended_cdda_tracks;
    uint32_t appended_extent_start = 0;
    bool appending_open = false;
    ModPackageManager manager;
    ModResolution committed_plan;
    ModResolution last_plan;
    ModSectorIndex disc_raw_write_index;
    ModSectorIndex disc_user_write_index;
    ModSectorIndex disc_raw_overlay_index;
    ModSectorIndex disc_user_overlay_index;
    std::string game_id;
    std::string last_error;
    std::string exe_sha256;
    std::string disc_sha256;
    std::filesystem::path disc_path;
    std::filesystem::path effective_disc_path;
    uint32_t exe_entry_pc = 0;
    bool initialized = false;
    bool main_plan_done = false;
    bool disc_patches_enabled = false;
    bool disc_guard_failed = false;
    bool guard_refused = false;  // a guard refused the committed plan's writes (executable or disc)
    bool netplay_plan_active = false;
    const ModResolution::Plugin *active_plugin = nullptr;
    CPUState *hook_cpu = nullptr;
    bool finish_requested = false;
    // Plan changes made outside the launcher's own edits; 0 at start.
    uint64_t generation = 0;

    // The record, created on first use and destroyed at exit.
    static RuntimeMods &state();
};

// Installs a resolved plan in stages: checks (plan errors, netplay
// resource identity and session fingerprint, stock overlay ranges), the
// derived disc, the state file, then the plan, its indexes and the derived
// path in one step. Any failure leaves all of those as they were and sets
// last_error (copied to *error).
bool install_plan(RuntimeMods &mods, ModResolution plan, bool save_state, bool netplay, std::string *error);

// Lets the selected packages' media preparers fill their outputs (cache
// under <cache base>/korvantel/imports).
bool mod_runtime_prepare_resources(const std::filesystem::path &disc, std::string *error);
// LOCALAPPDATA when set and not empty, else XDG_CACHE_HOME, else
// $HOME/.cache, else the temporary folder.
std::filesystem::path mod_cache_base();

// Builds (or reuses, by size) the plan's derived disc image in
// <mods root>/cache/<fingerprint>.bin with the external VCDIFF decoder;
// out stays empty when the plan has none.
bool materialize_derived_disc(RuntimeMods &mods, const ModResolution &plan, std::filesystem::path &out,
                              std::string *error);
// KORVANTEL_XDELTA3 when set and not empty, else "xdelta3" in the folder
// that holds the mods root.
std::filesystem::path derived_disc_decoder(const std::filesystem::path &mods_root);
// The file holding an image's sector data: a cue sheet's first FILE, else
// the image itself. Empty with a message on failure.
std::filesystem::path raw_image_path(const std::filesystem::path &image, std::string *error);
// One Windows command-line argument, quoted so that the usual parsing
// rules give it back unchanged.
std::wstring quote_windows_argument(const std::wstring &arg);
// SHA-256 (lower-case hex) of an image's sector data (a CHD's decoded raw
// sectors) or of a plain file; an empty path gives true and an empty hash.
bool sha256_file(const std::filesystem::path &file, std::string &hex, std::string *error);
// SHA-256 of length bytes at offset of the stock disc, in raw sectors
// (disc_raw) or user data (any other target).
bool sha256_disc_range(const std::filesystem::path &stock, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string &hex, std::string *error);

// The plan fingerprint with an empty disc hash, empty when the plan is not
// portable (not ok, or a resource without verified loaded content).
std::string mod_runtime_plan_fingerprint_portable();
// True when no session fingerprint is set or this machine's portable one
// equals it.
bool mod_runtime_verify_session_plan_fp(std::string *error);

// Feature tokens of netplay plans: "feature=opt~value+opt~value,feature".
void feat_token_split(const std::string &token, std::string &name, std::string &value);
bool feat_csv_wants(const char *list, const std::string &feature);
bool feat_csv_apply_options(ModPackageManager &manager, const std::string &package, const std::string &feature,
                            const char *list, std::string *error);

// Empties the plug-in hook tables (function entry, guest functions,
// instructions) and their published counts.
void clear_function_entry_hooks();

} // namespace KorvantelV4
