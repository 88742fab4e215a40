// Transport of the debug server: the loopback listener and its I/O thread,
// the hand-over of one request at a time to the emulation thread, and the
// reply buffer the commands write into.
#include "diag/debug_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "diag/crash_trace.h"
#include "diag/debug_commands.h"
#include "diag/debug_records.h"
#include "diag/debug_stores.h"
#include "diag/phase_sampler.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/lockstep.h"

CPUState *debug_cpu_ptr = nullptr;

namespace {

constexpr size_t kLineMax = 8191;
constexpr size_t kReplyStart = 65536;
constexpr size_t kReplyMax = 64u << 20;
constexpr size_t kSendChunk = 1u << 20;
constexpr auto R = std::memory_order_relaxed;

const char kPingAnswer[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kBusyAnswer[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

int s_port = 4370;
int s_listen = -1;
int s_client = -1;  // no persistent client is kept
int s_listen_err = 0;
std::atomic<int> s_io_running{0};
std::atomic<int> s_started{0};
// Mirrors s_listen >= 0 for status readers on other threads.
std::atomic<int> s_listening{0};
PlatformThread *s_io_thread = nullptr;
int s_wake[2] = {-1, -1};  // written by shut-down to end the accept wait

std::mutex s_io_mutex;
std::condition_variable s_io_req_cv;
std::condition_variable s_io_resp_cv;
int s_io_state = 0;  // 0 idle, 1 pending, 2 answered
char s_io_req[kLineMax + 1];
// Every hand-over gets a number; the emulation thread marks a request
// answered only when the pending one is the one it ran, so a reply given
// up after the wait never answers a later client.
uint64_t s_io_req_number = 0;

char *s_resp_buf = nullptr;
size_t s_resp_len = 0;
size_t s_resp_cap = 0;
int s_in_command = 0;
bool s_quit_requested = false;
std::atomic<uint64_t> s_tcp_send_stall_ms{0};

DebugServerTimeouts s_timeouts = {10000, 1000, 30, 2000, 15000};

uint64_t now_ms() { return platform_clock_ns() / 1000000; }

void close_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// ---- Sending -----------------------------------------------------------------

uint64_t send_all_blocking(int fd, const char *data, size_t length)
{
    const uint64_t t0 = now_ms();
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{};
    tv.tv_sec = s_timeouts.send_call_ms / 1000;
    tv.tv_usec = (s_timeouts.send_call_ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < length) {
        if (now_ms() - t0 > s_timeouts.send_budget_ms)
            break;
        size_t n = length - sent;
        if (n > kSendChunk)
            n = kSendChunk;
        const ssize_t r = ::send(fd, data + sent, n, MSG_NOSIGNAL);
        if (r <= 0)
            break;
        sent += (size_t)r;
        starvation_watchdog_heartbeat();
    }
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return s_tcp_send_stall_ms.fetch_add(now_ms() - t0, R) + (now_ms() - t0);
}

// Graceful close: our side is finished; bytes the client sent after its
// line are drained briefly so that closing does not reset the connection
// before the client has read the reply.
void close_client(int fd)
{
    ::shutdown(fd, SHUT_WR);
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const uint64_t t0 = now_ms();
    char sink[4096];
    size_t drained = 0;
    while (drained < (1u << 20) && now_ms() - t0 < 200) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t r = ::recv(fd, sink, sizeof sink, 0);
        if (r <= 0)
            break;
        drained += (size_t)r;
    }
    ::close(fd);
}

// ---- Reading one request line --------------------------------------------------

// 1 with the line in buf (NUL-terminated, "\r" before the end removed);
// 0 when the client closed, failed or took longer than the read limit.
int read_line(int fd, char *buf)
{
    size_t have = 0;
    buf[0] = '\0';
    const uint64_t deadline = now_ms() + s_timeouts.request_read_ms;
    for (;;) {
        const uint64_t t = now_ms();
        if (t >= deadline)
            return 0;
        pollfd p{fd, POLLIN, 0};
        const int pr = poll(&p, 1, (int)(deadline - t));
        if (pr < 0 && errno == EINTR)
            continue;
        if (pr <= 0)
            return 0;
        const ssize_t r = ::recv(fd, buf + have, kLineMax - have, 0);
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (r <= 0)
            return 0;
        have += (size_t)r;
        buf[have] = '\0';
        char *nl = std::strchr(buf, '\n');
        if (nl) {
            *nl = '\0';
            have = (size_t)(nl - buf);
            break;
        }
        if (have >= kLineMax)
            break;
    }
    if (have > 0 && buf[have - 1] == '\r')
        buf[--have] = '\0';
    return 1;
}

// ---- The I/O thread ------------------------------------------------------------

void hand_over(int fd, const char *line)
{
    std::unique_lock<std::mutex> lock(s_io_mutex);
    std::snprintf(s_io_req, sizeof s_io_req, "%s", line);
    const uint64_t number = ++s_io_req_number;
    s_io_state = 1;
    s_io_req_cv.notify_all();
    uint32_t timed_out = 0;
    auto answered = [&] { return s_io_state == 2 && s_io_req_number == number; };
    while (!answered() && s_io_running.load(R)) {
        if (s_io_resp_cv.wait_for(lock, std::chrono::milliseconds(s_timeouts.answer_wait_ms)) ==
                std::cv_status::timeout &&
            !answered()) {
            if (++timed_out >= s_timeouts.answer_waits)
                break;
        }
    }
    if (answered()) {
        if (s_resp_len)
            send_all_blocking(fd, s_resp_buf, s_resp_len);
        s_io_state = 0;
    } else {
        // Left pending: the emulation thread may still run it, but its
        // answer goes nowhere.
        send_all_blocking(fd, kBusyAnswer, sizeof kBusyAnswer - 1);
    }
}

void io_thread_main(void *)
{
    static char line[kLineMax + 1];
    while (s_io_running.load(R)) {
        pollfd p[2] = {{s_listen, POLLIN, 0}, {s_wake[0], POLLIN, 0}};
        const int pr = poll(p, 2, -1);
        if (!s_io_running.load(R) || (p[1].revents & POLLIN))
            break;
        if (pr <= 0)
            continue;
        const int fd = accept4(s_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (!s_io_running.load(R))
                break;
            platform_sleep_ns(5000000);
            continue;
        }
        if (!read_line(fd, line)) {
            ::close(fd);
            continue;
        }
        if (std::strstr(line, "\"ping\""))
            send_all_blocking(fd, kPingAnswer, sizeof kPingAnswer - 1);
        else
            hand_over(fd, line);
        close_client(fd);
    }
}

// ---- Reply buffer ------------------------------------------------------------

void reply_append(const char *text, size_t len)
{
    if (!s_in_command)
        return;
    const size_t needed = s_resp_len + len + 2;
    if (needed > s_resp_cap) {
        size_t cap = s_resp_cap ? s_resp_cap : kReplyStart;
        while (cap < needed && cap <= kReplyMax)
            cap *= 2;
        if (cap > kReplyMax)
            return;
        char *nb = static_cast<char *>(std::realloc(s_resp_buf, cap));
        if (!nb)
            return;
        s_resp_buf = nb;
        s_resp_cap = cap;
    }
    std::memcpy(s_resp_buf + s_resp_len, text, len);
    s_resp_buf[s_resp_len + len] = '\n';
    s_resp_buf[s_resp_len + len + 1] = '\0';
    s_resp_len += len + 1;
}

void run_line(const char *line)
{
    if (!line[0])
        return;
    char word[64];
    if (!json_get_str(line, "cmd", word, sizeof word)) {
        std::snprintf(word, sizeof word, "%s", line);
        size_t n = std::strlen(word);
        while (n > 0 && (word[n - 1] == '\r' || word[n - 1] == ' ' || word[n - 1] == '\t'))
            word[--n] = '\0';
    }
    const int id = json_get_int(line, "id", 0);
    for (const DebugCommand *c = debug_commands_table(); c->name; ++c) {
        if (std::strcmp(c->name, word) == 0) {
            ls_suppress_begin();
            c->handler(id, line);
            ls_suppress_end();
            return;
        }
    }
    const DebugCommand *extra = debug_commands_extra();
    if (extra->name && extra->handler && std::strcmp(extra->name, word) == 0) {
        ls_suppress_begin();
        extra->handler(id, line);
        ls_suppress_end();
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "unknown command");
}

}  // namespace

// ---- Start, poll, stop ---------------------------------------------------------

int debug_server_init(int port)
{
    if (s_io_running.load(R))
        return 1;
    s_port = port > 0 ? port : 4370;
    s_listen_err = 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        s_listen_err = errno;
        return 0;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)s_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        s_listen_err = errno;
        ::close(fd);
        return 0;
    }
    if (pipe2(s_wake, O_CLOEXEC) != 0) {
        s_listen_err = errno;
        ::close(fd);
        return 0;
    }
    s_listen = fd;
    debug_stores_init();
    guest_cycle_profile_install();
    phase_sampler_start();
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        s_io_state = 0;
    }
    if (!s_resp_buf) {
        s_resp_buf = static_cast<char *>(std::malloc(kReplyStart));
        s_resp_cap = s_resp_buf ? kReplyStart : 0;
    }
    s_quit_requested = false;
    s_io_running.store(1, R);
    s_io_thread = platform_thread_start(io_thread_main, nullptr, "psx-dbg-io");
    if (!s_io_thread) {
        s_io_running.store(0, R);
        close_fd(s_listen);
        close_fd(s_wake[0]);
        close_fd(s_wake[1]);
        return 0;
    }
    s_listening.store(1);
    s_started.store(1, std::memory_order_release);
    return 1;
}

void debug_server_poll()
{
    starvation_watchdog_heartbeat();
    if (!s_started.load(std::memory_order_acquire) || s_in_command)
        return;
    static char line[kLineMax + 1];
    uint64_t number;
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        if (s_io_state != 1)
            return;
        std::memcpy(line, s_io_req, sizeof line);
        number = s_io_req_number;
    }
    s_resp_len = 0;
    if (s_resp_buf)
        s_resp_buf[0] = '\0';
    s_in_command = 1;
    run_line(line);
    s_in_command = 0;
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        if (s_io_state == 1 && s_io_req_number == number) {
            s_io_state = 2;
            s_io_resp_cv.notify_all();
        }
    }
    if (s_quit_requested) {
        s_quit_requested = false;
        debug_server_shutdown();
    }
}

void debug_server_request_quit() { s_quit_requested = true; }

void debug_server_shutdown()
{
    if (!s_io_running.load(R) && !s_io_thread)
        return;
    s_io_running.store(0, R);
    if (s_wake[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t r = ::write(s_wake[1], &b, 1);
    }
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        s_io_resp_cv.notify_all();
    }
    // The thread ends after the reply it may be sending; the listening
    // socket is closed after it so that its descriptor is not reused under
    // a waiting poll.
    platform_thread_join(s_io_thread);
    s_io_thread = nullptr;
    close_fd(s_listen);
    s_listening.store(0);
    close_fd(s_client);
    close_fd(s_wake[0]);
    close_fd(s_wake[1]);
    s_started.store(0, std::memory_order_release);
    std::lock_guard<std::mutex> lock(s_io_mutex);
    s_io_state = 0;
}

void debug_server_get_status(int *listening, int *port, int *last_error)
{
    if (listening)
        *listening = s_listening.load();
    if (port)
        *port = s_port;
    if (last_error)
        *last_error = s_listen_err;
}

int debug_server_is_connected() { return s_client >= 0 ? 1 : 0; }
uint64_t debug_server_get_tcp_stall_ms() { return s_tcp_send_stall_ms.load(R); }
int debug_server_get_tcp_drops() { return 0; }

void debug_server_set_cpu(CPUState *cpu) { debug_cpu_ptr = cpu; }

// ---- Reply helpers -----------------------------------------------------------

void debug_server_send_line(const char *text)
{
    if (text)
        reply_append(text, std::strlen(text));
}

void debug_server_send_fmt(const char *format, ...)
{
    if (!s_in_command || !format)
        return;
    char stack[65536];
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(stack, sizeof stack, format, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    if ((size_t)n < sizeof stack) {
        va_end(ap2);
        reply_append(stack, (size_t)n);
        return;
    }
    char *heap = static_cast<char *>(std::malloc((size_t)n + 1));
    if (heap) {
        std::vsnprintf(heap, (size_t)n + 1, format, ap2);
        reply_append(heap, (size_t)n);
        std::free(heap);
    }
    va_end(ap2);
}

const char *debug_server_run_line(const char *line, size_t *length)
{
    if (s_in_command)
        return nullptr;
    s_resp_len = 0;
    if (s_resp_buf)
        s_resp_buf[0] = '\0';
    s_in_command = 1;
    run_line(line ? line : "");
    s_in_command = 0;
    if (length)
        *length = s_resp_len;
    return s_resp_buf ? s_resp_buf : "";
}

uint64_t debug_server_handover_count()
{
    std::lock_guard<std::mutex> lock(s_io_mutex);
    return s_io_req_number;
}

DebugServerTimeouts debug_server_default_timeouts() { return {10000, 1000, 30, 2000, 15000}; }
void debug_server_set_timeouts(const DebugServerTimeouts &t) { s_timeouts = t; }
