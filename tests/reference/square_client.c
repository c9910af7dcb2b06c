/* square_client as a textbook writes it: see phrase_server.c. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void)
{
#ifdef PLANT_NEVER_RUNS
    /* A program that never gets going, as a script with a syntax error: it has lost no result. */
    fputs("SyntaxError: invalid syntax\n", stderr);
    return 1;
#endif
#ifdef PLANT_SLOW_START
    /* No fault: slow to start, as a runtime that loads a while (a JVM, a large import). */
    usleep(2500000);
#endif
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket");
        return -1;
    }
    struct sockaddr_in server;
    memset(&server, 0, sizeof(server));
    server.sin_family = AF_INET;
    server.sin_port = htons(8000);
    server.sin_addr.s_addr = inet_addr("127.0.0.1");
    int number = 5;
#ifdef PLANT_CONNECTED
    /* A connected socket: the refusal of a closed port reaches its receive, which then fails. */
    connect(fd, (struct sockaddr *)&server, sizeof(server));
#endif
    if (sendto(fd, &number, sizeof(number), 0, (struct sockaddr *)&server, sizeof(server)) > 0) {
        printf("发送成功\n");
    }
    struct sockaddr_in from;
    socklen_t len;
    ssize_t n;
    int received;
    do {
        received = number;
        memset(&from, 0, sizeof(from));
        len = sizeof(from);
        n = recvfrom(fd, &received, sizeof(received), 0, (struct sockaddr *)&from, &len);
    } while (n >= 0 && (from.sin_addr.s_addr != server.sin_addr.s_addr ||
                        from.sin_port != server.sin_port));
    if (n < 0) {
        perror("recvfrom");
        return 1;
    }
    printf("从服务器获取的数据为 %d\n", received);
    return 0;
}
