/* The floor of the IMAP check benchmark: the least an IMAP client can do for one count. */
/*
 * floor_imap HOST PORT USER   (password in the environment variable FLOOR_PASSWORD)
 *
 * The same commands as pelmora --check with protocol=imap against a server that offers
 * SASL-IR and AUTH=PLAIN in its greeting: AUTHENTICATE PLAIN with the initial response,
 * EXAMINE INBOX, SEARCH UNSEEN, then LOGOUT without waiting for its answer. Reads through a
 * 4096-byte buffer, takes no literals (none come in these answers). Prints the number of
 * unseen messages; exit 0 on success, 1 on a refused command, 2 on a broken connection.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int s_socket = -1;
static char s_buffer[4096];
static size_t s_pos = 0;
static size_t s_end = 0;
static char* s_line = NULL;
static size_t s_lineSize = 0;
static size_t s_lineCapacity = 0;

static void Broken(const char* what)
{
    fprintf(stderr, "floor_imap: %s\n", what);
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

/* Sends the command under `tag` and reads to its tagged answer; untagged SEARCH numbers are
 * counted into *pCount when it is given. */
static void Command(const char* tag, const char* command, long* pCount)
{
    char line[1024];
    snprintf(line, sizeof line, "%s %s\r\n", tag, command);
    Send(line);
    const size_t tagSize = strlen(tag);
    for (;;) {
        ReadLine();
        if (pCount && strncmp(s_line, "* SEARCH", 8) == 0) {
            for (const char* p = s_line + 8; *p; ++p) {
                if (*p == ' ' && p[1] >= '0' && p[1] <= '9')
                    ++*pCount;
            }
        }
        if (strncmp(s_line, tag, tagSize) == 0 && s_line[tagSize] == ' ') {
            if (strncmp(s_line + tagSize + 1, "OK", 2) != 0) {
                fprintf(stderr, "floor_imap: %s\n", s_line);
                exit(1);
            }
            return;
        }
    }
}

static void Base64(const unsigned char* bytes, size_t size, char* out)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < size; i += 3) {
        const size_t n = size - i < 3 ? size - i : 3;
        unsigned group = 0;
        for (size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? bytes[i + k] : 0U);
        for (size_t k = 0; k < 4; ++k)
            *out++ = k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    *out = '\0';
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: FLOOR_PASSWORD=... floor_imap HOST PORT USER\n");
        return 2;
    }
    const char* password = getenv("FLOOR_PASSWORD");
    if (!password)
        password = "";

    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)atoi(argv[2]));
    if (inet_pton(AF_INET, argv[1], &address.sin_addr) != 1)
        Broken("not an IPv4 address");
    s_socket = socket(AF_INET, SOCK_STREAM, 0);
    if (s_socket < 0 || connect(s_socket, (struct sockaddr*)&address, sizeof address) != 0)
        Broken("cannot connect");

    ReadLine();
    if (strncmp(s_line, "* OK", 4) != 0) {
        fprintf(stderr, "floor_imap: %s\n", s_line);
        return 1;
    }
    unsigned char credentials[600];
    const size_t userSize = strlen(argv[3]);
    const size_t passwordSize = strlen(password);
    if (userSize + passwordSize + 2 > sizeof credentials)
        Broken("account too long");
    credentials[0] = '\0';
    memcpy(credentials + 1, argv[3], userSize);
    credentials[1 + userSize] = '\0';
    memcpy(credentials + 2 + userSize, password, passwordSize);
    char encoded[820];
    Base64(credentials, userSize + passwordSize + 2, encoded);
    char command[900];
    snprintf(command, sizeof command, "AUTHENTICATE PLAIN %s", encoded);
    Command("p1", command, NULL);
    Command("p2", "EXAMINE INBOX", NULL);
    long count = 0;
    Command("p3", "SEARCH UNSEEN", &count);
    Send("p4 LOGOUT\r\n");
    close(s_socket);
    printf("%ld\n", count);
    free(s_line);
    return 0;
}
