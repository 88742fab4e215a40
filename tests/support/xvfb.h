// A private X server for tests that need a window or a GL context: starts
// `Xvfb -displayfd`, reads the display number it picked, points DISPLAY at
// it and kills the server when the object goes. Mesa renders with llvmpipe.
// The server writes nothing to the test's output and ends with the thread
// that started it: a test program that dies (a sanitizer abort, a fatal
// signal) leaves no server behind holding its output open, which would keep
// CTest waiting for the end of that output.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

class XvfbServer {
public:
    // screen: "WxHxDEPTH" of screen 0.
    explicit XvfbServer(const char* screen = "1280x1024x24") {
        // Keep Mesa's GL libraries loaded for the life of the process, so
        // the leak checker of the sanitizer build can name them at exit
        // (SDL unloads them at SDL_Quit) and its suppressions apply.
        for (const char* lib : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
            dlopen(lib, RTLD_LAZY | RTLD_NODELETE);
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen,
                              "-nolisten", "tcp", "-noreset", nullptr};
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            const int null_fd = open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                dup2(null_fd, 1);
                dup2(null_fd, 2);
            }
            close(fds[0]);
            execvp("Xvfb", const_cast<char**>(argv));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return;
        }
        // The server writes the display number and a newline once it is ready.
        std::string num;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') num += c;
        close(fds[0]);
        if (num.empty()) return;
        display_ = ":" + num;
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // llvmpipe and lavapipe rasterise on the calling thread. Their worker
        // pool meets at a barrier sized for every worker it asked for; when
        // one could not be started (many test programs at once) the pool's
        // shutdown at XCloseDisplay waits for it forever.
        setenv("LP_NUM_THREADS", "0", 0);
        // Tests need no shader cache across runs, and many test programs
        // at once would all write the one cache.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    }
    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st;
            waitpid(pid_, &st, 0);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};
