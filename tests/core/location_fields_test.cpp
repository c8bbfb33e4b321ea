// The table of the 38 location fields and the lists made from it.
#include "sensor/location_fields.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_width.h"
#include "report/detail_text.h"
#include "sensor/memory_report.h"
#include "sensor/sources/common/nmea_parser.h"
#include "support/location_keys.h"
#include "support/text_columns.h"

namespace {

// Splits at CR LF. A final line end adds no empty entry, while a blank line inside the text is
// kept: "a\r\n\r\nb\r\n" gives "a", "" and "b". Without a last line end the rest of the text is
// the last line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// Order counts: the same keys in another sequence are not equal.
bool SameKeys(const std::vector<PROPERTYKEY>& a, const std::vector<PROPERTYKEY>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

// The data types' names of the keys, in their order.
std::vector<std::string_view> NamesOf(const std::vector<PROPERTYKEY>& keys) {
    std::vector<std::string_view> names;
    for (const PROPERTYKEY& key : keys) {
        const LocationField* f = FindLocationField(key);
        // A key outside the table becomes a visible text in the failure message instead of a null
        // dereference.
        names.push_back(f ? f->name : std::string_view("(not a location field)"));
    }
    return names;
}

}  // namespace

TEST(LocationFields, ThirtyEightDistinctKeysEachWithItsOwnFlagAndName) {
    std::set<DWORD> pids;
    std::set<std::string_view> labels;
    for (const LocationField& f : kLocationFields) {
        SCOPED_TRACE(std::string(f.name));
        EXPECT_EQ(f.key->fmtid, SENSOR_DATA_TYPE_LOCATION_GUID);
        // insert reports false in second when the value was already there, which is how a
        // duplicate shows up.
        EXPECT_TRUE(pids.insert(f.key->pid).second) << "key listed twice";
        EXPECT_TRUE(labels.insert(f.label).second) << "label used twice";
        // Compares addresses: the lookup must return the table's own entry, not merely one with an
        // equal key.
        EXPECT_EQ(FindLocationField(*f.key), &f);
        // Setting the key sets this entry's flag and no other.
        CPropList list;
        ASSERT_TRUE(list.SetFromKey(*f.key));
        // flag is a pointer to member, so each entry can read its own flag out of any list. The
        // list is new for each field, so flags set for earlier ones cannot hide a wrong one.
        for (const LocationField& other : kLocationFields) EXPECT_EQ(list.*other.flag, &other == &f ? TRUE : FALSE);
        // A label fits its column in both texts.
        EXPECT_LE(TextColumns(f.label), kDetailLabelColumns);
    }
    EXPECT_EQ(pids.size(), 38u);

    // The names and the key order are the platform's.
    const auto& byKey = LocationFieldsInKeyOrder();
    // Must stop here on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(DeclaredLocationKeys().size(), byKey.size());
    for (std::size_t i = 0; i < byKey.size(); ++i) {
        EXPECT_EQ(byKey[i]->name, DeclaredLocationKeys()[i].name);
        EXPECT_EQ(*byKey[i]->key, DeclaredLocationKeys()[i].key);
    }
    // The category is right but the id belongs to no field, so a lookup that compared only fmtid
    // would fail here.
    EXPECT_EQ(FindLocationField(PROPERTYKEY{SENSOR_DATA_TYPE_LOCATION_GUID, 1}), nullptr);
}

TEST(LocationFields, DisplayOrderIsKeyOrderWithTheDilutionsBeforeTheSatellites) {
    // The expected order is computed from the declared keys: the dilution names are skipped where
    // they stand and inserted together, in their own relative order, just before
    // SATELLITES_USED_COUNT.
    std::vector<std::string_view> expected;
    for (const NamedKey& k : DeclaredLocationKeys()) {
        if (k.name.find("DILUTION") != std::string_view::npos) continue;
        if (k.name == "SATELLITES_USED_COUNT")
            for (const NamedKey& d : DeclaredLocationKeys())
                if (d.name.find("DILUTION") != std::string_view::npos) expected.push_back(d.name);
        expected.push_back(k.name);
    }
    std::vector<std::string_view> shown;
    for (const LocationField& f : kLocationFields) shown.push_back(f.name);
    EXPECT_EQ(shown, expected);
}

TEST(LocationFields, ListingIsMadeFromTheTable) {
    CPropList list;
    for (const NamedKey& k : DeclaredLocationKeys()) list.SetFromKey(k.key);
    // One cleared flag makes the listing show both words; an unsupported field still has to get
    // its line.
    list.SPEED_KNOTS = FALSE;
    const std::vector<std::string> lines = Lines(list.BuildAvailabilityText());
    ASSERT_EQ(lines.size(), std::size(kLocationFields));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LocationField& f = kLocationFields[i];
        // "TRUE " carries a blank to match the five letters of "FALSE". With the three characters
        // of " : " the label therefore starts at column 8 on each line.
        const std::string prefix =
            std::string(f.name == "SPEED_KNOTS" ? "FALSE" : "TRUE ") + " : " + std::string(f.label);
        const std::string name = "SENSOR_DATA_TYPE_" + std::string(f.name);
        ASSERT_EQ(lines[i].substr(0, prefix.size()), prefix) << lines[i];
        const std::size_t at = lines[i].find(name);
        ASSERT_NE(at, std::string::npos) << lines[i];
        // The name must end the line. Otherwise SATELLITES_IN_VIEW would also be found at the
        // start of SATELLITES_IN_VIEW_PRNS.
        EXPECT_EQ(at + name.size(), lines[i].size());
        // Only blanks between label and name, which starts at column 8 + 17
        // as cp932 counts.
        EXPECT_EQ(lines[i].find_first_not_of(' ', prefix.size()), at) << lines[i];
        // Measured in columns because at is a byte offset: a kanji takes three bytes in UTF-8 but
        // two columns.
        EXPECT_EQ(Columns(std::string_view(lines[i]).substr(0, at)), 8 + kListingLabelColumns) << lines[i];
    }
}

TEST(LocationFields, DetailTextLabelsFollowTheTable) {
    // Every field supported and present: the labelled lines come in table
    // order, each label padded to the colon at column 16.
    auto r = MemoryReport::Create();
    // The third member is the day of the week and the fourth the day: Monday, 1 January 2024,
    // 12:00.
    r->SetTimestamp(SYSTEMTIME{2024, 1, 1, 1, 12, 0, 0, 0});
    CPropList list;
    for (const LocationField& f : kLocationFields) {
        list.SetFromKey(*f.key);
        // The setter has to match the kind of value the table declares. With no default case,
        // compilers that check enum switches can warn about a kind missing here.
        switch (f.kind) {
        case LocationValueKind::Double: r->SetDouble(*f.key, 1.5); break;
        case LocationValueKind::Int32: r->SetInt(*f.key, 1); break;
        case LocationValueKind::Text: r->SetText(*f.key, "x"); break;
        case LocationValueKind::Int32Vector: r->SetInt32Vector(*f.key, {7}); break;
        case LocationValueKind::DoubleVector: r->SetDoubleVector(*f.key, {2.5}); break;
        }
    }
    std::string gathered;
    const std::vector<std::string> lines = Lines(BuildDetailText(r.Get(), list, OleDateSpan(), FALSE, FALSE, gathered));
    std::vector<std::string> labelled;
    for (const std::string& line : lines) {
        // This is the fullwidth colon, so an ordinary ':' inside a value is not taken for the end
        // of a label.
        const std::size_t colon = line.find("：");
        // Lines without that colon and the date and time line do not come from a table label.
        if (colon == std::string::npos || line.rfind("日時", 0) == 0) continue;
        EXPECT_EQ(Columns(std::string_view(line).substr(0, colon)), kDetailLabelColumns) << line;
        // Cuts the padding between label and colon, leaving the bare label as the table holds it.
        // "データ状態" takes 10 columns, so 6 blanks go.
        labelled.push_back(line.substr(0, line.find_last_not_of(' ', colon - 1) + 1));
    }
    std::vector<std::string> expected;
    // Fields with these three forms are left out of the expected labels, so a line of theirs with
    // a fullwidth colon would break the comparison.
    for (const LocationField& f : kLocationFields)
        if (f.form != DetailLineForm::None && f.form != DetailLineForm::SatellitesInView &&
            f.form != DetailLineForm::NmeaText)
            expected.emplace_back(f.label);
    EXPECT_EQ(labelled, expected);
    // Enumerated values are spelled out from the table.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "データ状態      ：1 (有効)"), lines.end());
}

TEST(LocationFields, NmeaSourcesDeclareTheFieldsTheyDeliver) {
    // (The gpsd source's fields are checked beside its other tests.)
    // NMEA: what the parser's report of an epoch with everything holds.
    NmeaEpoch e;
    e.date = NmeaDate{2000, 1, 1};
    e.time = NmeaTime{};
    // Being set is what matters here, not the value: a member left out would drop its key from the
    // supported fields and the lists would differ.
    e.latitude = e.longitude = e.altitudeSeaLevel = e.geoidalSeparation = e.dgpsAge = 1.0;
    e.hdop = e.pdop = e.vdop = e.speedKnots = e.trueHeading = e.magneticVariation = 1.0;
    e.fixQuality = e.satellitesUsed = e.stationId = e.gpsStatus = e.selectionMode = e.operationMode = e.fixType = 1;
    e.usedPrns.emplace(1, 1);
    // One satellite in view has to account for all six SATELLITES_IN_VIEW keys in the list below.
    e.inView.emplace(1, NmeaSatellite{});
    e.sentences.emplace_back("$");
    // Ties the fixed list of delivered keys to what the parser really reports, order included, so
    // a change to one needs the same change in the other.
    EXPECT_TRUE(SameKeys(NmeaSupportedFields({e}), NmeaDeliveredKeys()));
    // What a live receiver's sensor declares: these fields, in key order.
    const std::vector<std::string_view> declared = {
        "LATITUDE_DEGREES",
        "LONGITUDE_DEGREES",
        "FIX_QUALITY",
        "ALTITUDE_SEALEVEL_METERS",
        "GEOIDAL_SEPARATION",
        "DGPS_DATA_AGE",
        "DIFFERENTIAL_REFERENCE_STATION_ID",
        "GPS_STATUS",
        "SPEED_KNOTS",
        "TRUE_HEADING_DEGREES",
        "MAGNETIC_VARIATION",
        "GPS_OPERATION_MODE",
        "GPS_SELECTION_MODE",
        "SATELLITES_USED_COUNT",
        "SATELLITES_USED_PRNS",
        "SATELLITES_IN_VIEW",
        "SATELLITES_IN_VIEW_PRNS",
        "SATELLITES_IN_VIEW_ID",
        "SATELLITES_IN_VIEW_ELEVATION",
        "SATELLITES_IN_VIEW_AZIMUTH",
        "SATELLITES_IN_VIEW_STN_RATIO",
        "POSITION_DILUTION_OF_PRECISION",
        "HORIZONAL_DILUTION_OF_PRECISION",
        "VERTICAL_DILUTION_OF_PRECISION",
        "NMEA_SENTENCE",
    };
    // Compared by name, so that a failure prints readable fields instead of raw keys.
    EXPECT_EQ(NamesOf(NmeaDeliveredKeys()), declared);
}

// Columns are counted per code point, not per byte: "DGPS経過時間" is 4 + 4 * 2 = 12. In malformed
// UTF-8 each byte counts as one column, so the three bytes of an encoded surrogate give 3 and the
// cut sequence of two bytes gives 2.
TEST(TextWidth, WideAndFullwidthCharactersTakeTwoColumns) {
    struct Case {
        const char* text;
        std::size_t columns;
    } cases[] = {
        {"", 0},
        {"NMEA", 4},
        {"緯度経度値の精度", 16},
        {"DGPS経過時間", 12},
        {"アンテナ", 8},
        {"ｱﾝﾃﾅ", 4},              // half-width katakana
        {"ＡＢ１", 6},            // fullwidth forms
        {"\xe3\x80\x80", 2},      // ideographic space
        {"한글", 4},              // Hangul
        {"é→α", 3},               // Latin, an arrow and Greek: one each
        {"\xf0\x9f\x98\x80", 2},  // an emoji
        {"\xf0\xa0\x80\x8b", 2},  // a CJK ideograph beyond the BMP
        {"\xff\xfe", 2},          // bytes that start nothing
        {"\xe7\xb7", 2},          // a sequence cut short
        {"\xc0\xaf", 2},          // an overlong form
        {"\xed\xa0\x80", 3},      // a surrogate
    };
    for (const Case& c : cases) EXPECT_EQ(TextColumns(c.text), c.columns) << c.text;

    // Edges of the ranges.
    EXPECT_EQ(CodePointColumns(0x10FF), 1);
    // First and last code point of a wide range; the neighbours 0x10FF and 0x1160 must stay
    // narrow, which exposes a bound that is off by one.
    EXPECT_EQ(CodePointColumns(0x1100), 2);
    EXPECT_EQ(CodePointColumns(0x115F), 2);
    EXPECT_EQ(CodePointColumns(0x1160), 1);
    EXPECT_EQ(CodePointColumns(0xFF01), 2);
    // Halfwidth forms share a block with the fullwidth ones but take a single column.
    EXPECT_EQ(CodePointColumns(0xFF61), 1);
    EXPECT_EQ(CodePointColumns(0x10FFFF), 1);
    // Even NUL counts as one column; no code point tested here has width zero.
    EXPECT_EQ(CodePointColumns(0), 1);

    // The two characters fill 4 columns, so 12 blanks follow.
    EXPECT_EQ(PadToColumns("緯度", 16), "緯度            ");
    EXPECT_EQ(PadToColumns("緯度経度値の精度", 16), "緯度経度値の精度");
    // Text wider than the target comes back whole, neither cut nor padded. A label that is too
    // long would therefore push its colon out of line, which is why the label widths are checked
    // against kDetailLabelColumns.
    EXPECT_EQ(PadToColumns("緯度経度値の精度", 4), "緯度経度値の精度");
    EXPECT_EQ(PadToColumns("", 2), "  ");
}
