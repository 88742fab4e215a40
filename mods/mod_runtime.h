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

// Guest memory for mods: reads through the bus's ordinary read path (a half
// in the low 16 bits), writes as host stores.
uint32_t psx_mod_read_half(uint32_t addr);
uint32_t psx_mod_read_word(uint32_t addr);
void psx_mod_write_half(uint32_t addr, uint16_t value);
void psx_mod_write_word(uint32_t addr, uint32_t value);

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
// Sets the mods root, scans the catalogue and loads its state file; false
// (with error) when mods cannot be used.
bool mod_runtime_initialize(const std::filesystem::path &mods_root, const std::string &game_id, uint32_t entry,
                            const std::filesystem::path &boot_exe, std::string &error);
// Resolves and installs the mod plan for the disc; false with error.
bool mod_runtime_commit(const std::filesystem::path &disc, std::string &error, int save_state);
// The private disc image of the committed plan, empty when none.
std::filesystem::path mod_runtime_effective_disc_path();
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
