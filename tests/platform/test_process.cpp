/*
 * Starts a helper program as a child process and checks what comes back: exit status, captured
 * streams, and what becomes of processes left running. The helper's first argument selects what it
 * does, and it reports pids as text lines that the tests read. Two ways in are covered: the
 * one-call run, which feeds input and collects output, and the spawned handle, which is written,
 * read, waited on and at last closed. Closing also kills a child still running, so the order of
 * checks and close matters in the kill tests.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kChild = KV_PLATFORM_CHILD;

TEST(Process, ExitStatusTable) {
    struct Row {
        std::vector<std::string> args;
        int status;
    };
    const Row rows[] = {
        {{"exit", "0"}, 0},
        {{"exit", "3"}, 3},
        {{"exit", "255"}, 255},
        {{"signal", std::to_string(SIGTERM)}, 128 + SIGTERM},
    };
    for (const Row &r : rows) {
        std::vector<std::string> argv{kChild};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        SCOPED_TRACE(argv[1] + " " + argv[2]);
        PlatformProcess *p = platform_process_spawn(argv);
        ASSERT_NE(p, nullptr);
        EXPECT_GT(platform_process_pid(p), 0);
        // Waiting without limit, or with a limit the child ends within.
        int status = -1;
        // Odd statuses wait with a limit and even ones without: 3, 255 and 143 (128 + SIGTERM's
        // 15) use 60 s, while 0 waits without end.
        EXPECT_EQ(platform_process_wait(p, r.status % 2 ? 60000 : -1, &status), 1);
        EXPECT_EQ(status, r.status);
        // Waiting again reports the same end.
        status = -1;
        // The kernel hands out a reaped child's status only once, so this answer must come from
        // what the handle kept.
        EXPECT_EQ(platform_process_wait(p, 0, &status), 1);
        EXPECT_EQ(status, r.status);
        platform_process_close(p);
    }
}

TEST(Process, ArgumentsArriveLiterally) {
    const std::vector<std::string> tricky = {
        "two words", "\"double quoted\"", "'single'", "$HOME", "*", "", "back\\slash\\", "a;b|c&d", "tab\there", "\\\"",
    };
    std::vector<std::string> argv{kChild, "args"};
    argv.insert(argv.end(), tricky.begin(), tricky.end());
    std::string out;
    EXPECT_EQ(platform_process_run(argv, nullptr, &out, nullptr), 0);
    std::string want;
    // The child prints each argument in brackets on its own line, so the empty one shows up as []
    // instead of vanishing.
    for (const std::string &a : tricky) want += "[" + a + "]\n";
    EXPECT_EQ(out, want);
}

TEST(Process, CapturesStreamsSeparatelyOrMerged) {
    std::string out, err;
    EXPECT_EQ(platform_process_run({kChild, "streams"}, nullptr, &out, &err), 0);
    EXPECT_EQ(out, "out1\nout2\n");
    EXPECT_EQ(err, "err1\n");

    PlatformProcessOptions merged;
    merged.stderr_to_stdout = true;
    out.clear();
    EXPECT_EQ(platform_process_run({kChild, "streams"}, nullptr, &out, nullptr, merged), 0);
    EXPECT_EQ(out, "out1\nerr1\nout2\n");
}

TEST(Process, LargeInputAndOutputDoNotDeadlock) {
    // Far more than a pipe holds in both directions at once.
    std::string input(3 * 1024 * 1024 + 17, '\0');
    // Adding i >> 9 shifts the byte pattern every 512 bytes, so neighbouring blocks differ and
    // swapped ones would show.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 131 + (i >> 9));
    std::string out;
    EXPECT_EQ(platform_process_run({kChild, "cat"}, &input, &out, nullptr), 0);
    EXPECT_TRUE(out == input);
}

TEST(Process, LinesWorkingFolderAndEnvironment) {
    PlatformProcessOptions o;
    o.pipe_stdin = true;
    o.pipe_stdout = true;
    PlatformProcess *p = platform_process_spawn({kChild, "cat"}, o);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(platform_process_write(p, "first\nsecond\r\nlast", 18));
    // Gives the child its end of input. Left open, the pipe would keep a child that copies until
    // end of file waiting, and the reads below could not reach the end.
    platform_process_close_stdin(p);
    std::string line;
    ASSERT_TRUE(platform_process_read_line(p, &line));
    EXPECT_EQ(line, "first");
    ASSERT_TRUE(platform_process_read_line(p, &line));
    EXPECT_EQ(line, "second\r");
    ASSERT_TRUE(platform_process_read_line(p, &line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(platform_process_read_line(p, &line));
    int status = -1;
    EXPECT_EQ(platform_process_wait(p, -1, &status), 1);
    EXPECT_EQ(status, 0);
    platform_process_close(p);

    PlatformProcessOptions in_tmp;
    in_tmp.cwd = "/tmp";
    std::string out;
    EXPECT_EQ(platform_process_run({kChild, "pwd"}, nullptr, &out, nullptr, in_tmp), 0);
    // canonical resolves links, since /tmp may itself be a symbolic link while the child's own
    // lookup gives the real path.
    EXPECT_EQ(out, std::filesystem::canonical("/tmp").string() + "\n");

    const char *env[] = {"KV_CHILD_VAR=given value", nullptr};
    PlatformProcessOptions with_env;
    with_env.envp = env;
    out.clear();
    EXPECT_EQ(platform_process_run({kChild, "env", "KV_CHILD_VAR"}, nullptr, &out, nullptr, with_env), 0);
    EXPECT_EQ(out, "given value\n");
}

TEST(Process, WritingToAChildThatLeftFailsWithoutSignal) {
    PlatformProcessOptions o;
    o.pipe_stdin = true;
    PlatformProcess *p = platform_process_spawn({kChild, "exit", "0"}, o);
    ASSERT_NE(p, nullptr);
    int status = -1;
    // Waiting first makes the outcome certain: while the child still lived, one byte could land in
    // the pipe's buffer and the write would succeed.
    ASSERT_EQ(platform_process_wait(p, -1, &status), 1);
    // The reader is gone: EPIPE, and no SIGPIPE ends this test program.
    EXPECT_FALSE(platform_process_write(p, "x", 1));
    platform_process_close(p);
}

TEST(Process, StartFailuresAreReported) {
    std::string error;
    EXPECT_EQ(platform_process_spawn({"/no/such/program-kv"}, {}, &error), nullptr);
    EXPECT_NE(error.find("/no/such/program-kv"), std::string::npos) << error;
    error.clear();
    EXPECT_EQ(platform_process_spawn(std::vector<std::string>{}, {}, &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(platform_process_run({"no-such-program-on-path-kv"}, nullptr, nullptr, nullptr), -1);
}

// Waits (at most 30 s, so that a fault fails instead of hanging) for a
// process this program reaps to end, and tells whether SIGKILL ended it.
bool ended_by_sigkill(pid_t pid) {
    // waitpid has no time limit, but a pidfd can be polled and turns readable when the process
    // ends. A process that ended earlier but was not reaped can still be opened this way.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    pollfd pfd{pidfd, POLLIN, 0};
    int r;
    do {
        r = poll(&pfd, 1, 30000);
    } while (r < 0 && errno == EINTR);
    close(pidfd);
    // No end was seen: kill and reap the process here so that it does not outlive the test.
    if (r != 1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) != pid) return false;
    return WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL;
}

pid_t read_pid(PlatformProcess *p, const char *word) {
    std::string line;
    if (!platform_process_read_line(p, &line)) return -1;
    std::string prefix = std::string(word) + " ";
    if (line.compare(0, prefix.size(), prefix) != 0) return -1;
    // A line such as "ready 4242" gives 4242. The line also proves that the child has got that
    // far, so a caller may act on it.
    return static_cast<pid_t>(std::stol(line.substr(prefix.size())));
}

TEST(Process, WaitTimesOutThenCloseKillsTheChild) {
    PlatformProcessOptions o;
    o.pipe_stdout = true;
    PlatformProcess *p = platform_process_spawn({kChild, "sleep"}, o);
    ASSERT_NE(p, nullptr);
    pid_t pid = read_pid(p, "ready");
    ASSERT_EQ(pid, platform_process_pid(p));
    int status = -1;
    EXPECT_EQ(platform_process_wait(p, 0, &status), 0);
    EXPECT_EQ(platform_process_wait(p, 20, &status), 0);
    EXPECT_EQ(getpgid(pid), pid);  // its own process group
    platform_process_close(p);
    // Killed and reaped: the process no longer exists.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(Process, KillEndsTheChildWithSigkill) {
    PlatformProcessOptions o;
    o.pipe_stdout = true;
    PlatformProcess *p = platform_process_spawn({kChild, "sleep"}, o);
    ASSERT_NE(p, nullptr);
    ASSERT_GT(read_pid(p, "ready"), 0);
    platform_process_kill(p);
    int status = -1;
    EXPECT_EQ(platform_process_wait(p, -1, &status), 1);
    EXPECT_EQ(status, 128 + SIGKILL);
    platform_process_close(p);
}

TEST(Process, CloseKillsGrandchildrenToo) {
    // Orphans are handed to this process so that it can see how they ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    PlatformProcessOptions o;
    o.pipe_stdout = true;
    PlatformProcess *p = platform_process_spawn({kChild, "grandchild"}, o);
    ASSERT_NE(p, nullptr);
    pid_t grandchild = read_pid(p, "grandchild");
    ASSERT_GT(grandchild, 0);
    platform_process_close(p);
    EXPECT_TRUE(ended_by_sigkill(grandchild));
    // The setting belongs to the whole process, so it is switched off for the tests that follow.
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(Process, ProgramExitKillsChildrenLeftOpen) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    PlatformProcessOptions o;
    o.pipe_stdout = true;
    PlatformProcess *p = platform_process_spawn({kChild, "orphan-exit"}, o);
    ASSERT_NE(p, nullptr);
    pid_t sleeper = read_pid(p, "sleeper");
    ASSERT_GT(sleeper, 0);
    int status = -1;
    EXPECT_EQ(platform_process_wait(p, -1, &status), 1);
    EXPECT_EQ(status, 0);
    // Checked before the close below, so that the helper's own exit, not this program's close,
    // must be what ended the sleeper.
    EXPECT_TRUE(ended_by_sigkill(sleeper));
    platform_process_close(p);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
