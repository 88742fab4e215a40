#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

struct PlatformProcess {
    pid_t pid = -1;
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
    bool reaped = false;
    int exit_status = 0;
    int registry_slot = -1;
    std::string out_buf;  // stdout bytes read ahead by read_line
    bool out_eof = false;
};

namespace {

// Process groups to kill when the program exits or crashes. A fixed table
// of atomics so that a signal handler can walk it.
constexpr int kRegistrySlots = 128;
std::atomic<pid_t> s_groups[kRegistrySlots];
std::once_flag s_atexit_once;

void kill_registered_groups() {
    for (auto &slot : s_groups) {
        pid_t g = slot.load(std::memory_order_relaxed);
        if (g > 0) kill(-g, SIGKILL);
    }
}

int register_group(pid_t pgid) {
    std::call_once(s_atexit_once, [] { std::atexit(kill_registered_groups); });
    for (int i = 0; i < kRegistrySlots; ++i) {
        pid_t expected = 0;
        if (s_groups[i].compare_exchange_strong(expected, pgid)) return i;
    }
    return -1;  // table full: the group is still killed on close
}

void unregister_group(int slot) {
    if (slot >= 0) s_groups[slot].store(0);
}

void close_fd(int *fd) {
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

int encode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 255;
}

// Writes to a pipe whose reader may be gone without taking SIGPIPE: the
// signal is blocked for this thread during the write and a SIGPIPE caused
// by it is consumed before unblocking.
ssize_t write_no_sigpipe(int fd, const void *data, size_t size) {
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    ssize_t n;
    do {
        n = write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    int saved = errno;
    if (n < 0 && errno == EPIPE && !was_pending) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    errno = saved;
    return n;
}

bool make_pipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

// Reaps the child if it has ended; blocking when `block`.
bool try_reap(PlatformProcess *p, bool block) {
    if (p->reaped) return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(p->pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == p->pid) {
        p->reaped = true;
        p->exit_status = encode_status(status);
        return true;
    }
    if (r < 0 && errno == ECHILD) {
        // Someone else reaped it (or it was never ours to wait for).
        p->reaped = true;
        p->exit_status = 255;
        return true;
    }
    return false;
}

}  // namespace

PlatformProcess *platform_process_spawn(const char *const *argv, const PlatformProcessOptions &options,
                                        std::string *error) {
    if (!argv || !argv[0] || !argv[0][0]) {
        if (error) *error = "cannot start a program: no program named";
        return nullptr;
    }
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int *fd : {&in_pipe[0], &in_pipe[1], &out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]})
            close_fd(fd);
    };
    const bool want_err_pipe = options.pipe_stderr && !options.stderr_to_stdout;
    if ((options.pipe_stdin && !make_pipe(in_pipe)) || (options.pipe_stdout && !make_pipe(out_pipe)) ||
        (want_err_pipe && !make_pipe(err_pipe))) {
        int e = errno;
        close_all();
        if (error) *error = fmt::format("cannot start '{}': pipe: {}", argv[0], std::strerror(e));
        errno = e;
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // The child's ends become its standard streams (dup2 clears close-on-exec
    // on the copy; every other pipe end is close-on-exec).
    if (in_pipe[0] >= 0) posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    if (out_pipe[1] >= 0) posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    if (err_pipe[1] >= 0) posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (options.stderr_to_stdout) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd);
    // Own process group; default signal handling and an empty signal mask,
    // whatever this process has set up.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, (options.detached ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP) |
                                        POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    char *const *env = options.envp ? const_cast<char *const *>(options.envp) : environ;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, const_cast<char *const *>(argv), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        close_all();
        if (error) *error = fmt::format("cannot start '{}': {}", argv[0], std::strerror(rc));
        errno = rc;  // callers may report the code
        return nullptr;
    }

    PlatformProcess *p = new (std::nothrow) PlatformProcess{};
    if (!p) {
        kill(-pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        close_all();
        if (error) *error = fmt::format("cannot start '{}': out of memory", argv[0]);
        return nullptr;
    }
    p->pid = pid;
    p->registry_slot = options.detached ? -1 : register_group(pid);
    if (options.nice > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(pid), getpriority(PRIO_PROCESS, 0) + options.nice);
    close_fd(&in_pipe[0]);
    close_fd(&out_pipe[1]);
    close_fd(&err_pipe[1]);
    p->in_fd = in_pipe[1];
    p->out_fd = out_pipe[0];
    p->err_fd = err_pipe[0];
    return p;
}

PlatformProcess *platform_process_spawn(const std::vector<std::string> &argv, const PlatformProcessOptions &options,
                                        std::string *error) {
    std::vector<const char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    return platform_process_spawn(args.data(), options, error);
}

int platform_process_pid(const PlatformProcess *process) { return process ? process->pid : -1; }

bool platform_process_write(PlatformProcess *p, const void *data, size_t size) {
    if (!p || p->in_fd < 0) return false;
    const char *c = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write_no_sigpipe(p->in_fd, c, size);
        if (n <= 0) return false;
        c += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void platform_process_close_stdin(PlatformProcess *p) {
    if (p) close_fd(&p->in_fd);
}

bool platform_process_read_line(PlatformProcess *p, std::string *line) {
    if (!p || !line) return false;
    for (;;) {
        size_t nl = p->out_buf.find('\n');
        if (nl != std::string::npos) {
            line->assign(p->out_buf, 0, nl);
            p->out_buf.erase(0, nl + 1);
            return true;
        }
        if (p->out_eof || p->out_fd < 0) {
            if (p->out_buf.empty()) return false;
            line->swap(p->out_buf);
            p->out_buf.clear();
            return true;
        }
        char buf[4096];
        ssize_t n = read(p->out_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            p->out_eof = true;
            continue;
        }
        p->out_buf.append(buf, static_cast<size_t>(n));
    }
}

long platform_process_read(PlatformProcess *p, void *buf, size_t size) {
    if (!p || !buf) return -1;
    if (!p->out_buf.empty()) {
        const size_t n = size < p->out_buf.size() ? size : p->out_buf.size();
        std::memcpy(buf, p->out_buf.data(), n);
        p->out_buf.erase(0, n);
        return static_cast<long>(n);
    }
    if (p->out_eof || p->out_fd < 0) return p->out_fd < 0 && !p->out_eof ? -1 : 0;
    for (;;) {
        ssize_t n = read(p->out_fd, buf, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) p->out_eof = true;
        return static_cast<long>(n);
    }
}

bool platform_process_communicate(PlatformProcess *p, const std::string *input, std::string *out,
                                  std::string *err) {
    if (!p) return false;
    if (out && !p->out_buf.empty()) out->append(p->out_buf);
    p->out_buf.clear();
    int out_fd = p->out_eof ? -1 : p->out_fd;
    int err_fd = p->err_fd;
    size_t in_pos = 0;
    if (p->in_fd >= 0 && (!input || input->empty())) close_fd(&p->in_fd);
    if (p->in_fd >= 0) fcntl(p->in_fd, F_SETFL, fcntl(p->in_fd, F_GETFL) | O_NONBLOCK);
    bool ok = true;

    while (p->in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0, in_i = -1, out_i = -1, err_i = -1;
        if (p->in_fd >= 0) {
            in_i = n;
            fds[n++] = {p->in_fd, POLLOUT, 0};
        }
        if (out_fd >= 0) {
            out_i = n;
            fds[n++] = {out_fd, POLLIN, 0};
        }
        if (err_fd >= 0) {
            err_i = n;
            fds[n++] = {err_fd, POLLIN, 0};
        }
        int r = poll(fds, static_cast<nfds_t>(n), -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t w = write_no_sigpipe(p->in_fd, input->data() + in_pos, input->size() - in_pos);
            if (w > 0) {
                in_pos += static_cast<size_t>(w);
                if (in_pos == input->size()) close_fd(&p->in_fd);
            } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                // try again
            } else {
                // The child stopped reading; that is its choice, not an error.
                close_fd(&p->in_fd);
            }
        }
        auto drain = [&](int idx, int *fd, std::string *sink) {
            if (idx < 0 || !fds[idx].revents) return;
            char buf[16384];
            ssize_t got = read(*fd, buf, sizeof buf);
            if (got > 0) {
                if (sink) sink->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (got < 0) ok = false;
                *fd = -1;  // closed below
            }
        };
        drain(out_i, &out_fd, out);
        drain(err_i, &err_fd, err);
    }
    close_fd(&p->in_fd);
    if (p->out_fd >= 0) {
        p->out_eof = true;
        close_fd(&p->out_fd);
    }
    close_fd(&p->err_fd);
    return ok;
}

int platform_process_wait(PlatformProcess *p, int timeout_ms, int *exit_status) {
    if (!p) return -1;
    if (timeout_ms < 0) {
        try_reap(p, true);
    } else if (!try_reap(p, false)) {
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, p->pid, 0));
        if (pidfd >= 0) {
            pollfd pfd{pidfd, POLLIN, 0};
            int r;
            do {
                r = poll(&pfd, 1, timeout_ms);
            } while (r < 0 && errno == EINTR);
            close(pidfd);
            try_reap(p, false);
        } else {
            // Kernels without pidfd: look again every millisecond.
            for (int waited = 0; waited < timeout_ms && !try_reap(p, false); ++waited) {
                timespec ms{0, 1000000};
                nanosleep(&ms, nullptr);
            }
        }
    }
    if (!p->reaped) return 0;
    if (exit_status) *exit_status = p->exit_status;
    return 1;
}

void platform_process_kill(PlatformProcess *p) {
    if (!p) return;
    // The group outlives the child while grandchildren remain, so it is
    // killed even when the child itself has already been reaped.
    kill(-p->pid, SIGKILL);
}

void platform_process_close(PlatformProcess *p) {
    if (!p) return;
    close_fd(&p->in_fd);
    close_fd(&p->out_fd);
    close_fd(&p->err_fd);
    kill(-p->pid, SIGKILL);
    try_reap(p, true);
    unregister_group(p->registry_slot);
    delete p;
}

void platform_process_release(PlatformProcess *p) {
    if (!p) return;
    close_fd(&p->in_fd);
    close_fd(&p->out_fd);
    close_fd(&p->err_fd);
    unregister_group(p->registry_slot);
    delete p;
}

int platform_process_run(const std::vector<std::string> &argv, const std::string *input, std::string *out,
                         std::string *err, const PlatformProcessOptions &options, std::string *error) {
    PlatformProcessOptions o = options;
    o.pipe_stdin = o.pipe_stdin || input != nullptr;
    o.pipe_stdout = o.pipe_stdout || out != nullptr;
    o.pipe_stderr = o.pipe_stderr || err != nullptr;
    PlatformProcess *p = platform_process_spawn(argv, o, error);
    if (!p) return -1;
    platform_process_communicate(p, input, out, err);
    int status = -1;
    platform_process_wait(p, -1, &status);
    platform_process_close(p);
    return status;
}

void platform_process_kill_all() { kill_registered_groups(); }

bool platform_output_reader_gone(FILE *stream)
{
    if (!stream || !std::ferror(stream))
        return false;
    const int fd = fileno(stream);
    struct stat st{};
    if (fd < 0 || fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return false;
    // The write end of a pipe whose readers have all closed polls as an
    // error; a socket whose peer has gone as a hang-up.
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}
