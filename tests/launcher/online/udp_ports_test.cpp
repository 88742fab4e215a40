// UDP port probing against sockets the test binds, and endpoint texts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "launcher/online/udp_ports.h"

namespace {

// A UDP socket bound to `port` on every address; -1 when it is taken.
int hold(int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)port);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

TEST(UdpPorts, ProbesSkipBoundPorts)
{
    EXPECT_EQ(lng_net_startup(), 1);
    EXPECT_EQ(launcher_udp_port_available(0), 0);
    EXPECT_EQ(launcher_udp_port_available(65536), 0);

    // Another test process may hold the guest ports: the expectation is
    // made from what is free, with 7778 held here.
    const int held = hold(7778);
    if (held < 0)
        GTEST_SKIP() << "port 7778 is in use";
    EXPECT_EQ(launcher_udp_port_available(7778), 0);
    int first_free = -1;
    for (int p = 7779; p <= 7809 && first_free < 0; ++p)
        if (launcher_udp_port_available(p))
            first_free = p;
    char buf[32];
    ASSERT_EQ(launcher_udp_prepare_guest_bind(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), "0.0.0.0:" + std::to_string(first_free));
    EXPECT_EQ(launcher_udp_prepare_guest_bind(buf, 15), -1);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 32), -1);
    close(held);
}

TEST(UdpPorts, SearchStopsAtTheLastPort)
{
    // Hold what is free of 65530..65535: the search from 65530 over 32 ports
    // then finds nothing rather than wrapping or probing past 65535.
    int fds[6];
    for (int i = 0; i < 6; ++i)
        fds[i] = hold(65530 + i);
    EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    const int found = launcher_udp_find_free_port(65530, 32);
    EXPECT_GE(found, 65530);
    EXPECT_LE(found, 65535);
    const int dflt = launcher_udp_find_free_port(0, 0);  // 7777, 32 ports
    EXPECT_TRUE(dflt == -1 || (dflt >= 7777 && dflt < 7809));
}

TEST(UdpPorts, EndpointTexts)
{
    struct {
        const char *text;
        int port;
    } reads[] = {{"peer:8000", 8000}, {"peer:", 7777},       {"peer", 7777}, {"peer:70000", 7777},
                 {"[::1]:9000", 9000}, {"", 7777},           {"peer:0", 7777}, {"peer:99999999999999999999", 7777}};
    for (const auto &r : reads)
        EXPECT_EQ(launcher_endpoint_port(r.text), r.port) << r.text;
    EXPECT_EQ(launcher_endpoint_port(nullptr), 7777);

    struct {
        const char *text;
        const char *out;
    } sets[] = {{"peer:7777", "peer:7800"}, {":7777", "0.0.0.0:7800"}, {"", "0.0.0.0:7800"}, {"peer", "peer:7800"}};
    for (const auto &s : sets) {
        char buf[64];
        std::strcpy(buf, s.text);
        EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 7800), 0) << s.text;
        EXPECT_STREQ(buf, s.out);
    }
    char small[8] = "peer";
    EXPECT_EQ(launcher_endpoint_set_port(small, sizeof small, 7800), -1);  // "peer:7800" does not fit
    EXPECT_EQ(launcher_endpoint_set_port(small, 3, 7800), -1);
    EXPECT_EQ(launcher_endpoint_set_port(small, sizeof small, 0), -1);
}

}  // namespace
