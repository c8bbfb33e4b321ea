// Moving the time and date a sentence carries, for a recording played at
// another time than it was made.
#pragma once

#include <cstdint>
#include <string>

// The sentence with its time and date fields moved on by the given seconds
// and its checksum redone. A sentence with a date (RMC, ZDA) moves over
// midnight with it; one without only has its time of day moved. The
// fractional digits of the time are kept as they were. A sentence that
// carries no time, or that is malformed, is returned as it is.
std::string ShiftNmeaSentence(const std::string& text, std::int64_t seconds);
