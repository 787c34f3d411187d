/* The machine's own limit for an upload: bytes over one loopback TCP connection straight into a
 * file, with no FTP in the way and nothing but the two copies every server makes (socket to
 * memory, memory to file).
 *
 *   loopback_limit sink FOLDER          listens on a free loopback port, prints it, then stores
 *                                       each connection's bytes in FOLDER/<name on its first line>
 *   loopback_limit send PORT FILE NAME  sends FILE as NAME; exits once the sink has stored it
 *
 * The sink answers "226" after closing the file, so the sender's time covers what an FTP client's
 * upload covers: connect, send, and the confirmation that the file is stored.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { Block = 256 * 1024 };  /* what the FTP servers measured here read and write at a time */

static char buffer[Block];

static void fail(const char *what)
{
    perror(what);
    exit(1);
}

static void write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0)
            fail("write");
        data += n;
        size -= (size_t)n;
    }
}

static struct sockaddr_in loopback(int port)
{
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

static void receive_one(int conn, const char *folder)
{
    char name[256];
    size_t used = 0;
    char *end = NULL;
    while (!end) {
        ssize_t n = read(conn, buffer + used, sizeof name - 1 - used);
        if (n <= 0)
            return;
        used += (size_t)n;
        end = memchr(buffer, '\n', used);
        if (!end && used == sizeof name - 1)
            return;
    }
    size_t name_length = (size_t)(end - buffer);
    memcpy(name, buffer, name_length);
    name[name_length] = '\0';
    if (strchr(name, '/'))
        return;
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fail(path);
    write_all(fd, end + 1, used - name_length - 1);
    ssize_t n;
    while ((n = read(conn, buffer, Block)) > 0)
        write_all(fd, buffer, (size_t)n);
    if (n < 0 || close(fd) != 0)
        fail("receive");
    write_all(conn, "226\n", 4);
}

static _Noreturn void sink(const char *folder)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, (struct sockaddr *)&address, sizeof address) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, (struct sockaddr *)&address, &length) != 0)
        fail("listen");
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);
    for (;;) {
        int conn = accept(listener, NULL, NULL);
        if (conn < 0)
            fail("accept");
        receive_one(conn, folder);
        close(conn);
    }
}

static int send_file(int port, const char *path, const char *name)
{
    int fd = open(path, O_RDONLY);
    int conn = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = loopback(port);
    if (fd < 0 || conn < 0 || connect(conn, (struct sockaddr *)&address, sizeof address) != 0)
        fail("connect");
    write_all(conn, name, strlen(name));
    write_all(conn, "\n", 1);
    ssize_t n;
    while ((n = read(fd, buffer, Block)) > 0)
        write_all(conn, buffer, (size_t)n);
    if (n < 0)
        fail("read");
    shutdown(conn, SHUT_WR);
    char reply[4] = {0};
    if (read(conn, reply, sizeof reply) < 3 || memcmp(reply, "226", 3) != 0) {
        fprintf(stderr, "loopback_limit: the sink did not confirm %s\n", name);
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "sink") == 0)
        sink(argv[2]);
    if (argc == 5 && strcmp(argv[1], "send") == 0)
        return send_file(atoi(argv[2]), argv[3], argv[4]);
    fprintf(stderr, "usage: loopback_limit sink FOLDER | send PORT FILE NAME\n");
    return 2;
}
