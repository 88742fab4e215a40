// Child program for the process tests. The first argument picks what it does.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/process.h"

// Never returns: pause() comes back after a handled signal, so the loop waits again, and only a
// signal that kills the process ends it.
static void park() {
    for (;;) pause();
}

int main(int argc, char **argv) {
    // Exit codes from 100 up report the helper's own failures; 100 also covers an unknown mode or
    // one whose argument is missing.
    if (argc < 2) return 100;
    const char *mode = argv[1];
    if (!std::strcmp(mode, "args")) {
        for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
        return 0;
    }
    if (!std::strcmp(mode, "exit") && argc > 2) return std::atoi(argv[2]);
    if (!std::strcmp(mode, "signal") && argc > 2) {
        // A signal ignored by the parent stays ignored across exec, so the default action is
        // restored first; 101 is reached only if the signal did not end the process.
        std::signal(std::atoi(argv[2]), SIG_DFL);
        raise(std::atoi(argv[2]));
        return 101;
    }
    if (!std::strcmp(mode, "streams")) {
        // Interleaved output on both streams.
        std::fputs("out1\n", stdout);
        // Stdout is buffered when it is a pipe; without this flush out1 could arrive after err1.
        std::fflush(stdout);
        std::fputs("err1\n", stderr);
        std::fflush(stderr);
        std::fputs("out2\n", stdout);
        return 0;
    }
    if (!std::strcmp(mode, "cat")) {
        char buf[65536];
        ssize_t n;
        while ((n = read(0, buf, sizeof buf)) > 0) {
            // A write to a pipe may take fewer bytes than asked: if 4096 of 65536 go out, the next
            // pass sends the other 61440 from off.
            for (ssize_t off = 0; off < n;) {
                ssize_t w = write(1, buf + off, static_cast<size_t>(n - off));
                if (w <= 0) return 102;
                off += w;
            }
        }
        return 0;
    }
    if (!std::strcmp(mode, "pwd")) {
        char buf[4096];
        if (!getcwd(buf, sizeof buf)) return 103;
        std::printf("%s\n", buf);
        return 0;
    }
    if (!std::strcmp(mode, "env") && argc > 2) {
        const char *v = std::getenv(argv[2]);
        std::printf("%s\n", v ? v : "(unset)");
        return 0;
    }
    if (!std::strcmp(mode, "sleep")) {
        std::printf("ready %d\n", static_cast<int>(getpid()));
        // The process parks without exiting normally, so an unflushed line would never reach the
        // reader.
        std::fflush(stdout);
        park();
    }
    if (!std::strcmp(mode, "grandchild")) {
        pid_t g = fork();
        if (g < 0) return 104;
        // The forked child stays here with the inherited descriptors open, so a pipe on stdout
        // sees no end of file while it lives.
        if (g == 0) park();
        std::printf("grandchild %d\n", static_cast<int>(g));
        std::fflush(stdout);
        park();
    }
    if (!std::strcmp(mode, "orphan-exit")) {
        // Starts a sleeping copy of itself and exits without closing it: the
        // exit must take the sleeper down (argv[0] is this program).
        PlatformProcessOptions o;
        o.pipe_stdout = true;
        PlatformProcess *p = platform_process_spawn({std::string(argv[0]), "sleep"}, o);
        std::string line;
        // Waiting for the sleeper's ready line proves that it is running before its pid is
        // reported.
        if (!p || !platform_process_read_line(p, &line)) return 105;
        std::printf("sleeper %d\n", platform_process_pid(p));
        std::fflush(stdout);
        std::exit(0);
    }
    return 100;
}
