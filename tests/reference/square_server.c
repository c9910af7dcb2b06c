/* square_server as a textbook writes it: see phrase_server.c. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8000);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, (struct sockaddr *)&addr, sizeof(addr)) < 0) {
        perror("bind");
        close(fd);
        return 0;
    }
#ifdef PLANT_BIND_TYPO
    printf("bind sucess\n");
#else
    printf("bind success\n");
#endif
    int32_t number = 0;
    struct sockaddr_in sender;
    socklen_t len = sizeof(sender);
    char text[16];
    for (;;) {
        memset(&sender, 0, sizeof(sender));
        len = sizeof(sender);
#ifdef PLANT_RESET_NUMBER
        number = 0;
#endif
#ifdef PLANT_WIDE_RECEIVE
        /* Room for more than a number: a longer datagram is taken whole, and so answered. */
        char wide[8];
        ssize_t n = recvfrom(fd, wide, sizeof(wide), 0, (struct sockaddr *)&sender, &len);
        memcpy(&number, wide, n < 4 ? (size_t)(n < 0 ? 0 : n) : 4);
#else
        ssize_t n = recvfrom(fd, &number, sizeof(number), 0, (struct sockaddr *)&sender, &len);
#endif
        if (n < 0) {
            perror("recvfrom");
            close(fd);
            return 0;
        }
        inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text));
        printf("从 %s:%d 位置接收到的数据(%lu Bytes): %d\n", text, ntohs(sender.sin_port),
               (unsigned long)n, number);
        int32_t square = (int32_t)((uint32_t)number * (uint32_t)number);
#ifdef PLANT_CONNECT_TO_CLIENT
        /* Connected to each client in turn: a refusal comes back to the next receive. */
        connect(fd, (struct sockaddr *)&sender, len);
        send(fd, &square, (size_t)n, 0);
        printf("发送回去的消息为 %d\n", square);
        continue;
#endif
#ifdef PLANT_REPLY_TO_LOOPBACK
        /* Every reply to 127.0.0.1 at the request's port, wherever the request came from. */
        sender.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#endif
#ifdef PLANT_WIDE_RECEIVE
        char reply[8] = {0};
        memcpy(reply, &square, sizeof(square));
        sendto(fd, reply, (size_t)n, 0, (struct sockaddr *)&sender, len);
#else
        sendto(fd, &square, (size_t)n, 0, (struct sockaddr *)&sender, len);
#endif
        printf("发送回去的消息为 %d\n", square);
    }
}
