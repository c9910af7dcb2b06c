/* phrase_client as a textbook writes it: see phrase_server.c. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Repeats prompt, read, send and receive on one UDP socket until, by default, a reply starts with
   "bye"; a failed receive ends it with status 1. The number travels as the raw bytes of an int,
   and 5 stands in when none could be read. */
int main(void)
{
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
#ifdef PLANT_LONG_REPLY
    char reply[256];
#else
    char reply[128];
#endif
    for (;;) {
        int number = 5;
        printf("请输入内容:\n");
#ifdef PLANT_ONE_PER_LINE
        char line[64];
        if (fgets(line, sizeof(line), stdin) == NULL || sscanf(line, "%d", &number) != 1) {
            number = 5;
        }
#else
        if (scanf("%d", &number) != 1) {
            number = 5;
#if defined(PLANT_SKIPS_A_WORD)
            /* No fault: what is not a number is read past, a word at a time. */
            if (scanf("%*s") == EOF) {
                clearerr(stdin);
            }
#elif defined(PLANT_SKIPS_A_CHARACTER)
            /* No fault: the same, a character at a time. */
            (void)getchar();
#endif
        }
#endif
#ifdef PLANT_NETWORK_ORDER
        number = (int)htonl((uint32_t)number);
#endif
        if (sendto(fd, &number, sizeof(number), 0, (struct sockaddr *)&server, sizeof(server)) > 0) {
            printf("发送成功\n");
        }
        struct sockaddr_in from;
        socklen_t len;
        ssize_t n;
        /* Drops datagrams until one matches the server in both address and port. Both sides are in
           network byte order, so they compare without conversion. */
        do {
            /* Cleared on each pass, or a stranger's "bye" would still be there when the server's
               empty reply arrives. */
            memset(reply, 0, sizeof(reply));
            memset(&from, 0, sizeof(from));
            /* recvfrom overwrites len with the size of the stored address, so it is set anew. */
            len = sizeof(from);
            n = recvfrom(fd, reply, sizeof(reply), 0, (struct sockaddr *)&from, &len);
        } while (n >= 0 && (from.sin_addr.s_addr != server.sin_addr.s_addr ||
                            from.sin_port != server.sin_port));
        if (n < 0) {
            perror("recvfrom");
            return 1;
        }
        /* A reply that fills the buffer has no terminator, so n bounds the print. */
        printf("从服务器获取内容为 %.*s\n", (int)strnlen(reply, (size_t)n), reply);
#ifdef PLANT_EXACT_BYE
        if (strcmp(reply, "bye") == 0) {
            break;
        }
#elif !defined(PLANT_IGNORE_BYE)
        /* Three bytes decide: "byebye" ends the loop, "by" does not. */
        if (strncmp(reply, "bye", 3) == 0) {
            break;
        }
#endif
    }
    close(fd);
    return 0;
}
