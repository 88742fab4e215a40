// The debug server's guest recorders through psxrun's debug port: with the
// parity tracer armed, the deterministic scheduler's ChangeThread records
// its thread switches (kind "thread_switch", the TCB switched to as the
// target); with a read-watch window and a recording frame set, the demo's
// RAM word reads in the window are recorded during that frame.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/diag/loopback_client.h"
#include "tests/support/scoped_temp_cwd.h"

extern char **environ;

namespace {

const std::string kBuild = KV_BINARY_DIR;
const std::string kPsxrun = kBuild + "/bin/psxrun";

// psxrun with its debug server on a free port, standard error in a file.
struct Runner {
    pid_t pid = -1;
    int port = 0;
    ~Runner()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            int st = 0;
            waitpid(pid, &st, 0);
        }
    }
};

bool start(std::vector<std::string> args, Runner &r)
{
    r.port = kvtest::free_loopback_port();
    args.insert(args.begin(), kPsxrun);
    args.insert(args.end(), {"--frames", "100000000", "--out", ".", "--debug-port", std::to_string(r.port)});
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int rc = posix_spawn(&r.pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return false;
    int fd = -1;
    while ((fd = kvtest::connect_loopback(r.port)) < 0) {
        int st = 0;
        if (waitpid(r.pid, &st, WNOHANG) != 0) {
            r.pid = -1;
            return false;
        }
    }
    close(fd);
    return true;
}

std::string ask(const Runner &r, const std::string &json) { return kvtest::request(r.port, json + "\n"); }

long long number(const std::string &reply, const std::string &key)
{
    const std::string k = "\"" + key + "\":";
    const size_t p = reply.find(k);
    return p == std::string::npos ? -1 : std::atoll(reply.c_str() + p + k.size());
}

std::string hex_tty(const Runner &r)
{
    const std::string reply = ask(r, "{\"cmd\":\"guest_tty_dump\",\"id\":1,\"tail\":65536}");
    const size_t p = reply.find("\"hex\":\"");
    std::string out;
    if (p == std::string::npos)
        return out;
    for (size_t i = p + 7; i + 1 < reply.size() && reply[i] != '"'; i += 2)
        out += (char)std::stoi(reply.substr(i, 2), nullptr, 16);
    return out;
}

// Until the guest's TTY holds text (a bounded number of requests).
bool tty_reaches(const Runner &r, const std::string &text)
{
    for (int i = 0; i < 5000; ++i)
        if (hex_tty(r).find(text) != std::string::npos)
            return true;
    return false;
}

// Until the host frame counter passes frame (a bounded number of requests).
bool frame_passes(const Runner &r, long long frame)
{
    for (int i = 0; i < 20000; ++i)
        if (number(kvtest::request(r.port, "ping\n"), "frame") > frame)
            return true;
    return false;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

TEST(TracePsxrun, ParityTraceRecordsTheDeterministicThreadSwitches)
{
    ScopedTempCwd cwd;
    setenv("PSX_HLE_SCHEDULER", "1", 1);
    Runner r;
    const bool started = start({"--exe", kBuild + "/guest/kernel/kernel_threads.exe"}, r);
    unsetenv("PSX_HLE_SCHEDULER");
    ASSERT_TRUE(started);
    ASSERT_TRUE(tty_reaches(r, "kthreads: ready ff000001\n"));

    const std::string armed = ask(r, "{\"cmd\":\"parity_ctl\",\"id\":3,\"reset\":1,\"arm\":1}");
    ASSERT_NE(armed.find("\"armed\":1"), std::string::npos) << armed;
    // The two threads switch without end: wait until the trace has taken
    // a good number of records.
    std::string dump;
    for (int i = 0; i < 20000 && count_of(dump, "\"kind\":\"thread_switch\"") < 8; ++i)
        dump = ask(r, "{\"cmd\":\"parity_dump\",\"id\":4,\"count\":2000}");
    ASSERT_GE(count_of(dump, "\"kind\":\"thread_switch\""), 8u) << dump.substr(0, 2000);
    // Every switch names the TCB it goes to: the second thread's (the
    // array's second entry) and the main thread's (the first) in turn.
    const std::regex sw("\"kind\":\"thread_switch\",\"cur_tcb\":\"(0x[0-9A-F]{8})\"[^}]*\"target\":\"(0x[0-9A-F]{8})\"");
    std::vector<std::string> targets;
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), sw); it != std::sregex_iterator(); ++it)
        targets.push_back((*it)[2]);
    ASSERT_GE(targets.size(), 8u);
    for (size_t i = 1; i < targets.size(); ++i)
        EXPECT_NE(targets[i], targets[i - 1]) << "switches alternate between the two threads";
    EXPECT_NE(dump.find("\"kind\":\"fn_entry\""), std::string::npos);
    ask(r, "{\"cmd\":\"quit\",\"id\":9}");
}

TEST(TracePsxrun, ReadWatchRecordsTheDemosWordReadsInItsWindow)
{
    ScopedTempCwd cwd;
    // The top of the demo's stack, during frame 150 (the demo turning its
    // cube).
    setenv("PSX_READ_WATCH", "0x1FE000,0x200000", 1);
    setenv("PSX_RECORD_FRAME", "150", 1);
    Runner r;
    const bool started = start({"--disc", kBuild + "/demo/demo.cue"}, r);
    unsetenv("PSX_READ_WATCH");
    unsetenv("PSX_RECORD_FRAME");
    ASSERT_TRUE(started);
    ASSERT_TRUE(frame_passes(r, 151));

    const std::string dump = ask(r, "{\"cmd\":\"record_frame_dump\",\"id\":5,\"kind\":4,\"count\":4000}");
    EXPECT_EQ(number(dump, "frame"), 150) << dump.substr(0, 400);
    EXPECT_GT(number(dump, "total"), 0) << dump.substr(0, 400);
    EXPECT_EQ(number(dump, "overflow"), 0);
    const std::regex rec("\"kind\":\"ramr\",\"addr\":\"0x([0-9A-F]{8})\"");
    size_t n = 0;
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), rec); it != std::sregex_iterator(); ++it, ++n) {
        const unsigned long addr = std::stoul((*it)[1], nullptr, 16);
        EXPECT_GE(addr, 0x1FE000ul);
        EXPECT_LT(addr, 0x200000ul);
    }
    EXPECT_EQ((long long)n, std::min<long long>(number(dump, "total"), 4000));
    ask(r, "{\"cmd\":\"quit\",\"id\":9}");
}

}  // namespace
