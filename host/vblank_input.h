// The input steps of the per-VBlank work: player 1's buttons claimed by
// direct shortcuts, the gamepad hotkeys on their press edges, and the pads
// into the serial port.
#pragma once

// Buttons of player 1's gamepad that single-button direct shortcuts take
// from the game (g_p1_claimed_buttons).
void vblank_claim_p1_buttons();
// Save-state menu, rewind and fast-forward toggle from player 1's gamepad.
void vblank_pad_hotkeys();
// Pads into the serial port (the sampler, or released ports without a
// window), then PSX_HOLD_PADS.
void vblank_sample_pads();
