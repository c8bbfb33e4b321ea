/* Loaded into the program with LD_PRELOAD by program_ends_test.py: makes
 * writing the settings file slow, so that a signal can be sent while it is
 * being written. When the program flushes a temporary file of the settings
 * file ("zantrope.ini.XXXXXX"), this creates the file named by
 * ZANTROPE_TEST_SAVE_MARK and waits ZANTROPE_TEST_SAVE_DELAY_MS milliseconds
 * before the flush goes on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int fsync(int fd) {
    static int (*real_fsync)(int) = NULL;
    if (!real_fsync) {
        /* The POSIX way to take a function from dlsym. */
        void* found = dlsym(RTLD_NEXT, "fsync");
        memcpy(&real_fsync, &found, sizeof real_fsync);
    }

    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        const char* base = strrchr(target, '/');
        base = base ? base + 1 : target;
        const char* mark = getenv("ZANTROPE_TEST_SAVE_MARK");
        const char* delay = getenv("ZANTROPE_TEST_SAVE_DELAY_MS");
        if (strncmp(base, "zantrope.ini.", 13) == 0 && mark && delay) {
            const int m = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (m >= 0) close(m);
            const long ms = atol(delay);
            struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
            while (nanosleep(&wait, &wait) != 0) {
            }
        }
    }
    return real_fsync(fd);
}
