// Crash reports: a dump of the run's trace state with a reason line.
#pragma once

void psx_crash_trace_dump(const char *reason, const char *extra);
