// Checking and splitting single NMEA 0183 sentences.
//
// A sentence is "$" or "!", an address, comma-separated fields and "*HH".
// It is accepted when its checksum matches, it holds only printable ASCII,
// it is at most kMaxNmeaLineLength characters long and its address is one
// or more upper-case letters and digits. Whatever its address and fields,
// such a line is a sentence the receiver sent, which goes to the NMEA log.
//
// Only a standard address, five upper-case letters not starting with 'P',
// is split into talker ("GP") and type ("GGA"); any other address
// (proprietary ones starting with 'P', and the longer or shorter ones some
// receivers send, "$GYOACC", "$SNRSTAT") is the type alone with an empty
// talker. Whether a sentence is read for its values is NmeaRuleOf's answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nmea/sentence_types.h"

// Longest sentence accepted, without its line end. The standard allows 82
// characters with CR LF; receivers print more decimals and proprietary
// sentences of 130 and more characters, so there is generous room.
constexpr std::size_t kMaxNmeaLineLength = 512;

struct NmeaSentence {
    std::string text;                 // "$" up to and including the checksum
    std::string talker;               // "GP", "GN", ...; empty unless the address is standard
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
    std::string_view talker;  // empty unless the address is standard
    std::string_view type;
    std::string_view fields;  // the text between the address and "*HH"
                              // ("" with no fields; a leading comma otherwise)
    std::size_t fieldCount = 0;

    // Field i after the address; empty past the last.
    std::string_view Field(std::size_t i) const;
};

// Why a line is not a sentence, in the order checked.
enum class NmeaLineProblem {
    Start,       // no "$" or "!" first (or nothing at all)
    Length,      // longer than kMaxNmeaLineLength
    Characters,  // a byte outside printable ASCII
    Checksum,    // no "*HH" at the end, or not the sum of the text
    Address,     // empty, or not upper-case letters and digits
};

// Checks one sentence (surrounding blanks and line ends are ignored), by
// the same rules as ParseNmeaSentence; *problem, when given, says why a line
// is refused.
std::optional<NmeaSentenceView> ViewNmeaSentence(std::string_view line, NmeaLineProblem* problem = nullptr);

// Checks one sentence (surrounding blanks and line ends are ignored) and
// splits it.
std::optional<NmeaSentence> ParseNmeaSentence(std::string_view line, NmeaLineProblem* problem = nullptr);

// The rule a sentence is read by: that of its type when it has a standard
// address, a type listed in kNmeaSentenceRules and at least the fields the
// rule asks for. nullptr for every other sentence, which is kept as text
// only and never read as something it is not.
const NmeaSentenceRule* NmeaRuleOf(const NmeaSentenceView& sentence);
const NmeaSentenceRule* NmeaRuleOf(const NmeaSentence& sentence);

// "<start><talker><type>,<field>,...": the body of the sentence with the
// given fields, without a checksum (see WithNmeaChecksum).
std::string JoinNmeaSentence(char start, std::string_view talker, std::string_view type,
                             const std::vector<std::string>& fields);
