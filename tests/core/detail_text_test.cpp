/*
 * Pins down, byte for byte, the Japanese detail text that BuildDetailText makes from a sensor
 * report. A test fills a MemoryReport, switches on flags in a CPropList to say which fields are
 * supported, and compares the result with literal lines. The two date-time lines come first
 * whatever the flags say; each further row needs its flag, and a supported field without a value
 * still prints a default. The one piece of state that outlives a call is the gathered NMEA text,
 * which the caller owns and passes in by reference, so tests about it call BuildDetailText
 * directly while the others go through Build.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/oledate.h"
#include "report/detail_text.h"
#include "sensor/memory_report.h"
#include "support/test_time.h"
#include "sensor/prop_list.h"
#include "support/text_columns.h"

namespace {

// The time is late enough in the UTC day that nine hours more cross midnight. The UTC and Local
// lines therefore differ in date as well as hour, and a mix-up of the two shows in every
// comparison with kDateLines.
const SYSTEMTIME kStamp = MakeStamp(2016, 10, 2, 15, 30, 0, 250);
// A bias is what must be added to local time to get UTC, so zones east of Greenwich are negative:
// -540 minutes means local time is nine hours ahead, and 15:30 becomes 00:30 on the next day.
const OleDateSpan kJapan = BiasToSpan(-540);

// The two date-time lines of kStamp in Japan.
const std::string kDateLines =
    "日時(UTC)       ：2016/10/02 15:30:00.250\r\n"
    "日時(Local)     ：2016/10/03 00:30:00.250\r\n";

// The report starts with a time stamp and no field values, so each test sets just what it wants to
// see. The default stamp is the one kDateLines was written for; a test that passes another stamp
// has to spell out its own date lines.
ComPtr<MemoryReport> NewReport(const SYSTEMTIME& ts = kStamp) {
    auto r = MemoryReport::Create();
    r->SetTimestamp(ts);
    return r;
}

// Shortcut for tests that do not look at the gathered sentences: every call begins with an empty
// string and drops it afterwards, so nothing carries over from one call to the next. The report is
// passed as a bare pointer, and the caller's ComPtr has to keep it alive during the call.
std::string Build(MemoryReport* report, const CPropList& list, BOOL onDemand = FALSE, BOOL sameTime = FALSE) {
    std::string gathered;
    return BuildDetailText(report, list, kJapan, onDemand, sameTime, gathered);
}

// Switches on every flag by expanding the key list macro with a macro that sets one member. A key
// added to that list is picked up here by itself, but FillEveryField and the expected texts have
// to be extended by hand. The second macro argument is not used.
CPropList AllFields() {
    CPropList list;
#define ZANTROPE_SET_FLAG(name, pid) list.name = TRUE;
    ZANTROPE_LOCATION_KEYS(ZANTROPE_SET_FLAG)
#undef ZANTROPE_SET_FLAG
    return list;
}

// A report holding a value for every one of the 38 fields.
void FillEveryField(MemoryReport& r) {
    r.SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, 35.681236);
    r.SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, 139.767125);
    r.SetInt(SENSOR_DATA_TYPE_FIX_QUALITY, 2);
    r.SetInt(SENSOR_DATA_TYPE_FIX_TYPE, 1);
    r.SetDouble(SENSOR_DATA_TYPE_ALTITUDE_ANTENNA_SEALEVEL_METERS, 41.5);
    r.SetDouble(SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_ERROR_METERS, 3.2);
    r.SetDouble(SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_METERS, 78.9);
    r.SetDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_ERROR_METERS, 4.4);
    r.SetDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, 40.1);
    r.SetDouble(SENSOR_DATA_TYPE_GEOIDAL_SEPARATION, 36.7);
    r.SetDouble(SENSOR_DATA_TYPE_DGPS_DATA_AGE, 2.0);
    r.SetInt(SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID, 23);
    r.SetDouble(SENSOR_DATA_TYPE_ERROR_RADIUS_METERS, 5.0);
    r.SetInt(SENSOR_DATA_TYPE_GPS_STATUS, 1);
    r.SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, 10.0);
    r.SetDouble(SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES, 90.5);
    r.SetDouble(SENSOR_DATA_TYPE_MAGNETIC_HEADING_DEGREES, 97.3);
    r.SetDouble(SENSOR_DATA_TYPE_MAGNETIC_VARIATION, -7.3);
    r.SetInt(SENSOR_DATA_TYPE_GPS_OPERATION_MODE, 1);
    r.SetInt(SENSOR_DATA_TYPE_GPS_SELECTION_MODE, 0);
    r.SetDouble(SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION, 1.8);
    r.SetDouble(SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION, 0.9);
    r.SetDouble(SENSOR_DATA_TYPE_VERTICAL_DILUTION_OF_PRECISION, 1.5);
    r.SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, 3);
    // The zero marks an empty slot. It is left out of the printed list but still counts as a
    // position, so the numbers in brackets run 1, 3, 4.
    r.SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, {5, 0, 12, 29});
    r.SetInt(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW, 4);
    // The last slot is empty here, so the table has three rows although SATELLITES_IN_VIEW above
    // says 4. The count row prints the stored number and is not worked out from this array.
    r.SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, {5, 12, 29, 0});
    r.SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID, {5, 12, 29, 0});
    r.SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION, {30.0, 45.0, 7.5, 0.0});
    r.SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH, {200.0, 123.4, 5.0, 0.0});
    r.SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO, {41.0, 38.0, 9.5, 0.0});
    r.SetText(SENSOR_DATA_TYPE_POSTALCODE, "100-0005");
    r.SetText(SENSOR_DATA_TYPE_COUNTRY_REGION, "日本");
    r.SetText(SENSOR_DATA_TYPE_STATE_PROVINCE, "東京都");
    r.SetText(SENSOR_DATA_TYPE_CITY, "千代田区");
    r.SetText(SENSOR_DATA_TYPE_ADDRESS1, "丸の内1丁目");
    // An empty text is a value too: its row appears with the label and nothing after the colon.
    r.SetText(SENSOR_DATA_TYPE_ADDRESS2, "");
    // There is no line break after the last sentence, so the tests can see that the builder adds
    // one.
    r.SetText(SENSOR_DATA_TYPE_NMEA_SENTENCE, "$GPGGA,1*00\r\n$GPRMC,2*00");
}

TEST(DetailText, EveryFieldInOrderByteForByte) {
    auto r = NewReport();
    FillEveryField(*r.Get());
    std::string gathered;
    // Build would throw the gathered text away, and this test checks it as well.
    const std::string text = BuildDetailText(r.Get(), AllFields(), kJapan, FALSE, FALSE, gathered);
    // The adjacent literals are joined by the compiler before the plus is applied, so the whole
    // expected text is one string behind kDateLines. The rows stand in the order the builder must
    // keep. The speed row shows a derived value: 10.0 knots times 1.852 is 18.52 km/h, printed as
    // 18.5.
    EXPECT_EQ(kDateLines +
                  "緯度            ： 35.681236\r\n"
                  "経度            ：139.767125\r\n"
                  "位置特定品質    ：2 (DGPS)\r\n"
                  "位置特定種類    ：1 (GPS SPS モード)\r\n"
                  "アンテナ高度    ：41.5 m\r\n"
                  "楕円体高度誤差  ：3.2 m\r\n"
                  "楕円体高度      ：78.9 m\r\n"
                  "海抜高度誤差    ：4.4 m\r\n"
                  "海抜高度        ：40.1 m\r\n"
                  "ジオイド高      ：36.7 m\r\n"
                  "DGPS経過時間    ：2.0 sec\r\n"
                  "DGPS基準局ID    ：0023\r\n"
                  "緯度経度値の精度：5.0 m\r\n"
                  "データ状態      ：1 (有効)\r\n"
                  "速度            ：10.0 knots (18.5 km/h)\r\n"
                  "真北基準進行方向：90.5\r\n"
                  "磁北基準進行方向：97.3\r\n"
                  "地磁気の偏角    ：-7.3\r\n"
                  "操作モード      ：1 (自動)\r\n"
                  "選択モード      ：0 (自律)\r\n"
                  "PDOP値          ：1.8\r\n"
                  "HDOP値          ：0.9\r\n"
                  "VDOP値          ：1.5\r\n"
                  "使用衛星数      ：3\r\n"
                  "使用衛星番号    ：(1)5, (3)12, (4)29\r\n"
                  "可視衛星数      ：4\r\n"
                  "01 番号:05 / ID: 05 / 仰角: 30.0 / 方位角: 200.0 / SN比: 41.0\r\n"
                  "02 番号:12 / ID: 12 / 仰角: 45.0 / 方位角: 123.4 / SN比: 38.0\r\n"
                  "03 番号:29 / ID: 29 / 仰角:  7.5 / 方位角:   5.0 / SN比:  9.5\r\n"
                  "郵便番号        ：100-0005\r\n"
                  "国または地域    ：日本\r\n"
                  "都道府県        ：東京都\r\n"
                  "市区町村        ：千代田区\r\n"
                  "住所1           ：丸の内1丁目\r\n"
                  "住所2           ：\r\n"
                  "$GPGGA,1*00\r\n$GPRMC,2*00\r\n",
              text);
    // The report's text ended without a line break; the gathered copy has one, so that the next
    // sentence can be appended directly.
    EXPECT_EQ("$GPGGA,1*00\r\n$GPRMC,2*00\r\n", gathered);
}

// Every label is padded to 16 cp932 columns before the full-width colon.
TEST(DetailText, LabelsArePaddedToSixteenColumns) {
    auto r = NewReport();
    FillEveryField(*r.Get());
    const std::string text = Build(r.Get(), AllFields());
    int labelled = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        // Without a final break the rest of the text is taken as the last line. The position then
        // moves past the end of the text and the loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // Only the full-width colon marks a labelled row. Satellite rows use the ASCII colon and
        // NMEA sentences have none of the full-width kind, so both are passed over. Searching for
        // the bytes is sound because in UTF-8 the encoding of one character cannot begin inside
        // another.
        const std::size_t colon = line.find("：");
        if (colon != std::string::npos) {
            ++labelled;
            // Columns are counted, not bytes or characters, as a full-width character takes two
            // columns. The label 緯度 takes 4 and needs 12 spaces, while 緯度経度値の精度 fills all 16 and
            // needs none.
            EXPECT_EQ(16u, Columns(std::string_view(line).substr(0, colon))) << line;
        }
        at = end + 2;
    }
    // The 32 are the 38 fields less the NMEA sentences and the five arrays that feed the satellite
    // table. The count also keeps the loop from passing without having checked a single label.
    EXPECT_EQ(2 + 32, labelled);  // two date-times and the 32 labelled rows
}

// Each row appears only when its own flag is set, even though the report
// holds every value.
TEST(DetailText, EachRowIsGuardedByItsOwnFlag) {
    struct Case {
        // A pointer to a data member lets the table name the flag to switch on, so one loop serves
        // all rows. It is applied to a list object with the .* operator.
        BOOL CPropList::*flag;
        std::string lines;
    };
    // The PRN array decides whether the table exists at all: with only its flag set, the rows
    // appear with the other pieces blank, while the ID or elevation flag alone yields nothing. The
    // values are in the report in each case, so an extra row can only come from a flag that was
    // not respected.
    const Case cases[] = {
        {&CPropList::LATITUDE_DEGREES, "緯度            ： 35.681236\r\n"},
        {&CPropList::FIX_TYPE, "位置特定種類    ：1 (GPS SPS モード)\r\n"},
        {&CPropList::GPS_STATUS, "データ状態      ：1 (有効)\r\n"},
        {&CPropList::SPEED_KNOTS, "速度            ：10.0 knots (18.5 km/h)\r\n"},
        {&CPropList::SATELLITES_USED_PRNS, "使用衛星番号    ：(1)5, (3)12, (4)29\r\n"},
        {&CPropList::SATELLITES_IN_VIEW, "可視衛星数      ：4\r\n"},
        // The table's own arrays are read only when supported.
        {&CPropList::SATELLITES_IN_VIEW_PRNS,
         "01 番号:05 / ID: / 仰角: / 方位角: / SN比:\r\n"
         "02 番号:12 / ID: / 仰角: / 方位角: / SN比:\r\n"
         "03 番号:29 / ID: / 仰角: / 方位角: / SN比:\r\n"},
        // Supporting the arrays without the PRNs gives no table.
        {&CPropList::SATELLITES_IN_VIEW_ELEVATION, ""},
        {&CPropList::SATELLITES_IN_VIEW_ID, ""},
        {&CPropList::CITY, "市区町村        ：千代田区\r\n"},
        {&CPropList::NMEA_SENTENCE, "$GPGGA,1*00\r\n$GPRMC,2*00\r\n"},
    };
    for (const Case& c : cases) {
        auto r = NewReport();
        FillEveryField(*r.Get());
        // A fresh list for each case relies on a default-constructed CPropList having no flag set;
        // a flag left over from an earlier case would add its row here.
        CPropList list;
        list.*c.flag = TRUE;
        EXPECT_EQ(kDateLines + c.lines, Build(r.Get(), list)) << c.lines;
    }
}

TEST(DetailText, LatitudeAndLongitudeOnlyGiveFourLines) {
    CPropList list;
    list.LATITUDE_DEGREES = TRUE;
    list.LONGITUDE_DEGREES = TRUE;
    auto r = NewReport();
    r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, 35.5);
    r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, -139.25);
    // Both values are printed with six decimals, right-aligned to at least ten characters.
    // 35.500000 has nine and gets one space; -139.250000 has eleven, so it goes beyond the width
    // and is not cut.
    EXPECT_EQ(kDateLines + "緯度            ： 35.500000\r\n経度            ：-139.250000\r\n", Build(r.Get(), list));

    // A supported value missing from the report reads as zero.
    r->Remove(SENSOR_DATA_TYPE_LONGITUDE_DEGREES);
    // The flag is still set, so the row stays and only its value falls back to zero.
    EXPECT_EQ(kDateLines + "緯度            ： 35.500000\r\n経度            ：  0.000000\r\n", Build(r.Get(), list));
}

TEST(DetailText, DateTimeLines) {
    struct Case {
        SYSTEMTIME ts;
        // Minutes to add to local time to get UTC. With 300, 03:00 UTC becomes 22:00 on the day
        // before; with -330, 15:30 becomes 21:00.
        int biasMinutes;
        const char* utc;
        const char* local;
    };
    // Only exactly 999 milliseconds rolls over: 12:00:59.999 becomes 12:01:00.000 while .998 is
    // printed unchanged. The roll carries through all parts, so the last moment of 2016 becomes
    // the first of 2017. For an impossible date the date and time parts turn into -1 but the
    // milliseconds are still handled on their own: 7 prints as .007 and 999 as .000. The year has
    // a width of four including the sign, which gives -001.
    const Case cases[] = {
        {kStamp, -540, "2016/10/02 15:30:00.250", "2016/10/03 00:30:00.250"},
        // .999 counts as the next whole second, on both lines.
        {MakeStamp(2016, 10, 2, 12, 0, 59, 999), -540, "2016/10/02 12:01:00.000", "2016/10/02 21:01:00.000"},
        {MakeStamp(2016, 12, 31, 23, 59, 59, 999), -540, "2017/01/01 00:00:00.000", "2017/01/01 09:00:00.000"},
        {MakeStamp(2016, 10, 2, 12, 0, 59, 998), 0, "2016/10/02 12:00:59.998", "2016/10/02 12:00:59.998"},
        // West of Greenwich and half-hour zones.
        {MakeStamp(2016, 10, 2, 3, 0, 0, 0), 300, "2016/10/02 03:00:00.000", "2016/10/01 22:00:00.000"},
        {MakeStamp(2016, 10, 2, 15, 30, 0, 1), -330, "2016/10/02 15:30:00.001", "2016/10/02 21:00:00.001"},
        {MakeStamp(2016, 2, 28, 20, 0, 0, 0), -540, "2016/02/28 20:00:00.000", "2016/02/29 05:00:00.000"},
        // Milliseconds beyond 999 print as they are.
        {MakeStamp(2016, 10, 2, 15, 30, 0, 5000), 0, "2016/10/02 15:30:00.5000", "2016/10/02 15:30:00.5000"},
        // A zeroed or impossible time stamp cannot be split: every part -1.
        {SYSTEMTIME{}, -540, "-001/-1/-1 -1:-1:-1.000", "-001/-1/-1 -1:-1:-1.000"},
        {MakeStamp(2016, 0, 2, 15, 30, 0, 999), -540, "-001/-1/-1 -1:-1:-1.000", "-001/-1/-1 -1:-1:-1.000"},
        {MakeStamp(2016, 2, 30, 15, 30, 0, 7), 0, "-001/-1/-1 -1:-1:-1.007", "-001/-1/-1 -1:-1:-1.007"},
        {MakeStamp(2016, 10, 2, 24, 0, 0, 0), 0, "-001/-1/-1 -1:-1:-1.000", "-001/-1/-1 -1:-1:-1.000"},
    };
    for (const Case& c : cases) {
        auto r = NewReport(c.ts);
        std::string gathered;
        const std::string text =
            BuildDetailText(r.Get(), CPropList(), BiasToSpan(c.biasMinutes), FALSE, FALSE, gathered);
        EXPECT_EQ(std::string("日時(UTC)       ：") + c.utc + "\r\n日時(Local)     ：" + c.local + "\r\n", text);
    }
}

TEST(DetailText, NullReportReadsAsZeroedStampWithMissingValues) {
    // The string starts with a text of its own, so both clearing it and appending to it would be
    // noticed.
    std::string gathered = "kept";
    const std::string text = BuildDetailText(nullptr, AllFields(), kJapan, FALSE, FALSE, gathered);
    // Finding the line at position 0 says that the text begins with it, not merely that it occurs
    // somewhere.
    EXPECT_EQ(0u, text.find("日時(UTC)       ：-001/-1/-1 -1:-1:-1.000\r\n"));
    EXPECT_NE(std::string::npos, text.find("緯度            ：  0.000000\r\n"));
    // A missing report has no sentence to offer, and an absent sentence leaves the gathered text
    // alone even though the call says that the time is not the same.
    EXPECT_EQ("kept", gathered);
}

// Supported fields missing from the report print 0, 0.0 and empty texts;
// empty vectors give an empty PRN list and no table.
TEST(DetailText, MissingValuesOfSupportedFields) {
    auto r = NewReport();
    std::string gathered;
    // Zero goes through the same name tables as a real value. It has a name for quality, type,
    // operation mode and selection mode, but none for the data status, which therefore shows empty
    // brackets. The list of used satellites keeps its label when it is empty, whereas the table of
    // visible ones and the NMEA text have no label and vanish entirely.
    EXPECT_EQ(kDateLines +
                  "緯度            ：  0.000000\r\n"
                  "経度            ：  0.000000\r\n"
                  "位置特定品質    ：0 (受信不能)\r\n"
                  "位置特定種類    ：0 (受信不能)\r\n"
                  "アンテナ高度    ：0.0 m\r\n"
                  "楕円体高度誤差  ：0.0 m\r\n"
                  "楕円体高度      ：0.0 m\r\n"
                  "海抜高度誤差    ：0.0 m\r\n"
                  "海抜高度        ：0.0 m\r\n"
                  "ジオイド高      ：0.0 m\r\n"
                  "DGPS経過時間    ：0.0 sec\r\n"
                  "DGPS基準局ID    ：0000\r\n"
                  "緯度経度値の精度：0.0 m\r\n"
                  "データ状態      ：0 ()\r\n"
                  "速度            ：0.0 knots (0.0 km/h)\r\n"
                  "真北基準進行方向：0.0\r\n"
                  "磁北基準進行方向：0.0\r\n"
                  "地磁気の偏角    ：0.0\r\n"
                  "操作モード      ：0 (手動)\r\n"
                  "選択モード      ：0 (自律)\r\n"
                  "PDOP値          ：0.0\r\n"
                  "HDOP値          ：0.0\r\n"
                  "VDOP値          ：0.0\r\n"
                  "使用衛星数      ：0\r\n"
                  "使用衛星番号    ：\r\n"
                  "可視衛星数      ：0\r\n"
                  "郵便番号        ：\r\n"
                  "国または地域    ：\r\n"
                  "都道府県        ：\r\n"
                  "市区町村        ：\r\n"
                  "住所1           ：\r\n"
                  "住所2           ：\r\n",
              BuildDetailText(r.Get(), AllFields(), kJapan, FALSE, FALSE, gathered));
    EXPECT_EQ("", gathered);
}

// Every listed value of the five tables, and values outside them.
TEST(DetailText, EnumeratedValues) {
    // One row per value: the flag makes the row appear, the key says where the value is stored,
    // and both have to name the same field. The line is given without its break, which the loop
    // appends.
    struct Case {
        BOOL CPropList::*flag;
        PROPERTYKEY key;
        std::int32_t value;
        const char* line;
    };
    // A value without a name still prints its number, followed by empty brackets. Each table is
    // tried just past its last entry, and the quality and selection tables also below zero, where
    // a lookup that tested only the upper bound would read in front of its array.
    const Case cases[] = {
        {&CPropList::FIX_QUALITY, SENSOR_DATA_TYPE_FIX_QUALITY, 0, "位置特定品質    ：0 (受信不能)"},
        {&CPropList::FIX_QUALITY, SENSOR_DATA_TYPE_FIX_QUALITY, 1, "位置特定品質    ：1 (GPS)"},
        {&CPropList::FIX_QUALITY, SENSOR_DATA_TYPE_FIX_QUALITY, 2, "位置特定品質    ：2 (DGPS)"},
        {&CPropList::FIX_QUALITY, SENSOR_DATA_TYPE_FIX_QUALITY, 3, "位置特定品質    ：3 (PPS)"},
        {&CPropList::FIX_QUALITY, SENSOR_DATA_TYPE_FIX_QUALITY, 4, "位置特定品質    ：4 (RTK)"},
        {&CPropList::FIX_QUALITY, SENSOR_DATA_TYPE_FIX_QUALITY, 5, "位置特定品質    ：5 (フロート RTK)"},
        {&CPropList::FIX_QUALITY, SENSOR_DATA_TYPE_FIX_QUALITY, 6, "位置特定品質    ：6 (推測航法)"},
        {&CPropList::FIX_QUALITY, SENSOR_DATA_TYPE_FIX_QUALITY, 7, "位置特定品質    ：7 (手動入力)"},
        {&CPropList::FIX_QUALITY, SENSOR_DATA_TYPE_FIX_QUALITY, 8, "位置特定品質    ：8 (シミュレータ)"},
        {&CPropList::FIX_QUALITY, SENSOR_DATA_TYPE_FIX_QUALITY, 9, "位置特定品質    ：9 ()"},
        {&CPropList::FIX_QUALITY, SENSOR_DATA_TYPE_FIX_QUALITY, -1, "位置特定品質    ：-1 ()"},
        {&CPropList::FIX_TYPE, SENSOR_DATA_TYPE_FIX_TYPE, 0, "位置特定種類    ：0 (受信不能)"},
        {&CPropList::FIX_TYPE, SENSOR_DATA_TYPE_FIX_TYPE, 1, "位置特定種類    ：1 (GPS SPS モード)"},
        {&CPropList::FIX_TYPE, SENSOR_DATA_TYPE_FIX_TYPE, 2, "位置特定種類    ：2 (DGPS SPS モード)"},
        {&CPropList::FIX_TYPE, SENSOR_DATA_TYPE_FIX_TYPE, 3, "位置特定種類    ：3 (GPS PPS モード)"},
        {&CPropList::FIX_TYPE, SENSOR_DATA_TYPE_FIX_TYPE, 4, "位置特定種類    ：4 (リアル タイム キネマティック)"},
        {&CPropList::FIX_TYPE, SENSOR_DATA_TYPE_FIX_TYPE, 5, "位置特定種類    ：5 (フロート RTK)"},
        {&CPropList::FIX_TYPE, SENSOR_DATA_TYPE_FIX_TYPE, 6, "位置特定種類    ：6 (推測航法)"},
        {&CPropList::FIX_TYPE, SENSOR_DATA_TYPE_FIX_TYPE, 7, "位置特定種類    ：7 (手動入力モード)"},
        {&CPropList::FIX_TYPE, SENSOR_DATA_TYPE_FIX_TYPE, 8, "位置特定種類    ：8 (シミュレータモード)"},
        {&CPropList::FIX_TYPE, SENSOR_DATA_TYPE_FIX_TYPE, 9, "位置特定種類    ：9 ()"},
        {&CPropList::GPS_STATUS, SENSOR_DATA_TYPE_GPS_STATUS, 0, "データ状態      ：0 ()"},
        {&CPropList::GPS_STATUS, SENSOR_DATA_TYPE_GPS_STATUS, 1, "データ状態      ：1 (有効)"},
        {&CPropList::GPS_STATUS, SENSOR_DATA_TYPE_GPS_STATUS, 2, "データ状態      ：2 (無効)"},
        {&CPropList::GPS_STATUS, SENSOR_DATA_TYPE_GPS_STATUS, 3, "データ状態      ：3 ()"},
        {&CPropList::GPS_OPERATION_MODE, SENSOR_DATA_TYPE_GPS_OPERATION_MODE, 0, "操作モード      ：0 (手動)"},
        {&CPropList::GPS_OPERATION_MODE, SENSOR_DATA_TYPE_GPS_OPERATION_MODE, 1, "操作モード      ：1 (自動)"},
        {&CPropList::GPS_OPERATION_MODE, SENSOR_DATA_TYPE_GPS_OPERATION_MODE, 2, "操作モード      ：2 ()"},
        {&CPropList::GPS_SELECTION_MODE, SENSOR_DATA_TYPE_GPS_SELECTION_MODE, 0, "選択モード      ：0 (自律)"},
        {&CPropList::GPS_SELECTION_MODE, SENSOR_DATA_TYPE_GPS_SELECTION_MODE, 1, "選択モード      ：1 (DGPS)"},
        {&CPropList::GPS_SELECTION_MODE, SENSOR_DATA_TYPE_GPS_SELECTION_MODE, 2, "選択モード      ：2 (推測)"},
        {&CPropList::GPS_SELECTION_MODE, SENSOR_DATA_TYPE_GPS_SELECTION_MODE, 3, "選択モード      ：3 (手動)"},
        {&CPropList::GPS_SELECTION_MODE, SENSOR_DATA_TYPE_GPS_SELECTION_MODE, 4, "選択モード      ：4 (シミュレータ)"},
        {&CPropList::GPS_SELECTION_MODE, SENSOR_DATA_TYPE_GPS_SELECTION_MODE, 5, "選択モード      ：5 (無効)"},
        {&CPropList::GPS_SELECTION_MODE, SENSOR_DATA_TYPE_GPS_SELECTION_MODE, 6, "選択モード      ：6 ()"},
        {&CPropList::GPS_SELECTION_MODE, SENSOR_DATA_TYPE_GPS_SELECTION_MODE, std::numeric_limits<std::int32_t>::min(),
         "選択モード      ：-2147483648 ()"},
    };
    for (const Case& c : cases) {
        // A new report for each value, so the row can only reflect the one number set here.
        auto r = NewReport();
        r->SetInt(c.key, c.value);
        CPropList list;
        list.*c.flag = TRUE;
        EXPECT_EQ(kDateLines + c.line + "\r\n", Build(r.Get(), list));
    }
}

// Number formats of the plain rows, including values printf spells out.
TEST(DetailText, NumberFormats) {
    // Infinity and NaN are legal doubles that a report can carry. They must come out as words and
    // must not upset the rest of the row.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        BOOL CPropList::*flag;
        // The cases store values of different types, so each brings its own setter instead of a
        // value. std::function is used because some of the lambdas capture inf or nan and so do
        // not convert to plain function pointers.
        std::function<void(MemoryReport&)> set;
        const char* line;
    };
    // Precision and width differ by row. A latitude of -5.1234567 is rounded to six decimals and
    // padded to ten characters, and nan is padded likewise; heights get one decimal, so -12.34
    // gives -12.3. The station ID is filled with zeros to four characters including the sign: 7
    // gives 0007, -1 gives -001, and 123456 is not shortened. The double 1.0 has zeros in its low
    // 32 bits, hence the satellite count of 0.
    const Case cases[] = {
        {&CPropList::LATITUDE_DEGREES,
         [](MemoryReport& r) { r.SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, -5.1234567); },
         "緯度            ： -5.123457"},
        {&CPropList::LATITUDE_DEGREES, [nan](MemoryReport& r) { r.SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, nan); },
         "緯度            ：       nan"},
        {&CPropList::SPEED_KNOTS, [](MemoryReport& r) { r.SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, 10.0); },
         "速度            ：10.0 knots (18.5 km/h)"},
        {&CPropList::SPEED_KNOTS, [inf](MemoryReport& r) { r.SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, inf); },
         "速度            ：inf knots (inf km/h)"},
        {&CPropList::SPEED_KNOTS, [inf](MemoryReport& r) { r.SetDouble(SENSOR_DATA_TYPE_SPEED_KNOTS, -inf); },
         "速度            ：-inf knots (-inf km/h)"},
        {&CPropList::ALTITUDE_SEALEVEL_METERS,
         [](MemoryReport& r) { r.SetDouble(SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS, -12.34); },
         "海抜高度        ：-12.3 m"},
        {&CPropList::DGPS_DATA_AGE, [](MemoryReport& r) { r.SetDouble(SENSOR_DATA_TYPE_DGPS_DATA_AGE, 3.04); },
         "DGPS経過時間    ：3.0 sec"},
        {&CPropList::DIFFERENTIAL_REFERENCE_STATION_ID,
         [](MemoryReport& r) { r.SetInt(SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID, 7); },
         "DGPS基準局ID    ：0007"},
        {&CPropList::DIFFERENTIAL_REFERENCE_STATION_ID,
         [](MemoryReport& r) { r.SetInt(SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID, -1); },
         "DGPS基準局ID    ：-001"},
        {&CPropList::DIFFERENTIAL_REFERENCE_STATION_ID,
         [](MemoryReport& r) { r.SetInt(SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID, 123456); },
         "DGPS基準局ID    ：123456"},
        // Read as an integer whatever the tag says: a double's low 32 bits.
        {&CPropList::SATELLITES_USED_COUNT,
         [](MemoryReport& r) { r.SetDouble(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, 1.0); }, "使用衛星数      ：0"},
        // Text of a number, and a text holding a line break.
        {&CPropList::POSTALCODE, [](MemoryReport& r) { r.SetInt(SENSOR_DATA_TYPE_POSTALCODE, 1000005); },
         "郵便番号        ：1000005"},
        {&CPropList::ADDRESS1, [](MemoryReport& r) { r.SetText(SENSOR_DATA_TYPE_ADDRESS1, "丸の内\n1丁目\n"); },
         "住所1           ：丸の内\r\n1丁目\r\n"},
        {&CPropList::ADDRESS2, [](MemoryReport& r) { r.SetText(SENSOR_DATA_TYPE_ADDRESS2, "100% 50%s %d"); },
         "住所2           ：100% 50%s %d"},
    };
    for (const Case& c : cases) {
        auto r = NewReport();
        // The setter runs before the text is built and touches only the field its row is about;
        // the other fields stay unset, and their flags are off.
        c.set(*r.Get());
        CPropList list;
        list.*c.flag = TRUE;
        // The row's own break is added even if the text already ends in one. The ADDRESS1 case
        // therefore ends in an empty line: the lone line feeds become CR LF, the last one is kept,
        // and the row break follows it. The percent signs of ADDRESS2 come through untouched, so a
        // report text must never serve as a printf format.
        EXPECT_EQ(kDateLines + c.line + "\r\n", Build(r.Get(), list));
    }
}

TEST(DetailText, UsedPrnList) {
    struct Case {
        std::vector<std::int32_t> prns;
        const char* list;
    };
    // The number in brackets is the position in the array counted from 1, and the number after it
    // is the PRN. In 5, 0, 12 the zero is skipped but keeps its place, giving (1)5, (3)12. Only
    // zero means empty: -3 is listed like any other value. The separator stands between printed
    // entries, so leading zeros leave no stray comma.
    const Case cases[] = {
        {{5, 0, 12}, "(1)5, (3)12"},  {{0, 0, 7}, "(3)7"}, {{1}, "(1)1"}, {{0, 0}, ""}, {{}, ""},
        {{-3, 193}, "(1)-3, (2)193"},
    };
    CPropList list;
    list.SATELLITES_USED_PRNS = TRUE;
    for (const Case& c : cases) {
        auto r = NewReport();
        r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, c.prns);
        EXPECT_EQ(kDateLines + "使用衛星番号    ：" + c.list + "\r\n", Build(r.Get(), list));
    }

    // A byte count that is not a multiple of four drops the partial tail;
    // a value that is no byte vector reads as empty.
    auto r = NewReport();
    // The third element has no zero byte, so a reader that rounded the length up would show an
    // extra satellite.
    const std::int32_t packed[] = {5, 12, 0x7F7F7F7F};
    // The size is 4 * 2 + 3 = 11 bytes, and 11 / 4 gives two whole elements.
    r->SetBytes(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, packed, sizeof(std::int32_t) * 2 + 3);
    EXPECT_EQ(kDateLines + "使用衛星番号    ：(1)5, (2)12\r\n", Build(r.Get(), list));
    // The same report is used again and the text replaces the byte vector. It looks like a list of
    // numbers, but it must not be parsed as one.
    r->SetText(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, "5, 12");
    EXPECT_EQ(kDateLines + "使用衛星番号    ：\r\n", Build(r.Get(), list));
}

TEST(DetailText, SatellitesInView) {
    // All five flags are set once for every case below, so a blank piece in this test always comes
    // from an array that is too short, not from a missing flag.
    CPropList all;
    all.SATELLITES_IN_VIEW_PRNS = TRUE;
    all.SATELLITES_IN_VIEW_ID = TRUE;
    all.SATELLITES_IN_VIEW_ELEVATION = TRUE;
    all.SATELLITES_IN_VIEW_AZIMUTH = TRUE;
    all.SATELLITES_IN_VIEW_STN_RATIO = TRUE;

    struct Case {
        const char* what;
        // The PRNs decide how many rows there are and which are skipped; the IDs and the three
        // double arrays only fill in pieces and may have any length.
        std::vector<std::int32_t> prns, ids;
        std::vector<double> elevations, azimuths, ratios;
        std::string table;
    };
    // Numbers are rounded before they are padded, so 359.96 is shown as 360.0 and 99.94 as 99.9.
    // PRN and ID take at least two digits, elevation and ratio at least four characters, azimuth
    // at least five. A piece whose array has no element at that position keeps its label and
    // leaves out the number. In the case with two zeros before 12, position 2 lies past the end of
    // the two-element arrays, so the row is numbered 03 and all its pieces are blank.
    const Case cases[] = {
        {"three satellites",
         {3, 12, 130},
         {3, 12, 130},
         {5.0, 45.0, 90.0},
         {7.5, 123.4, 359.96},
         {0.0, 38.0, 99.94},
         "01 番号:03 / ID: 03 / 仰角:  5.0 / 方位角:   7.5 / SN比:  0.0\r\n"
         "02 番号:12 / ID: 12 / 仰角: 45.0 / 方位角: 123.4 / SN比: 38.0\r\n"
         "03 番号:130 / ID: 130 / 仰角: 90.0 / 方位角: 360.0 / SN比: 99.9\r\n"},
        {"arrays shorter than the PRNs give blank pieces",
         {7, 8, 9},
         {7},
         {10.0, 20.0},
         {},
         {30.0, 31.0, 32.0},
         "01 番号:07 / ID: 07 / 仰角: 10.0 / 方位角: / SN比: 30.0\r\n"
         "02 番号:08 / ID: / 仰角: 20.0 / 方位角: / SN比: 31.0\r\n"
         "03 番号:09 / ID: / 仰角: / 方位角: / SN比: 32.0\r\n"},
        // Arrays run parallel to the PRNs: the satellite at position i takes
        // element i, also after an empty slot.
        {"zero PRN before a satellite",
         {5, 0, 12},
         {5, 0, 12},
         {10.0, 0.0, 30.0},
         {100.0, 0.0, 300.0},
         {40.0, 0.0, 20.0},
         "01 番号:05 / ID: 05 / 仰角: 10.0 / 方位角: 100.0 / SN比: 40.0\r\n"
         "03 番号:12 / ID: 12 / 仰角: 30.0 / 方位角: 300.0 / SN比: 20.0\r\n"},
        {"zero PRN with arrays ending before the satellite",
         {0, 0, 12},
         {1, 2},
         {1.0, 2.0},
         {1.0, 2.0},
         {1.0, 2.0},
         "03 番号:12 / ID: / 仰角: / 方位角: / SN比:\r\n"},
        {"no PRNs, no table", {}, {1}, {1.0}, {1.0}, {1.0}, ""},
        {"only zero PRNs, no lines", {0, 0}, {1, 2}, {1.0, 2.0}, {1.0, 2.0}, {1.0, 2.0}, ""},
    };
    for (const Case& c : cases) {
        auto r = NewReport();
        r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, c.prns);
        r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID, c.ids);
        r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION, c.elevations);
        r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH, c.azimuths);
        r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO, c.ratios);
        // The case name is added to the message because the tables look much alike in a failure
        // report.
        EXPECT_EQ(kDateLines + c.table, Build(r.Get(), all)) << c.what;
    }
}

TEST(DetailText, SatelliteArraysWithPartialTailsAndUnsupportedPieces) {
    auto r = NewReport();
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, {4, 6});
    // IDs and azimuths are stored although their flags stay off, so their blank pieces below come
    // from the flags and not from missing data.
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID, {4, 6});
    const double elevations[] = {11.0, 22.0};
    // Two doubles' worth of bytes less one: only the first counts.
    r->SetBytes(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION, elevations, sizeof elevations - 1);
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH, {1.0, 2.0});
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO, {3.0, 4.0});
    CPropList list;
    list.SATELLITES_IN_VIEW_PRNS = TRUE;
    list.SATELLITES_IN_VIEW_ELEVATION = TRUE;
    list.SATELLITES_IN_VIEW_STN_RATIO = TRUE;  // id and azimuth unsupported
    EXPECT_EQ(kDateLines +
                  "01 番号:04 / ID: / 仰角: 11.0 / 方位角: / SN比:  3.0\r\n"
                  "02 番号:06 / ID: / 仰角: / 方位角: / SN比:  4.0\r\n",
              Build(r.Get(), list));
}

// Sentences of event reports with one time stamp are gathered; a new time
// stamp starts afresh; on-demand reports show only their own.
TEST(DetailText, NmeaSentencesAreGatheredPerTimeStamp) {
    CPropList list;
    list.NMEA_SENTENCE = TRUE;
    // The field shown is what this call adds after the date lines; gathered is what the string
    // must hold afterwards. The two differ for on-demand reports and for empty sentences.
    struct Step {
        const char* sentence;
        BOOL onDemand;
        BOOL sameTime;
        const char* shown;
        const char* gathered;
    };
    // The steps build on each other and cannot be reordered. Each added sentence ends in exactly
    // one CR LF, whether it came with CR LF, with a lone line feed or with nothing. The empty step
    // says that the time is new and still does not clear the text; the step after it does, because
    // it brings a sentence. In the last step the blank line between the two sentences is dropped.
    const Step steps[] = {
        {"$GPGGA,1*00\r\n", FALSE, FALSE, "$GPGGA,1*00\r\n", "$GPGGA,1*00\r\n"},
        {"$GPGSA,2*00", FALSE, TRUE, "$GPGGA,1*00\r\n$GPGSA,2*00\r\n", "$GPGGA,1*00\r\n$GPGSA,2*00\r\n"},
        {"$GPRMC,3*00\n", FALSE, TRUE, "$GPGGA,1*00\r\n$GPGSA,2*00\r\n$GPRMC,3*00\r\n",
         "$GPGGA,1*00\r\n$GPGSA,2*00\r\n$GPRMC,3*00\r\n"},
        // An on-demand report shows its own text and leaves the gathering alone.
        {"$GPVTG,x*00", TRUE, TRUE, "$GPVTG,x*00\r\n", "$GPGGA,1*00\r\n$GPGSA,2*00\r\n$GPRMC,3*00\r\n"},
        {"$GPVTG,y*00", TRUE, FALSE, "$GPVTG,y*00\r\n", "$GPGGA,1*00\r\n$GPGSA,2*00\r\n$GPRMC,3*00\r\n"},
        // An empty text adds nothing and keeps the gathered text, whatever the time.
        {"", FALSE, FALSE, "", "$GPGGA,1*00\r\n$GPGSA,2*00\r\n$GPRMC,3*00\r\n"},
        {"$GPGGA,4*00\r\n", FALSE, FALSE, "$GPGGA,4*00\r\n", "$GPGGA,4*00\r\n"},
        {"$GPGSV,5*00\r\n\r\n$GPGSV,6*00", FALSE, TRUE, "$GPGGA,4*00\r\n$GPGSV,5*00\r\n$GPGSV,6*00\r\n",
         "$GPGGA,4*00\r\n$GPGSV,5*00\r\n$GPGSV,6*00\r\n"},
    };
    // Declared outside the loop because it carries the sentences from one step to the next;
    // inside, every step would start empty and sameTime would have no effect.
    std::string gathered;
    for (const Step& s : steps) {
        auto r = NewReport();
        r->SetText(SENSOR_DATA_TYPE_NMEA_SENTENCE, s.sentence);
        EXPECT_EQ(kDateLines + s.shown, BuildDetailText(r.Get(), list, kJapan, s.onDemand, s.sameTime, gathered))
            << s.sentence;
        // Checked after the call above, which is the one that changes the string.
        EXPECT_EQ(s.gathered, gathered) << s.sentence;
    }
}

TEST(DetailText, NmeaTextIsNotGatheredWhenUnsupported) {
    auto r = NewReport();
    r->SetText(SENSOR_DATA_TYPE_NMEA_SENTENCE, "$GPGGA,1*00");
    // The text already present would be replaced if the sentence were processed, as the call below
    // says that the time is new. With the flag off neither the output nor this string may change.
    std::string gathered = "$GPGGA,0*00\r\n";
    EXPECT_EQ(kDateLines, BuildDetailText(r.Get(), CPropList(), kJapan, FALSE, FALSE, gathered));
    EXPECT_EQ("$GPGGA,0*00\r\n", gathered);
}

// Huge vectors make a long text, nothing worse.
TEST(DetailText, MillionSatellitesMakeALongText) {
    constexpr std::int32_t kCount = 1000000;
    std::vector<std::int32_t> prns(kCount);
    // Every third slot is empty, beginning with the first, and elsewhere the PRN equals its index.
    // The printed position is therefore always one more than the PRN, which makes the expected
    // pieces below easy to work out.
    for (std::int32_t i = 0; i < kCount; ++i) prns[static_cast<std::size_t>(i)] = i % 3 == 0 ? 0 : i;
    auto r = NewReport();
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_USED_PRNS, prns);
    r->SetInt32Vector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS, prns);
    // The single elevation belongs to index 0, whose PRN is zero, so no row may show it. If it
    // slid on to the first printed satellite, the row for position 02 would not be blank.
    r->SetDoubleVector(SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION, {1.0});
    CPropList list;
    list.SATELLITES_USED_PRNS = TRUE;
    list.SATELLITES_IN_VIEW_PRNS = TRUE;
    list.SATELLITES_IN_VIEW_ELEVATION = TRUE;
    const std::string text = Build(r.Get(), list);
    EXPECT_NE(std::string::npos, text.find("：(2)1, (3)2, (5)4, "));
    // The last index, 999999, is a multiple of 3 and so empty. The final entry is index 999998 at
    // position 999999, and the row ends there without a comma.
    EXPECT_NE(std::string::npos, text.find(", (999999)999998\r\n"));
    EXPECT_NE(std::string::npos, text.find("\r\n02 番号:01 / ID: / 仰角: / 方位角: / SN比:\r\n"));
    const std::string last = "999999 番号:999998 / ID: / 仰角: / 方位角: / SN比:\r\n";
    // ASSERT is needed here: with a shorter text the subtraction below would wrap around and
    // substr would throw instead of reporting a plain failure.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(last, text.substr(text.size() - last.size()));
}

}  // namespace
