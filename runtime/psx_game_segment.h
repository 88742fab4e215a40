// The segment translated game code runs in. Its own addresses (resume keys,
// links, the addresses it passes to the runtime) are physical, the run form
// of the translation; the dispatcher notes the segment bits (0 for KUSEG,
// 0x80000000 for KSEG0, 0xA0000000 for KSEG1) of the address it enters game
// code at, and each translated function keeps them from its entry, so that
// an exception it raises gives EPC the address the CPU ran (0x80010064 for
// code entered at 0x8001xxxx, not 0x00010064).
#pragma once

#include <cstdint>

extern uint32_t g_psx_game_run_segment;
