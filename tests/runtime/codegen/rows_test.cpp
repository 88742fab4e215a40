// A runner whose game family has more dispatch-table rows than a 16-bit
// index can number: the rows guest's 66,000 one-instruction functions,
// each a row of the table, count its steps translated exactly as the
// interpreter does.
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
    const fs::path out = fs::path(kBuild) / "codegen_rows_test" / name;
    fs::remove_all(out);
    fs::create_directories(out);
    const std::string cmd = std::string(KV_RUNNER) + " --bios " + kBuild + "/bin/bios/openbios.bin --exe " + kBuild +
                            "/guest/codegen/cg_rows.exe --frames 300 " + extra + " --out " + out.string() + " 2>" +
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

TEST(CodegenRows, MoreRowsThanA16BitIndexRunTranslated)
{
    // 132 runs of 500 steps: 0x101D0.
    const char kLine[] = "rows: 000101D0 steps";
    const RunResult tr = run("translated", "");
    const RunResult in = run("interpreted", "--interp-only");
    for (const RunResult *r : {&tr, &in}) {
        EXPECT_EQ(r->status, 0) << r->err << r->summary;
        EXPECT_NE(r->summary.find(kLine), std::string::npos) << r->summary << r->err;
    }
    // Each run is called through the table (its steps run into each other).
    EXPECT_GE(number(tr.summary, "translated_game_calls"), 132u) << tr.summary;
    EXPECT_EQ(number(in.summary, "translated_game_calls"), 0u) << in.summary;
    EXPECT_GT(number(in.summary, "interpreted_game_instructions"), 66000u) << in.summary;
}
