// Dynamic resolution: the pending state-load hold the next tick consumes.
#include "host/dynres.h"

namespace {
double s_pending_hold_s = 0.0;
}

void dynres_note_state_load(double seconds) { s_pending_hold_s = seconds > 0 ? seconds : 0.0; }

double dynres_pending_hold_s() { return s_pending_hold_s; }
