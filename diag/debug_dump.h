// Freeze-dump fragments of the debug server's write-trace stores.
#pragma once

// {"total":N,"records":[...]} of the newest records of the recent-writes
// ring and of the all-writes ring; the text's length.
int debug_server_freeze_dump_wtrace_json(char *buf, int size);
int debug_server_freeze_dump_wtrace_all_json(char *buf, int size);
