// Names the calling thread for the tools that list threads (top -H, ps -L,
// /proc/PID/task/*/comm, debuggers, the benchmark's breakdown by thread).
// The system keeps 15 bytes of a name; a longer one is cut there.
#pragma once

void NameThisThread(const char* name);
