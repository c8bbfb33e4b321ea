// Reading single values of a location report. The type tag is not looked
// at: the payload is taken in the asked form, and a missing value reads as
// 0, 0.0, an empty text or an empty vector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sensor_api.h"

// Whether the report holds a value for the key at all.
bool ReportHasValue(ISensorDataReport* report, const PROPERTYKEY& key);

std::int32_t ReadReportInt(ISensorDataReport* report, const PROPERTYKEY& key);
double ReadReportDouble(ISensorDataReport* report, const PROPERTYKEY& key);
// The value as UTF-8 text with every run of CR and LF made one CR LF. The
// whole text is kept, however long.
std::string ReadReportText(ISensorDataReport* report, const PROPERTYKEY& key);
// A byte vector read as packed 32-bit integers (byte count / 4 of them) or
// packed doubles (byte count / 8); anything else reads as empty.
std::vector<std::int32_t> ReadReportInt32Vector(ISensorDataReport* report, const PROPERTYKEY& key);
std::vector<double> ReadReportDoubleVector(ISensorDataReport* report, const PROPERTYKEY& key);

// Every maximal run of CR and LF bytes becomes one CR LF.
std::string NormalizeLineBreaks(std::string_view text);
