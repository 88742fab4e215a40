// How much of a run was translated code and how much was interpreted: the
// counts psxrun's summary, korvantel's exit line and the last-run report
// carry. Reads counters only (safe in a signal handler).
#pragma once

#include <cstdint>

struct PsxRunCounts {
    uint64_t translated_calls;               // calls into the BIOS module's translated code
    uint64_t translated_game_calls;          // calls into the game's translated code (not among the above)
    uint64_t interpreted_instructions;       // instructions the interpreter ran
    uint64_t interpreted_game_instructions;  // of them, from entries inside the game's text
};

PsxRunCounts psx_run_counts();
