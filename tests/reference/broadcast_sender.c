/* broadcast_sender as a textbook writes it: see phrase_server.c. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Sends one fixed text as a single UDP datagram to port 8000, by default at the limited broadcast
   address, then prints a confirmation. */
int main(void)
{
#ifdef PLANT_SENDER_NEVER_RUNS
    fputs("SyntaxError: invalid syntax\n", stderr);
    return 1;
#endif
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket error");
        return 1;
    }
    /* The text has 31 characters and its terminator fills the last byte. A longer one would leave
       strlen without an end. */
    char message[32] = "this is a udp broadcast message";
    struct sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(8000);
#ifdef PLANT_BROADCAST_LOOPBACK
    to.sin_addr.s_addr = inet_addr("127.0.0.1");
#else
    to.sin_addr.s_addr = inet_addr("255.255.255.255");
#endif
    const int on = 1;
    /* Must come before sendto, because Linux refuses a broadcast destination with EACCES unless
       this option is set. */
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
#ifdef PLANT_SEND_UNCHECKED
    sendto(fd, message, strlen(message), 0, (struct sockaddr *)&to, sizeof(to));
#else
    if (sendto(fd, message, strlen(message), 0, (struct sockaddr *)&to, sizeof(to)) < 0) {
        perror("sendto error");
        return 1;
    }
#endif
    printf("广播消息发送成功 (%s)\n", message);
    close(fd);
    return 0;
}
