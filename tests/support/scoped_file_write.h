#pragma once
// Puts a write function in the file writers' place for one scope, and the
// previous one back at its end.

#include "platform/file_write.h"

class ScopedWriteFunction {
public:
    explicit ScopedWriteFunction(FileWriteFunction write) : m_previous(SetFileWriteFunction(write)) {}
    ~ScopedWriteFunction() { SetFileWriteFunction(m_previous); }
    ScopedWriteFunction(const ScopedWriteFunction&) = delete;
    ScopedWriteFunction& operator=(const ScopedWriteFunction&) = delete;

private:
    FileWriteFunction m_previous;
};
