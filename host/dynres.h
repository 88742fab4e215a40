// The dynamic-resolution tick, once per VBlank after the frame's work.
// Stand-in in host/frontend_seams.cpp until it is built.
#pragma once

void dynres_tick();
