/* broadcast_sender written apart from the project's own (see phrase_server.c): a confirmation that
 * could not be written is reported, status 1. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void)
{
    static const char message[] = "this is a udp broadcast message";
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket error");
        return 1;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    struct sockaddr_in all;
    memset(&all, 0, sizeof(all));
    all.sin_family = AF_INET;
    all.sin_port = htons(8000);
    all.sin_addr.s_addr = inet_addr("255.255.255.255");
    if (sendto(fd, message, strlen(message), 0, (struct sockaddr *)&all, sizeof(all)) < 0) {
        perror("sendto error");
        return 1;
    }
    close(fd);
    if (printf("广播消息发送成功 (%s)\n", message) < 0 || fclose(stdout) != 0) {
        perror("write error");
        return 1;
    }
    return 0;
}
