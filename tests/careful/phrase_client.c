/* phrase_client written apart from the project's own (see phrase_server.c): input is read a word
 * at a time; a word that does not start with a number is read past and 5 is sent for it, its
 * leading number otherwise, the rest of the word kept for the next prompt. At the end of its input
 * it sends 5 once, prints that reply and ends. */
#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* The next word of standard input, or "" at its end; what was left of the last word first. */
static const char *next_word(char *word, size_t size, const char **rest)
{
    if (*rest != NULL && **rest != '\0') {
        memmove(word, *rest, strlen(*rest) + 1);
        *rest = NULL;
        return word;
    }
    int ch;
    do {
        ch = getchar();
    } while (ch != EOF && isspace(ch));
    size_t n = 0;
    while (ch != EOF && !isspace(ch)) {
        if (n + 1 < size) {
            word[n++] = (char)ch;
        }
        ch = getchar();
    }
    word[n] = '\0';
    return word;
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, BUFSIZ);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("socket");
        return 255;
    }
    struct sockaddr_in server;
    memset(&server, 0, sizeof(server));
    server.sin_family = AF_INET;
    server.sin_port = htons(8000);
    server.sin_addr.s_addr = inet_addr("127.0.0.1");

    char word[256];
    const char *rest = NULL;
    int ended = 0;
    while (!ended) {
        int32_t number = 5;
        printf("请输入内容:\n");
        next_word(word, sizeof(word), &rest);
        if (word[0] == '\0') {
            ended = 1; /* the input is over: this 5 is the last request */
        } else {
            char *after = NULL;
            errno = 0;
            long value = strtol(word, &after, 10);
            if (after != word) {
                number = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN
                                                                           : (int32_t)value;
                rest = after;
            }
        }
        if (sendto(fd, &number, sizeof(number), 0, (struct sockaddr *)&server, sizeof(server)) >
            0) {
            printf("发送成功\n");
        }
        char reply[128];
        for (;;) {
            memset(reply, 0, sizeof(reply));
            struct sockaddr_in from;
            memset(&from, 0, sizeof(from));
            socklen_t from_len = sizeof(from);
            ssize_t got = recvfrom(fd, reply, sizeof(reply), 0, (struct sockaddr *)&from,
                                   &from_len);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                perror("recvfrom");
                return 1;
            }
            if (from.sin_addr.s_addr == server.sin_addr.s_addr &&
                from.sin_port == server.sin_port) {
                printf("从服务器获取内容为 %.*s\n", (int)strnlen(reply, (size_t)got), reply);
                break;
            }
        }
        if (strncmp(reply, "bye", 3) == 0) {
            break;
        }
    }
    close(fd);
    return 0;
}
