// libFuzzer target for the framing of NMEA text from the network: any
// bytes, as a TCP stream in any pieces and as UDP datagrams. Besides crashes
// and sanitizer findings it checks what the framing promises: the pieces a
// stream arrives in never change the lines that come out nor what was
// dropped; every line is printable ASCII of at most the limit, ended by
// CR LF; and no more than one line's worth is ever held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sensor/sources/network/nmea_line_framer.h"

namespace {

void CheckLines(std::string_view out) {
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find("\r\n", start);
        if (end == std::string_view::npos || end == start || end - start > NmeaLineFramer::kMaxLine) std::abort();
        for (std::size_t i = start; i < end; ++i) {
            const auto u = static_cast<unsigned char>(out[i]);
            if ((u < 0x20 && u != '\t') || u > 0x7e) std::abort();
        }
        start = end + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    NmeaLineFramer whole;
    std::string wholeOut;
    whole.Push(bytes, wholeOut);
    CheckLines(wholeOut);

    // The same bytes as a stream in pieces whose sizes come from the bytes.
    NmeaLineFramer pieces;
    std::string piecesOut;
    // ... and as datagrams of those sizes.
    NmeaLineFramer datagrams;
    std::string datagramsOut;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t n = std::min<std::size_t>(size - at, 1 + data[at] % 131);
        pieces.Push(bytes.substr(at, n), piecesOut);
        if (pieces.Pending() > NmeaLineFramer::kMaxLine) std::abort();
        datagrams.Push(bytes.substr(at, n), datagramsOut);
        datagrams.EndDatagram(datagramsOut);
        if (datagrams.Pending() > NmeaLineFramer::kMaxLine) std::abort();
        at += n;
    }
    if (piecesOut != wholeOut) std::abort();
    const NmeaLineFramer::Counts a = whole.GetCounts(), b = pieces.GetCounts();
    if (a.lines != b.lines || a.oversized != b.oversized || a.noiseBytes != b.noiseBytes) std::abort();
    CheckLines(datagramsOut);
    if (datagrams.GetCounts().noiseBytes != a.noiseBytes) std::abort();
    return 0;
}
