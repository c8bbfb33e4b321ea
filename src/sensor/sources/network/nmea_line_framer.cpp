#include "sensor/sources/network/nmea_line_framer.h"

#include "nmea/checksum.h"

void NmeaLineFramer::Push(std::string_view bytes, std::string& out) {
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            EndLine(out);
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        // A tab is a blank, as far as NMEA text goes.
        if ((u < 0x20 && c != '\t') || u > 0x7e) {
            ++m_counts.noiseBytes;
            m_line.clear();
            continue;
        }
        if (m_skipping) continue;
        if (m_line.size() >= kMaxLine) {
            ++m_counts.oversized;
            m_line.clear();
            m_skipping = true;
            continue;
        }
        m_line.push_back(c);
    }
}

void NmeaLineFramer::EndLine(std::string& out) {
    m_skipping = false;
    if (m_line.empty()) return;
    out += m_line;
    out += "\r\n";
    ++m_counts.lines;
    m_line.clear();
}

void NmeaLineFramer::EndDatagram(std::string& out) {
    // A line too long ends with its datagram: the next one starts afresh.
    m_skipping = false;
    if (m_line.size() < 4) return;
    const char start = m_line.front();
    if ((start == '$' || start == '!') && NmeaChecksumMatches(m_line)) EndLine(out);
}

void NmeaLineFramer::Reset() {
    m_line.clear();
    m_skipping = false;
}
