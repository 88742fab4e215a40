#include "host/relaunch_handshake.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char *kVariable = "KORVANTEL_RELAUNCH_READY_FD";
constexpr int kWaitMs = 30000;

int s_read_end = -1;
int s_write_end = -1;
int s_ready_end = -1;  // in the new process: the old one's pipe

// Runs at exit in the old process.
void wait_for_new_process()
{
    if (s_write_end >= 0)
        ::close(s_write_end);
    s_write_end = -1;
    if (s_read_end < 0)
        return;
    pollfd p{s_read_end, POLLIN, 0};
    // A byte (ready) or the end of the pipe (the new process closed it or
    // ended) ends the wait; interruptions are waited through.
    while (::poll(&p, 1, kWaitMs) < 0 && errno == EINTR) {
    }
    ::close(s_read_end);
    s_read_end = -1;
}

}  // namespace

void relaunch_handshake_offer()
{
    if (s_read_end >= 0)
        return;
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    // The read end stays here; the write end crosses into the new process.
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    char number[16];
    std::snprintf(number, sizeof number, "%d", fds[1]);
    if (::setenv(kVariable, number, 1) != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    s_read_end = fds[0];
    s_write_end = fds[1];
    std::atexit(wait_for_new_process);
}

int relaunch_handshake_fd()
{
    return s_write_end;
}

void relaunch_handshake_claim()
{
    const char *text = std::getenv(kVariable);
    if (!text)
        return;
    char *end = nullptr;
    const long fd = std::strtol(text, &end, 10);
    ::unsetenv(kVariable);
    if (!end || *end || end == text || fd < 3 || fd > 1 << 20)
        return;
    // Only the pipe the old process handed over: an inherited variable
    // naming some other file is left alone.
    struct stat st{};
    if (::fstat((int)fd, &st) != 0 || !S_ISFIFO(st.st_mode) || (::fcntl((int)fd, F_GETFL) & O_ACCMODE) != O_WRONLY)
        return;
    // Programs this one starts do not hold it open.
    ::fcntl((int)fd, F_SETFD, FD_CLOEXEC);
    s_ready_end = (int)fd;
}

void relaunch_handshake_ready()
{
    relaunch_handshake_claim();
    if (s_ready_end < 0)
        return;
    const char byte = 1;
    while (::write(s_ready_end, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(s_ready_end);
    s_ready_end = -1;
}
