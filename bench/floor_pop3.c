/* The floor of the mail benchmarks: the least a POP3 client can do for a check or a scan. */
/*
 * floor_pop3 HOST PORT USER [--stat]   (password in the environment variable FLOOR_PASSWORD)
 *
 * Logs in with USER/PASS, sends STAT, then (unless --stat) RETR 1..n one after another on the
 * same connection, reading through a 4096-byte buffer and searching every line for the PostPet
 * content type, then QUIT. Prints "n pet" or "n mail" (or "n" with --stat); exit 0 on success,
 * 1 on a refused command, 2 on a broken connection.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char kMarker[] = "application/x-postpet";

static int s_socket = -1;
static char s_buffer[4096];
static size_t s_pos = 0;
static size_t s_end = 0;
static char* s_line = NULL;
static size_t s_lineSize = 0;
static size_t s_lineCapacity = 0;

static void Broken(const char* what)
{
    fprintf(stderr, "floor_pop3: %s\n", what);
    exit(2);
}

static void AppendToLine(const char* data, size_t size)
{
    if (s_lineSize + size + 1 > s_lineCapacity) {
        s_lineCapacity = (s_lineSize + size + 1) * 2;
        s_line = realloc(s_line, s_lineCapacity);
        if (!s_line)
            Broken("out of memory");
    }
    memcpy(s_line + s_lineSize, data, size);
    s_lineSize += size;
}

/* The next line, without CR LF, in s_line / s_lineSize. */
static void ReadLine(void)
{
    s_lineSize = 0;
    for (;;) {
        if (s_pos == s_end) {
            const ssize_t received = recv(s_socket, s_buffer, sizeof s_buffer, 0);
            if (received <= 0)
                Broken("connection closed");
            s_pos = 0;
            s_end = (size_t)received;
        }
        const char* begin = s_buffer + s_pos;
        const char* newline = memchr(begin, '\n', s_end - s_pos);
        const size_t take = newline ? (size_t)(newline - begin) : s_end - s_pos;
        AppendToLine(begin, take);
        s_pos += take;
        if (newline) {
            ++s_pos;
            if (s_lineSize > 0 && s_line[s_lineSize - 1] == '\r')
                --s_lineSize;
            s_line[s_lineSize] = '\0';
            return;
        }
    }
}

static void Send(const char* command)
{
    const size_t size = strlen(command);
    if (send(s_socket, command, size, MSG_NOSIGNAL) != (ssize_t)size)
        Broken("send failed");
}

static void ExpectOk(const char* command)
{
    if (command)
        Send(command);
    ReadLine();
    if (strncmp(s_line, "+OK", 3) != 0) {
        fprintf(stderr, "floor_pop3: %s\n", s_line);
        exit(1);
    }
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: FLOOR_PASSWORD=... floor_pop3 HOST PORT USER [--stat]\n");
        return 2;
    }
    const char* password = getenv("FLOOR_PASSWORD");
    const int statOnly = argc > 4 && strcmp(argv[4], "--stat") == 0;

    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[2]));
    if (inet_pton(AF_INET, argv[1], &address.sin_addr) != 1)
        Broken("not an IPv4 address");
    s_socket = socket(AF_INET, SOCK_STREAM, 0);
    if (s_socket < 0 || connect(s_socket, (struct sockaddr*)&address, sizeof address) != 0)
        Broken("cannot connect");

    char command[512];
    ExpectOk(NULL);
    snprintf(command, sizeof command, "USER %s\r\n", argv[3]);
    ExpectOk(command);
    snprintf(command, sizeof command, "PASS %s\r\n", password ? password : "");
    ExpectOk(command);
    ExpectOk("STAT\r\n");
    const long count = strtol(s_line + 3, NULL, 10);

    int petFound = 0;
    for (long number = 1; !statOnly && number <= count; ++number) {
        snprintf(command, sizeof command, "RETR %ld\r\n", number);
        ExpectOk(command);
        for (;;) {
            ReadLine();
            if (memmem(s_line, s_lineSize, kMarker, sizeof kMarker - 1))
                petFound = 1;
            if (s_lineSize == 1 && s_line[0] == '.')
                break;
        }
    }
    Send("QUIT\r\n");
    close(s_socket);
    if (statOnly)
        printf("%ld\n", count);
    else
        printf("%ld %s\n", count, petFound ? "pet" : "mail");
    free(s_line);
    return 0;
}
