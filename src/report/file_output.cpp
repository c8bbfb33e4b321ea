#include "report/file_output.h"

#include "platform/format.h"

std::string PositionFileText(double lat, double lon) { return Format("%f, %f\r\n", lat, lon); }

bool WritePositionFile(const std::string& path, double lat, double lon) {
    return ReplaceFileAtomically(path, PositionFileText(lat, lon), FileSync::Volatile);
}
