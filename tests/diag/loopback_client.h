// A plain TCP client for the debug server tests: connect to 127.0.0.1,
// send bytes, read the reply until the server closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace kvtest {

// A port nothing listens on right now (bound to 0, read back, released).
inline int free_loopback_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// A connected socket, -1 when the connection fails. A receive buffer size
// above 0 is set before connecting (so the window is small from the start,
// as a slow reader's is).
inline int connect_loopback(int port, int receive_buffer = 0)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool send_text(int fd, const std::string &text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += (size_t)n;
    }
    return true;
}

// Everything until the server closes (or an error ends the read).
inline std::string read_to_close(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, (size_t)n);
    }
    return out;
}

// One request: connect, send the bytes, read to the close. "<no connect>"
// when the connection fails.
inline std::string request(int port, const std::string &bytes)
{
    const int fd = connect_loopback(port);
    if (fd < 0)
        return "<no connect>";
    send_text(fd, bytes);
    std::string r = read_to_close(fd);
    close(fd);
    return r;
}

}  // namespace kvtest
