/* Loaded into a program with LD_PRELOAD: every fdatasync and fsync waits
 * ZANTROPE_SLOW_SYNC_MS milliseconds (default 500) before it goes on, as a
 * flush to an SD card or a USB stick can. At the end it prints on stderr how
 * many flushes were held up, by the name of the thread that made them:
 *   slow_sync: 12 held up (file-sync 12)
 * Used by tools/window_latency.py. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#define SLOW_SYNC_THREADS 8

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static char g_names[SLOW_SYNC_THREADS][17];
static unsigned long g_counts[SLOW_SYNC_THREADS];
static unsigned long g_total;

static void count_this_thread(void) {
    char name[17] = {0};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    pthread_mutex_lock(&g_lock);
    ++g_total;
    for (int i = 0; i < SLOW_SYNC_THREADS; ++i) {
        if (g_names[i][0] == '\0') memcpy(g_names[i], name, sizeof name);
        if (strcmp(g_names[i], name) == 0) {
            ++g_counts[i];
            break;
        }
    }
    pthread_mutex_unlock(&g_lock);
}

static void hold_up(void) {
    const char* text = getenv("ZANTROPE_SLOW_SYNC_MS");
    const long ms = text ? atol(text) : 500;
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0) {
    }
}

static int (*next_function(const char* name))(int) {
    int (*f)(int) = NULL;
    /* The POSIX way to take a function from dlsym. */
    void* found = dlsym(RTLD_NEXT, name);
    memcpy(&f, &found, sizeof f);
    return f;
}

int fdatasync(int fd) {
    static int (*real)(int) = NULL;
    if (!real) real = next_function("fdatasync");
    count_this_thread();
    hold_up();
    return real(fd);
}

int fsync(int fd) {
    static int (*real)(int) = NULL;
    if (!real) real = next_function("fsync");
    count_this_thread();
    hold_up();
    return real(fd);
}

__attribute__((destructor)) static void report(void) {
    char line[512];
    int n = snprintf(line, sizeof line, "slow_sync: %lu held up (", g_total);
    for (int i = 0; i < SLOW_SYNC_THREADS && g_names[i][0] && n < (int)sizeof line; ++i)
        n += snprintf(line + n, sizeof line - (size_t)n, "%s%s %lu", i ? ", " : "", g_names[i], g_counts[i]);
    if (n < (int)sizeof line) snprintf(line + n, sizeof line - (size_t)n, ")\n");
    fputs(line, stderr);
}
