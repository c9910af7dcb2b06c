/* square_server written apart from the project's own (see phrase_server.c): its log is line
 * buffered, so each line is out when it ends; a request from a service port is dropped with a
 * line of its own; the reply leaves from the address the request was sent to. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

/* Binds UDP port 8000 on every local address, then answers one datagram at a time: receive, log,
   square, reply, log again. A single msghdr carries each exchange both ways, so the peer address
   that recvmsg fills in becomes the destination of sendmsg. Setup failures and a failed receive
   end the process with a nonzero status; otherwise the loop never ends. */
int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket");
        return 255;
    }
    int on = 1;
    if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on)) != 0) {
        perror("setsockopt");
        return 1;
    }
    struct sockaddr_in any;
    memset(&any, 0, sizeof(any));
    any.sin_family = AF_INET;
    any.sin_port = htons(8000);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, (struct sockaddr *)&any, sizeof(any)) != 0) {
        perror("bind");
        close(fd);
        return 2;
    }
    puts("bind success");

    /* Lives outside the loop, so a short datagram replaces only its first bytes: on a
       little-endian host, after 65541 the two bytes 03 00 give 65539. */
    int32_t number = 0;
    for (;;) {
        struct sockaddr_in peer;
        memset(&peer, 0, sizeof(peer));
        char control[CMSG_SPACE(sizeof(struct in_pktinfo))] __attribute__((aligned(8)));
        memset(control, 0, sizeof(control));
        struct iovec in = {&number, sizeof(number)};
        struct msghdr message;
        memset(&message, 0, sizeof(message));
        message.msg_name = &peer;
        message.msg_namelen = sizeof(peer);
        message.msg_iov = &in;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        ssize_t got = recvmsg(fd, &message, 0);
        if (got < 0) {
            perror("recvfrom");
            close(fd);
            return 3;
        }
        struct cmsghdr *c = CMSG_FIRSTHDR(&message);
        while (c && !(c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)) {
            c = CMSG_NXTHDR(&message, c);
        }
        /* Stays zero when no packet info came, which leaves the choice of source address to the
           kernel. */
        struct in_pktinfo info;
        memset(&info, 0, sizeof(info));
        if (c) {
            memcpy(&info, CMSG_DATA(c), sizeof(info));
        }
        char from[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, from, sizeof(from));
        int port = ntohs(peer.sin_port);
        printf("从 %s:%d 位置接收到的数据(%lu Bytes): %d\n", from, port, (unsigned long)got,
               (int)number);
        /* A peer on 8000 may be a server like this one, and each would take the other's reply as a
           new request. */
        if (port == 8000 || port < 1024) {
            printf("(no reply to %s:%d, a service port)\n", from, port);
            continue;
        }
        /* Unsigned multiplication wraps where signed overflow would be undefined: 65536 squared
           gives 0, 46341 squared gives -2147479015. */
        int32_t square = (int32_t)((uint32_t)number * (uint32_t)number);
        /* The reply is as long as what was received, at most 4 bytes; an empty request gets an
           empty reply. */
        struct iovec out = {&square, (size_t)got};
        message.msg_iov = &out;
        memset(control, 0, sizeof(control));
        /* recvmsg overwrote this with the length it received; without the full size back,
           CMSG_FIRSTHDR could return null. */
        message.msg_controllen = CMSG_SPACE(sizeof(struct in_pktinfo));
        c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(struct in_pktinfo));
        struct in_pktinfo reply_from;
        memset(&reply_from, 0, sizeof(reply_from));
        reply_from.ipi_spec_dst = info.ipi_spec_dst;
        memcpy(CMSG_DATA(c), &reply_from, sizeof(reply_from));
        sendmsg(fd, &message, 0);
        printf("发送回去的消息为 %d\n", (int)square);
    }
}
