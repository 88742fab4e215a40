// A runner whose game family is the sysexc guest's own translation: the
// guest installs its exception handler and raises SYSCALL(0) from
// translated code; the handler must see the SYSCALL's address in EPC and
// return past it to the caller, as the interpreter does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/psxrun_exe_run.h"

namespace {

const std::string kBuild = KV_BINARY_DIR;

PsxrunExeRun run(const std::string &name, const std::string &extra)
{
    return psxrun_exe_run(KV_RUNNER, kBuild + "/guest/sysexc/sysexc.exe",
                          std::filesystem::path(kBuild) / "psxrun_game_test" / name, "--frames 300 " + extra);
}

}  // namespace

TEST(PsxrunGameFamily, TranslatedSyscallZeroReturnsToItsCaller)
{
    const char kLine[] = "sysexc: answer 0000005A handler ran 1 cause 00000020 epc at the syscall\\nsysexc: done";
    struct Case {
        const char *name, *args;
        bool translated;
    } cases[] = {
        {"translated", "", true},
        {"interpreted", "--interp-only", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PsxrunExeRun r = run(c.name, c.args);
        EXPECT_EQ(r.status, 0) << r.err << r.summary;
        EXPECT_NE(r.summary.find(kLine), std::string::npos) << r.summary << r.err;
        if (c.translated) {
            EXPECT_GT(summary_number(r.summary, "translated_game_calls"), 0u) << r.summary;
        } else {
            EXPECT_EQ(summary_number(r.summary, "translated_game_calls"), 0u) << r.summary;
        }
    }
}
