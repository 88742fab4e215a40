// The post-load probe, run at the end of every VBlank. Stand-in in
// host/frontend_seams.cpp until it is built.
#pragma once

void post_load_probe_on_vblank(int turbo, int presented);
