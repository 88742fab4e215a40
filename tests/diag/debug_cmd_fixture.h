// The debug commands as the poll runs them, for the command tests: a
// request line in, the reply text out; reply checks through Python's JSON
// parser; and the fixture of a booted machine with fresh stores inside a
// private working folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "diag/debug_commands.h"
#include "diag/debug_records.h"
#include "diag/debug_server.h"
#include "diag/debug_stores.h"
#include "diag/trace_rings.h"
#include "mods/mod_runtime.h"
#include "runtime/psx_cpu_state.h"
#include "tests/support/machine_boot.h"
#include "tests/support/scoped_temp_cwd.h"

namespace kv_diag_test {

namespace fs = std::filesystem;

inline std::string run(const std::string &line)
{
    size_t n = 0;
    const char *r = debug_server_run_line(line.c_str(), &n);
    return r ? std::string(r, n) : std::string();
}

// A one-line reply without its newline.
inline std::string one(const std::string &line)
{
    std::string r = run(line);
    if (!r.empty() && r.back() == '\n')
        r.pop_back();
    return r;
}

// The replies in a folder all parse, each beginning "id" then "ok".
inline bool replies_parse(const fs::path &dir, int id = -1)
{
    std::string cmd = "python3 " + std::string(KV_SOURCE_DIR) + "/tests/diag/check_replies.py " + dir.string();
    if (id >= 0)
        cmd += " " + std::to_string(id);
    return std::system(cmd.c_str()) == 0;
}

inline bool reply_parses(const std::string &text, const std::string &name = "reply")
{
    const fs::path dir = fs::path("replies_" + name);
    fs::create_directories(dir);
    std::ofstream(dir / (name + ".json")) << text;
    return replies_parse(dir);
}

inline long long number_after(const std::string &text, const std::string &key)
{
    const size_t p = text.find("\"" + key + "\":");
    return p == std::string::npos ? -1 : std::atoll(text.c_str() + p + key.size() + 3);
}

inline size_t count_of(const std::string &text, const std::string &piece)
{
    size_t n = 0;
    for (size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1))
        ++n;
    return n;
}

class DebugCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine_boot(cpu_);
        gpu_stats_reset();  // the opcode counts outlive a machine reset
        psx_mod_counters_reset();  // so do the named mod counters
        debug_stores_init();
        debug_records_reset_for_tests();  // the rings outlive a machine reset
        trace_rings_reset_for_tests();
        debug_server_set_cpu(nullptr);
    }
    void TearDown() override { debug_server_set_cpu(nullptr); }
    ScopedTempCwd cwd_;
    CPUState cpu_{};
};

}  // namespace kv_diag_test

using kv_diag_test::DebugCommands;
using kv_diag_test::count_of;
using kv_diag_test::number_after;
using kv_diag_test::one;
using kv_diag_test::replies_parse;
using kv_diag_test::reply_parses;
using kv_diag_test::run;
