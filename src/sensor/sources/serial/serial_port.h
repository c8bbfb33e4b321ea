// A serial port a receiver is read from: opened read-only and held against
// other programs, set to a speed (raw 8N1), probed for the speed at which
// NMEA sentences arrive, and read with waits that a stop ends at once.
//
// Holding. gpsd and most serial programs open ports with TIOCEXCL (our open
// then fails with EBUSY) or lock them with flock; both are honoured, and an
// open port is held the same way, so they cannot take it from us either.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "sensor/sources/common/poll_waker.h"

enum class SerialOpen { Open, Gone, Denied, Busy };

// What a speed probe heard.
struct SerialProbe {
    int baud = 0;           // the speed found; 0 for none
    std::string heard;      // the bytes read at the speed found, for the parser
    std::size_t bytes = 0;  // bytes read at all speeds tried
    bool hungUp = false;    // the port went away while being probed
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort() { Close(); }
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens and holds the port; anything but Open leaves it closed.
    SerialOpen Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Raw 8N1 at the speed, no modem control or flow control; what came in
    // at the old speed is dropped.
    bool SetSpeed(int baud);

    enum class ReadResult { Data, Quiet, Woken, Gone };
    // Waits up to timeout for bytes and appends them to out (Data); Quiet
    // when none came, Woken when wake was signalled, Gone when the port
    // hung up or failed.
    ReadResult Read(std::string& out, std::chrono::milliseconds timeout, const PollWaker& wake);

    // Tries the speeds in order, listening at each for up to perSpeed, until
    // one brings `sentences` sentences with valid checksums; stops early
    // when stopped() turns true.
    SerialProbe ProbeSpeed(std::span<const int> speeds, std::chrono::milliseconds perSpeed, int sentences,
                           const PollWaker& wake, const std::function<bool()>& stopped);

private:
    int m_fd = -1;
};
