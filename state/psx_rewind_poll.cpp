// The interrupt check's rewind poll, alone in its object so that a test can
// record the poll in its place without the controller.
#include "state/rewind.h"

void psx_rewind_poll(CPUState *ctx, uint32_t pc) { psx_rewind_safe_point(ctx, pc); }
