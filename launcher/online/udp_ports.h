// UDP ports for peer-to-peer play and endpoint texts ("host:port"). A port
// counts as free when a fresh UDP socket binds to it on the wildcard
// address; the probe socket is closed at once. UI thread only.
#pragma once

#include <cstddef>

constexpr int LAUNCHER_UDP_DEFAULT_PORT = 7777;
constexpr int LAUNCHER_UDP_GUEST_FIRST = 7778;
constexpr int LAUNCHER_UDP_GUEST_COUNT = 32;

// The socket layer needs no start-up on this host: 1 (already started).
int lng_net_startup();
int launcher_udp_port_available(int port);
int launcher_udp_find_free_port(int start, int count);
int launcher_udp_prepare_guest_bind(char *buffer, size_t size);
int launcher_endpoint_port(const char *text);
int launcher_endpoint_set_port(char *text, size_t size, int port);
