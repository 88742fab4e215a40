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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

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

// The answers the I/O thread gives itself, with the request's id.
std::string ping_answer(const char *line)
{
    return "{\"id\":" + std::to_string(json_get_id(line)) + ",\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
}

std::string busy_answer(const char *line)
{
    return "{\"id\":" + std::to_string(json_get_id(line)) + ",\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
}

int s_port = 4370;
int s_listen = -1;
int s_client = -1;  // no persistent client is kept
int s_listen_err = 0;
std::atomic<int> s_io_running{0};
std::atomic<int> s_started{0};
// Mirrors s_listen >= 0 for status readers on other threads.
std::atomic<int> s_listening{0};
PlatformThread *s_io_thread = nullptr;
// Wakes the I/O thread's poll: written by the emulation thread when a
// request has been answered and by shut-down.
int s_wake[2] = {-1, -1};

// Guards s_io_state, s_io_req and s_io_req_number. Neither thread holds it
// for longer than a copy of the request line.
std::mutex s_io_mutex;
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

void wake_io_thread()
{
    if (s_wake[1] >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t r = ::write(s_wake[1], &b, 1);
    }
}

// ---- Connections ---------------------------------------------------------------
// The I/O thread serves every connection from one poll loop, so that no
// client (one that sends slowly, one that never reads its reply) holds up
// another or the emulation thread. Requests go to the emulation thread one
// at a time, in the order their lines completed; a finished reply is
// copied out of the reply buffer and sent from here.

constexpr size_t kMaxConns = 32;
// With every connection slot taken, one still without a complete line is
// dropped this long after it came (sooner than the request time-out), so
// that idle or half-line clients cannot lock the others out.
constexpr uint64_t kCrowdedReadMs = 1000;
constexpr uint64_t kDrainMs = 200;
constexpr size_t kDrainMax = 1u << 20;

enum class Phase { reading, queued, waiting, sending, draining };

struct Conn {
    int fd = -1;
    Phase phase = Phase::reading;
    std::vector<char> line;  // kLineMax + 1 while reading
    size_t have = 0;
    uint64_t deadline = 0;   // reading, waiting, draining
    uint64_t accepted = 0;   // when the connection came
    uint64_t queued_seq = 0;  // order of completed lines
    uint64_t number = 0;      // the hand-over number while waiting
    std::string out;
    size_t sent = 0;
    uint64_t send_start = 0, last_progress = 0;
    size_t drained = 0;
};

// Milliseconds spent sending this reply are counted as send stall.
void finish_send(Conn &c, uint64_t t)
{
    s_tcp_send_stall_ms.fetch_add(t - c.send_start, R);
    c.out.clear();
    c.out.shrink_to_fit();
    // Our side is finished; bytes the client sent after its line are
    // drained briefly so that closing does not reset the connection
    // before the client has read the reply.
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Phase::draining;
    c.deadline = t + kDrainMs;
    c.drained = 0;
}

void start_send(Conn &c, std::string text, uint64_t t)
{
    c.line.clear();
    c.line.shrink_to_fit();
    c.out = std::move(text);
    c.sent = 0;
    c.send_start = c.last_progress = t;
    c.phase = Phase::sending;
}

// Sends what the socket takes now: at most 1 MiB per call. The reply is
// given up when no byte could be sent for the call time-out or the whole
// budget has passed; the connection then closes as usual.
void pump_send(Conn &c, uint64_t t)
{
    while (c.sent < c.out.size()) {
        size_t n = c.out.size() - c.sent;
        if (n > kSendChunk)
            n = kSendChunk;
        const ssize_t r = ::send(c.fd, c.out.data() + c.sent, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            c.sent += (size_t)r;
            c.last_progress = t;
            starvation_watchdog_heartbeat();
            continue;
        }
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        finish_send(c, t);  // the peer is gone
        return;
    }
    if (c.sent >= c.out.size() || t - c.last_progress >= s_timeouts.send_call_ms ||
        t - c.send_start >= s_timeouts.send_budget_ms)
        finish_send(c, t);
}

// Reads what has arrived; a complete line is queued (or answered here).
void pump_read(Conn &c, uint64_t t, uint64_t &queue_seq)
{
    for (;;) {
        const ssize_t r = ::recv(c.fd, c.line.data() + c.have, kLineMax - c.have, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (r <= 0) {
            // Closed or failed before a line was complete: no reply.
            close_fd(c.fd);
            return;
        }
        const size_t from = c.have;
        c.have += (size_t)r;
        // By length, not as a C string: a NUL byte before the newline
        // must not hide it.
        const char *nl = static_cast<const char *>(std::memchr(c.line.data() + from, '\n', c.have - from));
        if (nl)
            c.have = (size_t)(nl - c.line.data());
        else if (c.have < kLineMax)
            continue;
        if (c.have > 0 && c.line[c.have - 1] == '\r')
            --c.have;
        c.line[c.have] = '\0';
        const char *text = c.line.data();
        if (!text[0]) {
            // An empty line (or one that starts with NUL) runs nothing.
            close_fd(c.fd);
        } else if (std::strstr(text, "\"ping\"")) {
            start_send(c, ping_answer(text), t);
            pump_send(c, t);
        } else {
            c.phase = Phase::queued;
            c.queued_seq = ++queue_seq;
        }
        return;
    }
}

void pump_drain(Conn &c, uint64_t t)
{
    char sink[4096];
    for (;;) {
        const ssize_t r = ::recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (r <= 0) {
            close_fd(c.fd);
            return;
        }
        c.drained += (size_t)r;
        if (c.drained >= kDrainMax)
            break;
    }
    if (c.drained >= kDrainMax || t >= c.deadline)
        close_fd(c.fd);
}

// Hands the line to the emulation thread (state 1).
void hand_over(Conn &c, uint64_t t)
{
    std::lock_guard<std::mutex> lock(s_io_mutex);
    std::snprintf(s_io_req, sizeof s_io_req, "%s", c.line.data());
    c.number = ++s_io_req_number;
    s_io_state = 1;
    c.phase = Phase::waiting;
    c.deadline = t + (uint64_t)s_timeouts.answer_wait_ms * s_timeouts.answer_waits;
}

// The waiting connection's answer when the emulation thread has given it:
// the reply is copied out (the emulation thread does not touch the buffer
// until the next hand-over) and the state goes back to idle.
bool take_answer(Conn &c, uint64_t t)
{
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        if (s_io_state != 2 || s_io_req_number != c.number)
            return false;
    }
    std::string reply(s_resp_buf ? s_resp_buf : "", s_resp_buf ? s_resp_len : 0);
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        s_io_state = 0;
    }
    if (reply.empty()) {
        close_fd(c.fd);
        return true;
    }
    start_send(c, std::move(reply), t);
    pump_send(c, t);
    return true;
}

void io_thread_main(void *)
{
    std::vector<Conn> conns;
    conns.reserve(kMaxConns);
    uint64_t queue_seq = 0;
    std::vector<pollfd> fds;
    for (;;) {
        const uint64_t t = now_ms();
        // The answer, the give-up after the wait, the next hand-over.
        Conn *waiting = nullptr;
        for (Conn &c : conns)
            if (c.fd >= 0 && c.phase == Phase::waiting)
                waiting = &c;
        if (waiting && !take_answer(*waiting, t) && t >= waiting->deadline) {
            // Left pending: the emulation thread may still run it, but
            // its answer goes nowhere.
            start_send(*waiting, busy_answer(waiting->line.data()), t);
            pump_send(*waiting, t);
        }
        waiting = nullptr;
        for (Conn &c : conns)
            if (c.fd >= 0 && c.phase == Phase::waiting)
                waiting = &c;
        if (!waiting && s_io_running.load(R)) {
            Conn *next = nullptr;
            for (Conn &c : conns)
                if (c.fd >= 0 && c.phase == Phase::queued && (!next || c.queued_seq < next->queued_seq))
                    next = &c;
            if (next) {
                hand_over(*next, t);
                waiting = next;
            }
        }
        // Time limits of the other phases.
        const bool crowded = conns.size() >= kMaxConns;
        for (Conn &c : conns) {
            if (c.fd < 0)
                continue;
            if (c.phase == Phase::reading && (t >= c.deadline || (crowded && t - c.accepted >= kCrowdedReadMs)))
                close_fd(c.fd);  // no line in time: no reply
            else if (c.phase == Phase::sending)
                pump_send(c, t);
            else if (c.phase == Phase::draining && t >= c.deadline)
                close_fd(c.fd);
        }
        conns.erase(std::remove_if(conns.begin(), conns.end(), [](const Conn &c) { return c.fd < 0; }),
                    conns.end());

        // Acquire: a shut-down called after an answer (as "quit" does)
        // lets the answer be seen here.
        if (!s_io_running.load(std::memory_order_acquire)) {
            // Stopping: what can be sent now is sent (the answer of "quit"
            // among it), then every connection closes.
            for (Conn &c : conns) {
                if (c.phase == Phase::waiting)
                    take_answer(c, t);
                if (c.phase == Phase::sending)
                    pump_send(c, t);
                if (c.phase == Phase::draining)
                    pump_drain(c, t);
                close_fd(c.fd);
            }
            return;
        }

        fds.clear();
        fds.push_back({s_wake[0], POLLIN, 0});
        const bool accepting = conns.size() < kMaxConns;
        fds.push_back({accepting ? s_listen : -1, POLLIN, 0});
        uint64_t wake_at = UINT64_MAX;
        for (const Conn &c : conns) {
            short ev = 0;
            uint64_t until = UINT64_MAX;
            switch (c.phase) {
            case Phase::reading:
                ev = POLLIN;
                until = accepting ? c.deadline : std::min(c.deadline, c.accepted + kCrowdedReadMs);
                break;
            case Phase::draining: ev = POLLIN; until = c.deadline; break;
            case Phase::sending:
                ev = POLLOUT;
                until = std::min(c.last_progress + s_timeouts.send_call_ms, c.send_start + s_timeouts.send_budget_ms);
                break;
            case Phase::waiting: until = c.deadline; break;
            case Phase::queued: break;
            }
            fds.push_back({ev ? c.fd : -1, ev, 0});
            wake_at = std::min(wake_at, until);
        }
        int timeout = -1;
        if (wake_at != UINT64_MAX) {
            const uint64_t t2 = now_ms();
            timeout = wake_at <= t2 ? 0 : (int)std::min<uint64_t>(wake_at - t2, 60000);
        }
        const int pr = poll(fds.data(), (nfds_t)fds.size(), timeout);
        if (pr < 0 && errno != EINTR)
            platform_sleep_ns(5000000);
        if (pr <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char sink[256];
            while (::read(s_wake[0], sink, sizeof sink) > 0) {
            }
        }
        const uint64_t t2 = now_ms();
        for (size_t i = 0; i < conns.size(); ++i) {
            Conn &c = conns[i];
            const short rev = fds[i + 2].revents;
            if (!rev || c.fd < 0)
                continue;
            if (c.phase == Phase::reading)
                pump_read(c, t2, queue_seq);
            else if (c.phase == Phase::sending)
                pump_send(c, t2);
            else if (c.phase == Phase::draining)
                pump_drain(c, t2);
        }
        if (accepting && (fds[1].revents & POLLIN)) {
            while (conns.size() < kMaxConns) {
                const int fd = accept4(s_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0)
                    break;
                Conn c;
                c.fd = fd;
                c.line.assign(kLineMax + 1, '\0');
                c.deadline = t2 + s_timeouts.request_read_ms;
                c.accepted = t2;
                conns.push_back(std::move(c));
                // A line may already be there.
                pump_read(conns.back(), t2, queue_seq);
            }
        }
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

// The first of the command's arguments (its "key:type" words) whose value
// in the line has another type, said as the refusal; null when none.
const char *argument_refusal(const char *args, const char *line)
{
    static char why[200];
    for (const char *p = args; p && *p;) {
        while (*p == ' ')
            ++p;
        const char *colon = std::strchr(p, ':');
        if (!colon)
            break;
        const char *end = colon;
        while (*end && *end != ' ')
            ++end;
        char key[64], type[16];
        std::snprintf(key, sizeof key, "%.*s", (int)(colon - p), p);
        std::snprintf(type, sizeof type, "%.*s", (int)(end - colon - 1), colon + 1);
        if (json_arg_refusal(line, key, type, why, sizeof why))
            return why;
        p = end;
    }
    return nullptr;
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
    const int id = json_get_id(line);
    const DebugCommand *row = nullptr;
    for (const DebugCommand *c = debug_commands_table(); c->name && !row; ++c)
        if (std::strcmp(c->name, word) == 0)
            row = c;
    const DebugCommand *extra = debug_commands_extra();
    if (!row && extra->name && extra->handler && std::strcmp(extra->name, word) == 0)
        row = extra;
    if (!row) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "unknown command");
        return;
    }
    if (const char *why = argument_refusal(row->args, line)) {
        char text[400];
        json_escape_string(text, sizeof text, why);
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
        return;
    }
    ls_suppress_begin();
    row->handler(id, line);
    ls_suppress_end();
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
    if (pipe2(s_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        s_listen_err = errno;
        ::close(fd);
        return 0;
    }
    // Accepts never block: the I/O thread serves every connection from one
    // poll loop.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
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
    bool answered = false;
    {
        std::lock_guard<std::mutex> lock(s_io_mutex);
        if (s_io_state == 1 && s_io_req_number == number) {
            s_io_state = 2;
            answered = true;
        }
    }
    // The I/O thread copies the reply and sends it; nothing here waits on
    // the client.
    if (answered)
        wake_io_thread();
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
    s_io_running.store(0, std::memory_order_release);
    wake_io_thread();
    // The thread sends what the sockets take at once (the answer of "quit"
    // among it) and ends; the listening socket is closed after it so that
    // its descriptor is not reused under a waiting poll.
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
