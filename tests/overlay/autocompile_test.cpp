// Background compilation against fake tool chains: small shell and Python
// children that print the line protocol, fail, linger or record their
// argument vector. Runs are driven by the per-frame poll until the run is
// closed (bounded waits, no sleeps); retry times use a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "overlay/autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

// Milliseconds of the fake clock. Time stands still until a test adds to s_ms, so retry waits can
// be checked to the exact millisecond; SetUp puts the start value back.
uint64_t s_ms = 5000000;
uint64_t fake_ms() { return s_ms; }

// A file that can't be opened reads as an empty string and raises no error.
// ShutdownKillsTheWholeGroup depends on this: an empty /proc stat text means that the process is
// gone.
std::string read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string status() {
    char buf[16384];
    autocompile_status_json(buf, sizeof buf);
    return buf;
}

// The value text of "key": in the status report.
std::string field(const std::string &json, const std::string &key) {
    // The opening quote belongs to the search text, so asking for "fails" does not hit
    // "consecutive_fails". A key that is absent gives "?", which differs from the values expected
    // here and so fails the comparison.
    const std::string k = "\"" + key + "\":";
    const size_t at = json.find(k);
    if (at == std::string::npos) return "?";
    size_t v = at + k.size();
    if (json[v] == '"') {
        size_t e = v + 1;
        while (e < json.size() && !(json[e] == '"' && json[e - 1] != '\\')) ++e;
        // The text comes back still escaped: a tab counts as the two characters \t. Size checks on
        // output_tail have to allow for that.
        return json.substr(v + 1, e - v - 1);
    }
    // Numbers have no closing mark, so they end at the next comma or closing brace.
    size_t e = v;
    while (e < json.size() && json[e] != ',' && json[e] != '}') ++e;
    return json.substr(v, e - v);
}

// The compile module keeps its state between calls, so the fixture resets it before and after each
// test and gives each test its own working directory and a fake clock at a known time.
class Autocompile : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        // The process id and the test name in the path keep test processes that run side by side
        // out of each other's directories.
        dir = fs::temp_directory_path() / ("kv_autocompile_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        autocompile_reset_for_test();
        s_ms = 5000000;
        autocompile_set_clock_for_test(fake_ms);
    }
    void TearDown() override {
        autocompile_reset_for_test();
        autocompile_set_clock_for_test(nullptr);
        fs::remove_all(dir);
    }

    // Polls until the run is closed (state idle again).
    bool run_to_idle() {
        // The limit uses the real steady clock. The fake one does not advance while polling, so a
        // hung child would otherwise loop here forever.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            // Poll comes before the busy check because polling is what takes in the child's output
            // and closes the run; waiting on autocompile_busy() alone would not drive it.
            autocompile_poll_main();
            if (!autocompile_busy()) return true;
            std::this_thread::yield();
        }
        return false;
    }
    // One run of a shell command text; returns the status after it.
    std::string run_shell(const std::string &cmd) {
        ::testing::internal::CaptureStdout();
        // dir becomes the child's working directory. Stdout is captured around the call so that
        // start-up messages stay out of the test log.
        autocompile_configure(cmd.c_str(), dir.c_str());
        ::testing::internal::GetCapturedStdout();
        // EXPECT and not ASSERT, since the ASSERT macros return without a value and can't be used
        // in a function that returns a string.
        EXPECT_EQ(autocompile_request(), 1);
        EXPECT_TRUE(run_to_idle());
        return status();
    }
};

// The marker must open the line, and the three counts must follow it. Blanks after the marker or
// after '=' are optional, and digits end a value, so "skipped=2units=4" gives 2 and then a further
// key. Further key=value pairs are accepted, but a '-' or '.' in a key or an empty value rejects
// the whole line.
TEST(AutocompileProtocol, ResultLineGrammar) {
    struct Case {
        const char *line;
        int ok;
        uint32_t a, b, c;
    } cases[] = {
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=2", 1, 3, 0, 2},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=2 time_ms=12 units_done=4", 1, 3, 0, 2},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=2units=4", 1, 3, 0, 2},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=2\tt=5\r", 1, 3, 0, 2},
        {"PSX_SHARD_RESULTok=1failed=2skipped=3", 1, 1, 2, 3},
        {"PSX_SHARD_RESULT  ok= 7 failed=1  skipped=0", 1, 7, 1, 0},
        {"PSX_SHARD_RESULT ok=3 failed=x skipped=2", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=2 bad-key=1", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=2 bad.key=1", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0 skipped=2 empty=", 0, 0, 0, 0},
        {"PSX_SHARD_RESULT ok=3 failed=0", 0, 0, 0, 0},
        {"note PSX_SHARD_RESULT ok=3 failed=0 skipped=2", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // 99 occurs in no case, so a count that an accepted line fails to store shows up. For
        // rejected lines only the return value is checked, not what is left in the outputs.
        uint32_t a = 99, b = 99, s = 99;
        EXPECT_EQ(autocompile_parse_result_for_test(c.line, &a, &b, &s), c.ok) << c.line;
        if (c.ok) {
            EXPECT_TRUE(a == c.a && b == c.b && s == c.c) << c.line;
        }
    }
}

// A run succeeds only if the child exits with 0, a result is found, no unit failed and no parse
// failure occurred. The counts are reported independently of that: with "ok=1" and exit 3,
// shard_ok is 1 while the run still counts as failed. A silent child that exits with 0 fails too,
// because no result was seen.
TEST_F(Autocompile, RunsSucceedOrFailByResultExitAndParse) {
    struct Case {
        const char *cmd;
        int success;
        const char *shard_ok, *seen, *last_exit;
    } cases[] = {
        {"printf 'building\\nPSX_SHARD_RESULT ok=4 failed=0 skipped=1 ms=3\\n'", 1, "4", "1", "0"},
        {"printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'; exit 3", 0, "1", "1", "3"},
        {"printf 'PSX_SHARD_RESULT ok=1 failed=2 skipped=0\\n'", 0, "1", "1", "0"},
        // Not parsed live (no line feed): a parse failure, though the
        // fallback search finds the values.
        {"printf 'PSX_SHARD_RESULT ok=2 failed=0 skipped=1'", 0, "2", "1", "0"},
        // Behind other text only the fallback finds it; the run has no
        // live result but the values are known.
        {"printf 'x PSX_SHARD_RESULT ok=5 failed=0 skipped=0\\n'", 1, "5", "1", "0"},
        {"printf 'PSX_SHARD_PUBLISHED \\nPSX_SHARD_PUBLISHEDnoblank\\nPSX_SHARD_RESULT ok=0 failed=0 skipped=0\\n'", 1,
         "0", "1", "0"},
        {"true", 0, "0", "0", "0"},
    };
    for (const Case &c : cases) {
        // The counters add up over runs. Starting from zero makes "runs" exactly 1 and lets
        // "fails" serve as the verdict on this one run.
        autocompile_reset_for_test();
        const std::string st = run_shell(c.cmd);
        EXPECT_EQ(field(st, "fails"), c.success ? "0" : "1") << c.cmd << "\n" << st;
        EXPECT_EQ(field(st, "shard_ok"), c.shard_ok) << c.cmd;
        EXPECT_EQ(field(st, "shard_result_seen"), c.seen) << c.cmd;
        EXPECT_EQ(field(st, "last_exit"), c.last_exit) << c.cmd;
        EXPECT_EQ(field(st, "state"), "idle");
        EXPECT_EQ(field(st, "runs"), "1");
    }
}

TEST_F(Autocompile, OutputTailKeepsTheNewest8192Bytes) {
    // The marker is followed by 9,000 bytes: the tail no longer holds it.
    const std::string st = run_shell(
        "printf 'x PSX_SHARD_RESULT ok=5 failed=0 skipped=0\\n'; head -c 9000 /dev/zero | tr '\\0' a; "
        "printf '\\tEND\\n'");
    // After the marker line come 9,000 letters and 5 more bytes. That is more than the 8,192 bytes
    // kept, so the fallback search has nothing left to find.
    EXPECT_EQ(field(st, "shard_result_seen"), "0");
    const std::string tail = field(st, "output_tail");
    // The report shows only the newest 900 bytes of the tail: 895 letters, a tab, END and a line
    // feed. Escaping turns the tab and the line feed into two characters each, which gives 902.
    EXPECT_EQ(tail.size(), 895u + 2 + 3 + 2) << "900 newest bytes, tab and line feed escaped";
    EXPECT_EQ(tail.substr(tail.size() - 8), "a\\tEND\\n");
    // A long line is a parse failure even with a good result after it.
    autocompile_reset_for_test();
    // The 2,000 letters form one overlong line. The result line behind it is still read, so the
    // result is seen and the run is counted as failed nonetheless.
    const std::string st2 =
        run_shell("head -c 2000 /dev/zero | tr '\\0' b; printf '\\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'");
    EXPECT_EQ(field(st2, "shard_result_seen"), "1");
    EXPECT_EQ(field(st2, "fails"), "1");
}

TEST_F(Autocompile, FailuresBackOffToFiveMinutesAndDegradeOnce) {
    // The wait doubles from one second with each failure. After 256000 the next doubling would be
    // 512000, so it is held at 300000, and the last entry shows that it stays there.
    const uint64_t want[] = {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000, 300000};
    ::testing::internal::CaptureStdout();
    autocompile_configure("printf 'compiler exploded\\n'; exit 1", dir.c_str());
    for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) {
        ASSERT_EQ(autocompile_request(), 1) << i;
        ASSERT_TRUE(run_to_idle());
        EXPECT_EQ(field(status(), "retry_ms"), std::to_string(want[i])) << i;
        // One millisecond before the wait is over a request is refused; one later, the request at
        // the top of the next pass must be accepted. That also shows that a refused request does
        // not lengthen the wait.
        s_ms += want[i] - 1;
        EXPECT_EQ(autocompile_request(), 0) << "still waiting";
        s_ms += 1;
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The warning appears at the third failure in a row. The loop goes on to eleven failures,
    // which is why the search behind the first hit can prove that it is not repeated.
    const std::string warn = "korvantel: WARNING: overlay autocompile has failed 3 consecutive runs (last exit 1).\n";
    ASSERT_NE(out.find(warn), std::string::npos) << out;
    EXPECT_NE(out.find("  Last compiler output:\ncompiler exploded\n"), std::string::npos);
    EXPECT_EQ(out.find("WARNING", out.find(warn) + warn.size()), std::string::npos) << "printed once";
    // rfind with position 0 can match only at the start of the string, so a result of 0 means
    // "begins with". The rest of the reason is left unchecked.
    EXPECT_EQ(std::string(autocompile_degraded_reason()).rfind("overlay autocompile failed 3 consecutive runs (last "
                                                               "exit 1);",
                                                               0),
              0u);
    // A success clears the count.
    autocompile_configure("printf 'PSX_SHARD_RESULT ok=0 failed=0 skipped=0\\n'", dir.c_str());
    // The loop ended with the last wait fully elapsed, so this request is not held back by the
    // earlier failures.
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(run_to_idle());
    EXPECT_EQ(field(status(), "consecutive_fails"), "0");
    EXPECT_EQ(field(status(), "retry_ms"), "0");
}

TEST_F(Autocompile, StartUpChecksReportFirstReasonOnly) {
    ::testing::internal::CaptureStdout();
    // This command has two problems at once, an interpreter that isn't on PATH and a recompiler
    // file that is missing. Both are printed, but the degraded reason keeps the interpreter, which
    // was found first.
    autocompile_configure("no-such-interpreter-kv --recompiler missing/recomp", dir.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("korvantel: overlay autocompile interpreter 'no-such-interpreter-kv' does not resolve on PATH"),
              std::string::npos);
    // A relative --recompiler path is resolved against the working directory passed to configure,
    // not against that of the test process.
    const std::string resolved = (dir / "missing/recomp").string();
    EXPECT_NE(out.find("korvantel: WARNING: overlay autocompile --recompiler \"missing/recomp\" does not exist "
                       "(resolved to \"" + resolved + "\")."),
              std::string::npos)
        << out;
    EXPECT_EQ(std::string(autocompile_degraded_reason()),
              "overlay autocompile interpreter \"no-such-interpreter-kv\" does not resolve on PATH; every compile run "
              "will fail and overlay execution will stay in the interpreter.");
    EXPECT_EQ(autocompile_configured(), 1) << "checks only report";
    // Over the length limit: off, never truncated.
    ::testing::internal::CaptureStderr();
    // 8,192 characters is one over the limit. The command configured before does not stay in force
    // either: afterwards nothing is configured and requests are refused.
    autocompile_configure(std::string(8192, 'x').c_str(), nullptr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("command is 8192 chars, over the 8191-char limit"),
              std::string::npos);
    EXPECT_EQ(autocompile_configured(), 0);
    EXPECT_EQ(autocompile_request(), 0);
}

TEST_F(Autocompile, ArgumentsArriveVerbatimWithoutAShell) {
    // Paths with a blank, quotes, a command substitution and a backtick
    // reach the tool chain as they are; nothing is run by a shell.
    const std::string out = (dir / "argv.json").string();
    // With python -c, sys.argv[1] is the first argument after the script text. So `out` names the
    // file to write, and argv[2:] holds the arguments under test, including the empty last one,
    // which must arrive as an element of its own.
    const std::vector<std::string> args = {KV_PYTHON,
                                           "-c",
                                           "import sys,json,os\n"
                                           "open(sys.argv[1],'w').write(json.dumps({'argv':sys.argv[2:],"
                                           "'abi':os.environ.get('PSX_OVERLAY_ARCH_ABI'),"
                                           "'captures':os.environ.get('PSX_OVERLAY_CAPTURES'),"
                                           "'live':os.environ.get('PSX_OVERLAY_LIVE_AUTOCOMPILE')}))\n"
                                           "print('PSX_SHARD_RESULT ok=0 failed=0 skipped=0')\n",
                                           out,
                                           "--captures",
                                           "my dir/it's \"q\"/$(touch pwned)/`touch pwned2`/c.json",
                                           "a;touch pwned3",
                                           ""};
    ::testing::internal::CaptureStdout();
    // Set before the run starts, because the child receives the second path in
    // PSX_OVERLAY_CAPTURES; the check below expects it there unchanged.
    autocompile_set_cache_paths((dir / "cache").c_str(), "store $(x).json");
    autocompile_configure_argv(args, dir.c_str());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(autocompile_command_text()), autocompile_join_argv(args));
    ASSERT_EQ(autocompile_request(), 1);
    ASSERT_TRUE(run_to_idle());
    EXPECT_EQ(field(status(), "fails"), "0") << status();
    std::string check_out, err;
    // Python reads the record back, so no JSON parser is needed here. The trailing d on each
    // assert puts the recorded values into stderr, and from there into the failure message.
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "assert d['argv']==['--captures','my dir/it\\'s \"q\"/$(touch pwned)/`touch pwned2`/c.json',"
        "'a;touch pwned3',''], d\n"
        "assert d['abi']=='linux-x64' and d['captures']=='store $(x).json' and d['live']=='1', d\n";
    EXPECT_EQ(platform_process_run({KV_PYTHON, "-c", script, out}, nullptr, &check_out, &err), 0) << err;
    // Had a shell expanded the arguments, touch would have created these files in the run's
    // working directory, which is dir.
    for (const char *f : {"pwned", "pwned2", "pwned3"}) EXPECT_FALSE(fs::exists(dir / f)) << f;
}

TEST_F(Autocompile, ShutdownKillsTheWholeGroup) {
    const std::string pidfile = (dir / "pid").string();
    ::testing::internal::CaptureStdout();
    // The shell writes the pid to a temporary name and then renames it, so once the file exists it
    // is complete. The final wait keeps the shell alive, and with it the run, while sleep runs as
    // its child.
    autocompile_configure(("sleep 600 & echo $! > '" + pidfile + ".t'; mv '" + pidfile + ".t' '" + pidfile +
                           "'; echo started; wait")
                              .c_str(),
                          dir.c_str());
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(autocompile_request(), 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(pidfile) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_TRUE(fs::exists(pidfile));
    const pid_t grandchild = std::stoi(read_file(pidfile));
    EXPECT_EQ(autocompile_busy(), 1);
    autocompile_shutdown();
    EXPECT_EQ(autocompile_busy(), 0);
    // The grandchild is gone (or a zombie waiting for its reaper).
    bool gone = false;
    // sleep 600 lasts far longer than the 30 second limit, so if the process disappears in time,
    // it was the shutdown that ended it.
    while (!gone && std::chrono::steady_clock::now() < end) {
        const std::string stat = read_file("/proc/" + std::to_string(grandchild) + "/stat");
        // In /proc/<pid>/stat the state letter follows the command name in parentheses. The name
        // may itself contain ')', so the last one is searched: in "123 (sleep) Z 1" the letter is
        // two characters behind it.
        const size_t paren = stat.rfind(')');
        gone = stat.empty() || (paren != std::string::npos && stat[paren + 2] == 'Z');
        if (!gone) std::this_thread::yield();
    }
    EXPECT_TRUE(gone);
}

}  // namespace
