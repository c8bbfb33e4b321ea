/*
 * Writes the NMEA log for each position report and tells the user about write errors without
 * filling the message log. WriteNmea chooses between adding nothing, the sensor's own sentences
 * and a GGA and RMC pair built from the report's values. The chosen text goes through
 * AppendToNmeaLog, which also passes the outcome to NmeaWriteWatch when there is one. The watch
 * remembers between calls whether writing is failing, with which error and folder, and how many
 * failures have not been told yet.
 */
#include "report/nmea.h"

#include <cmath>
#include <string_view>

#include "nmea/checksum.h"
#include "platform/file_sync.h"
#include "platform/file_write.h"
#include "platform/format.h"
#include "platform/module_path.h"
#include "platform/system_error.h"
#include "report/file_output.h"
#include "report/report_values.h"
#include "sensor/sensor_callback.h"

const char kNmeaWriteErrorLine[] = "NMEAファイル出力エラー\r\n";

namespace {

// Altitudes below this are written as 0.0.
constexpr double kMinimumAltitude = 0.1;
// Keeps the whole part of a number within the range of int in FormatTenths.
constexpr double kLargestTenths = 999999999.9;

// The antenna altitude when it is supported and at least 0.1 m, else the
// sea-level altitude on the same terms, else 0.0.
std::string altitudeText(ISensorDataReport* report, const CPropList& propList) {
    double altitude = 0.0;
    const double antenna = propList.ALTITUDE_ANTENNA_SEALEVEL_METERS
                               ? ReadReportDouble(report, SENSOR_DATA_TYPE_ALTITUDE_ANTENNA_SEALEVEL_METERS)
                               : 0.0;
    // An antenna altitude below the minimum, or one that is not a number, falls through to the
    // sea-level value. With antenna 0.0 and sea level 35.2 the text is "35.2"; with both at -3.0
    // it is "0.0".
    if (antenna >= kMinimumAltitude) {
        altitude = antenna;
    } else if (propList.ALTITUDE_SEALEVEL_METERS) {
        const double seaLevel = ReadReportDouble(report, SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS);
        if (seaLevel >= kMinimumAltitude) altitude = seaLevel;
    }
    return Format("%.1f", altitude);
}

const char* modeText(int mode) {
    switch (mode) {
    case 0: return "A";
    case 1: return "D";
    default: return "N";
    }
}

}  // namespace

// The sum leaves out the sentence's first character, the dollar sign. The line break must be added
// afterwards, or it would be summed too. A text shorter than two characters is left as it is.
void AppendNmeaChecksum(std::string& sentence) {
    if (sentence.size() < 2) return;
    AppendNmeaChecksumSuffix(sentence, NmeaChecksum(std::string_view(sentence).substr(1)), NmeaHexCase::Lower);
}

std::string FormatTenths(double value) {
    // Infinity becomes 0 here and never reaches the upper limit below.
    if (!std::isfinite(value) || value < 0.0) value = 0.0;
    if (value > kLargestTenths) value = kLargestTenths;
    int whole = TruncateToInt(value);
    int tenths = TruncateToInt((value - whole + 0.05) * 10.0);
    if (tenths == 10) {
        ++whole;
        tenths = 0;
    }
    return Format("%03d.%d", whole, tenths);
}

// An empty result means the receiver does not support speed, which differs from a reported speed
// of 0.0: only the former lets BuildNmeaSentences use the derived speed.
std::optional<double> NmeaReceiverSpeed(ISensorDataReport* report, const CPropList& propList) {
    if (!propList.SPEED_KNOTS) return std::nullopt;
    return ReadReportDouble(report, SENSOR_DATA_TYPE_SPEED_KNOTS);
}

// Fields are told apart by their position between commas, so an unsupported property still fills
// its place, with a default or with nothing. Both sentences take time and position from the same
// strings and therefore agree.
std::string BuildNmeaSentences(const CGis& current, ISensorDataReport* report, const CPropList& propList,
                               const DerivedMotion& derived) {
    const std::string fixQuality =
        propList.FIX_QUALITY ? Format("%d", ReadReportInt(report, SENSOR_DATA_TYPE_FIX_QUALITY)) : "1";
    const std::string satellites = propList.SATELLITES_USED_COUNT
                                       ? Format("%02d", ReadReportInt(report, SENSOR_DATA_TYPE_SATELLITES_USED_COUNT))
                                       : "00";
    const std::string hdop =
        propList.HORIZONAL_DILUTION_OF_PRECISION
            ? Format("%.1f", ReadReportDouble(report, SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION))
            : "";
    const std::string altitude = altitudeText(report, propList);
    const std::string geoid = propList.GEOIDAL_SEPARATION
                                  ? Format("%.1f", ReadReportDouble(report, SENSOR_DATA_TYPE_GEOIDAL_SEPARATION))
                                  : "0.0";
    const std::string dgpsAge =
        propList.DGPS_DATA_AGE ? Format("%.1f", ReadReportDouble(report, SENSOR_DATA_TYPE_DGPS_DATA_AGE)) : "";
    const std::string station =
        propList.DIFFERENTIAL_REFERENCE_STATION_ID
            ? Format("%04d", ReadReportInt(report, SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID))
            : "";
    // A stands for valid data and V for a warning. A receiver without a status property counts as
    // valid; with one, any status other than 1 gives V.
    const char* status = "A";
    if (propList.GPS_STATUS) status = ReadReportInt(report, SENSOR_DATA_TYPE_GPS_STATUS) == 1 ? "A" : "V";

    // The receiver's speed comes first, then the derived one, then 0.0. The course below follows
    // the same order.
    const double speed = NmeaReceiverSpeed(report, propList).value_or(derived.speedKnots.value_or(0.0));
    const double course = propList.TRUE_HEADING_DEGREES
                              ? ReadReportDouble(report, SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES)
                              : derived.courseDegrees.value_or(0.0);

    // The sign becomes a direction letter: -7.3 is written as 7.3 and W, while 0.0 gets E. Without
    // the property both fields stay empty.
    std::string variation;
    const char* variationDirection = "";
    if (propList.MAGNETIC_VARIATION) {
        const double v = ReadReportDouble(report, SENSOR_DATA_TYPE_MAGNETIC_VARIATION);
        if (v < 0.0) {
            variation = Format("%.1f", -v);
            variationDirection = "W";
        } else {
            variation = Format("%.1f", v);
            variationDirection = "E";
        }
    }
    const char* mode =
        propList.GPS_SELECTION_MODE ? modeText(ReadReportInt(report, SENSOR_DATA_TYPE_GPS_SELECTION_MODE)) : "A";

    const std::string time = current.FormatTime();
    const std::string latitude = current.FormatLatitude();
    const std::string northSouth = current.FormatNorthSouth();
    const std::string longitude = current.FormatLongitude();
    const std::string eastWest = current.FormatEastWest();

    std::string gga =
        Format("$GPGGA,%s,%s,%s,%s,%s,%s,%s,%s,%s,M,%s,M,%s,%s", time.c_str(), latitude.c_str(), northSouth.c_str(),
               longitude.c_str(), eastWest.c_str(), fixQuality.c_str(), satellites.c_str(), hdop.c_str(),
               altitude.c_str(), geoid.c_str(), dgpsAge.c_str(), station.c_str());
    AppendNmeaChecksum(gga);
    gga += "\r\n";

    // The temporaries behind the c_str() calls live until Format returns, so they need no names of
    // their own.
    std::string rmc =
        Format("$GPRMC,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s", time.c_str(), status, latitude.c_str(), northSouth.c_str(),
               longitude.c_str(), eastWest.c_str(), FormatTenths(speed).c_str(), FormatTenths(course).c_str(),
               current.FormatDate().c_str(), variation.c_str(), variationDirection, mode);
    AppendNmeaChecksum(rmc);
    rmc += "\r\n";

    return gga + rmc;
}

std::string NmeaWriteWatch::ErrorLine(std::uint64_t count) {
    if (count <= 1) return kNmeaWriteErrorLine;
    return Format("NMEAファイル出力エラー（%llu回）\r\n", static_cast<unsigned long long>(count));
}

namespace {

// Drops the closing slash for display but keeps it when the folder is the root.
std::string FolderOf(const std::string& path) {
    std::string folder = SplitPath(path).folder;
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

// Uses m_error and m_folder, so Result sets them first. The count is cleared and the time taken
// even without a log function, so old failures do not pile up.
void NmeaWriteWatch::Tell(const AppendLogFunction& appendLog) {
    const std::uint64_t count = m_untold;
    m_untold = 0;
    m_lastLine = Now();
    if (!appendLog) return;
    appendLog(ErrorLine(count));
    appendLog(Format("NMEAファイルを出力フォルダー%sに書けません（%s）\r\n", m_folder.c_str(),
                     SystemErrorText(m_error).c_str()));
}

// The first failure is told at once. Further failures with the same error and folder are only
// counted until kLineInterval has passed since the last line, and the next line then carries their
// number. A first success after failures tells any remaining count and then that writing works
// again; further successes say nothing.
void NmeaWriteWatch::Result(bool ok, int error, const std::string& path, const AppendLogFunction& appendLog) {
    if (ok) {
        if (!m_failing) return;
        m_failing = false;
        if (!appendLog) return;
        if (m_untold > 0) appendLog(ErrorLine(m_untold));
        m_untold = 0;
        appendLog(Format("NMEAファイルを出力フォルダー%sに書けるようになりました\r\n", FolderOf(path).c_str()));
        return;
    }
    ++m_untold;
    std::string folder = FolderOf(path);
    // Must be worked out before the members below are overwritten, since it compares the new
    // failure with the last one.
    const bool news = !m_failing || error != m_error || folder != m_folder;
    m_failing = true;
    m_error = error;
    m_folder = std::move(folder);
    if (news || Now() - m_lastLine >= kLineInterval) Tell(appendLog);
}

// Tells failures still held back by the interval. m_failing stays set, so a later success is still
// announced.
void NmeaWriteWatch::Flush(const AppendLogFunction& appendLog) {
    if (m_failing && m_untold > 0) Tell(appendLog);
}

std::string NmeaLogAvoidedLine(const std::string& fileName) {
    return "NMEAファイルが再生中の記録と同じファイルになるため、" + fileName + " に書き込みます\r\n";
}

void AppendToNmeaLog(NmeaLogFile& log, std::string_view bytes, const std::function<void(const std::string&)>& appendLog,
                     NmeaWriteWatch* watch, BackgroundFileSync* sync) {
    int error = 0;
    // Take comes before Path is used, and if it fails nothing is appended; error then comes from
    // whichever step failed.
    const bool ok = log.Take(&error) && AppendToFile(log.Path(), bytes, &error);
    if (log.TakeAvoidedNotice() && appendLog) appendLog(NmeaLogAvoidedLine(log.FileName()));
    // The watch needs successes as well, to notice that writing works again. Without a watch each
    // failed write gets its own line.
    if (watch)
        watch->Result(ok, error, log.Path(), appendLog);
    else if (!ok && appendLog)
        appendLog(kNmeaWriteErrorLine);
    // Only a completed append is passed on for flushing.
    if (ok && sync) sync->Written(log.Path());
}

namespace {

void AppendNmea(NmeaHost& host, std::string_view bytes) {
    AppendToNmeaLog(host.log, bytes, host.appendLog, host.watch, host.sync);
}

}  // namespace

void WriteNmea(NmeaHost& host, const CGis& current, ISensorDataReport* report, BOOL sameTime,
               const DerivedMotion& derived) {
    // A source that streams its sentences has put this fix's sentences, and
    // every other one it received, in the log already, in the order they
    // came: nothing is added here, and nothing is made up.
    if (ReportHasValue(report, SENSOR_DATA_NMEA_STREAMED)) return;
    if (host.propList.NMEA_SENTENCE) {
        // The sensor's own sentences, written as delivered, repeats included.
        std::string text = ReadReportText(report, SENSOR_DATA_TYPE_NMEA_SENTENCE);
        // A report whose sentence text is empty falls through to the built pair.
        if (!text.empty()) {
            // Without a line break the next record would run on in the same line.
            if (text.back() != '\n') text += "\r\n";
            AppendNmea(host, text);
            return;
        }
    }
    // Stands after the sensor's own sentences, so a repeated time holds back just the built pair.
    if (sameTime) return;
    AppendNmea(host, BuildNmeaSentences(current, report, host.propList, derived));
}
