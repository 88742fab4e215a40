// The launcher's system profile and the one way start-up shows a problem to
// the user.
#pragma once

struct RecompLauncherCGameInfo;

// Stamps the PlayStation system profile (system name and id, media noun and
// the pages and options the launcher offers for it) into a zero-filled game
// record. Fields the profile does not name stay as they were. Null ignored.
void launcher_profile_apply(RecompLauncherCGameInfo *game_info);

// Case-insensitive comparison of two texts (ASCII letters folded, exact
// length); false when either is null.
bool lps_streq_ci(const char *a, const char *b);

// Writes "title: text" to stderr and, unless the run is headless or its
// window hidden, shows a modal warning box with the same title and text
// (no parent window) and waits until the user closes it.
void launcher_warning(const char *title, const char *text);

// Tests: while a sink is set, every box the program would show goes to the
// sink instead (title, text); null shows real boxes again.
void launcher_warning_set_box_sink(void (*sink)(const char *title, const char *text));
