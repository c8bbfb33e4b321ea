// libFuzzer target for the NMEA parser: any bytes, in any pieces, through
// framing, sentence checks, epochs and report building. Besides crashes and
// sanitizer findings it checks one property: the pieces the bytes arrive in
// never change the epochs that come out, nor what was skipped and why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "sensor/sources/common/nmea_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    NmeaEpochParser wholeParser;
    std::vector<NmeaEpoch> whole;
    wholeParser.Push(bytes, whole);
    wholeParser.Finish(whole);
    for (const NmeaEpoch& e : whole) {
        (void)NmeaFixIsValid(e);
        (void)BuildNmeaReport(e, NmeaEpochTimestamp(e));
    }
    (void)NmeaSupportedFields(whole);

    // The same bytes in pieces whose sizes come from the bytes themselves.
    NmeaEpochParser parser;
    std::vector<NmeaEpoch> pieces;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t n = std::min<std::size_t>(size - at, 1 + data[at] % 97);
        parser.Push(bytes.substr(at, n), pieces);
        at += n;
    }
    parser.Finish(pieces);
    if (pieces.size() != whole.size() || parser.RejectedLines() != wholeParser.RejectedLines() ||
        parser.AcceptedSentences() != wholeParser.AcceptedSentences())
        std::abort();
    for (std::size_t i = 0; i < kNmeaSkipCount; ++i)
        if (parser.Skipped(static_cast<NmeaSkip>(i)) != wholeParser.Skipped(static_cast<NmeaSkip>(i))) std::abort();
    for (std::size_t i = 0; i < whole.size(); ++i)
        if (pieces[i].sentences != whole[i].sentences) std::abort();

    (void)ParseNmeaSentence(bytes);
    return 0;
}
