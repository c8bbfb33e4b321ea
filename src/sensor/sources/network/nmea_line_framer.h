// Lines of NMEA text out of bytes from the network: a TCP stream cut into
// segments anywhere, or UDP datagrams that hold several sentences, one, or a
// piece of one.
//
// Bytes go in; whole lines come out, each ended by CR LF (a receiver's CR
// LF, LF or CR alike), blank lines left out. Memory is bounded whatever
// arrives:
//   - a line longer than kMaxLine characters is no NMEA line: it is dropped
//     whole, up to its end, and counted (Oversized);
//   - a byte outside printable ASCII (binary noise, a receiver switched to a
//     binary protocol) is dropped and counted (NoiseBytes), and so is what
//     came before it on its line: a sentence has no such byte, and a
//     sentence that starts after the noise still comes out whole.
// Whether a line is a sentence (its checksum, its address) is the NMEA
// parser's business; text lines pass.
//
// EndDatagram marks the end of a datagram. Senders that put one sentence in
// each datagram often leave out the line end: a piece left at the end that
// is a whole sentence ("$...*HH" with the right checksum) is a line, so it
// is not held until the next datagram comes. Any other piece waits for the
// rest, which the next datagram brings when a sentence was split between
// two. A line dropped for its length ends with its datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nmea/sentence.h"

class NmeaLineFramer {
public:
    static constexpr std::size_t kMaxLine = kMaxNmeaLineLength;

    struct Counts {
        std::uint64_t lines = 0;      // lines handed out
        std::uint64_t oversized = 0;  // lines dropped for their length
        std::uint64_t noiseBytes = 0;
    };

    // Appends to out the lines the bytes complete.
    void Push(std::string_view bytes, std::string& out);
    // The datagram ended: a whole sentence left without its line end is
    // appended to out as a line.
    void EndDatagram(std::string& out);
    // Forgets the unfinished line (the connection it came on has gone).
    void Reset();

    const Counts& GetCounts() const { return m_counts; }
    // The unfinished line held; never more than kMaxLine characters.
    std::size_t Pending() const { return m_line.size(); }

private:
    void EndLine(std::string& out);

    std::string m_line;
    bool m_skipping = false;  // inside a line too long to keep
    Counts m_counts;
};
