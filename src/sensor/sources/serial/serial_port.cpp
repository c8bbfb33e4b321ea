/*
 * Opens a serial device for reading, sets it to raw bytes and finds the speed at which NMEA
 * sentences arrive. The calls share the descriptor m_fd, which Open sets once its checks have
 * passed and Close resets to -1. Open leaves the speed alone, so SetSpeed or ProbeSpeed comes
 * before reading. ProbeSpeed runs SetSpeed and Read for one candidate speed after the other and
 * leaves the port at the one that worked.
 */
#include "sensor/sources/serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "sensor/sources/common/nmea_parser.h"

namespace {

speed_t SpeedConstant(int baud) {
    switch (baud) {
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    default: return B115200;
    }
}

}  // namespace

SerialOpen SerialPort::Open(const std::string& path) {
    Close();
    // Without O_NONBLOCK the open could wait for a carrier signal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) return SerialOpen::Denied;
        if (errno == EBUSY) return SerialOpen::Busy;  // held with TIOCEXCL (gpsd does so)
        return SerialOpen::Gone;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        return SerialOpen::Gone;
    }
    // Serial programs that lock their port (flock) keep it; we lock ours.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return SerialOpen::Busy;
    }
    // No other open of the port succeeds while we read it (but root's).
    ::ioctl(fd, TIOCEXCL);
    m_fd = fd;
    return SerialOpen::Open;
}

void SerialPort::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool SerialPort::SetSpeed(int baud) {
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    // CLOCAL ignores the modem lines, so a receiver that drives no carrier signal can still be
    // read.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // With both at 0 a read returns at once with what is there; the waiting is left to poll in
    // Read.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, SpeedConstant(baud));
    ::cfsetospeed(&tio, SpeedConstant(baud));
    if (::tcsetattr(m_fd, TCSANOW, &tio) != 0) return false;
    ::tcflush(m_fd, TCIFLUSH);  // what came in at the old speed
    return true;
}

SerialPort::ReadResult SerialPort::Read(std::string& out, std::chrono::milliseconds timeout, const PollWaker& wake) {
    for (;;) {
        pollfd p[2] = {{m_fd, POLLIN, 0}, {wake.Fd(), POLLIN, 0}};
        const int r = ::poll(p, 2, static_cast<int>(timeout.count()));
        if (r < 0) {
            if (errno == EINTR) continue;
            return ReadResult::Gone;
        }
        if (r == 0) return ReadResult::Quiet;
        // Looked at before the port, so a steady stream cannot hold back a wake; bytes that came
        // meanwhile stay for the next Read.
        if (p[1].revents & POLLIN) return ReadResult::Woken;
        // A hang-up (POLLHUP) is not tested here: bytes still waiting are read first, and the
        // empty read after them gives Gone.
        if (p[0].revents & (POLLERR | POLLNVAL)) return ReadResult::Gone;
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // Poll said there is something and there is nothing: hung up.
        if (n <= 0) return ReadResult::Gone;
        out.append(buffer, static_cast<std::size_t>(n));
        return ReadResult::Data;
    }
}

SerialProbe SerialPort::ProbeSpeed(std::span<const int> speeds, std::chrono::milliseconds perSpeed, int sentences,
                                   const PollWaker& wake, const std::function<bool()>& stopped) {
    using Clock = std::chrono::steady_clock;
    SerialProbe probe;
    for (int baud : speeds) {
        if (stopped() || !SetSpeed(baud)) break;
        // At a wrong speed the bytes are garbage and checksums do not hold.
        NmeaFramer framer;
        int valid = 0;
        // Keeps the bytes of the last speed tried only, while probe.bytes adds up over the speeds:
        // 300 at 4800 and 500 at 9600 give 800.
        probe.heard.clear();
        const auto until = Clock::now() + perSpeed;
        while (valid < sentences && Clock::now() < until && !stopped()) {
            std::string bytes;
            // Short waits let the loop notice the deadline or a stop within about 100 ms on a
            // silent line.
            const ReadResult result = Read(bytes, std::chrono::milliseconds(100), wake);
            if (result == ReadResult::Gone) {
                probe.hungUp = true;
                return probe;
            }
            probe.heard += bytes;
            probe.bytes += bytes.size();
            framer.Push(bytes, [&](std::string_view candidate) {
                if (ParseNmeaSentence(candidate)) ++valid;
            });
        }
        if (valid >= sentences) {
            probe.baud = baud;
            return probe;
        }
    }
    return probe;
}
