// A runner whose game family has more dispatch-table rows than a 16-bit
// index can number: the rows guest's 66,000 one-instruction functions,
// each a row of the table, count its steps translated exactly as the
// interpreter does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/psxrun_exe_run.h"

namespace fs = std::filesystem;

namespace {

const std::string kBuild = KV_BINARY_DIR;

PsxrunExeRun run(const std::string &name, const std::string &extra)
{
    return psxrun_exe_run(KV_RUNNER, kBuild + "/guest/codegen/cg_rows.exe", fs::path(kBuild) / "codegen_rows_test" / name,
                          "--frames 300 " + extra);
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
    const PsxrunExeRun tr = run("translated", "");
    const PsxrunExeRun in = run("interpreted", "--interp-only");
    for (const PsxrunExeRun *r : {&tr, &in}) {
        EXPECT_EQ(r->status, 0) << r->err << r->summary;
        EXPECT_NE(r->summary.find(kLine), std::string::npos) << r->summary << r->err;
    }
    // Each run is called through the table (its steps run into each other).
    EXPECT_GE(number(tr.summary, "translated_game_calls"), 132u) << tr.summary;
    EXPECT_EQ(number(in.summary, "translated_game_calls"), 0u) << in.summary;
    EXPECT_GT(number(in.summary, "interpreted_game_instructions"), 66000u) << in.summary;
}
