/*
 * Checks the text in which CPropList lists its fields, one line each, with a TRUE or FALSE mark, a
 * Japanese label and the data type's name. One complete listing is kept here as the exact expected
 * bytes, and the listing with nothing supported is derived from it. The other tests look at the
 * form instead: line count, line ends, columns, and which line a field marks. Fields are set
 * either directly as members or by key through SetFromKey, with DeclaredLocationKeys supplying the
 * keys to go through.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/sensor_api.h"
#include "sensor/prop_list.h"
#include "support/location_keys.h"
#include "support/text_columns.h"

namespace {

// Splits at CR LF; a text ending in CR LF gives no empty last piece.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        // Text after the last CR LF is kept as a piece of its own, so an unfinished line still
        // shows up in the line count.
        if (end == std::string::npos) {
            out.push_back(text.substr(at));
            break;
        }
        out.push_back(text.substr(at, end - at));
        // Steps over both characters. After a final CR LF this equals the size and ends the loop,
        // while an empty line in the middle still gives an empty piece.
        at = end + 2;
    }
    return out;
}

// The order of the lines, the padding and the CR LF ends all count, as the comparison is byte for
// byte. Labels are padded by display width, not by characters: 緯度 takes 4 columns and gets 13
// spaces, 緯度経度値の精度 takes 16 and gets one. A new or renamed field has to be entered here too.
const char kLatLonListing[] =
    "TRUE  : 緯度             SENSOR_DATA_TYPE_LATITUDE_DEGREES\r\n"
    "TRUE  : 経度             SENSOR_DATA_TYPE_LONGITUDE_DEGREES\r\n"
    "FALSE : 位置特定品質     SENSOR_DATA_TYPE_FIX_QUALITY\r\n"
    "FALSE : 位置特定種類     SENSOR_DATA_TYPE_FIX_TYPE\r\n"
    "FALSE : アンテナ高度     SENSOR_DATA_TYPE_ALTITUDE_ANTENNA_SEALEVEL_METERS\r\n"
    "FALSE : 楕円体高度誤差   SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_ERROR_METERS\r\n"
    "FALSE : 楕円体高度       SENSOR_DATA_TYPE_ALTITUDE_ELLIPSOID_METERS\r\n"
    "FALSE : 海抜高度誤差     SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_ERROR_METERS\r\n"
    "FALSE : 海抜高度         SENSOR_DATA_TYPE_ALTITUDE_SEALEVEL_METERS\r\n"
    "FALSE : ジオイド高       SENSOR_DATA_TYPE_GEOIDAL_SEPARATION\r\n"
    "FALSE : DGPS経過時間     SENSOR_DATA_TYPE_DGPS_DATA_AGE\r\n"
    "FALSE : DGPS基準局ID     SENSOR_DATA_TYPE_DIFFERENTIAL_REFERENCE_STATION_ID\r\n"
    "FALSE : 緯度経度値の精度 SENSOR_DATA_TYPE_ERROR_RADIUS_METERS\r\n"
    "FALSE : データ状態       SENSOR_DATA_TYPE_GPS_STATUS\r\n"
    "FALSE : 速度             SENSOR_DATA_TYPE_SPEED_KNOTS\r\n"
    "FALSE : 真北基準進行方向 SENSOR_DATA_TYPE_TRUE_HEADING_DEGREES\r\n"
    "FALSE : 磁北基準進行方向 SENSOR_DATA_TYPE_MAGNETIC_HEADING_DEGREES\r\n"
    "FALSE : 地磁気の偏角     SENSOR_DATA_TYPE_MAGNETIC_VARIATION\r\n"
    "FALSE : 操作モード       SENSOR_DATA_TYPE_GPS_OPERATION_MODE\r\n"
    "FALSE : 選択モード       SENSOR_DATA_TYPE_GPS_SELECTION_MODE\r\n"
    "FALSE : PDOP値           SENSOR_DATA_TYPE_POSITION_DILUTION_OF_PRECISION\r\n"
    "FALSE : HDOP値           SENSOR_DATA_TYPE_HORIZONAL_DILUTION_OF_PRECISION\r\n"
    "FALSE : VDOP値           SENSOR_DATA_TYPE_VERTICAL_DILUTION_OF_PRECISION\r\n"
    "FALSE : 使用衛星数       SENSOR_DATA_TYPE_SATELLITES_USED_COUNT\r\n"
    "FALSE : 使用衛星番号     SENSOR_DATA_TYPE_SATELLITES_USED_PRNS\r\n"
    "FALSE : 可視衛星数       SENSOR_DATA_TYPE_SATELLITES_IN_VIEW\r\n"
    "FALSE : 可視衛星番号     SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_PRNS\r\n"
    "FALSE : 衛星ID           SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ID\r\n"
    "FALSE : 仰角             SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_ELEVATION\r\n"
    "FALSE : 方位角           SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_AZIMUTH\r\n"
    "FALSE : SN比             SENSOR_DATA_TYPE_SATELLITES_IN_VIEW_STN_RATIO\r\n"
    "FALSE : 郵便番号         SENSOR_DATA_TYPE_POSTALCODE\r\n"
    "FALSE : 国または地域     SENSOR_DATA_TYPE_COUNTRY_REGION\r\n"
    "FALSE : 都道府県         SENSOR_DATA_TYPE_STATE_PROVINCE\r\n"
    "FALSE : 市区町村         SENSOR_DATA_TYPE_CITY\r\n"
    "FALSE : 住所1            SENSOR_DATA_TYPE_ADDRESS1\r\n"
    "FALSE : 住所2            SENSOR_DATA_TYPE_ADDRESS2\r\n"
    "FALSE : NMEA             SENSOR_DATA_TYPE_NMEA_SENTENCE\r\n";

// Two fields are set and the other 36 left alone, so the comparison covers both marks as well as
// every label and name.
TEST(AvailabilityText, LatitudeAndLongitudeOnlyByteForByte) {
    CPropList list;
    list.LATITUDE_DEGREES = TRUE;
    list.LONGITUDE_DEGREES = TRUE;
    EXPECT_EQ(kLatLonListing, list.BuildAvailabilityText());
}

TEST(AvailabilityText, NothingSupportedMarksEveryLineFalse) {
    // A new set and a cleared one both list all 38 fields as unsupported.
    CPropList fresh;
    CPropList cleared;
    // Every declared field is set first, so that Clear has something to undo; otherwise this list
    // would be no different from the fresh one.
    for (const NamedKey& k : DeclaredLocationKeys()) cleared.SetFromKey(k.key);
    cleared.Clear();

    std::string expected = kLatLonListing;
    // "TRUE " with its space is as long as "FALSE", so the columns stay in place. The first mark
    // must go first: only then does the search below find the second line's. The space also keeps
    // it from matching TRUE_HEADING in a name.
    expected.replace(0, 5, "FALSE");
    expected.replace(expected.find("TRUE "), 5, "FALSE");
    EXPECT_EQ(expected, fresh.BuildAvailabilityText());
    EXPECT_EQ(expected, cleared.BuildAvailabilityText());
}

TEST(AvailabilityText, ThirtyEightLinesEachEndingInCrLf) {
    CPropList list;
    // The same list serves both passes: the first sees it empty, the second with every key set, so
    // the form is checked with either mark.
    for (bool all : {false, true}) {
        if (all)
            for (const NamedKey& k : DeclaredLocationKeys()) list.SetFromKey(k.key);
        const std::string text = list.BuildAvailabilityText();
        std::size_t pairs = 0;
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++pairs;
        EXPECT_EQ(38u, pairs);
        // Stops the test on a shorter text, where size() - 2 would wrap round to a huge position.
        ASSERT_GE(text.size(), 2u);
        EXPECT_EQ("\r\n", text.substr(text.size() - 2));
        // No lone CR or LF anywhere.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                // Reading one past a CR at the very end is allowed: the string gives a null
                // character there, and the check fails as it should.
                EXPECT_EQ('\n', text[i + 1]) << "at " << i;
            }
            if (text[i] == '\n') {
                EXPECT_EQ('\r', text[i - 1]) << "at " << i;
            }
        }
    }
}

// Setting one field marks exactly the line that names its data type, and the
// names line up in one column (mark, " : ", 17 columns of label).
TEST(AvailabilityText, EachFieldMarksItsOwnLineAndNamesAlign) {
    // A new list for each key, so that a mark can only come from the field just set.
    for (const NamedKey& k : DeclaredLocationKeys()) {
        CPropList list;
        ASSERT_TRUE(list.SetFromKey(k.key));
        const std::vector<std::string> lines = Lines(list.BuildAvailabilityText());
        ASSERT_EQ(38u, lines.size());
        const std::string name = "SENSOR_DATA_TYPE_" + std::string(k.name);
        int trueLines = 0;
        for (const std::string& line : lines) {
            const std::size_t at = line.find("SENSOR_DATA_TYPE_");
            ASSERT_NE(std::string::npos, at) << line;
            // The mark takes 5 columns, " : " 3 and the label 17, so each name starts after 25
            // columns. Columns measures the display width; a byte count would differ from line to
            // line with the Japanese labels.
            EXPECT_EQ(5u + 3u + 17u, Columns(std::string_view(line).substr(0, at))) << line;
            // A search by rfind from position 0 can only match at the start, so this is a prefix
            // test.
            const bool isTrue = line.rfind("TRUE  : ", 0) == 0;
            EXPECT_TRUE(isTrue || line.rfind("FALSE : ", 0) == 0) << line;
            if (isTrue) {
                ++trueLines;
                EXPECT_EQ(name, line.substr(at)) << k.name;
            }
        }
        // Together with the name check above, this rules out a key that marks no line, the wrong
        // line or a second one.
        EXPECT_EQ(1, trueLines) << k.name;
    }
}

TEST(AvailabilityText, BuildingChangesNothing) {
    CPropList list;
    list.CITY = TRUE;
    const std::string first = list.BuildAvailabilityText();
    // A second call must give the same text, so building may not use up or alter the marks. The
    // two checks below look at the members themselves, one set and one not.
    EXPECT_EQ(first, list.BuildAvailabilityText());
    EXPECT_EQ(TRUE, list.CITY);
    EXPECT_EQ(FALSE, list.LATITUDE_DEGREES);
}

}  // namespace
