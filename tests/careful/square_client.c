/* square_client written apart from the project's own (see phrase_server.c): its socket never
 * takes a standard descriptor's number, so with standard output closed its result is lost, not
 * sent; a result that was not written is reported, status 1. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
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
        return 255;
    }
    if (fd <= STDERR_FILENO) {
        int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (high < 0) {
            perror("fcntl");
            return 1;
        }
        close(fd);
        fd = high;
    }
    struct sockaddr_in server;
    memset(&server, 0, sizeof(server));
    server.sin_family = AF_INET;
    server.sin_port = htons(8000);
    server.sin_addr.s_addr = inet_addr("127.0.0.1");
    int32_t number = 5;
    if (sendto(fd, &number, sizeof(number), 0, (struct sockaddr *)&server, sizeof(server)) > 0) {
        printf("发送成功\n");
    }
    for (;;) {
        int32_t answer = number;
        struct sockaddr_in from;
        memset(&from, 0, sizeof(from));
        socklen_t from_len = sizeof(from);
        ssize_t got = recvfrom(fd, &answer, sizeof(answer), 0, (struct sockaddr *)&from,
                               &from_len);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            perror("recvfrom");
            return 1;
        }
        if (from.sin_addr.s_addr == server.sin_addr.s_addr && from.sin_port == server.sin_port) {
            number = answer;
            break;
        }
    }
    printf("从服务器获取的数据为 %d\n", (int)number);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        perror("square_client: the result was not written");
        return 1;
    }
    close(fd);
    return 0;
}
