// SPDX-License-Identifier: Apache-2.0
/* The machine's own limit for an upload: the same client sends the same bytes over one loopback
 * TCP connection straight into a file, with no FTP in the way and nothing but the two copies every
 * server makes (socket to memory, memory to file).
 *
 *   loopback_limit FOLDER          listens on a free loopback port, prints it, then stores each
 *                                  upload in FOLDER, one connection at a time
 *   loopback_limit --sync FOLDER   the same, with each file's data on disk (fdatasync) before the
 *                                  answer, as a server that confirms only a durable file must wait
 *   loopback_limit --at-once [--sync] FOLDER
 *                                  every connection in a process of its own, so that many uploads
 *                                  at once write (and sync) side by side on every core: the limit
 *                                  for many clients uploading together
 *
 * The client is curl, as for the FTP servers, with the least protocol curl can upload through:
 * one HTTP PUT (`curl -H Expect: -T FILE http://127.0.0.1:PORT/NAME`). The answer goes out once
 * the file is closed, so curl's time covers what an FTP upload covers: connect, send, and the
 * confirmation that the file is stored. A sender of our own would not do: on two cores the
 * sending side is what limits a loopback upload, so the limit must be measured with curl's.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

enum { Block = 256 * 1024, MaxHead = 8192 };

static char buffer[Block];

static void fail(const char *what)
{
    perror(what);
    exit(1);
}

static int write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0)
            return -1;
        data += n;
        size -= (size_t)n;
    }
    return 0;
}

static void answer(int conn, const char *status)
{
    char reply[128];
    int n = snprintf(reply, sizeof reply, "HTTP/1.1 %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                     status);
    write_all(conn, reply, (size_t)n);
}

/* Reads the request head; returns its length, with the body's first bytes after it in buffer. */
static size_t read_head(int conn, size_t *used)
{
    *used = 0;
    while (*used < MaxHead) {
        ssize_t n = read(conn, buffer + *used, MaxHead - *used);
        if (n <= 0)
            return 0;
        *used += (size_t)n;
        buffer[*used] = '\0';
        char *end = strstr(buffer, "\r\n\r\n");
        if (end)
            return (size_t)(end - buffer) + 4;
    }
    return 0;
}

static void receive_one(int conn, const char *folder, int durable)
{
    size_t used;
    size_t head = read_head(conn, &used);
    if (!head) {
        answer(conn, "400 Bad Request");
        return;
    }
    char saved = buffer[head];
    buffer[head] = '\0';  /* only the head is searched */
    char name[256];
    const char *length = strcasestr(buffer, "\r\nContent-Length:");
    if (!length || sscanf(buffer, "PUT /%255[^ /] HTTP/1.1", name) != 1) {
        answer(conn, "400 Bad Request");
        return;
    }
    long long left = atoll(length + strlen("\r\nContent-Length:"));
    buffer[head] = saved;
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        fail(path);
    size_t first = used - head;
    if (write_all(fd, buffer + head, first) != 0)
        fail("write");
    left -= (long long)first;
    while (left > 0) {
        ssize_t n = read(conn, buffer, left < Block ? (size_t)left : Block);
        if (n <= 0)
            break;
        if (write_all(fd, buffer, (size_t)n) != 0)
            fail("write");
        left -= n;
    }
    if (durable && left == 0 && fdatasync(fd) != 0)
        fail("fdatasync");
    if (close(fd) != 0)
        fail("close");
    answer(conn, left == 0 ? "201 Created" : "400 Bad Request");
}

int main(int argc, char **argv)
{
    int at_once = argc >= 3 && strcmp(argv[1], "--at-once") == 0;
    int durable = argc >= 3 + at_once && strcmp(argv[1 + at_once], "--sync") == 0;
    if (argc != 2 + at_once + durable) {
        fprintf(stderr, "usage: loopback_limit [--at-once] [--sync] FOLDER\n");
        return 2;
    }
    const char *folder = argv[1 + at_once + durable];
    /* Children are never waited for: the system reaps them. */
    if (at_once)
        signal(SIGCHLD, SIG_IGN);
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, (struct sockaddr *)&address, sizeof address) != 0 ||
        listen(listener, 64) != 0 || getsockname(listener, (struct sockaddr *)&address, &length) != 0)
        fail("listen");
    printf("%d\n", ntohs(address.sin_port));
    fflush(stdout);
    for (;;) {
        int conn = accept(listener, NULL, NULL);
        if (conn < 0)
            fail("accept");
        if (at_once) {
            pid_t child = fork();
            if (child < 0)
                fail("fork");
            if (child == 0) {
                close(listener);
                receive_one(conn, folder, durable);
                close(conn);
                _exit(0);
            }
        } else {
            receive_one(conn, folder, durable);
        }
        close(conn);
    }
}
