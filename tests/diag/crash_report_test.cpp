// Crash handlers in child processes: each child installs the handlers as
// start-up does, then faults, is signalled, stops or exits; the parent
// reads the report it left in its folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "diag/crash_trace.h"
#include "diag/debug_records.h"
#include "diag/debug_server.h"
#include "diag/psx_fatal.h"
#include "tests/diag/loopback_client.h"
#include "tests/support/scoped_temp_cwd.h"
#include "tests/support/writer_temps.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, so this can be used in failure messages even
// when the child left nothing behind.
std::string slurp(const fs::path &p)
{
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A member of the report as text: a quoted string without its quotes, or
// the bare value.
std::string member(const std::string &json, const std::string &key)
{
    // A plain text search: it takes the first match at any depth and expects no space before the
    // colon.
    const size_t k = json.find("\"" + key + "\":");
    if (k == std::string::npos)
        return "<absent>";
    // Skips the key, its two quotes and the colon: for "pid" that is 3 + 3 = 6 characters.
    size_t s = k + key.size() + 3;
    if (json[s] == '"') {
        // Ends at the next quote and does not decode escapes, so a value that contains \" would be
        // cut short.
        const size_t e = json.find('"', s + 1);
        return json.substr(s + 1, e - s - 1);
    }
    const size_t e = json.find_first_of(",}", s);
    return json.substr(s, e - s);
}

// Lets a real parser judge the whole file, which the text search above cannot do. It needs python3
// on the path, and p reaches the shell unquoted, so pass plain names only.
bool python_json_ok(const fs::path &p)
{
    const std::string cmd = "python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + p.string();
    return std::system(cmd.c_str()) == 0;
}

// Runs body in a child (stderr to child.err); the raw wait status.
template <typename F>
int in_child(F body)
{
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // A relative name, so the caller must already be in its temporary folder.
        const int fd = open("child.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0)
            dup2(fd, 2);
        // An exception leaving the body must reach std::terminate, not the
        // test framework's handler in the child.
        [&]() noexcept { body(); }();
        // Reached only if the body returns. No case expects 77, so a child that survived its own
        // crash is reported as a failure.
        _exit(77);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return st;
}

// Leaves a file as proof that the atexit handlers ran, which a process killed by a signal does not
// do.
void write_marker() { std::ofstream("atexit_ran") << "yes"; }

}  // namespace

TEST(CrashReport, ChildTable)
{
    struct Case {
        const char *name;
        // A plain function pointer, so the bodies cannot capture anything.
        void (*body)();
        int exit_code;   // -1: killed by `sig`
        int sig;
        const char *reason;  // null: no report expected
        const char *origin;
    };
    const Case cases[] = {
        {"null write",
         [] {
             psx_crash_trace_install_handlers();
             *reinterpret_cast<volatile int *>(16) = 1;
         },
         -1, SIGSEGV, "SIGSEGV", "unknown"},
        {"SIGSEGV sent by kill",
         [] {
             psx_crash_trace_install_handlers();
             // The pause loop after this keeps the child from returning into the exit code 77
             // while the signal takes effect.
             kill(getpid(), SIGSEGV);
             for (;;)
                 pause();
         },
         -1, SIGSEGV, "SIGSEGV", "unknown"},
        {"abort",
         [] {
             psx_crash_trace_install_handlers();
             std::abort();
         },
         -1, SIGABRT, "SIGABRT", "unknown"},
        {"SIGTERM",
         [] {
             psx_crash_trace_install_handlers();
             // The marker and the exit code 128 + SIGTERM, 143 on Linux, together show an orderly
             // exit rather than death by the signal.
             std::atexit(write_marker);
             kill(getpid(), SIGTERM);
             for (;;)
                 pause();
         },
         128 + SIGTERM, 0, "exit", "SIGTERM"},
        // SIGTRAP raised by an instruction is a fault; sent by a process it
        // ends the run as SIGTERM does.
        {"breakpoint",
         [] {
             psx_crash_trace_install_handlers();
#if defined(__x86_64__) || defined(__i386__)
             __asm__ volatile("int3");
#else
             __builtin_trap();
#endif
         },
         -1, SIGTRAP, "SIGTRAP", "unknown"},
        {"SIGTRAP sent by kill",
         [] {
             psx_crash_trace_install_handlers();
             std::atexit(write_marker);
             kill(getpid(), SIGTRAP);
             for (;;)
                 pause();
         },
         128 + SIGTRAP, 0, "exit", "SIGTRAP"},
        {"fatal halt",
         [] {
             psx_crash_trace_install_handlers();
             psx_fatal_halt("x");
         },
         1, 0, "fatal", "unknown"},
        {"uncaught throw",
         [] {
             psx_crash_trace_install_handlers();
             // Leaves through the noexcept wrapper in in_child, so std::terminate runs. The
             // process still dies of SIGABRT, but the report gives the exception as the reason.
             throw std::runtime_error("thrown out");
         },
         -1, SIGABRT, "uncaught_exception", "unknown"},
        {"exit before the machine started",
         [] {
             psx_crash_trace_install_handlers();
             std::exit(0);
         },
         0, 0, nullptr, nullptr},
        {"exit origin",
         [] {
             psx_crash_trace_install_handlers();
             // Without this call a plain exit leaves no report, as the case before shows.
             psx_crash_trace_machine_started();
             psx_crash_trace_set_exit_origin("sdl_window_close");
             // A null origin must not erase the one already set; the report is expected to name
             // sdl_window_close.
             psx_crash_trace_set_exit_origin(nullptr);
             std::exit(0);
         },
         0, 0, "exit", "sdl_window_close"},
        {"fault in the writer",
         [] {
             psx_crash_trace_install_handlers();
             // A fault while the report is being written must end the child with SIGSEGV and leave
             // no report under the final name.
             psx_crash_trace_test_fault_in_writer(1);
             psx_crash_trace_dump("written", nullptr);
         },
         -1, SIGSEGV, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so a report found there cannot come from an earlier child.
        ScopedTempCwd cwd;
        const int st = in_child(c.body);
        if (c.exit_code < 0) {
            ASSERT_TRUE(WIFSIGNALED(st)) << "status " << st << "\n" << slurp("child.err");
            EXPECT_EQ(WTERMSIG(st), c.sig);
        } else {
            ASSERT_TRUE(WIFEXITED(st)) << "status " << st << "\n" << slurp("child.err");
            EXPECT_EQ(WEXITSTATUS(st), c.exit_code) << slurp("child.err");
        }
        // These cases end here: there is no report to look into.
        if (!c.reason) {
            EXPECT_FALSE(fs::exists("psx_last_run_report.json"));
            continue;
        }
        ASSERT_TRUE(fs::exists("psx_last_run_report.json")) << slurp("child.err");
        EXPECT_TRUE(python_json_ok("psx_last_run_report.json"));
        const std::string r = slurp("psx_last_run_report.json");
        EXPECT_EQ(member(r, "reason"), c.reason) << r;
        EXPECT_EQ(member(r, "exit_origin"), c.origin) << r;
        EXPECT_NE(member(r, "pid"), "<absent>");
        EXPECT_NE(member(r, "time"), "<absent>");
        EXPECT_NE(r.find("\"unknown_dispatch\":{\"total\":"), std::string::npos);
        EXPECT_NE(r.find("\"ce_profile\":{\"cur_frame\":4294967295"), std::string::npos);
        EXPECT_TRUE(writer_temps(".").empty());
        // The extra checks below are chosen by the case's name, so renaming a case in the table
        // without changing it here drops them silently.
        const std::string name = c.name;
        if (name == "null write") {
            EXPECT_EQ(member(r, "signal"), std::to_string(SIGSEGV));
            // The address 16 that the child wrote to, as eight hex digits.
            EXPECT_EQ(member(r, "fault_address"), "0x00000010");
            EXPECT_EQ(member(r, "sender_pid"), "<absent>");
        } else if (name == "SIGSEGV sent by kill" || name == "abort") {
            // Not a fault: no address, the sender (this process) named.
            EXPECT_EQ(member(r, "fault_address"), "null") << r;
            // Compared with the report's own pid because in_child returns only the wait status,
            // not the child's pid.
            EXPECT_EQ(member(r, "sender_pid"), member(r, "pid")) << r;
            EXPECT_EQ(member(r, "sender_uid"), std::to_string(getuid())) << r;
        } else if (name == "SIGTERM" || name == "SIGTRAP sent by kill") {
            EXPECT_TRUE(fs::exists("atexit_ran"));
        } else if (name == "fatal halt") {
            EXPECT_EQ(member(r, "fatal_message"), "x");
            EXPECT_NE(slurp("child.err").find("FATAL: x\n"), std::string::npos);
            // Without this flag the loop would pass when no dump file exists at all. The files are
            // found by prefix, as the rest of the name is not fixed here.
            bool dump = false;
            for (const auto &e : fs::directory_iterator("."))
                if (e.path().filename().string().rfind("psx_freeze_dump_fatal_", 0) == 0) {
                    dump = true;
                    EXPECT_TRUE(python_json_ok(e.path()));
                    EXPECT_EQ(member(slurp(e.path()), "fatal_message"), "x");
                }
            EXPECT_TRUE(dump);
        } else if (name == "uncaught throw") {
            EXPECT_EQ(member(r, "extra"), "thrown out");
        }
    }
}

TEST(CrashReport, UnknownDispatchesAppearInTheReport)
{
    ScopedTempCwd cwd;
    // In a child: a written report is the process's last, and the children
    // of the other tests are forked from this one.
    const int st = in_child([] {
        psx_unknown_dispatch_record(0x80012344u, 0x00012344u, 0x80010000u, 1, 2);
        psx_crash_trace_dump("probe", "note \"quoted\"");
        // Ends the child before in_child can turn a normal return into exit code 77.
        _exit(0);
    });
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st << "\n" << slurp("child.err");
    const std::string r = slurp("psx_last_run_report.json");
    EXPECT_TRUE(python_json_ok("psx_last_run_report.json")) << r;
    EXPECT_EQ(member(r, "reason"), "probe");
    EXPECT_NE(r.find("\"addr\":\"0x80012344\",\"phys\":\"0x00012344\",\"ra\":\"0x80010000\""), std::string::npos) << r;
    // Searched as raw text because member() would stop at the first escaped quote.
    EXPECT_NE(r.find("\"extra\":\"note \\\"quoted\\\"\""), std::string::npos) << r;
}

TEST(FatalHalt, ServesTheDebugServerUntilQuit)
{
    ScopedTempCwd cwd;
    const int port = kvtest::free_loopback_port();
    ASSERT_GT(port, 0);
    std::fflush(nullptr);
    // Forks by itself instead of using in_child, which waits for the child to end; here the parent
    // has to talk to it while it runs.
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open("child.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        // If the port cannot be opened the child leaves with 70, and the connect loop below
        // reports that it ended early.
        if (!debug_server_init(port))
            _exit(70);
        psx_fatal_halt("wedged guest");
    }
    int fd = -1;
    while ((fd = kvtest::connect_loopback(port)) < 0) {
        int st = 0;
        // waitpid returns 0 while the child is still running. Without this check a child that died
        // before listening would keep the loop going forever.
        ASSERT_EQ(waitpid(pid, &st, WNOHANG), 0) << "child ended early";
    }
    close(fd);
    // The bare word is run by the table, so the halted process still polls.
    const std::string ping = kvtest::request(port, "ping\n");
    // Matches only the start of the reply, because the frame number is not fixed. A bare word
    // carries no id and is answered with id 0.
    EXPECT_EQ(ping.rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u) << ping;
    EXPECT_EQ(kvtest::request(port, "{\"cmd\":\"quit\",\"id\":1}\n"), "{\"id\":1,\"ok\":true,\"quit\":true}\n");
    int st = 0;
    // Waits for the child to finish, so its error output and report are complete before they are
    // read.
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    // The same exit code as a fatal halt with no server running.
    EXPECT_EQ(WEXITSTATUS(st), 1);
    const std::string err = slurp("child.err");
    // The dash is spelled as its three UTF-8 bytes, and the space after \x94 also ends the hex
    // escape; an "e" directly behind it would be read as another digit.
    EXPECT_NE(err.find("FATAL: wedged guest \xE2\x80\x94 emulation halted; TCP debug server stays live on port " +
                       std::to_string(port) + " for post-mortem ring queries.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(member(slurp("psx_last_run_report.json"), "fatal_message"), "wedged guest");
}
