// Process entry and the launcher stage.
#include "host/startup.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "launcher/launcher_boot_timing.h"

namespace {
char s_stdout_buf[512];
char s_stderr_buf[512];
} // namespace

void startup_enter_process(const char *identity)
{
    // Output into a pipe whose reader has gone must not kill the process
    // before its first line is out: the write fails instead, and the run
    // ends with its report (the crash handlers keep this).
    std::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, s_stdout_buf, _IOLBF, sizeof s_stdout_buf);
    std::setvbuf(stderr, s_stderr_buf, _IOLBF, sizeof s_stderr_buf);
    std::fprintf(stderr, "korvantel: main() entered\n");
    std::fprintf(stderr, "korvantel: execution=%s identity=%s\n", KORVANTEL_EXECUTION_FLAVOUR, identity);
    std::fflush(stderr);
    launcher_boot_timing_mark("host:main_enter");
}

bool startup_launcher_wanted(const StartupRun &run)
{
    if (run.opts.force_launcher)
        return true;
    if (std::getenv("PSX_NO_LAUNCHER"))
        return false;
    if (run.opts.skip_launcher)
        return false;
    if (run.settings.has_skip_launcher && run.settings.skip_launcher)
        return false;
    return true;
}
