// Merging gpsd's reports of one time: every field of a later report that
// holds a value replaces the earlier one, and every field it lacks keeps
// what the earlier report said.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sensor/sources/gpsd_source.h"

namespace {

// A fix with a value in every field, each different from Later()'s.
GpsdFix Earlier() {
    GpsdFix f;
    f.seconds = 1700000000;
    f.nanoseconds = 500000000;
    f.mode = 2;
    f.status = 2;
    f.latitude = 35.1;
    f.longitude = 139.1;
    f.altitudeEllipsoid = 80.1;
    f.altitudeSeaLevel = 40.1;
    f.geoidalSeparation = 36.1;
    f.speed = 1.1;
    f.track = 10.1;
    f.magneticTrack = 17.1;
    f.magneticVariation = -7.1;
    f.horizontalError = 3.1;
    f.verticalError = 5.1;
    f.dgpsAge = 1.1;
    f.dgpsStation = 101;
    return f;
}

GpsdFix Later() {
    GpsdFix f;
    f.seconds = 1700000000;
    f.nanoseconds = 500000000;
    f.mode = 3;
    f.status = 4;
    f.latitude = 35.2;
    f.longitude = 139.2;
    f.altitudeEllipsoid = 80.2;
    f.altitudeSeaLevel = 40.2;
    f.geoidalSeparation = 36.2;
    f.speed = 1.2;
    f.track = 10.2;
    f.magneticTrack = 17.2;
    f.magneticVariation = 7.2;
    f.horizontalError = 3.2;
    f.verticalError = 5.2;
    f.dgpsAge = 1.2;
    f.dgpsStation = 0;  // a real station number
    return f;
}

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

// A later report holding one field only: that field changes, nothing else.
TEST(GpsdMerge, ALaterValueOfEachFieldReplacesTheEarlierOneAlone) {
    for (const Field& field : kFields) {
        SCOPED_TRACE(field.name);
        GpsdFix later = Empty();
        field.copy(later, Later());
        GpsdFix merged = Earlier();
        MergeGpsdFix(merged, later);
        GpsdFix expected = Earlier();
        field.copy(expected, Later());
        EXPECT_EQ(Describe(merged), Describe(expected));
    }
}

// A later report lacking one field: that field keeps the earlier value, all
// others take the later ones.
TEST(GpsdMerge, AFieldTheLaterReportLacksKeepsTheEarlierValue) {
    for (const Field& field : kFields) {
        SCOPED_TRACE(field.name);
        GpsdFix later = Later();
        field.copy(later, Empty());
        GpsdFix merged = Earlier();
        MergeGpsdFix(merged, later);
        GpsdFix expected = Later();
        field.copy(expected, Earlier());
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
