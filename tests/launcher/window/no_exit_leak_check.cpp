// The launch-commit tests run the mod commit on the launcher's worker
// thread. In full runs of the suite the leak checker's thread walk at the
// exit of this program faults ("Tracer caught signal 11") after every check
// has passed, so this program alone runs without the exit-time leak check.
extern "C" const char* __asan_default_options() { return "leak_check_at_exit=0"; }
extern "C" const char* __lsan_default_options() { return "leak_check_at_exit=0"; }
