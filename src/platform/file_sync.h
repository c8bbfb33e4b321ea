// Flushing the files that only grow (the NMEA log, the GPX track) to the
// disk in the background, so that a power cut loses at most the last
// moments of a run and never blocks the thread that writes them.
//
// The writer calls Written(path) after each write that went through (the
// writes of one fix inside a Batch, so that they are flushed together). A
// thread of the syncer's own then flushes the file (fdatasync): at once when
// its last flush is a period ago, and otherwise at the end of the period
// that follows it, so it flushes at most once a period while writes go on,
// wakes once a period for them (a receiver sending once a period or faster),
// and not at all while none come. A write is on the disk at most one period
// (plus the flush's own time) after it was made.
//
// A flush can take hundreds of milliseconds on an SD card or a USB stick:
// Written never waits for it, only for a short lock. Closing the syncer
// flushes what is still pending and waits for that at most the given time;
// a flush that hangs longer (a dying stick) is left to finish on its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// The fdatasync(2) that the syncer uses, replaceable so tests can record or
// slow flushes. Returns the one in use before.
using FileFlushFunction = int (*)(int fd);
FileFlushFunction SetFileFlushFunction(FileFlushFunction flush);
// Flushes one open file's data to the disk through that function.
int FlushFileData(int fd);

class BackgroundFileSync {
public:
    struct Options {
        // Writes are flushed at most this long after they are made.
        std::chrono::milliseconds period{1000};
        // How long closing waits for the last flush.
        std::chrono::milliseconds closeWait{2000};
    };
    BackgroundFileSync();
    explicit BackgroundFileSync(Options options);
    ~BackgroundFileSync();
    BackgroundFileSync(const BackgroundFileSync&) = delete;
    BackgroundFileSync& operator=(const BackgroundFileSync&) = delete;

    // path was written to: it is flushed within the period.
    void Written(const std::string& path);
    // The writes made while one lives (those of one fix) wake the syncer
    // once, when it ends, instead of at the first of them.
    class Batch {
    public:
        explicit Batch(BackgroundFileSync& sync);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        BackgroundFileSync& m_sync;
    };
    // Flushes what is pending without waiting for the period (receiving
    // stopped); returns at once.
    void FlushSoon();
    // Waits until nothing written before the call is still to be flushed, at
    // most timeout; true when that is so.
    bool WaitFlushed(std::chrono::milliseconds timeout);
    // Called on the syncer's thread before the first flush of each path
    // (a list of the files being written, say, that must be on the disk
    // before any of their data is flushed).
    void SetBeforeFirstFlush(std::function<void(const std::string&)> hook);
    // Changes the period from the next one on.
    void SetPeriod(std::chrono::milliseconds period);
    // How many flushes have been made, and how often the syncer's thread
    // has woken (for tests and figures).
    unsigned long Flushes() const;
    unsigned long Wakes() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
