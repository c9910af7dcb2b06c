/* phrase_server written apart from the project's own, as a careful author would from the
 * protocol: its log is written unbuffered, each line at once, so a stop loses nothing and needs no
 * handler; a request from a service port is logged in words of its own and left unanswered; the
 * reply leaves from the address the request was sent to. The tests check it at both levels. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

static const char *reply_for(int number)
{
    static const char *const texts[] = {"mivex666", "ruko good", "mivex888", "bye"};
    return number >= 1 && number <= 4 ? texts[number - 1] : "";
}

int main(void)
{
    setvbuf(stdout, NULL, _IONBF, 0);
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
        return 1;
    }
    printf("bind success\n");

    int number = 0;
    for (;;) {
        struct sockaddr_in peer;
        memset(&peer, 0, sizeof(peer));
        union {
            struct cmsghdr align;
            char bytes[CMSG_SPACE(sizeof(struct in_pktinfo))];
        } control;
        memset(&control, 0, sizeof(control));
        struct iovec data = {&number, sizeof(number)};
        struct msghdr message;
        memset(&message, 0, sizeof(message));
        message.msg_name = &peer;
        message.msg_namelen = sizeof(peer);
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof(control.bytes);
        ssize_t got = recvmsg(fd, &message, 0);
        if (got < 0) {
            perror("recvmsg");
            close(fd);
            return 1;
        }
        struct in_addr to_us = {htonl(INADDR_ANY)};
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                struct in_pktinfo info;
                memcpy(&info, CMSG_DATA(c), sizeof(info));
                to_us = info.ipi_spec_dst;
            }
        }
        char from[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &peer.sin_addr, from, sizeof(from));
        unsigned port = ntohs(peer.sin_port);
        printf("从 %s:%u 位置接收到的数字为(%lu Bytes): %d\n", from, port, (unsigned long)got,
               number);
        if (port < 1024 || port == 8000) {
            printf("ignored: port %u belongs to a service, which would answer back\n", port);
            continue;
        }
        const char *text = reply_for(number);
        struct iovec out = {(void *)text, strlen(text)};
        memset(&control, 0, sizeof(control));
        message.msg_iov = &out;
        message.msg_controllen = sizeof(control.bytes);
        struct cmsghdr *c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(struct in_pktinfo));
        struct in_pktinfo from_us;
        memset(&from_us, 0, sizeof(from_us));
        from_us.ipi_spec_dst = to_us;
        memcpy(CMSG_DATA(c), &from_us, sizeof(from_us));
        sendmsg(fd, &message, 0);
        printf("发送回去内容为 %s\n", text);
    }
}
