/* broadcast_receiver written apart from the project's own (see phrase_server.c): a message that
 * could not be written is reported, status 1. */
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Binds UDP port 8000 on every local address, waits for one datagram, prints its text up to the
   first zero byte and ends; a failed system call is reported with status 1. */
int main(void)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket error");
        return 1;
    }
    struct sockaddr_in any;
    memset(&any, 0, sizeof(any));
    any.sin_family = AF_INET;
    any.sin_port = htons(8000);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, (struct sockaddr *)&any, sizeof(any)) != 0) {
        perror("bind error");
        return 1;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        perror("setsockopt error");
        return 1;
    }
    char bytes[1024];
    ssize_t got = recv(fd, bytes, sizeof(bytes), 0);
    if (got < 0) {
        perror("recvfrom error");
        return 1;
    }
    close(fd);
    /* Bounded by the received count, since a datagram need not hold a zero byte and the buffer
       past it is uninitialised: the 7 bytes "abc\0xyz" give 3. */
    size_t length = strnlen(bytes, (size_t)got);
    fputs("接收到广播消息: ", stdout);
    fwrite(bytes, 1, length, stdout);
    putchar('\n');
    if (fflush(stdout) != 0) {
        perror("write error");
        return 1;
    }
    return 0;
}
