// Function trace and game-start detection. Not implemented yet: the game is
// never reported as started.
#include "core/fntrace.h"

int fntrace_is_game_started() { return 0; }
