// Checking and splitting single NMEA 0183 sentences.
//
// A sentence is "$" or "!", an address, comma-separated fields and "*HH".
// It is accepted when its checksum matches, it holds only printable ASCII,
// it is at most kMaxNmeaLineLength characters long, its address is five
// upper-case letters (talker and type) or a proprietary one starting with
// 'P', and a type listed in kNmeaSentenceRules has at least the fields its
// rule asks for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Longest sentence accepted, without its line end. The standard allows 82
// characters with CR LF; receivers print more decimals and proprietary
// sentences of 130 and more characters, so there is generous room.
constexpr std::size_t kMaxNmeaLineLength = 512;

struct NmeaSentence {
    std::string text;                 // "$" up to and including the checksum
    std::string talker;               // "GP", "GN", ...; empty for proprietary sentences
    std::string type;                 // "GGA", "RMC", ...
    std::vector<std::string> fields;  // the fields after the address
};

// The comma-separated parts of a text; always at least one (an empty text is
// one empty part).
std::vector<std::string> SplitNmeaFields(std::string_view text);

// An accepted sentence seen in place: views into the line it was read from,
// which must outlive it. For callers that want a field or two of many
// sentences without copying each one apart.
struct NmeaSentenceView {
    std::string_view text;    // "$" up to and including the checksum
    std::string_view talker;  // empty for proprietary sentences
    std::string_view type;
    std::string_view fields;  // the text between the address and "*HH"
                              // ("" with no fields; a leading comma otherwise)
    std::size_t fieldCount = 0;

    // Field i after the address; empty past the last.
    std::string_view Field(std::size_t i) const;
};

// Checks one sentence (surrounding blanks and line ends are ignored), by
// the same rules as ParseNmeaSentence.
std::optional<NmeaSentenceView> ViewNmeaSentence(std::string_view line);

// Checks one sentence (surrounding blanks and line ends are ignored) and
// splits it.
std::optional<NmeaSentence> ParseNmeaSentence(std::string_view line);

// "<start><talker><type>,<field>,...": the body of the sentence with the
// given fields, without a checksum (see WithNmeaChecksum).
std::string JoinNmeaSentence(char start, std::string_view talker, std::string_view type,
                             const std::vector<std::string>& fields);
