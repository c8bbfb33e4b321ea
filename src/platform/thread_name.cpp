/*
 * Cuts a name to 15 bytes and gives it to the calling thread.
 */
#include "platform/thread_name.h"

#include <pthread.h>

#include <cstring>

void NameThisThread(const char* name) {
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
}
