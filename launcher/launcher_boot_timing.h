// Start-up timing marks: named instants of the way from process entry to
// the launcher window and the game.
#pragma once

// Records the mark `name` (such as "host:main_enter"). While
// PSX_LAUNCHER_BOOT_TIMING or LNG_BOOT_TIMING is set, each mark prints one
// line on stderr:
//   [boot-timing] <name> +<ms since the first mark> ms
// Otherwise it does nothing. Safe to call from any thread.
void launcher_boot_timing_mark(const char *name);
