// Save states as the running machine sees them: twelve slots per game (a
// compressed machine state, a 128 x 96 thumbnail and an optional texture
// residency file each), requests from the frontend, the debug server and
// start-up carried out at the interrupt check's safe point, the boot state
// and the disc scope of state file names. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

constexpr int SAVESTATE_SLOTS = 12;
constexpr uint32_t SAVESTATE_THUMB_MAGIC = 0x48545350u;  // "PSTH"
constexpr int SAVESTATE_THUMB_W = 128;
constexpr int SAVESTATE_THUMB_H = 96;

// The safe point: runs a pending save or load. A successful load resumes the
// guest at the loaded pc and does not return.
void savestate_poll(CPUState *ctx, uint32_t pc);
// State file names: disc > 0 adds "_disc<n>", otherwise no suffix.
void savestate_set_disc_scope(int disc);
void boot_state_trigger_capture(CPUState *ctx);
// Set when a boot state restored the CPU's timing bookkeeping.
extern int g_boot_state_cpu_timing_restored;

// Start-up's configuration of the save slots: the writable-state folder,
// the BIOS word sum, the game's entry address, the BIOS token ("openbios" or
// "scph1001") and the built-in BIOS record's word sum (0 when none). The
// slots live in <folder>/<bios token>/<game key>/ (the game key as
// savestate_set_game gave it; without one, in the BIOS's folder). States
// kept in the BIOS's folder before slots were kept per game, under this
// game's entry address, move into the game's folder when they are this
// game's (see savestate_set_game); nothing is replaced there. Prints the
// slot folder on stdout.
void savestate_configure(const char *folder, uint32_t bios_checksum, uint32_t entry, const char *bios_token,
                         uint32_t builtin_word_sum);
// The game the slots belong to, given before savestate_configure: `key`
// names its folder (a plain file name of at most 63 characters, else
// none), `text` is its boot executable's text as it lies in RAM from
// `load_address` (copied; kept until the configuration). An older state is
// this game's when it passes the load's header checks and its RAM holds at
// least half of the text's non-zero words unchanged there.
void savestate_set_game(const char *key, const uint8_t *text, size_t text_len, uint32_t load_address);
const char *savestate_game_key();
// Queues a load of slot 0..11 for the next safe point: 1 accepted, 0 refused.
int savestate_request_load(int slot);

// The save-state menu's full-screen ARGB overlay: whether it needs
// presenting (the menu is open) and its image (0 with null and zero sizes
// while closed).
int psx_savestate_menu_needs_present();
int psx_savestate_menu_overlay_image(uint32_t **pixels, int *w, int *h);

// The save-state menu's open flag and selected slot (0..11).
void psx_savestate_menu_set_state(int open, int slot);
// Blocks or unblocks save states for the title; returns the new flag.
int savestate_set_title_blocked(int blocked);

// Queues a save to slot 0..11 for the next safe point: 1 accepted, 0
// refused (the subsystem shows why).
int savestate_request_save(int slot);
// Whether slot 0..11's state file exists and is not empty.
int savestate_slot_exists(int slot);
// Non-zero while save states are blocked for the title mode.
int savestate_title_blocked();
// The menu image is redrawn after a slot file changed.
void psx_savestate_menu_note_slots_changed();
// Whether the menu image will be redrawn before it is handed out again.
int psx_savestate_menu_dirty();

// Slot files and status.
int savestate_slot_mtime(int slot, int64_t *out_time);
int savestate_read_thumb(int slot, uint32_t *pixels, int w, int h);
int savestate_pending();
void savestate_status_json(char *buf, size_t size);
const char *savestate_dir();
const char *savestate_root_dir();
const char *savestate_bios_token();
uint32_t savestate_openbios_wordsum();
void savestate_get_integrity(uint32_t *out_bios_checksum, uint32_t *out_entry_pc);
int savestate_slot_path(int slot, char *buf, size_t size);
int savestate_take_load_completed();
int savestate_take_load_failed();
int savestate_take_save_failed();
uint32_t savestate_last_save_pc();
int savestate_read_slot(int slot, uint8_t **out_data, size_t *out_len);
int savestate_slot_compatible(int slot, char *reasons, size_t size);
int savestate_write_slot(int slot, const uint8_t *data, size_t len);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t *data, size_t len);

// The resume PC a state taken now would carry: the first usable one of the
// interrupt code's resume latch, `hint`, the CPU's pc, the compiled-code
// interrupt resume pc, the last interrupt-check pc, the rollback engine's
// safe block pc and ra (0: none). Usable: non-zero, word-aligned,
// dispatchable and not an exception vector.
uint32_t savestate_choose_resume_pc(const CPUState *cpu, uint32_t hint);
int savestate_resume_pc_usable(uint32_t pc);
// The 128 x 96 thumbnail of the current display (nearest pixel, alpha 0xFF);
// every pixel is `disabled_pixel` while the display is off.
void savestate_fill_thumbnail(uint32_t *px, uint32_t disabled_pixel);

// What the subsystem calls outside itself, for headless runners and tests:
// each member left null keeps the program's own (the frontend's messages and
// resets, the high-resolution clock, the guest scheduler's resume).
struct SavestateHooks {
    uint64_t (*now_ms)();
    void (*refused)(int op, int slot, const char *message);
    void (*notify)(int op, int slot, int ok);
    void (*loaded)();
    void (*resume)(uint32_t pc);  // must not return
};
void savestate_set_hooks(const SavestateHooks *hooks);  // null: the program's own
// Forgets the configuration, requests and status (tests and re-configuration).
void savestate_reset();
