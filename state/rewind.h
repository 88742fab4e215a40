// Rewind and the state self-check: their polls at the check point.
#pragma once

#include <cstdint>

struct CPUState;

void psx_rewind_poll(CPUState *ctx, uint32_t pc);
void psx_selfcheck_poll(CPUState *ctx, uint32_t pc);
int psx_selfcheck_enabled();

// Start-up's configuration of rewind and the self-check, and the shut-down.
// The setters snap to the allowed values (interval 1, 4, 8, 12, 15; depth
// 50, 100, 150, 200; ties to the smaller); PSX_REWIND, PSX_REWIND_INTERVAL,
// PSX_REWIND_FMV_INTERVAL and PSX_REWIND_DEPTH override them the first
// time the settings are needed.
void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int interval);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry);
void psx_rewind_shutdown();
// The keys named at the end of configure's "rewind on" line ("F8 / View /
// L3" until set; null or empty: none, for a program without a window).
// The text must stay valid.
void psx_rewind_set_key_hints(const char *text);
// 1 when rewind is on, configured and has its ring.
int psx_rewind_enabled();
uint32_t psx_rewind_interval();
uint32_t psx_rewind_fmv_interval();
uint32_t psx_rewind_depth();
// Once per presented frame: counts the frame and decides whether a capture
// is due at the next safe point.
void psx_rewind_note_frame();
// The safe point behind psx_rewind_poll: a pending load (which resumes the
// guest and does not return when it succeeds), else a due capture.
void psx_rewind_safe_point(CPUState *ctx, uint32_t pc);
// Number of thumbnail entries (one per stored state), the selected entry
// and an entry's tick (0 outside the list).
int psx_rewind_snap_count();
int psx_rewind_selection();
uint32_t psx_rewind_entry_tick(int index);
// Direct navigation: step the selection, load the selection, close.
void psx_rewind_move(int delta);
void psx_rewind_accept();
void psx_rewind_cancel();
// The panel image, redrawn first when something changed (tests, debug).
const uint32_t *psx_rewind_panel_pixels();

// What rewind calls outside itself, for tests: each member left null keeps
// the program's own (on-screen messages, the rewind key's label, the
// frontend's post-load reset, the guest scheduler's resume).
struct RewindHooks {
    void (*osd)(const char *text, int ms);
    const char *(*key_label)();
    void (*loaded)();
    void (*resume)(uint32_t pc);  // must not return
};
void psx_rewind_set_hooks(const RewindHooks *hooks);
// Forgets settings, history and overlay state (tests).
void psx_rewind_reset();

// The state self-check (PSX_RB_SELFCHECK): every few hundred frames a raw
// machine state is taken at a safe point, a window of frames is recorded
// (pads and state digests per frame), and the state is loaded back and the
// window replayed with the recorded pads, comparing digests frame by frame;
// each window is reported PASS or FAIL on stderr. Needs the HLE scheduler.
void psx_selfcheck_init(CPUState *cpu, uint32_t bios_checksum, uint32_t entry);
// Once per frame after the frontend applied the pads; hold_off 1 while the
// pad set-up allows no window (more than two local pads without multitap).
void psx_selfcheck_finish_frame(int hold_off);
// At present time: performs a pending load of the window's state (resumes
// the guest and does not return when it loads).
void psx_selfcheck_flush_load();
// Phases 2..5 (nothing calls it).
int psx_selfcheck_defer_present();
// Current phase: 0 off, 1 idle, 2 arming, 3 recording, 4 load due, 5 replaying.
int psx_selfcheck_phase();
// Totals of passed and failed windows.
void psx_selfcheck_totals(uint32_t *passed, uint32_t *failed);

// What the self-check calls outside itself, for tests: each member left
// null keeps the program's own (the guest scheduler's resume, the
// frontend's reset after a load).
struct SelfcheckHooks {
    void (*resume)(uint32_t pc);  // must not return
    void (*loaded)();
};
void psx_selfcheck_set_hooks(const SelfcheckHooks *hooks);
// Forgets settings, windows and totals (tests); the mode is off until the
// next psx_selfcheck_init.
void psx_selfcheck_reset();

// The rewind strip as the frontend's overlay presents it: whether it needs
// presenting (visible, sliding or to be erased), its ARGB image (authored
// for a 480-line screen; 0 with null and zero sizes while hidden) and its
// slide-in fraction 0..1.
int psx_rewind_needs_present();
int psx_rewind_overlay_image(uint32_t **pixels, int *w, int *h);
float psx_rewind_slide();
// The rewind overlay as the host's hotkeys reach it.
void psx_rewind_toggle();
int psx_rewind_is_open();
// Non-zero while a mod blocks rewind on the title screen.
int psx_rewind_title_blocked();
int psx_rewind_set_title_blocked(int blocked);

// The self-check's input: a forced port-1 word of its input-mash mode
// (non-zero when it supplies one), the pads applied each frame, and whether
// it owns or re-simulates the input.
int psx_selfcheck_mash_override(uint16_t *word);
void psx_selfcheck_note_pad(int slot, uint16_t buttons, uint8_t ax0, uint8_t ax1, uint8_t ax2, uint8_t ax3,
                            uint8_t type);
int psx_selfcheck_input_locked();
int psx_selfcheck_resim_active();
// Whether pad input comes from the self-check's recorded window this frame.
int psx_selfcheck_replay_input();

// The open overlay's held navigation (step, load the selection, close) and
// its slide animation at present time.
void psx_rewind_nav_held(bool left, bool right, bool accept, bool cancel, uint32_t now_ms);
void psx_rewind_present_tick(uint32_t now_ms);
