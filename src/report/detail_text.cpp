#include "report/detail_text.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/format.h"
#include "platform/text_width.h"
#include "report/report_time.h"
#include "report/report_values.h"
#include "sensor/location_fields.h"

namespace {

// "<label>" padded to the label column and the full-width colon; worked out
// once, as the text is built for every report.
void AppendLabel(std::string& text, const LocationField& field) {
    static const std::array<std::string, kLocationFieldCount> labels = [] {
        std::array<std::string, kLocationFieldCount> out;
        for (std::size_t i = 0; i < kLocationFieldCount; ++i)
            out[i] = PadToColumns(kLocationFields[i].label, kDetailLabelColumns) + "：";
        return out;
    }();
    text += labels[static_cast<std::size_t>(&field - kLocationFields)];
}

// The 1-based number of a vector position for "%d". Vectors read from a
// report hold at most 2^32/4 integers, so this never clamps in practice.
int PositionNumber(std::size_t index) {
    return index < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(index + 1) : INT_MAX;
}

void AppendDateTimeLines(std::string& text, ISensorDataReport* report, const OleDateSpan& timeZoneBias) {
    // The result is not tested: a time stamp that cannot be read stays zeroed
    // and gives an invalid date-time, printed as -1 parts.
    SYSTEMTIME ts{};
    if (report) report->GetTimestamp(&ts);

    const ReportTime time = ReportTimeOf(ts);
    const OleDate utc = time.utc;
    const int ms = static_cast<int>(time.milliseconds);
    const OleDate local = utc - timeZoneBias;

    const OleDateFields u = utc.FieldsOrMinusOne();
    const OleDateFields l = local.FieldsOrMinusOne();
    AppendFormat(text,
                 "日時(UTC)       ：%04d/%02d/%02d %02d:%02d:%02d.%03d\r\n"
                 "日時(Local)     ：%04d/%02d/%02d %02d:%02d:%02d.%03d\r\n",
                 u.year, u.month, u.day, u.hour, u.minute, u.second, ms, l.year, l.month, l.day, l.hour, l.minute,
                 l.second, ms);
}

// Positions whose PRN is 0 are skipped but still counted, so 5, 0, 12 gives
// "(1)5, (3)12". The line is there even when nothing is listed.
void AppendUsedPrns(std::string& text, ISensorDataReport* report, const LocationField& field) {
    const std::vector<std::int32_t> prns = ReadReportInt32Vector(report, SENSOR_DATA_TYPE_SATELLITES_USED_PRNS);
    std::string list;
    bool first = true;
    for (std::size_t i = 0; i < prns.size(); ++i) {
        if (prns[i] == 0) continue;
        AppendFormat(list, first ? "(%d)%d" : ", (%d)%d", PositionNumber(i), prns[i]);
        first = false;
    }
    AppendLabel(text, field);
    text += list;
    text += "\r\n";
}

// One line per non-zero PRN. The id, elevation, azimuth and signal-to-noise
// arrays are taken as parallel to the PRN array, zero entries included: the
// satellite at position i shows element i of each, or a blank piece when
// that array ends before i. Sensors fill these arrays slot for slot from the
// same satellite records, so element i is the satellite's own value even
// when an empty slot (PRN 0) comes before it. Each of the four arrays is
// read only when the sensor supports it.
void AppendSatellitesInView(std::string& text, ISensorDataReport* report, const CPropList& propList) {
    const std::vector<std::int32_t> prns = ReadReportInt32Vector(report, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS);
    if (prns.empty()) return;

    std::vector<std::int32_t> ids;
    std::vector<double> elevations, azimuths, ratios;
    if (propList.SATELLITES_IN_VIEW_ID) ids = ReadReportInt32Vector(report, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID);
    if (propList.SATELLITES_IN_VIEW_ELEVATION)
        elevations = ReadReportDoubleVector(report, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION);
    if (propList.SATELLITES_IN_VIEW_AZIMUTH)
        azimuths = ReadReportDoubleVector(report, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH);
    if (propList.SATELLITES_IN_VIEW_STN_RATIO)
        ratios = ReadReportDoubleVector(report, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO);

    for (std::size_t i = 0; i < prns.size(); ++i) {
        if (prns[i] == 0) continue;
        AppendFormat(text, "%02d 番号:%02d / ", PositionNumber(i), prns[i]);
        if (i < ids.size())
            AppendFormat(text, "ID: %02d / ", ids[i]);
        else
            text += "ID: / ";
        if (i < elevations.size())
            AppendFormat(text, "仰角: %4.1f / ", elevations[i]);
        else
            text += "仰角: / ";
        if (i < azimuths.size())
            AppendFormat(text, "方位角: %5.1f / ", azimuths[i]);
        else
            text += "方位角: / ";
        if (i < ratios.size())
            AppendFormat(text, "SN比: %4.1f\r\n", ratios[i]);
        else
            text += "SN比:\r\n";
    }
}

// The sensor's own sentences, unlabelled. Event reports gather them over all
// reports of one time stamp, so a second with several reports shows every
// sentence they brought, oldest first.
void AppendNmeaSentences(std::string& text, ISensorDataReport* report, BOOL onDemand, BOOL sameTime,
                         std::string& sensorNmeaText) {
    std::string sentences = ReadReportText(report, SENSOR_DATA_TYPE_NMEA_SENTENCE);
    if (sentences.empty()) return;
    // Gathered texts must not run together.
    if (sentences.back() != '\n') sentences += "\r\n";
    if (onDemand) {
        text += sentences;
        return;
    }
    if (sameTime)
        sensorNmeaText += sentences;
    else
        sensorNmeaText = std::move(sentences);
    text += sensorNmeaText;
}

// A line of one value, written with the field's format.
void AppendValueLine(std::string& text, ISensorDataReport* report, const LocationField& field) {
    AppendLabel(text, field);
    switch (field.kind) {
    case LocationValueKind::Double: AppendFormat(text, field.format, ReadReportDouble(report, *field.key)); break;
    case LocationValueKind::Int32: AppendFormat(text, field.format, ReadReportInt(report, *field.key)); break;
    case LocationValueKind::Text: AppendFormat(text, field.format, ReadReportText(report, *field.key).c_str()); break;
    case LocationValueKind::Int32Vector:
    case LocationValueKind::DoubleVector: break;  // vectors have lines of their own
    }
    text += "\r\n";
}

// The value and, in parentheses, its text ("1 (GPS)"); a value without a
// text gives empty parentheses.
void AppendEnumeratedLine(std::string& text, ISensorDataReport* report, const LocationField& field) {
    const std::int32_t v = ReadReportInt(report, *field.key);
    AppendLabel(text, field);
    AppendFormat(text, "%d (", v);
    text += EnumeratedText(field, v);
    text += ")\r\n";
}

void AppendSpeedLine(std::string& text, ISensorDataReport* report, const LocationField& field) {
    const double knots = ReadReportDouble(report, *field.key);
    AppendLabel(text, field);
    AppendFormat(text, "%.1f knots (%.1f km/h)\r\n", knots, knots * 1.852);
}

}  // namespace

std::string BuildDetailText(ISensorDataReport* report, const CPropList& propList, const OleDateSpan& timeZoneBias,
                            BOOL onDemand, BOOL sameTime, std::string& sensorNmeaText) {
    std::string text;
    AppendDateTimeLines(text, report, timeZoneBias);

    for (const LocationField& field : kLocationFields) {
        if (!(propList.*field.flag)) continue;
        switch (field.form) {
        case DetailLineForm::Value: AppendValueLine(text, report, field); break;
        case DetailLineForm::Enumerated: AppendEnumeratedLine(text, report, field); break;
        case DetailLineForm::Speed: AppendSpeedLine(text, report, field); break;
        case DetailLineForm::UsedPrns: AppendUsedPrns(text, report, field); break;
        case DetailLineForm::SatellitesInView: AppendSatellitesInView(text, report, propList); break;
        case DetailLineForm::NmeaText: AppendNmeaSentences(text, report, onDemand, sameTime, sensorNmeaText); break;
        case DetailLineForm::None: break;
        }
    }
    return text;
}
