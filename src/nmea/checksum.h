// The NMEA 0183 checksum: the XOR of every character between the start
// character ('$' or '!') and the '*', written as two hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The XOR of every byte of body (the text between the start character and
// the '*').
std::uint8_t NmeaChecksum(std::string_view body);

// Whether a sentence "<start><body>*HH" carries the checksum of its body:
// the last three characters are '*' and two hexadecimal digits (either
// case), and the body between the first character and that '*' holds no
// other '*'. Nothing else about the sentence is checked.
bool NmeaChecksumMatches(std::string_view sentence);

enum class NmeaHexCase { Upper, Lower };
// Appends "*HH" for the given sum.
void AppendNmeaChecksumSuffix(std::string& out, std::uint8_t sum, NmeaHexCase hexCase);

// The sentence with its checksum worked out again ("*HH", upper case) after
// its body was changed: an old checksum, if any, is dropped. The start
// character ('$' or '!') is kept; "$" is put in front of a body without one.
std::string WithNmeaChecksum(std::string_view body);
