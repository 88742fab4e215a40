// The headless runner with --debug-port: a real guest runs while a client
// talks to the debug server over loopback.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/diag/loopback_client.h"
#include "tests/support/scoped_temp_cwd.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

const std::string kBin = std::string(KV_BINARY_DIR) + "/bin/psxrun";
const std::string kSpin = std::string(KV_BINARY_DIR) + "/guest/interp/interp_spin.exe";

pid_t spawn(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

std::string slurp(const fs::path &p)
{
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int wait_exit(pid_t pid)
{
    int st = 0;
    if (waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

TEST(PsxrunDebugPort, PingCaptureMarkAndQuit)
{
    ScopedTempCwd cwd;
    const int port = kvtest::free_loopback_port();
    ASSERT_GT(port, 0);
    const pid_t pid = spawn({kBin, "--exe", kSpin, "--frames", "100000000", "--out", ".", "--debug-port",
                             std::to_string(port)});
    ASSERT_GT(pid, 0);
    // Wait until the server listens (or the runner has ended).
    int fd = -1;
    while ((fd = kvtest::connect_loopback(port)) < 0) {
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, WNOHANG), 0) << "psxrun ended before listening";
    }
    close(fd);

    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"ping\",\"id\":4}\n"),
              "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    // The bare word runs on the emulation thread: the frame counter moves.
    const std::string p1 = kvtest::request(port, "ping\n");
    ASSERT_EQ(p1.rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u) << p1;
    EXPECT_NE(p1.find("\"dispatch_miss_total\":0,\"dispatch_miss_unique\":0,\"segment_miss_total\":0}"),
              std::string::npos)
        << p1;

    const std::string mark = kvtest::request(port, "{\"cmd\":\"capture_mark\",\"id\":2}\n");
    EXPECT_EQ(mark.rfind("{\"id\":2,\"ok\":true,\"op\":\"mark\",\"already_frozen\":false,\"frozen\":true,\"marks\":1,", 0),
              0u)
        << mark;
    EXPECT_NE(mark.find("\"wide_ok\":false}"), std::string::npos) << mark;
    const std::string again = kvtest::request(port, "{\"cmd\":\"capture_mark\",\"id\":3}\n");
    EXPECT_NE(again.find("\"already_frozen\":true,\"frozen\":true,\"marks\":1,"), std::string::npos) << again;
    const std::string rel = kvtest::request(port, "{\"cmd\":\"capture_mark\",\"op\":\"release\",\"id\":5}\n");
    EXPECT_NE(rel.find("\"op\":\"release\",\"already_frozen\":false,\"frozen\":false"), std::string::npos) << rel;
    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"nosuch\",\"id\":6}\n"),
              "{\"id\":6,\"ok\":false,\"error\":\"unknown command\"}\n");

    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"quit\",\"id\":9}\n"), "{\"id\":9,\"ok\":true,\"quit\":true}\n");
    // The run ends at the next frame with its outputs written.
    EXPECT_EQ(wait_exit(pid), 0);
    EXPECT_TRUE(fs::exists("summary.json"));
    EXPECT_EQ(kvtest::connect_loopback(port), -1);
}

TEST(PsxrunDiagnostics, FailFastDispatchLeavesNoteReportAndDump)
{
    ScopedTempCwd cwd;
    const pid_t pid = spawn({kBin, "--exe", std::string(KV_DIAG_GUEST_DIR) + "/diag_jump_rom.exe", "--frames", "600",
                             "--out", "."});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid), 1);
    const std::string note = slurp("psx_crash.txt");
    EXPECT_EQ(note.rfind("FAIL-FAST unknown dispatch: addr=0xBFC0F000", 0), 0u) << note;
    const std::string report = slurp("psx_last_run_report.json");
    EXPECT_NE(report.find("\"reason\":\"fatal\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"addr\":\"0xBFC0F000\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"fatal_message\":\"FAIL-FAST unknown dispatch"), std::string::npos) << report;
    bool dump = false;
    for (const auto &e : fs::directory_iterator("."))
        dump = dump || e.path().filename().string().rfind("psx_freeze_dump_fatal_", 0) == 0;
    EXPECT_TRUE(dump);
    EXPECT_TRUE(fs::exists("summary.json"));
}

TEST(PsxrunDiagnostics, SigintIsTheExitOrigin)
{
    ScopedTempCwd cwd;
    const int port = kvtest::free_loopback_port();
    const pid_t pid = spawn({kBin, "--exe", kSpin, "--frames", "100000000", "--out", ".", "--debug-port",
                             std::to_string(port)});
    ASSERT_GT(pid, 0);
    // Running once the server answers.
    int fd = -1;
    while ((fd = kvtest::connect_loopback(port)) < 0) {
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, WNOHANG), 0);
    }
    close(fd);
    kill(pid, SIGINT);
    EXPECT_EQ(wait_exit(pid), 128 + SIGINT);
    const std::string report = slurp("psx_last_run_report.json");
    EXPECT_NE(report.find("\"reason\":\"exit\",\"exit_origin\":\"SIGINT\""), std::string::npos) << report;
}

TEST(PsxrunDebugPort, RefusedPortArgument)
{
    ScopedTempCwd cwd;
    for (const char *bad : {"0", "70000", "-1", "x"}) {
        const pid_t pid = spawn({kBin, "--exe", kSpin, "--frames", "1", "--out", ".", "--debug-port", bad});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_exit(pid), 1) << bad;
    }
}
