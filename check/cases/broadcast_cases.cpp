#include "check/cases/bodies.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "check/cases/case_programs.hpp"
#include "check/cases/model.hpp"
#include "check/harness/process.hpp"
#include "check/harness/udp_peer.hpp"

using namespace std::chrono_literals;

namespace {

// The destination address of the next datagram on `fd`, which has IP_PKTINFO set, and its bytes.
std::optional<std::pair<std::string, std::string>> receive_with_destination(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(first_wait).count())) <= 0) {
        return std::nullopt;
    }
    std::string payload(2048, '\0');
    iovec data{payload.data(), payload.size()};
    alignas(cmsghdr) std::array<char, 256> control{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    ssize_t n = recvmsg(fd, &message, 0);
    if (n < 0) {
        return std::nullopt;
    }
    payload.resize(static_cast<std::size_t>(n));
    std::string destination = "(not told)";
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr;
         part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level == IPPROTO_IP && part->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(part), sizeof info);
            std::array<char, INET_ADDRSTRLEN> address{};
            inet_ntop(AF_INET, &info.ipi_addr, address.data(), address.size());
            destination = address.data();
        }
    }
    return std::pair{destination, payload};
}

} // namespace

result sender_announces(case_context& the_case)
{
    udp_peer receiver("0.0.0.0", 8000);
    const int on = 1;
    setsockopt(receiver.fd(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    process& sender = the_case.start({.path = the_case.path_of("broadcast_sender")});
    auto got = receive_with_destination(receiver.fd());
    if (!got) {
        return with_how_it_ended(
            plain_differs("the announcement", "a datagram", none_within(first_wait)), sender);
    }
    if (auto differs = bytes_differ("the announcement", announcement, got->second)) {
        return differs;
    }
    if (auto differs =
            plain_differs("the announcement's destination", "255.255.255.255", got->first)) {
        return differs;
    }
    auto ended = sender.wait(2s);
    if (auto differs = text_differs("standard output", "广播消息发送成功 (" + announcement + ")\n",
                                    printed(sender, 100ms))) {
        return differs;
    }
    return plain_differs("exit status", describe(0), status_text(ended));
}

result receiver_prints(case_context& the_case, const std::string& datagram,
                       const std::string& shown)
{
    process& receiver = the_case.start({.path = the_case.path_of("broadcast_receiver")});
    if (auto differs = port_held(receiver, first_wait)) {
        return differs;
    }
    udp_peer peer;
    peer.send_to(endpoint("127.0.0.1", 8000), datagram);
    auto ended = receiver.wait(2s);
    if (auto differs = text_differs("standard output", "接收到广播消息: " + shown + "\n",
                                    printed(receiver, 100ms))) {
        return differs;
    }
    return plain_differs("exit status", describe(0), status_text(ended));
}

// With no route for the limited broadcast (the case runs without a default route), the send
// fails, as the system says, and the program ends with status 1.
result sender_without_route(case_context& the_case)
{
    process& sender = the_case.start({.path = the_case.path_of("broadcast_sender")});
    // Nothing shows the program started but its end: that is waited for as long as a first
    // datagram would be, since a slow start is no fault.
    auto ended = sender.wait(first_wait);
    if (auto differs = text_differs("standard error", "sendto error: Network is unreachable\n",
                                    sender.error_output())) {
        return differs;
    }
    if (auto differs = text_differs("standard output", "", printed(sender, 100ms))) {
        return differs;
    }
    return plain_differs("exit status", describe(1 << 8), status_text(ended));
}

// `reusable`: the holder allows the port's reuse, as a receiver does once it has bound: a
// receiver that allowed it before its own bind would then share the port.
result receiver_bind_refused(case_context& the_case, bool reusable)
{
    udp_peer holder("0.0.0.0", 8000);
    const int on = 1;
    if (reusable && setsockopt(holder.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        throw std::runtime_error(std::string("SO_REUSEADDR: ") + std::strerror(errno));
    }
    process& receiver = the_case.start({.path = the_case.path_of("broadcast_receiver")});
    auto ended = receiver.wait(first_wait);
    if (auto differs = text_differs("standard error", "bind error: Address already in use\n",
                                    receiver.error_output())) {
        return differs;
    }
    return plain_differs("exit status", describe(1 << 8), status_text(ended));
}
