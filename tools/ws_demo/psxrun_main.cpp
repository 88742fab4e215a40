// The headless runner's main, entered as psxrun_main by ws_demo.
#define main psxrun_main
#include "tools/psxrun/main.cpp"
