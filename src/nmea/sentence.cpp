#include "nmea/sentence.h"

#include <iterator>

#include "nmea/checksum.h"
#include "nmea/sentence_types.h"

std::vector<std::string> SplitNmeaFields(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            out.emplace_back(text.substr(start));
            return out;
        }
        out.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

std::optional<NmeaSentence> ParseNmeaSentence(std::string_view line) {
    auto blank = [](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    if (line.size() < 9 || line.size() > kMaxNmeaLineLength || (line[0] != '$' && line[0] != '!')) return std::nullopt;
    for (char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return std::nullopt;
    if (!NmeaChecksumMatches(line)) return std::nullopt;

    std::vector<std::string> parts = SplitNmeaFields(line.substr(1, line.size() - 4));
    const std::string& address = parts.front();
    NmeaSentence s;
    if (!address.empty() && address[0] == 'P') {
        s.type = address;  // proprietary: kept as text only
    } else {
        if (address.size() != 5) return std::nullopt;
        for (char c : address)
            if (c < 'A' || c > 'Z') return std::nullopt;
        s.talker = address.substr(0, 2);
        s.type = address.substr(2);
    }
    if (!s.talker.empty())
        if (const NmeaSentenceRule* r = FindNmeaSentenceRule(s.type); r && parts.size() - 1 < r->minimumFields)
            return std::nullopt;
    s.text = std::string(line);
    s.fields.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
    return s;
}

std::string JoinNmeaSentence(char start, std::string_view talker, std::string_view type,
                             const std::vector<std::string>& fields) {
    std::string body(1, start);
    body += talker;
    body += type;
    for (const std::string& f : fields) {
        body += ',';
        body += f;
    }
    return body;
}
