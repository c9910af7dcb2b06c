/* broadcast_receiver as a textbook writes it: see phrase_server.c. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Waits for one datagram on UDP port 8000 at any local address, prints its text and ends; a failed
   call goes to stderr with status 1. The PLANT_ macros select variants at compile time. */
int main(void)
{
#ifdef PLANT_RECEIVER_NEVER_RUNS
    fputs("SyntaxError: invalid syntax\n", stderr);
    return 1;
#endif
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket error");
        return 1;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8000);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const int on = 1;
#ifdef PLANT_REUSE_BEFORE_BIND
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) {
        perror("setsockopt error");
        return 1;
    }
#endif
    if (bind(fd, (struct sockaddr *)&addr, sizeof(addr)) < 0) {
        perror("bind error");
        return 1;
    }
#ifndef PLANT_REUSE_BEFORE_BIND
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) {
        perror("setsockopt error");
        return 1;
    }
#endif
#ifdef PLANT_BIG_BUFFER
    char buffer[2048];
#else
    char buffer[1024];
#endif
    /* Blocks until a datagram comes. One longer than the buffer is cut to its size and the rest is
       discarded. */
    ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, NULL, NULL);
#ifdef PLANT_EMPTY_IS_ERROR
    if (n == 0) {
        fprintf(stderr, "recvfrom error: empty datagram\n");
        return 1;
    }
#endif
    if (n < 0) {
        perror("recvfrom error");
        return 1;
    }
#ifdef PLANT_PAST_ZERO
    printf("接收到广播消息: ");
    fwrite(buffer, 1, (size_t)n, stdout);
    printf("\n");
#else
    /* recvfrom adds no terminator, so strnlen stops at a zero byte or at n, whichever is first:
       "ab\0cd" prints "ab". */
    printf("接收到广播消息: %.*s\n", (int)strnlen(buffer, (size_t)n), buffer);
#endif
    close(fd);
    return 0;
}
