/* phrase_server as a textbook writes it, from the protocol alone: the tests' independent
 * implementation for udp-pairs-check. It keeps the plain exercise's faults (a failed bind ends
 * with status 0, a stop loses the buffered log, every sender is answered); a PLANT_ macro adds one
 * fault more, for the checker to name, or (LOG_LATE) a way of logging that it must take. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static const char *reply_for(int number)
{
    switch (number) {
    case 1: return "mivex666";
    case 2: return "ruko good";
    case 3: return "mivex888";
    case 4: return "bye";
    default: return "";
    }
}

#if defined(PLANT_CONT_HANDLED) || defined(PLANT_CONT_HANDLED_LATE)
static void on_resume(int sig) { (void)sig; }
#endif
#ifdef PLANT_STOP_FLUSHES
static void on_stop(int sig) { (void)sig; }
#endif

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
#ifdef PLANT_HUP_DEFAULT
    signal(SIGHUP, SIG_DFL); /* a hangup ends it, even under nohup */
#endif
#ifdef PLANT_CONT_HANDLED
    /* Told when it is resumed, as a program that redraws or reopens then is; without SA_RESTART,
     * the receive it was paused in fails with EINTR, and the loop ends on it. */
    struct sigaction resumed;
    memset(&resumed, 0, sizeof(resumed));
    resumed.sa_handler = on_resume;
    sigaction(SIGCONT, &resumed, NULL);
#endif
#ifdef PLANT_LOG_LATE
    /* Not a fault: a log written line by line, each exchange's last line a while after its
     * reply, as a slow disk or a busy machine has it. */
    setvbuf(stdout, NULL, _IOLBF, 0);
#endif
#ifdef PLANT_STOP_FLUSHES
    /* No fault: SIGTERM caught, without SA_RESTART, so that the receive fails and the loop ends:
     * the return from main writes the log out, and the status is 0. */
    struct sigaction stop;
    memset(&stop, 0, sizeof(stop));
    stop.sa_handler = on_stop;
    sigaction(SIGTERM, &stop, NULL);
#endif
    printf("bind success\n");
#ifdef PLANT_HUP_DEFAULT_LATE
    /* The hangup's fault, in a server slow to reach its first receive: 300 ms after "bind
     * success" it gives SIGHUP its default action again, and a hangup then ends it. */
    fflush(stdout);
    usleep(300000);
    signal(SIGHUP, SIG_DFL);
#endif
#ifdef PLANT_CONT_HANDLED_LATE
    /* The same fault, in a server slow to reach its first receive: it says "bind success", then
     * takes 300 ms (loading, say) before it sets the handler and waits. A pause that comes before
     * its receive interrupts nothing, so only a case that waits for the receive sees the fault. */
    fflush(stdout);
    usleep(300000);
    struct sigaction resumed;
    memset(&resumed, 0, sizeof(resumed));
    resumed.sa_handler = on_resume;
    sigaction(SIGCONT, &resumed, NULL);
#endif
    int number = 0;
    struct sockaddr_in sender;
    socklen_t len = sizeof(sender);
    char text[16];
    for (;;) {
        memset(&sender, 0, sizeof(sender));
        len = sizeof(sender);
        ssize_t n = recvfrom(fd, &number, sizeof(number), 0, (struct sockaddr *)&sender, &len);
        if (n < 0) {
            perror("recvfrom");
            close(fd);
            return 0;
        }
        inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text));
#ifdef PLANT_PORT_NO_NTOHS
        int port = sender.sin_port;
#else
        int port = ntohs(sender.sin_port);
#endif
        printf("从 %s:%d 位置接收到的数字为(%lu Bytes): %d\n", text, port, (unsigned long)n,
               number);
#ifdef PLANT_SERVICE_PORTS_DROPPED
        /* No fault: a request from a service's port is left unanswered, in words of its own. */
        if (port < 1024) {
            printf("ignored: a request from a service port\n");
            continue;
        }
#endif
        const char *reply = reply_for(number);
#ifdef PLANT_ZERO_BYTE
        size_t size = strlen(reply) + 1;
#else
        size_t size = strlen(reply);
#endif
#ifdef PLANT_LOOPBACK_REPLY
        /* Every reply to 127.0.0.1 at the request's port, wherever the request came from. */
        sender.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#endif
        sendto(fd, reply, size, 0, (struct sockaddr *)&sender, len);
#ifdef PLANT_LOG_LATE
        /* Asleep a while, then busy a while (as on a loaded machine, where it waits to run). */
        usleep(50000);
        struct timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        do {
            clock_gettime(CLOCK_MONOTONIC, &now);
        } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) <
                 100000000L);
#endif
        printf("发送回去内容为 %s\n", reply);
    }
}
