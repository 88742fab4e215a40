// A runner whose game family is the sysexc guest's own translation: the
// guest installs its exception handler and raises SYSCALL(0) from
// translated code; the handler must see the SYSCALL's address in EPC and
// return past it to the caller, as the interpreter does.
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

RunResult run(const std::string &name, const std::string &extra)
{
    const fs::path out = fs::path(kBuild) / "psxrun_game_test" / name;
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string cmd = std::string(KV_RUNNER) + " --bios " + kBuild + "/bin/bios/openbios.bin --exe " + kBuild +
                            "/guest/sysexc/sysexc.exe --frames 300 " + extra + " --out " + out.string() + " 2>" +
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
        const RunResult r = run(c.name, c.args);
        EXPECT_EQ(r.status, 0) << r.err << r.summary;
        EXPECT_NE(r.summary.find(kLine), std::string::npos) << r.summary << r.err;
        if (c.translated) {
            EXPECT_GT(number(r.summary, "translated_game_calls"), 0u) << r.summary;
        } else {
            EXPECT_EQ(number(r.summary, "translated_game_calls"), 0u) << r.summary;
        }
    }
}
