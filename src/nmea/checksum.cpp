/*
 * Computes, checks and writes the XOR checksum at the end of an NMEA sentence. Checking and
 * rewriting share one XOR loop, and the rewrite cuts its body at the first '*', so what
 * WithNmeaChecksum returns passes NmeaChecksumMatches.
 */
#include "nmea/checksum.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::uint8_t NmeaChecksum(std::string_view body) {
    std::uint8_t sum = 0;
    for (char c : body) sum ^= static_cast<std::uint8_t>(c);
    return sum;
}

bool NmeaChecksumMatches(std::string_view sentence) {
    if (sentence.size() < 4) return false;
    // Four characters at least put star at 1 or later, so star - 1 below cannot wrap: "$*00" gives
    // star 1 and an empty body, whose sum is 0.
    const std::size_t star = sentence.size() - 3;
    if (sentence[star] != '*') return false;
    const int hi = HexValue(sentence[star + 1]);
    const int lo = HexValue(sentence[star + 2]);
    if (hi < 0 || lo < 0) return false;
    const std::string_view body = sentence.substr(1, star - 1);
    return body.find('*') == std::string_view::npos && NmeaChecksum(body) == hi * 16 + lo;
}

void AppendNmeaChecksumSuffix(std::string& out, std::uint8_t sum, NmeaHexCase hexCase) {
    const char* digits = hexCase == NmeaHexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out += '*';
    // High half first, and a zero half is still written: 0x0A becomes "*0A".
    out += digits[sum >> 4];
    out += digits[sum & 0x0F];
}

std::string WithNmeaChecksum(std::string_view body) {
    std::string_view inner = body;
    std::string out = "$";
    if (!inner.empty() && (inner.front() == '$' || inner.front() == '!')) {
        out.assign(1, inner.front());
        inner.remove_prefix(1);
    }
    if (const std::size_t star = inner.find('*'); star != std::string_view::npos) inner = inner.substr(0, star);
    out.append(inner);
    AppendNmeaChecksumSuffix(out, NmeaChecksum(inner), NmeaHexCase::Upper);
    return out;
}
