// The headless runner's main, entered as psxrun_main by ws_demo and
// bench_gl_frame_gen_guest.
#define main psxrun_main
#include "tools/psxrun/main.cpp"
