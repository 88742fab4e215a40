// The mod runtime as the emulation sees it: replacement guest functions,
// instruction and function-entry hooks, per-dispatch and per-VBlank calls,
// and the disc content mods add (extents after the stock disc, a CD audio
// layout, sector patches).
#pragma once

#include <cstdint>

struct CPUState;

// Replacement guest functions (pc set to r31 when one ran).
int psx_mod_dispatch_guest_function(CPUState *ctx, uint32_t addr);
void mod_runtime_on_dispatch(uint32_t addr);
// 1 when mod_runtime_on_dispatch(addr) would do nothing.
int mod_runtime_on_dispatch_inert(uint32_t addr);
void mod_runtime_on_vblank();

// Instruction and function-entry hooks.
extern int g_psx_mod_instruction_hooks;
void psx_mod_instruction(CPUState *ctx, uint32_t pc, uint32_t insn);
extern int g_psx_mod_function_entry_hooks;
int psx_mod_function_entry(CPUState *ctx, uint32_t target);
int psx_mod_function_entry_active();

// The function-entry context kept across exception frames.
struct ModFunctionEntryContext {
    int entry_depth;
    void *plugin;
    CPUState *ctx;
    int finish;
};
void mod_runtime_function_entry_context_save(ModFunctionEntryContext *out);
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext *in);

// Disc content added by mods.
uint32_t mod_runtime_disc_extent_start();
uint32_t mod_runtime_disc_sector_count(uint32_t stock_count);
int mod_runtime_read_disc_extent(uint32_t lba, int raw, char *dst, uint32_t len);
int mod_runtime_patch_disc_sector(int lba, int raw, char *data, int len);
int mod_runtime_cdda_track_count();
uint32_t mod_runtime_cdda_track_start(int track);
int mod_runtime_read_cdda_sector(uint32_t lba, char *dst, uint32_t len, int *stock_lba);

// The mod interface: plain functions offered to the plug-ins compiled into
// the program. They check their arguments, return 1 for success and 0 for
// refusal or "nothing", never throw, and copy text into a caller buffer only
// when the whole text and its terminating zero fit.
extern "C" {
// Guest memory: reads through the bus's ordinary read path (a half in the
// low 16 bits), writes as host stores. A code word is also marked as code
// written at run time.
uint8_t psx_mod_read_byte(uint32_t addr);
uint32_t psx_mod_read_half(uint32_t addr);
uint32_t psx_mod_read_word(uint32_t addr);
void psx_mod_write_byte(uint32_t addr, uint8_t value);
void psx_mod_write_half(uint32_t addr, uint16_t value);
void psx_mod_write_word(uint32_t addr, uint32_t value);
void psx_mod_write_code_word(uint32_t addr, uint32_t value);
int psx_mod_game_started();

// The committed plan's value of an option (the selection's, else the
// option's default); the "current" form names the feature whose plug-in
// callback runs now.
int psx_mod_option_value(const char *package_id, const char *feature_id, const char *option_id, char *buffer,
                         uint32_t size);
int psx_mod_current_option_value(const char *option_id, char *buffer, uint32_t size);
// The current feature's resources in the committed plan: the chosen path
// (UTF-8), and the verified bytes loaded for it (valid while the plan stays
// committed).
int psx_mod_current_resource_path(const char *resource_id, char *buffer, uint32_t size);
int psx_mod_current_resource_bytes(const char *resource_id, uint64_t *data, uint64_t *size);

// Named counters: 128 slots filled in order of first use, never freed; the
// name pointer is kept as given (pass a literal). Amounts for names that
// find no slot go to the overflow total. The snapshot copies the first
// min(count, capacity) slots and returns the number in use.
void psx_mod_counter_add(const char *name, uint32_t amount);
int psx_mod_counters_snapshot(uint64_t names[], uint64_t values[], uint64_t stamps[], uint32_t capacity,
                              uint64_t *overflow);
// Empties every slot and the overflow total (tests).
void psx_mod_counters_reset();

// Widescreen and HUD tagging, forwarded to the widescreen layer.
int psx_mod_widescreen_x_margin();
int psx_mod_widescreen_view_x_margin();
int psx_mod_tag_hud_primitive(uint32_t packet_addr, int side);
int psx_mod_anchor_hud_primitive(uint32_t packet_addr, int anchor);
void psx_mod_tag_screen_mask_quad(uint32_t packet_addr);
void psx_mod_tag_radial_screen_mask_quad(uint32_t packet_addr, float scale);
int psx_mod_tag_world_primitive(uint32_t packet_addr, int world);
void psx_mod_set_adaptive_backdrop_preload(int on);

// The displayed width in pixels and the number of VRAM lines shown.
uint32_t psx_mod_display_width();
uint32_t psx_mod_display_height();

// HD textures: open the pack folder that the current feature's resource
// names, switch dumping (0 without an open pack), reopen the pack.
int psx_mod_set_hd_texture_pack(const char *resource_id, int replacements, int dumping);
int psx_mod_set_hd_texture_dump(int on);
int psx_mod_reload_hd_texture_pack();
}

// The title netplay profile's switch and options identity.
void psx_mod_netplay_set_active(int on);
int psx_mod_netplay_set_options_identity(const char *identity);

// Whether the active mod plan allows rollback netplay (true when no title
// profile restricts it).
int psx_mod_netplay_rollback_supported();

// The mod runtime at start-up (names in namespace KorvantelV4).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct RecompLauncherCModProvider;

namespace KorvantelV4 {
// The launcher's mod provider table (null while no mod runtime is built).
const RecompLauncherCModProvider *mod_runtime_launcher_provider();
// Resets the mod runtime, sets the mods root, scans the catalogue and loads
// its state file; false (with error when given) when mods cannot be used.
// The executable image is hashed for the plan's targets.
bool mod_runtime_initialize(const std::filesystem::path &mods_root, const std::string &game_id, uint32_t entry_pc,
                            const std::filesystem::path &exe_image, std::string *error);
// The executable's entry point, where its writes are applied (physical
// address; 0 while unknown): given at initialisation, or later by start-up
// when only the disc's boot file knows it.
void mod_runtime_set_entry_pc(uint32_t entry_pc);
uint32_t mod_runtime_entry_pc();
// Hashes the disc (once per path), prepares resources, resolves and
// installs the plan for it; save_state writes the selections on success.
// Before initialisation it installs nothing and succeeds. On failure the
// previously committed plan stays in force.
bool mod_runtime_commit(const std::filesystem::path &disc, std::string *error, bool save_state);
bool mod_runtime_prepare_for_launcher(const std::filesystem::path &disc, std::string *error);
bool mod_runtime_try_prepare_cached(const std::filesystem::path &disc);
// Whether an expected-byte guard refused the committed plan's writes (into
// the executable at its entry or after a state load, or into the disc);
// cleared when a plan is installed.
bool mod_runtime_guard_refused();
// The committed plan's fingerprint (empty when nothing is committed).
const std::string &mod_runtime_fingerprint();
const std::filesystem::path &mod_runtime_root();
// The derived disc image of the committed plan, empty when none: start-up
// mounts it in place of the stock image.
const std::filesystem::path &mod_runtime_effective_disc_path();
// The newest failure of an installation step, resource preparation or
// launcher edit (empty after a successful installation).
const std::string &mod_runtime_last_error();
// Counts plan changes made behind the launcher's back (netplay sessions);
// 0 at start.
uint64_t mod_runtime_generation();
void mod_runtime_set_hide_hidden_features(bool hide);
bool mod_runtime_hide_hidden_features();
void mod_runtime_set_session_plan_fp(const std::string &fingerprint);
const std::string &mod_runtime_session_plan_fp();
// Whether the committed netplay plan handles netplay input (the admission
// barrier then runs the local pad transform).
bool mod_runtime_netplay_input_active();
// Reads donor media ("psx-disc", "file", "n64-rom") of the given size and
// verifies its SHA-256; out holds the bytes (shared, read-only) on success,
// message says why on failure. Both are emptied first.
bool load_mod_media(const std::filesystem::path &path, const std::string &format, uint64_t size,
                    const std::string &sha256, std::shared_ptr<const std::vector<uint8_t>> &out,
                    std::string *message);
} // namespace KorvantelV4

void mod_runtime_activate_plugins();
void mod_runtime_enable_disc_patches();

// Whether save states are allowed during title netplay (true unless an
// active profile forbids them); after a state load, the committed writes
// re-applied and the plug-ins told; the internal-resolution line count a
// mod asks for (0 none).
int psx_mod_netplay_savestates_supported();
void mod_runtime_on_savestate_loaded();
int psx_mod_internal_resolution_request();
// Whether the title's netplay profile needs OpenGL retained texture banks.
int psx_mod_netplay_requires_texture_banks();
// Whether the active title profile has its own state digest, and that digest
// (0 without one); the machine's state digests mix it in.
int psx_mod_netplay_has_state_digest();
uint32_t psx_mod_netplay_state_digest();

// Resident disc-file pack reports as JSON: 1 when the whole report and its
// terminating zero fitted and were copied, else 0 (buffer untouched).
int psx_resident_status_json(char *buffer, uint32_t size);
int psx_resident_events_json(char *buffer, uint32_t size, uint64_t frame_lo, uint64_t frame_hi, uint32_t limit);
