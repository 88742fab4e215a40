// Thousands of SYSCALL exceptions in a row through psxrun: the sysloop guest
// raises SYSCALL(0) 3,000 times under its own handler and under the BIOS's,
// with interrupts off and on, then returns. Each exception's handler returns
// into the program in the same dispatch loop, so the run neither trips the
// dispatch recursion guard nor grows the host stack, and the program's
// return is reported as a return; translated (the runner built around the
// guest's own translation), interpreted, and under the stock psxrun.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/psxrun_exe_run.h"

namespace {

const std::string kBuild = KV_BINARY_DIR;

}  // namespace

TEST(SyscallExceptions, ThousandsInARowRunInConstantStackAndTheProgramReturns)
{
    const char *kLines[] = {
        "sysloop: own handler, interrupts off: 3000 SYSCALLs, all back, the handler saw each and no interrupt\\n",
        "sysloop: own handler, interrupts on: 12000 SYSCALLs, all back, the handler saw each and interrupts\\n",
        "sysloop: BIOS handler, interrupts off: 3000 SYSCALLs, all back\\n",
        "sysloop: BIOS handler, interrupts on: 12000 SYSCALLs, all back\\n",
        "sysloop: done\\n",
    };
    const struct Case {
        const char *name, *program, *args;
        bool translated;
    } cases[] = {
        {"translated", KV_RUNNER, "", true},
        {"interpreted", KV_RUNNER, "--interp-only", false},
        {"stock", "", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = *c.program ? c.program : kBuild + "/bin/psxrun";
        const PsxrunExeRun r = psxrun_exe_run(program, kBuild + "/guest/sysloop/sysloop.exe",
                                              std::filesystem::path(kBuild) / "runtime_syscall_test" / c.name,
                                              std::string("--frames 600 ") + c.args);
        EXPECT_EQ(r.status, 0) << r.err << r.summary;
        for (const char *line : kLines)
            EXPECT_NE(r.summary.find(line), std::string::npos) << line << "\n" << r.summary << r.err;
        EXPECT_NE(r.summary.find("\"stop\": \"the guest returned after "), std::string::npos) << r.summary;
        EXPECT_NE(r.summary.find("(v0 = 0, 0x00000000)"), std::string::npos) << r.summary;
        EXPECT_EQ(r.err.find("FATAL"), std::string::npos) << r.err;
        EXPECT_GT(summary_number(r.summary, "delivered"), 0u) << "interrupts came in between: " << r.summary;
        if (c.translated) {
            EXPECT_GT(summary_number(r.summary, "translated_game_calls"), 0u) << r.summary;
        } else {
            EXPECT_EQ(summary_number(r.summary, "translated_game_calls"), 0u) << r.summary;
        }
    }
}
