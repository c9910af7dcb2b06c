#include "common/requests.hpp"

#include <cstring>

#include <sys/uio.h>

#include "common/stop_signals.hpp"

namespace {

// Room for the one control message either way: the request's in_pktinfo.
union pktinfo_control {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
};

// One datagram's message header: the peer, the bytes, and room for the control message.
msghdr message_for(void* peer, socklen_t peer_len, iovec* data, pktinfo_control* control)
{
    msghdr message{};
    message.msg_name = peer;
    message.msg_namelen = peer_len;
    message.msg_iov = data;
    message.msg_iovlen = 1;
    message.msg_control = control->bytes;
    message.msg_controllen = sizeof control->bytes;
    return message;
}

} // namespace

ssize_t receive_request(int fd, void* buffer, std::size_t size, sockaddr_in* sender,
                        socklen_t* sender_len, in_addr* local)
{
    iovec data{buffer, size};
    pktinfo_control control{};
    msghdr message = message_for(sender, *sender_len, &data, &control);
    ssize_t n = receive_logged(fd, &message);
    if (n < 0) {
        return n;
    }
    *sender_len = message.msg_namelen;
    local->s_addr = htonl(INADDR_ANY);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            // ipi_spec_dst, not ipi_addr: for a broadcast, ipi_addr is the broadcast address,
            // which no reply may come from.
            *local = info.ipi_spec_dst;
        }
    }
    return n;
}

ssize_t send_reply(int fd, const void* bytes, std::size_t count, const sockaddr_in* to,
                   socklen_t to_len, in_addr local)
{
    // The message header's pointers are not const; sendmsg writes nothing through them.
    iovec data{const_cast<void*>(bytes), count};
    pktinfo_control control{};
    msghdr message = message_for(const_cast<sockaddr_in*>(to), to_len, &data, &control);
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // Interface 0: the route to the sender chooses it; only the source address is fixed.
    info.ipi_spec_dst = local;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    return sendmsg(fd, &message, 0);
}
