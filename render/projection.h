// Captured GTE projection histories and their replay state.
#pragma once

// Clears every captured projection history and replay state (after a
// state load).
void psx_projection_reset_session();
