// Moving the time and date inside sentences.
#include "nmea/time_shift.h"

#include <gtest/gtest.h>

#include <string>

#include "nmea/checksum.h"

// The place of the time depends on the sentence: field 1 in GGA, RMC and ZDA, field 5 in GLL.
// Where a date is present it carries along: 12:00:00 on 28 February 2023 plus three days and 61
// seconds is 12:01:01 on 3 March. Fractions keep their digits, and a two-digit year goes from 99
// to 00.
TEST(NmeaTimeShift, MovesTimesAndDatesAndRedoesTheChecksum) {
    struct Case {
        const char* what;
        const char* sentence;  // without its checksum
        std::int64_t seconds;
        const char* expected;  // without its checksum
    } cases[] = {
        {"time of day only, over midnight", "$GPGGA,235959.50,3540.0000,N,13945.0000,E,1,08,1.0,10.0,M,39.0,M,,", 2,
         "$GPGGA,000001.50,3540.0000,N,13945.0000,E,1,08,1.0,10.0,M,39.0,M,,"},
        {"a date moves with the time, over a century", "$GPRMC,235959.00,A,3540.0000,N,13945.0000,E,0.0,0.0,311299,,",
         2, "$GPRMC,000001.00,A,3540.0000,N,13945.0000,E,0.0,0.0,010100,,"},
        {"backwards over a year", "$GNRMC,000000,A,3540.0000,N,13945.0000,E,0.0,0.0,010124,,", -1,
         "$GNRMC,235959,A,3540.0000,N,13945.0000,E,0.0,0.0,311223,,"},
        {"day, month and year fields, into a leap day", "$GPZDA,235959.00,28,02,2024,00,00", 1,
         "$GPZDA,000000.00,29,02,2024,00,00"},
        {"days at a time", "$GPZDA,120000.00,28,02,2023,00,00", 3 * 86400 + 61, "$GPZDA,120101.00,03,03,2023,00,00"},
        {"the time of a GLL", "$GPGLL,3540.0000,N,13945.0000,E,101010.250,A,A", 3600,
         "$GPGLL,3540.0000,N,13945.0000,E,111010.250,A,A"},
        {"no time: as it was", "$GPGSV,1,1,01,05,40,180,35", 3600, "$GPGSV,1,1,01,05,40,180,35"},
        {"an empty time: as it was", "$GPGGA,,3540.0000,N,13945.0000,E,0,00,,,M,,M,,", 3600,
         "$GPGGA,,3540.0000,N,13945.0000,E,0,00,,,M,,M,,"},
        {"a time that is no number: as it was", "$GPGGA,12x000,3540.0000,N,13945.0000,E,1,08,1.0,10.0,M,39.0,M,,", 1,
         "$GPGGA,12x000,3540.0000,N,13945.0000,E,1,08,1.0,10.0,M,39.0,M,,"},
        {"a date that is no number: only the time moves", "$GPRMC,235959,A,3540.0000,N,13945.0000,E,0.0,0.0,31x299,,",
         2, "$GPRMC,000001,A,3540.0000,N,13945.0000,E,0.0,0.0,31x299,,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The input needs a valid checksum, because a sentence with a wrong one comes back
        // untouched. Comparing with a checksum on the expected side proves that it was renewed.
        EXPECT_EQ(ShiftNmeaSentence(WithNmeaChecksum(c.sentence), c.seconds), WithNmeaChecksum(c.expected));
    }
}

TEST(NmeaTimeShift, LeavesWhatIsNoSentenceAlone) {
    // The time in this sentence is readable and would move by a minute; only the checksum holds it
    // back.
    const std::string badChecksum = "$GPGGA,120000,3540.0000,N,13945.0000,E,1,08,1.0,10.0,M,39.0,M,,*00";
    // Here the checksum is right, but the sentence type has no time, so the number in its first
    // field must stay.
    const std::string proprietary = WithNmeaChecksum("$PGRME,15.0,M,45.0,M,25.0,M");
    for (const std::string& text : {badChecksum, proprietary, std::string(), std::string("garbage")})
        EXPECT_EQ(ShiftNmeaSentence(text, 60), text);
}
