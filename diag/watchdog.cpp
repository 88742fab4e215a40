// The starvation watchdog keeps no state in this build: its heartbeat,
// given from host wait loops, the debug server's poll and its sends, is
// empty.
#include "diag/crash_trace.h"

void starvation_watchdog_heartbeat() {}
