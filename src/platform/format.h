// printf-style formatting that never depends on the process locale: the
// formats are those of the C locale (a point as decimal separator), even
// after a toolkit has set the user's locale for the process.
#pragma once

#include <string>

#if defined(__GNUC__)
#define ZANTROPE_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZANTROPE_PRINTF(fmt, args)
#endif

std::string Format(const char* format, ...) ZANTROPE_PRINTF(1, 2);
// Appends to out; returns out.
std::string& AppendFormat(std::string& out, const char* format, ...) ZANTROPE_PRINTF(2, 3);
