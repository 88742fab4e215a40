// Function trace and game-start detection.
#pragma once

// Non-zero once the game (not the BIOS) has started running.
int fntrace_is_game_started();
