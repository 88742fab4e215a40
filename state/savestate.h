// Save states as the running machine sees them: the per-check-point poll,
// the boot state and the disc scope of state file names.
#pragma once

#include <cstdint>

struct CPUState;

void savestate_poll(CPUState *ctx, uint32_t pc);
// State file names: disc > 0 adds "_disc<n>", otherwise no suffix.
void savestate_set_disc_scope(int disc);
void boot_state_trigger_capture(CPUState *ctx);
// Set when a boot state restored the CPU's timing bookkeeping.
extern int g_boot_state_cpu_timing_restored;

// Start-up's configuration of the save slots: the writable-state folder,
// the BIOS word sum, the game's entry address, the BIOS token ("openbios" or
// "scph1001") and the built-in BIOS record's word sum (0 when none).
void savestate_configure(const char *folder, uint32_t bios_checksum, uint32_t entry, const char *bios_token,
                         uint32_t builtin_word_sum);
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
