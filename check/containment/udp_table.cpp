#include "check/containment/udp_table.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>

std::vector<udp_socket> udp_sockets(const std::string& table)
{
    std::vector<udp_socket> sockets;
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        udp_socket socket{};
        // "  12: 0100007F:D431 00000000:0000 07 00000000:00000000 ...": the local port in hex,
        // then tx_queue:rx_queue.
        // The kernel's own table: a line that does not parse is left out.
        // NOLINTNEXTLINE(cert-err34-c)
        if (std::sscanf(line.c_str(), " %*d: %*x:%x %*x:%*x %*x %*x:%lx", &socket.port,
                        &socket.queued) == 2) {
            sockets.push_back(socket);
        }
    }
    return sockets;
}

bool port_bound(unsigned port, const std::string& table)
{
    auto sockets = udp_sockets(table);
    return std::any_of(sockets.begin(), sockets.end(),
                       [&](const udp_socket& socket) { return socket.port == port; });
}
