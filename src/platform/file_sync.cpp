#include "platform/file_sync.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

#include "platform/thread_name.h"

namespace {

int SystemFlush(int fd) { return ::fdatasync(fd); }

std::atomic<FileFlushFunction> g_flush{&SystemFlush};

// Flushes one file by its path: any descriptor of a file flushes all of its
// data, so the writer's own need not be kept open for it.
void FlushPath(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;  // gone meanwhile: nothing of it is left to keep
    (void)FlushFileData(fd);
    ::close(fd);
}

}  // namespace

int FlushFileData(int fd) { return g_flush.load(std::memory_order_relaxed)(fd); }

FileFlushFunction SetFileFlushFunction(FileFlushFunction flush) {
    return g_flush.exchange(flush ? flush : &SystemFlush);
}

struct BackgroundFileSync::State {
    explicit State(Options o) : options(o) {}

    Options options;
    std::mutex mutex;
    std::condition_variable wake;     // the thread's
    std::condition_variable flushed;  // WaitFlushed's and closing's
    std::set<std::string> dirty;
    std::set<std::string> known;  // paths flushed before
    std::function<void(const std::string&)> beforeFirstFlush;
    std::uint64_t written = 0;  // Written calls so far
    std::uint64_t done = 0;     // of those, the ones flushed
    unsigned long flushes = 0;
    unsigned long wakes = 0;
    int holds = 0;      // batches of writes going on (Batch)
    bool idle = false;  // the thread waits for a first write, not for a period's end
    bool soon = false;
    bool stop = false;
    bool finished = false;
    bool started = false;
    std::thread thread;

    void Run();
};

void BackgroundFileSync::State::Run() {
    NameThisThread("file-sync");
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(mutex);
    std::optional<Clock::time_point> lastFlush;
    // Writes come as a stream: the last flush took what was written while
    // the thread waited for a period's end.
    bool stream = false;
    for (;;) {
        if (stream && !stop) {
            // Writes in a stream do not wake the thread: what they wrote is
            // flushed when the period is over, one wake-up a period.
            wake.wait_until(lock, *lastFlush + options.period, [&] { return stop || soon; });
            ++wakes;
            soon = false;
            stream = !dirty.empty();
        } else {
            stream = false;
            idle = true;
            wake.wait(lock, [&] { return stop || (!dirty.empty() && (holds == 0 || soon)); });
            idle = false;
            ++wakes;
            // After a pause, writes are flushed at once, unless the last
            // flush is less than a period ago. A twentieth of the period is
            // let go, so that a receiver sending once a period is flushed at
            // each fix with one wake-up, not held back by the clocks' jitter.
            if (!stop && !soon && lastFlush) {
                const auto due = *lastFlush + options.period - options.period / 20;
                if (Clock::now() < due) {
                    wake.wait_until(lock, due, [&] { return stop || soon; });
                    ++wakes;
                    stream = true;
                }
            }
            soon = false;
        }
        if (dirty.empty()) {
            if (stop) break;
            continue;
        }

        lastFlush = Clock::now();
        std::set<std::string> paths;
        paths.swap(dirty);
        const std::uint64_t upTo = written;
        std::vector<std::string> fresh;
        for (const std::string& path : paths)
            if (known.insert(path).second) fresh.push_back(path);
        const std::function<void(const std::string&)> hook = beforeFirstFlush;
        lock.unlock();
        if (hook)
            for (const std::string& path : fresh) hook(path);
        for (const std::string& path : paths) FlushPath(path);
        lock.lock();
        done = upTo;
        flushes += paths.size();
        flushed.notify_all();
    }
    finished = true;
    flushed.notify_all();
}

BackgroundFileSync::BackgroundFileSync() : BackgroundFileSync(Options{}) {}

BackgroundFileSync::BackgroundFileSync(Options options) : m_state(std::make_shared<State>(options)) {}

BackgroundFileSync::~BackgroundFileSync() {
    std::unique_lock lock(m_state->mutex);
    if (!m_state->started) return;
    m_state->stop = true;
    m_state->wake.notify_all();
    const bool ended = m_state->flushed.wait_for(lock, m_state->options.closeWait, [&] { return m_state->finished; });
    std::thread thread = std::move(m_state->thread);
    lock.unlock();
    // A flush that hangs (a device that no longer answers) keeps its own
    // reference to the state and ends by itself.
    if (ended)
        thread.join();
    else
        thread.detach();
}

void BackgroundFileSync::Written(const std::string& path) {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    ++s.written;
    s.dirty.insert(path);
    if (!s.started) {
        s.started = true;
        s.thread = std::thread([state = m_state] { state->Run(); });
        return;
    }
    // While the thread waits for a period's end it is not woken: it looks
    // at what was written when the period is over. Nor while a batch of
    // writes goes on: its end wakes the thread once for all of them.
    if (s.idle && s.holds == 0) s.wake.notify_one();
}

BackgroundFileSync::Batch::Batch(BackgroundFileSync& sync) : m_sync(sync) {
    std::lock_guard lock(m_sync.m_state->mutex);
    ++m_sync.m_state->holds;
}

BackgroundFileSync::Batch::~Batch() {
    State& s = *m_sync.m_state;
    std::lock_guard lock(s.mutex);
    if (--s.holds == 0 && s.idle && !s.dirty.empty()) s.wake.notify_one();
}

void BackgroundFileSync::FlushSoon() {
    State& s = *m_state;
    std::lock_guard lock(s.mutex);
    if (!s.started || s.dirty.empty()) return;
    s.soon = true;
    s.wake.notify_one();
}

bool BackgroundFileSync::WaitFlushed(std::chrono::milliseconds timeout) {
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    const std::uint64_t upTo = s.written;
    return s.flushed.wait_for(lock, timeout, [&] { return s.done >= upTo || s.finished; }) && s.done >= upTo;
}

void BackgroundFileSync::SetBeforeFirstFlush(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(m_state->mutex);
    m_state->beforeFirstFlush = std::move(hook);
}

void BackgroundFileSync::SetPeriod(std::chrono::milliseconds period) {
    std::lock_guard lock(m_state->mutex);
    m_state->options.period = period;
}

unsigned long BackgroundFileSync::Flushes() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->flushes;
}

unsigned long BackgroundFileSync::Wakes() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->wakes;
}
