/*
 * Finds UDP ports by trying to bind them and edits the port part of endpoint texts. The guest text
 * comes from a scan that probes one port after another and formats the first that binds, while the
 * endpoint pair reads or replaces what follows the last colon. No state is kept between calls, so
 * a port that was found is not reserved for the caller.
 */
#include "launcher/online/udp_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int lng_net_startup() { return 1; }

int launcher_udp_port_available(int port)
{
    (void)lng_net_startup();
    if (port < 1 || port > 65535)
        return 0;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)port);
    const bool ok = bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok ? 1 : 0;
}

int launcher_udp_find_free_port(int start, int count)
{
    if (start < 1 || start > 65535)
        start = LAUNCHER_UDP_DEFAULT_PORT;
    if (count <= 0)
        count = 32;
    // The scan also ends at 65535: start 65530 with count 32 tries six ports, then gives -1.
    for (long p = start; p < (long)start + count && p <= 65535; ++p)
        if (launcher_udp_port_available((int)p))
            return (int)p;
    return -1;
}

int launcher_udp_prepare_guest_bind(char *buffer, size_t size)
{
    if (!buffer || size < 16)
        return -1;
    const int port = launcher_udp_find_free_port(LAUNCHER_UDP_GUEST_FIRST, LAUNCHER_UDP_GUEST_COUNT);
    if (port < 0)
        return -1;
    const int n = std::snprintf(buffer, size, "0.0.0.0:%d", port);
    return n > 0 && (size_t)n < size ? 0 : -1;
}

int launcher_endpoint_port(const char *text)
{
    if (!text || !*text)
        return LAUNCHER_UDP_DEFAULT_PORT;
    const char *colon = std::strrchr(text, ':');
    if (!colon || !colon[1])
        return LAUNCHER_UDP_DEFAULT_PORT;
    // Reading stops at the first non-digit, so "host:7000x" gives 7000, while "host:x" reads as 0
    // and falls back to the default.
    const long port = std::strtol(colon + 1, nullptr, 10);  // atoi's reading, without its overflow
    return port >= 1 && port <= 65535 ? (int)port : LAUNCHER_UDP_DEFAULT_PORT;
}

int launcher_endpoint_set_port(char *text, size_t size, int port)
{
    if (!text || size < 4 || port < 1 || port > 65535)
        return -1;
    char host[64];
    const char *colon = std::strrchr(text, ':');
    size_t n = colon ? (size_t)(colon - text) : std::strlen(text);
    if (n > 63)
        n = 63;
    // The host is copied out because snprintf writes into text and may not read from it too.
    std::memcpy(host, text, n);
    host[n] = 0;
    const int w = std::snprintf(text, size, "%s:%d", n ? host : "0.0.0.0", port);
    return w > 0 && (size_t)w < size ? 0 : -1;
}
