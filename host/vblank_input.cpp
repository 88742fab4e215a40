/*
 * Turns player one's pad shortcuts into host actions and feeds pad state to the serial port once
 * per VBlank. The frame callback claims shortcut buttons first, then, unless headless, acts on
 * shortcut presses, and samples the pads last; a low-latency frame may sample again after the
 * pacing wait. The claim latch and the was-down flags carry state from one VBlank to the next.
 */
#include "host/vblank_input.h"

#include "host/host_events.h"
#include "host/host_input.h"
#include "host/osd.h"
#include "host/savestate_menu.h"
#include "host/startup_options.h"
#include "host/vblank.h"
#include "machine/sio.h"
#include "state/rewind.h"
#include "state/savestate.h"

namespace {
int s_menu_was_down = 0, s_rewind_was_down = 0, s_ff_toggle_was_down = 0;

bool shortcut_allowed(int index)
{
    if (!((g_direct_shortcut_allowed >> index) & 1u))
        return false;
    return index != 0 || (g_rewind_enabled && !psx_rewind_title_blocked());
}
} // namespace

void vblank_claim_p1_buttons()
{
    // The order must match the bits of g_direct_shortcut_allowed, since i is also the index passed
    // to shortcut_allowed.
    const int codes[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                          g_hotkey_pad_fast_forward_toggle};
    uint32_t m = 0;
    for (int i = 0; i < 4; ++i) {
        if (!shortcut_allowed(i) || codes[i] <= 1000)
            continue;
        const uint32_t mask = (uint32_t)(codes[i] - 1000);
        // Only single-button shortcuts are claimed: 1004 gives mask 4 and is, 1272 gives 272 (256
        // + 16) and is not.
        if ((mask & (mask - 1)) == 0 && mask < (1u << 26))
            m |= mask;
    }
    const uint32_t d = hotkey_p1_buttons_held();
    const uint32_t prev = g_p1_claim_latched;
    // A claimed button stays claimed until released, even if its shortcut is disallowed meanwhile:
    // with m = 0 and prev = d = 4, both results stay 4.
    g_p1_claim_latched = d & (m | prev);
    g_p1_claimed_buttons = m | (d & prev);
}

void vblank_pad_hotkeys()
{
    if (!g_players[0].gamepad) {
        s_menu_was_down = s_rewind_was_down = s_ff_toggle_was_down = 0;
        return;
    }
    const int menu = hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu);
    const int rewind = hotkey_shortcut_down(0, g_hotkey_pad_rewind);
    const int toggle = hotkey_shortcut_down(3, g_hotkey_pad_fast_forward_toggle);
    if (menu && !s_menu_was_down && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        if (savestate_menu_open) {
            savestate_menu_open = 0;
            psx_savestate_menu_set_state(0, savestate_menu_slot);
            host_osd_push("Save states closed", 800);
        } else {
            savestate_menu_open = 1;
            savestate_menu_ignore_toggle_release = 1;
            savestate_menu_open_key = 0;
            psx_savestate_menu_set_state(1, savestate_menu_slot);
        }
    }
    if (rewind && !s_rewind_was_down && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    }
    if (toggle && !s_ff_toggle_was_down)
        fast_forward_toggle_flip();
    // Stored even when the press was ignored, so a shortcut held while rewind closes must be
    // released before it fires.
    s_menu_was_down = menu;
    s_rewind_was_down = rewind;
    s_ff_toggle_was_down = toggle;
}

void vblank_sample_pads()
{
    if (!psx_selfcheck_replay_input()) {
        if (g_headless) {
            uint16_t word = 0xFFFF;
            if (psx_selfcheck_mash_override(&word)) {
                apply_input_override_to_sio(word);
            } else {
                // Pad bits are active low, so 0xFFFF means nothing is pressed.
                sio_set_pad_state_slot(0, 0xFFFF);
                sio_set_pad_state_slot(1, 0xFFFF);
            }
        } else {
            host_events_keep_queued_shortcut_keys();
            sample_pad_into_sio();
        }
    }
    env_pad_hold_apply();
}
