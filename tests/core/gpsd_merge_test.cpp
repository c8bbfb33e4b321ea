// Merging gpsd's reports of one time: every field of a later report that
// holds a value replaces the earlier one, and every field it lacks keeps
// what the earlier report said.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sensor/sources/gpsd/gpsd_source.h"

namespace {

// A fix with a value in every field; variant 1 and variant 2 differ in each.
GpsdFix Filled(int variant) {
    const double v = variant / 10.0;
    GpsdFix f;
    f.seconds = 1700000000;
    f.nanoseconds = 500000000;
    f.mode = 1 + variant;
    f.status = 2 * variant;
    f.latitude = 35.0 + v;
    f.longitude = 139.0 + v;
    f.altitudeEllipsoid = 80.0 + v;
    f.altitudeSeaLevel = 40.0 + v;
    f.geoidalSeparation = 36.0 + v;
    f.speed = 1.0 + v;
    f.track = 10.0 + v;
    f.magneticTrack = 17.0 + v;
    f.magneticVariation = variant == 1 ? -7.1 : 7.2;  // west, then east
    f.horizontalError = 3.0 + v;
    f.verticalError = 5.0 + v;
    f.dgpsAge = 1.0 + v;
    f.dgpsStation = variant == 1 ? 101 : 0;  // 0 is a real station number
    return f;
}
GpsdFix Earlier() { return Filled(1); }
GpsdFix Later() { return Filled(2); }

// A report of gpsd that holds nothing but its time.
GpsdFix Empty() {
    GpsdFix f;
    f.seconds = 1700000000;
    f.nanoseconds = 500000000;
    return f;
}

// Every field of the fix, as text, NaN as "-", for whole-fix comparisons
// that name the field that differs.
std::string Describe(const GpsdFix& f) {
    std::string out;
    auto add = [&](const char* name, double v) {
        out += std::string(name) + "=" + (std::isnan(v) ? std::string("-") : std::to_string(v)) + " ";
    };
    add("seconds", static_cast<double>(f.seconds));
    add("nanoseconds", static_cast<double>(f.nanoseconds));
    add("mode", f.mode);
    add("status", f.status);
    add("latitude", f.latitude);
    add("longitude", f.longitude);
    add("altitudeEllipsoid", f.altitudeEllipsoid);
    add("altitudeSeaLevel", f.altitudeSeaLevel);
    add("geoidalSeparation", f.geoidalSeparation);
    add("speed", f.speed);
    add("track", f.track);
    add("magneticTrack", f.magneticTrack);
    add("magneticVariation", f.magneticVariation);
    add("horizontalError", f.horizontalError);
    add("verticalError", f.verticalError);
    add("dgpsAge", f.dgpsAge);
    add("dgpsStation", f.dgpsStation);
    return out;
}

// One row per field: how to give it a value in a later report, and how to
// copy it from one fix into another.
struct Field {
    const char* name;
    void (*copy)(GpsdFix& to, const GpsdFix& from);
};

#define ZANTROPE_FIELD(member)                                                      \
    {                                                                               \
#member, [](GpsdFix & to, const GpsdFix& from) { to.member = from.member; } \
    }
const Field kFields[] = {
    ZANTROPE_FIELD(latitude),
    ZANTROPE_FIELD(longitude),
    ZANTROPE_FIELD(altitudeEllipsoid),
    ZANTROPE_FIELD(altitudeSeaLevel),
    ZANTROPE_FIELD(geoidalSeparation),
    ZANTROPE_FIELD(speed),
    ZANTROPE_FIELD(track),
    ZANTROPE_FIELD(magneticTrack),
    ZANTROPE_FIELD(magneticVariation),
    ZANTROPE_FIELD(horizontalError),
    ZANTROPE_FIELD(verticalError),
    ZANTROPE_FIELD(dgpsAge),
    ZANTROPE_FIELD(dgpsStation),
    ZANTROPE_FIELD(status),
    ZANTROPE_FIELD(mode),
};
#undef ZANTROPE_FIELD

// Field by field, both ways: a later report holding only that field changes
// that field alone; a later report lacking only that field leaves it as the
// earlier report had it and takes every other one.
TEST(GpsdMerge, EachFieldTakesTheLaterValueOrKeepsTheEarlierOne) {
    struct Case {
        const char* what;
        GpsdFix (*later)();       // the later report, but for the field
        GpsdFix (*laterField)();  // where the later report's field comes from
        GpsdFix (*expected)();    // the merged report, but for the field
        GpsdFix (*expectedField)();
    } cases[] = {
        {"the later report holds only this field", Empty, Later, Earlier, Later},
        {"the later report lacks only this field", Later, Empty, Later, Earlier},
    };
    for (const Case& c : cases)
        for (const Field& field : kFields) {
            SCOPED_TRACE(std::string(c.what) + ": " + field.name);
            GpsdFix later = c.later();
            field.copy(later, c.laterField());
            GpsdFix merged = Earlier();
            MergeGpsdFix(merged, later);
            GpsdFix expected = c.expected();
            field.copy(expected, c.expectedField());
            EXPECT_EQ(Describe(merged), Describe(expected));
        }
}

// Into a report that lacked everything, every field of the later one.
TEST(GpsdMerge, EveryFieldFillsAnEmptyReport) {
    GpsdFix merged = Empty();
    MergeGpsdFix(merged, Later());
    EXPECT_EQ(Describe(merged), Describe(Later()));
    // And an empty later report changes nothing.
    merged = Earlier();
    MergeGpsdFix(merged, Empty());
    EXPECT_EQ(Describe(merged), Describe(Earlier()));
}

// The mode is the best the reports of the time reached: a 2D report after a
// 3D one does not take the altitude's fix away.
TEST(GpsdMerge, TheModeIsTheBestOfTheReports) {
    struct Case {
        int earlier, later, merged;
    } cases[] = {{3, 2, 3}, {2, 3, 3}, {1, 3, 3}, {3, 1, 3}, {0, 2, 2}, {2, 0, 2}};
    for (const Case& c : cases) {
        GpsdFix merged = Empty(), later = Empty();
        merged.mode = c.earlier;
        later.mode = c.later;
        MergeGpsdFix(merged, later);
        EXPECT_EQ(merged.mode, c.merged) << c.earlier << " then " << c.later;
    }
}

}  // namespace
