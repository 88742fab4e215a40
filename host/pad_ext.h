// Mod controller sources (a mod supplies a player's whole controller state
// each frame), pad transforms (a mod rewrites the resolved pad), and the
// resolve step that combines them with the local capture for one player and
// one frame. Main thread only.
#pragma once

#include <cstdint>

#include "host/netplay.h"

// A controller state delivered by a source (28 bytes).
struct PSXModControllerState {
    uint32_t struct_size;  // 28
    uint32_t buttons;      // active low, at most 0xFFFF
    uint32_t lx, ly, rx, ry;
    uint32_t analog;       // 0 or 1
};
using PsxModControllerSourceFn = int (*)(PSXModControllerState *out);

// What a transform receives (44 bytes).
struct PSXModPadFrame {
    uint32_t struct_size;  // 44
    uint32_t player;       // 0-based slot
    uint32_t buttons;
    uint32_t ax0, ax1, ax2, ax3;
    uint32_t type;
    uint32_t host_flags;   // bit 0 gamepad open, bit 1 left trigger axis, bit 2 right trigger axis
    uint32_t host_l2, host_r2;
};
// What a transform returns (40 bytes).
struct PSXModPadOutput {
    uint32_t struct_size;  // 40
    uint32_t buttons;
    uint32_t type;
    uint32_t ax0, ax1, ax2, ax3;
    uint32_t analog_1, analog_2, analog_3;
};
struct PSXModPadTransform;
using PsxModPadTransformFn = int (*)(const PSXModPadFrame *frame, PSXModPadOutput *out,
                                     const PSXModPadTransform *registration, uint32_t player);
// A transform's registration (24 bytes).
struct PSXModPadTransform {
    uint32_t struct_size;    // 24
    uint32_t allowed_types;  // bit t allows pad type t
    uint32_t initial_type;
    PsxModPadTransformFn callback;
};

// Mod interface: 1 accepted, 0 rejected.
int psx_mod_set_controller_source(unsigned player, PsxModControllerSourceFn fn);
int psx_mod_set_pad_transform(unsigned player, const PSXModPadTransform *t);

void mod_controller_source_reset();
void mod_pad_transform_reset();
void mod_controller_source_begin_frame();
int mod_controller_source_present(unsigned player);
int mod_controller_source_sample(unsigned player, PSXModControllerState *out, int *released);
int mod_pad_transform_initial_type(unsigned player);
int mod_pad_transform_run(unsigned player, const PSXModPadFrame *frame, const PSXModPadOutput *proposed,
                          PSXModPadOutput *out);

// The operations of the resolve step; any may be null.
struct PadExtCallbacks {
    void *user;
    int (*guard_active)(void *user);
    int (*capture_local)(void *user, unsigned slot, PsxNetPad *pad, int guard);
    int (*source_sample)(void *user, unsigned slot, PSXModControllerState *state, int *released);
    void (*source_release)(void *user, unsigned slot, PsxNetPad *pad);
    void (*source_resolve)(void *user, unsigned slot, const PSXModControllerState *state, int guard, PsxNetPad *pad);
    void (*mouse_reset)(void *user);
    void (*mouse_fold)(void *user, int valid, int type, uint16_t buttons, uint8_t *axis2, uint8_t *axis3);
    void (*host_extras)(void *user, unsigned slot, uint32_t *flags, uint32_t *l2, uint32_t *r2);
    int (*pad_transform)(void *user, unsigned slot, const PSXModPadFrame *frame, const PSXModPadOutput *proposed,
                         PSXModPadOutput *out);
    int (*host_pad)(void *user, unsigned slot, uint16_t *buttons, uint8_t axes[4]);
};
int pad_ext_resolve(const PadExtCallbacks *ops, unsigned slot, PsxNetPad *pad);
// The frontend's table.
const PadExtCallbacks *pad_ext_frontend_callbacks();

// The conditions that keep the local mouse off; all zero means live.
struct PadExtLiveRecord {
    uint32_t caller, headless, netplay, netplay_resim, selfcheck_locked, selfcheck_resim, render_pass,
        savestate_menu, rewind_open, input_guard;
};
int pad_ext_live(const PadExtLiveRecord *record);
bool local_mouse_live(int blocked);
// Whether the save-state input guard holds now.
int pad_ext_guard_active(void *user);
// Trigger conversion of a raw axis value to 0..255.
uint32_t pad_ext_trigger_byte(int v);
