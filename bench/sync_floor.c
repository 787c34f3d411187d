// SPDX-License-Identifier: Apache-2.0
// The least one durable upload of a small file costs this disk: write 1 KiB into a new file,
// fdatasync it, rename it into place and fsync its folder, as the server does before its 226.
// Prints the mean, median and 10th/90th percentiles of each step.
//   cc -O2 -o sync_floor bench/sync_floor.c && ./sync_floor <folder> [rounds]
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { Steps = 5 };
static const char *names[Steps] = {"open+write", "fdatasync", "rename", "fsync(folder)", "total"};

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int ascending(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv)
{
    const char *folder = argc > 1 ? argv[1] : ".";
    const int rounds = argc > 2 ? atoi(argv[2]) : 300;
    if (rounds < 10) {
        fprintf(stderr, "at least 10 rounds\n");
        return 2;
    }
    char block[1024];
    memset(block, 'x', sizeof block);
    double *times[Steps];
    for (int k = 0; k < Steps; ++k)
        times[k] = calloc(rounds, sizeof(double));
    const int dir = open(folder, O_RDONLY | O_DIRECTORY);
    if (dir < 0) {
        perror(folder);
        return 1;
    }
    for (int i = 0; i < rounds; ++i) {
        char partial[4096], final[4096];
        snprintf(partial, sizeof partial, "%s/.floor%d.part", folder, i);
        snprintf(final, sizeof final, "%s/floor%d.bin", folder, i);
        const double a = now();
        const int fd = open(partial, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, block, sizeof block) != (ssize_t)sizeof block) {
            perror(partial);
            return 1;
        }
        const double b = now();
        if (fdatasync(fd) != 0 || close(fd) != 0)
            perror("fdatasync");
        const double c = now();
        if (rename(partial, final) != 0)
            perror("rename");
        const double d = now();
        if (fsync(dir) != 0)
            perror("fsync");
        const double e = now();
        const double step[Steps] = {b - a, c - b, d - c, e - d, e - a};
        for (int k = 0; k < Steps; ++k)
            times[k][i] = step[k];
    }
    for (int k = 0; k < Steps; ++k) {
        double sum = 0;
        for (int i = 0; i < rounds; ++i)
            sum += times[k][i];
        qsort(times[k], rounds, sizeof(double), ascending);
        printf("%-14s mean %7.3f ms  median %7.3f  p10 %7.3f  p90 %7.3f\n", names[k],
               sum / rounds * 1e3, times[k][rounds / 2] * 1e3, times[k][rounds / 10] * 1e3,
               times[k][rounds * 9 / 10] * 1e3);
    }
    for (int i = 0; i < rounds; ++i) {
        char final[4096];
        snprintf(final, sizeof final, "%s/floor%d.bin", folder, i);
        unlink(final);
    }
    return 0;
}
