// Thousands of SYSCALL exceptions in a row through psxrun: the sysloop guest
// raises SYSCALL(0) 3,000 times under its own handler and under the BIOS's,
// with interrupts off and on, then returns. Each exception's handler returns
// into the program in the same dispatch loop, so the run neither trips the
// dispatch recursion guard nor grows the host stack, and the program's
// return is reported as a return; translated (the runner built around the
// guest's own translation), interpreted, and under the stock psxrun.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/read_file.h"

namespace fs = std::filesystem;

namespace {

const std::string kBuild = KV_BINARY_DIR;

struct RunResult {
    int status = -1;
    std::string summary, err;
};

RunResult run(const std::string &program, const std::string &name, const std::string &extra)
{
    const fs::path out = fs::path(kBuild) / "runtime_syscall_test" / name;
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string cmd = program + " --bios " + kBuild + "/bin/bios/openbios.bin --exe " + kBuild +
                            "/guest/sysloop/sysloop.exe --frames 600 " + extra + " --out " + out.string() + " 2>" +
                            (out / "stderr.txt").string() + " >/dev/null";
    const int st = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    const std::vector<uint8_t> s = read_file((out / "summary.json").string());
    r.summary.assign(s.begin(), s.end());
    const std::vector<uint8_t> e = read_file((out / "stderr.txt").string());
    r.err.assign(e.begin(), e.end());
    return r;
}

uint64_t number(const std::string &json, const std::string &key)
{
    const size_t k = json.find("\"" + key + "\": ");
    return k == std::string::npos ? 0 : std::strtoull(json.c_str() + k + key.size() + 4, nullptr, 10);
}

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
        const RunResult r = run(program, c.name, c.args);
        EXPECT_EQ(r.status, 0) << r.err << r.summary;
        for (const char *line : kLines)
            EXPECT_NE(r.summary.find(line), std::string::npos) << line << "\n" << r.summary << r.err;
        EXPECT_NE(r.summary.find("\"stop\": \"the guest returned after "), std::string::npos) << r.summary;
        EXPECT_NE(r.summary.find("(v0 = 0, 0x00000000)"), std::string::npos) << r.summary;
        EXPECT_EQ(r.err.find("FATAL"), std::string::npos) << r.err;
        EXPECT_GT(number(r.summary, "delivered"), 0u) << "interrupts came in between: " << r.summary;
        if (c.translated) {
            EXPECT_GT(number(r.summary, "translated_game_calls"), 0u) << r.summary;
        } else {
            EXPECT_EQ(number(r.summary, "translated_game_calls"), 0u) << r.summary;
        }
    }
}
