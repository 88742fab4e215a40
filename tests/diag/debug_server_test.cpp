// The debug server through real loopback TCP clients, with a test thread
// standing in for the emulation thread's polls.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "diag/debug_commands.h"
#include "diag/debug_server.h"
#include "machine/memory.h"
#include "tests/diag/loopback_client.h"
#include "tests/support/machine_boot.h"

using kvtest::request;

namespace {

// The I/O thread's own answers, with the request's id.
std::string pong(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"pong\":true,\"io_thread\":true}\n"; }
const std::string kPong = pong(0);
const std::string kBusy = "{\"id\":1,\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

std::string unknown(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"unknown command\"}\n"; }

// Polls as the emulation thread would, until stopped.
class EmuLoop {
public:
    void start()
    {
        stop_ = false;
        thread_ = std::thread([this] {
            while (!stop_.load())
                debug_server_poll(), std::this_thread::yield();
        });
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    ~EmuLoop() { stop(); }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class DebugServer : public ::testing::Test {
protected:
    void start(const DebugServerTimeouts &t = debug_server_default_timeouts())
    {
        debug_server_set_timeouts(t);
        port_ = kvtest::free_loopback_port();
        ASSERT_GT(port_, 0);
        ASSERT_EQ(debug_server_init(port_), 1);
    }
    void TearDown() override
    {
        loop_.stop();
        debug_server_shutdown();
        debug_commands_set_extra(nullptr, nullptr);
        debug_server_set_timeouts(debug_server_default_timeouts());
    }
    int port_ = 0;
    EmuLoop loop_;
};

DebugServerTimeouts quick(uint32_t read_ms, uint32_t wait_ms, uint32_t waits, uint32_t call_ms, uint32_t budget_ms)
{
    return {read_ms, wait_ms, waits, call_ms, budget_ms};
}

}  // namespace

TEST_F(DebugServer, QuotedPingIsAnsweredByTheIoThreadEvenUnpolled)
{
    start();
    // No emulation loop runs: only the I/O thread can answer.
    EXPECT_EQ(request(port_, "{\"cmd\":\"ping\",\"id\":5}\n"), pong(5));
    EXPECT_EQ(kPong.size(), 48u);
    // The quoted word as another key's value counts too.
    EXPECT_EQ(request(port_, "{\"cmd\":\"frame\",\"note\":\"ping\"}\n"), kPong);
}

TEST_F(DebugServer, LineProtocolAndIds)
{
    start();
    loop_.start();
    // The bare word reaches the table's "ping"; "\r\n" reads as "\n".
    const std::string bare = request(port_, "ping\n");
    EXPECT_EQ(bare.rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u) << bare;
    EXPECT_NE(bare.find("\"dispatch_miss_total\":"), std::string::npos);
    EXPECT_NE(bare.find("\"segment_miss_total\":"), std::string::npos);
    EXPECT_EQ(request(port_, "ping\r\n"), bare);
    EXPECT_EQ(request(port_, "ping   \r\n"), bare);
    // An empty line runs nothing: no reply bytes.
    EXPECT_EQ(request(port_, "\n"), "");
    EXPECT_EQ(request(port_, "\r\n"), "");

    const struct {
        const char *line;
        std::string reply;
    } cases[] = {
        {"{\"cmd\":\"nosuch\",\"id\":7}\n", unknown(7)},
        {"{\"cmd\":\"nosuch\",\"id\":\"7\"}\n", unknown(7)},
        {"{\"cmd\":\"nosuch\",\"id\":010}\n", unknown(8)},
        {"{\"cmd\":\"nosuch\",\"id\":true}\n", unknown(0)},
        {"{\"cmd\":\"nosuch\"}\n", unknown(0)},
        // A bare number as the command becomes "0x5": unknown.
        {"{\"cmd\":5,\"id\":3}\n", unknown(3)},
        // Bytes after the first newline are ignored.
        {"{\"cmd\":\"nosuch\",\"id\":4}\n{\"cmd\":\"quit\"}\n", unknown(4)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(request(port_, c.line), c.reply) << c.line;
}

TEST_F(DebugServer, LongLinesAreCutAt8191Bytes)
{
    start();
    loop_.start();
    // Exactly 8,191 bytes before the newline: the whole line is read.
    std::string head = "{\"cmd\":\"nosuch\",\"pad\":\"";
    const std::string tail = "\",\"id\":9}";
    std::string line = head + std::string(8191 - head.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(line.size(), 8191u);
    EXPECT_EQ(request(port_, line + "\n"), unknown(9));
    // One byte more: the id falls beyond the cut and is not seen, and the
    // rest of the text is never read.
    line = head + std::string(8191 - head.size(), 'a') + tail;
    EXPECT_EQ(request(port_, line + "\n" + std::string(20000, 'z')), unknown(0));
}

TEST_F(DebugServer, ListensOnLoopbackOnly)
{
    start();
    int listening = 0, port = 0, err = -1;
    debug_server_get_status(&listening, &port, &err);
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(port, port_);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(debug_server_is_connected(), 0);
    // The kernel's table of IPv4 listeners shows the port on 127.0.0.1
    // (0100007F) and on no other address.
    std::ifstream tcp("/proc/net/tcp");
    std::string l;
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port_);
    int seen = 0;
    while (std::getline(tcp, l)) {
        char local[64] = {}, remote[64] = {};
        unsigned st = 0;
        if (std::sscanf(l.c_str(), " %*d: %63s %63s %x", local, remote, &st) != 3 || st != 0x0A)
            continue;
        const std::string loc = local;
        if (loc.size() > 5 && loc.substr(loc.size() - 5) == want) {
            ++seen;
            EXPECT_EQ(loc, std::string("0100007F") + want);
        }
    }
    EXPECT_EQ(seen, 1);
    debug_server_shutdown();
    EXPECT_LT(kvtest::connect_loopback(port_), 0);  // nothing listens after shut-down

    // A port another socket listens on: the start fails with its error.
    const int other = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(other, 1), 0);
    EXPECT_EQ(debug_server_init(port_), 0);
    debug_server_get_status(&listening, nullptr, &err);
    EXPECT_EQ(listening, 0);
    EXPECT_EQ(err, EADDRINUSE);
    close(other);
}

TEST_F(DebugServer, UnansweredRequestTimesOutAndItsLateReplyReachesNoOne)
{
    start(quick(10000, 50, 20, 2000, 15000));
    std::atomic<bool> release{false};
    std::atomic<bool> entered{false};
    static std::atomic<bool> *s_release, *s_entered;
    s_release = &release;
    s_entered = &entered;
    debug_commands_set_extra("block", [](int id, const char *) {
        s_entered->store(true);
        while (!s_release->load())
            std::this_thread::yield();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"late\":true}", id);
    });
    loop_.start();
    // The command runs but does not finish within the wait.
    const std::string first = request(port_, "{\"cmd\":\"block\",\"id\":1}\n");
    EXPECT_EQ(first, kBusy);
    EXPECT_EQ(first.size(), 47u);
    EXPECT_TRUE(entered.load());
    // A second client's request is handed over while the first still runs;
    // the late answer must not reach it.
    const int fd = kvtest::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(kvtest::send_text(fd, "{\"cmd\":\"nosuch\",\"id\":2}\n"));
    while (debug_server_handover_count() < 2)
        std::this_thread::yield();
    release = true;
    EXPECT_EQ(kvtest::read_to_close(fd), unknown(2));
    close(fd);
}

TEST_F(DebugServer, SilentClientsAreDroppedAndTheServerGoesOn)
{
    start(quick(100, 1000, 30, 2000, 15000));
    loop_.start();
    // Connected, no newline: closed without a reply after the read limit.
    EXPECT_EQ(request(port_, "ping"), "");
    EXPECT_EQ(request(port_, ""), "");
    // A client that resets its connection mid-line.
    {
        const int fd = kvtest::connect_loopback(port_);
        ASSERT_GE(fd, 0);
        kvtest::send_text(fd, "{\"cmd\":\"nos");
        linger lg{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        close(fd);
    }
    EXPECT_EQ(request(port_, "{\"cmd\":\"nosuch\",\"id\":11}\n"), unknown(11));
}

// Thirty-two clients that connect and send nothing or half a line take
// every slot; with the request time-out at ten minutes, a ping is still
// answered: while all slots are taken, the idle ones are dropped early.
// (The receive time-out only detects a hang.)
TEST_F(DebugServer, IdleClientsAtTheConnectionCapDoNotLockOthersOut)
{
    start(quick(600000, 1000, 30, 2000, 15000));
    loop_.start();
    std::vector<int> idle;
    for (int i = 0; i < 32; ++i) {
        const int fd = kvtest::connect_loopback(port_);
        ASSERT_GE(fd, 0);
        if (i % 2)
            kvtest::send_text(fd, "{\"cmd\":\"fra");
        idle.push_back(fd);
    }
    const int fd = kvtest::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    timeval tv{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ASSERT_TRUE(kvtest::send_text(fd, "{\"cmd\":\"ping\",\"id\":5}\n"));
    EXPECT_EQ(kvtest::read_to_close(fd), pong(5));
    close(fd);
    for (const int c : idle)
        close(c);
}

TEST_F(DebugServer, AClientThatNeverReadsHoldsNoOneUp)
{
    start(quick(10000, 1000, 30, 500, 1000));
    debug_commands_set_extra("big", [](int id, const char *) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"fill\":\"", id);
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 48; ++i)
            debug_server_send_line(chunk.c_str());
        debug_server_send_line("\"}");
    });
    loop_.start();
    const uint64_t stall0 = debug_server_get_tcp_stall_ms();
    // A small receive buffer so the send fills up at once.
    const int stuck = kvtest::connect_loopback(port_, 4096);
    ASSERT_GE(stuck, 0);
    ASSERT_TRUE(kvtest::send_text(stuck, "big\n"));
    // The next clients are served while that reply waits on its reader:
    // neither the I/O thread nor the emulation thread waits on it.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(request(port_, "{\"cmd\":\"nosuch\",\"id\":12}\n"), unknown(12));
    EXPECT_EQ(debug_server_get_tcp_stall_ms(), stall0) << "the stuck reply was given up before the others were served";
    // Without progress for the call time-out the reply is given up; the
    // time it was held counts as send stall.
    while (debug_server_get_tcp_stall_ms() == stall0)
        std::this_thread::yield();
    const uint64_t stalled = debug_server_get_tcp_stall_ms() - stall0;
    EXPECT_GE(stalled, 490u);
    EXPECT_LT(stalled, 1000u + 200u);
    close(stuck);

    // A client that resets right after asking for the big reply: the send
    // fails without a signal and the server keeps serving.
    const int rst = kvtest::connect_loopback(port_);
    ASSERT_GE(rst, 0);
    ASSERT_TRUE(kvtest::send_text(rst, "big\n"));
    linger lg{1, 0};
    setsockopt(rst, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(rst);
    EXPECT_EQ(request(port_, "{\"cmd\":\"nosuch\",\"id\":13}\n"), unknown(13));
}

TEST_F(DebugServer, ALineThatStartsWithNulIsFoundByItsLength)
{
    start();
    loop_.start();
    // Answered at once with nothing (an empty line runs nothing), while
    // the client keeps its side open.
    const int fd = kvtest::connect_loopback(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(kvtest::send_text(fd, std::string("\0{\"cmd\":\"nosuch\",\"id\":3}\n", 26)));
    EXPECT_EQ(kvtest::read_to_close(fd), "");
    close(fd);
    EXPECT_EQ(request(port_, "{\"cmd\":\"nosuch\",\"id\":4}\n"), unknown(4));
}

// A frame walk to the largest id ends; the emulation thread then serves a
// memory read. With one wait of a second, a stuck emulation thread would
// make the server answer "emu busy or frozen" instead.
TEST_F(DebugServer, FrameWalksToIntMaxEndAndTheNextReadIsServed)
{
    CPUState cpu{};
    machine_boot(cpu);
    psx_write_word(0x80000100u, 0x11223344u);
    start(quick(10000, 1000, 1, 2000, 15000));
    loop_.start();
    const struct {
        const char *line;
        const char *reply;
    } cases[] = {
        {"{\"cmd\":\"frame_range\",\"id\":1,\"start\":2147483647,\"end\":2147483647}\n",
         "{\"id\":1,\"ok\":true,\"frames\":[{\"frame\":2147483647,\"available\":false}]}\n"},
        // Above INT_MAX the values saturate to it.
        {"{\"cmd\":\"frame_range\",\"id\":2,\"start\":2147483600,\"end\":99999999999}\n", nullptr},
        {"{\"cmd\":\"frame_timeseries\",\"id\":3,\"start\":99999999999,\"end\":99999999999}\n",
         "{\"id\":3,\"ok\":true,\"ts\":[null]}\n"},
        {"{\"cmd\":\"read_ram\",\"id\":4,\"addr\":\"80000100\",\"len\":4}\n",
         "{\"id\":4,\"ok\":true,\"addr\":\"0x80000100\",\"len\":4,\"hex\":\"44332211\"}\n"},
    };
    for (const auto &c : cases) {
        const std::string r = request(port_, c.line);
        if (c.reply)
            EXPECT_EQ(r, c.reply) << c.line;
        else
            EXPECT_EQ(std::count(r.begin(), r.end(), '{'), 1 + 48) << r;  // 2147483600..2147483647
    }
}

TEST_F(DebugServer, QuitAnswersThenShutsDown)
{
    start();
    loop_.start();
    EXPECT_EQ(request(port_, "{\"cmd\":\"quit\",\"id\":21}\n"), "{\"id\":21,\"ok\":true,\"quit\":true}\n");
    // The poll that ran quit stops the server after its answer went out.
    int listening = 1;
    for (;;) {
        debug_server_get_status(&listening, nullptr, nullptr);
        if (!listening)
            break;
        std::this_thread::yield();
    }
    EXPECT_EQ(kvtest::connect_loopback(port_), -1);
    // It can be started again.
    loop_.stop();
    ASSERT_EQ(debug_server_init(port_), 1);
    EXPECT_EQ(request(port_, "{\"cmd\":\"ping\"}\n"), kPong);
}

TEST(DebugServerDormant, PollWithoutStartDoesNothing)
{
    debug_server_poll();
    debug_server_shutdown();
    int listening = 1;
    debug_server_get_status(&listening, nullptr, nullptr);
    EXPECT_EQ(listening, 0);
}
