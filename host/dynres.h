// Dynamic resolution as the frontend drives it: the tick once per VBlank
// after the frame's work (stand-in in host/frontend_seams.cpp until it is
// built), and the hold a state load asks of the next tick.
#pragma once

void dynres_tick();
// A state load holds the controller for seconds at the next tick.
void dynres_note_state_load(double seconds);
// The hold still pending (0 when none).
double dynres_pending_hold_s();
