#pragma once
// Puts a write function in the file writers' place for one scope, and the
// previous one back at its end.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/file_write.h"

// The path of the file a descriptor is open on, for a write function that
// looks at where writes go; empty when it cannot be told.
inline std::string PathOfFd(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
}

class ScopedWriteFunction {
public:
    explicit ScopedWriteFunction(FileWriteFunction write) : m_previous(SetFileWriteFunction(write)) {}
    ~ScopedWriteFunction() { SetFileWriteFunction(m_previous); }
    ScopedWriteFunction(const ScopedWriteFunction&) = delete;
    ScopedWriteFunction& operator=(const ScopedWriteFunction&) = delete;

private:
    FileWriteFunction m_previous;
};
