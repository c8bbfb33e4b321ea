// The shared NMEA sentence pieces: checksum, splitting and the table of
// sentence types.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "nmea/checksum.h"
#include "nmea/sentence.h"
#include "nmea/sentence_types.h"

TEST(NmeaModuleChecksum, ComputesVerifiesAndWritesEitherCase) {
    EXPECT_EQ(NmeaChecksum(""), 0);
    EXPECT_EQ(NmeaChecksum("GPTXT,01"), 'G' ^ 'P' ^ 'T' ^ 'X' ^ 'T' ^ ',' ^ '0' ^ '1');

    struct Case {
        const char* sentence;
        bool matches;
    } cases[] = {
        {"$GPVTG,54.70,T,,M,5.50,N,10.19,K,A*32", true},
        {"$GPRMC,092750.25,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,4.1,W,D*0D", true},
        {"$GPRMC,092750.25,A,5321.6802,N,00630.3372,W,0.02,31.66,280511,4.1,W,D*0d", true},  // lower-case digits
        {"!GPVTG,54.70,T,,M,5.50,N,10.19,K,A*32", true},                                     // either start
        {"$GPVTG,54.70,T,,M,5.50,N,10.19,K,A*33", false},                                    // wrong sum
        {"$GPVTG,54.70,T,,M,5.50,N,10.19,K,A*3G", false},                                    // not hex
        {"$GPVTG,54.70,T,,M,5.50,N,10.19,K,A32", false},                                     // no star
        {"$GP*TG,54.70,T,,M,5.50,N,10.19,K,A*32", false},                                    // star in body
        {"$*00", true},
        {"*00", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(NmeaChecksumMatches(c.sentence), c.matches) << c.sentence;

    std::string upper = "$x", lower = "$x";
    AppendNmeaChecksumSuffix(upper, 0xAB, NmeaHexCase::Upper);
    AppendNmeaChecksumSuffix(lower, 0x0c, NmeaHexCase::Lower);
    EXPECT_EQ(upper, "$x*AB");
    EXPECT_EQ(lower, "$x*0c");
    // The upper-case form replaces an old checksum and keeps the start.
    EXPECT_EQ(WithNmeaChecksum("!GPVTG,54.70,T,,M,5.50,N,10.19,K,A*99"), "!GPVTG,54.70,T,,M,5.50,N,10.19,K,A*32");
    EXPECT_EQ(WithNmeaChecksum("GPVTG,54.70,T,,M,5.50,N,10.19,K,A"), "$GPVTG,54.70,T,,M,5.50,N,10.19,K,A*32");
}

TEST(NmeaModuleSentence, SplitsAndJoinsFields) {
    EXPECT_EQ(SplitNmeaFields(""), std::vector<std::string>{""});
    EXPECT_EQ(SplitNmeaFields("GPGSV,1,,3,"), (std::vector<std::string>{"GPGSV", "1", "", "3", ""}));
    const std::vector<std::string> fields{"120000.00", "", "A"};
    EXPECT_EQ(JoinNmeaSentence('$', "GP", "XYZ", fields), "$GPXYZ,120000.00,,A");
    EXPECT_EQ(JoinNmeaSentence('!', "GN", "ABC", {}), "!GNABC");

    const auto s = ParseNmeaSentence(" $GPVTG,54.70,T,,M,5.50,N,10.19,K,A*32\r\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->talker, "GP");
    EXPECT_EQ(s->type, "VTG");
    EXPECT_EQ(s->fields.size(), 9u);
    EXPECT_EQ(WithNmeaChecksum(JoinNmeaSentence(s->text[0], s->talker, s->type, s->fields)), s->text);
}

// The in-place view accepts exactly what the full parse accepts and sees
// the same address and fields.
TEST(NmeaModuleSentence, ViewAgreesWithTheFullParse) {
    const struct Case {
        std::string text;
        bool accepted;
    } cases[] = {
        {" $GPVTG,54.70,T,,M,5.50,N,10.19,K,A*32\r\n", true},
        {WithNmeaChecksum("$GPXYZ"), true},                            // no fields
        {WithNmeaChecksum("$GPXYZ,"), true},                           // one empty field
        {WithNmeaChecksum("$GPXYZ,a,,b,"), true},                      // empty fields, the last one too
        {WithNmeaChecksum("$PUBX,00,081350.00,4717.113210,N"), true},  // proprietary
        {"$GPGSV,3,3,10,28,12,330,30,30,08,,*7A", false},              // wrong sum
        {"$GPGGA,120004.00,3540.87416,N,13946.40822,E,1,08,1.01,39.6,M,39.5,M,,", false},  // no sum
        {WithNmeaChecksum("$GPGGA,1"), true},     // too few fields for its type: a sentence, not read
        {WithNmeaChecksum("$gpXYZ,1"), false},    // lower-case address
        {WithNmeaChecksum("$GPXY,1"), true},      // short address
        {WithNmeaChecksum("$GYOACC,1,2"), true},  // long address
    };
    for (const Case& c : cases) {
        const auto parsed = ParseNmeaSentence(c.text);
        const auto view = ViewNmeaSentence(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted) << c.text;
        ASSERT_EQ(view.has_value(), c.accepted) << c.text;
        if (!c.accepted) continue;
        EXPECT_EQ(view->text, parsed->text);
        EXPECT_EQ(view->talker, parsed->talker);
        EXPECT_EQ(view->type, parsed->type);
        ASSERT_EQ(view->fieldCount, parsed->fields.size()) << c.text;
        for (std::size_t i = 0; i < parsed->fields.size(); ++i) EXPECT_EQ(view->Field(i), parsed->fields[i]) << c.text;
        EXPECT_EQ(view->Field(parsed->fields.size()), "");
    }
}

// Every line with a valid checksum and an address of upper-case letters and
// digits is a sentence the receiver sent, whatever the address; only a
// standard address of an understood type with its fields is read.
TEST(NmeaModuleSentence, AnyAddressWithAValidChecksumIsASentenceButOnlyStandardOnesAreRead) {
    const std::string gga = "$GPGGA,092750.25,5321.6802,N,00630.3372,W,2,08,1.03,61.7,M,55.2,M,3.0,0123*5F";
    const struct Case {
        std::string line;
        bool accepted;
        NmeaLineProblem problem;  // when refused
        const char* talker;
        const char* type;
        bool read;
    } cases[] = {
        // Unicore's accuracy and signal sentences, as sent.
        {WithNmeaChecksum("$GYOACC,143012.00,0.012,0.009,0.021,0.005"), true, {}, "", "GYOACC", false},
        {WithNmeaChecksum("$SNRSTAT,1,2,45,38,12"), true, {}, "", "SNRSTAT", false},
        {WithNmeaChecksum("$GP,1"), true, {}, "", "GP", false},  // two letters
        {WithNmeaChecksum("$" + std::string(40, 'X') + "9,1"),
         true,
         {},
         "",
         "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX9",
         false},
        {WithNmeaChecksum("$A"), true, {}, "", "A", false},  // one letter, no fields
        {WithNmeaChecksum("!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0"), true, {}, "AI", "VDM", false},
        {WithNmeaChecksum("$PGRME,15.0,M,45.0,M,25.0,M"), true, {}, "", "PGRME", false},  // proprietary
        {WithNmeaChecksum("$GPGGA1,092750.25,5321.6802,N,00630.3372,W,2,08"), true, {}, "", "GPGGA1", false},
        {WithNmeaChecksum("$GPGSV,1"), true, {}, "GP", "GSV", false},  // too few fields to read
        {gga, true, {}, "GP", "GGA", true},
        {WithNmeaChecksum("$gyoacc,143012.00,0.012"), false, NmeaLineProblem::Address, "", "", false},
        {WithNmeaChecksum("$GYoACC,143012.00"), false, NmeaLineProblem::Address, "", "", false},
        {WithNmeaChecksum("$GY-ACC,143012.00"), false, NmeaLineProblem::Address, "", "", false},
        {WithNmeaChecksum("$,1,2"), false, NmeaLineProblem::Address, "", "", false},
        {WithNmeaChecksum("$GYOACC,1\x01"), false, NmeaLineProblem::Characters, "", "", false},
        {WithNmeaChecksum("$GYOACC,\xC2\xB0"), false, NmeaLineProblem::Characters, "", "", false},
        {"$GYOACC,143012.00,0.012*00", false, NmeaLineProblem::Checksum, "", "", false},
        {"$SNRSTAT,1,2,45,38,12", false, NmeaLineProblem::Checksum, "", "", false},
        {"GPGGA,1*00", false, NmeaLineProblem::Start, "", "", false},
        {WithNmeaChecksum("$GYOACC," + std::string(kMaxNmeaLineLength, '1')), false, NmeaLineProblem::Length, "", "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        NmeaLineProblem problem{};
        const auto view = ViewNmeaSentence(c.line, &problem);
        const auto parsed = ParseNmeaSentence(c.line);
        ASSERT_EQ(view.has_value(), c.accepted);
        ASSERT_EQ(parsed.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(problem, c.problem);
            continue;
        }
        EXPECT_EQ(view->text, c.line);
        EXPECT_EQ(view->talker, c.talker);
        EXPECT_EQ(view->type, c.type);
        EXPECT_EQ(parsed->talker, c.talker);
        EXPECT_EQ(parsed->type, c.type);
        EXPECT_EQ(NmeaRuleOf(*view) != nullptr, c.read);
        EXPECT_EQ(NmeaRuleOf(*parsed), NmeaRuleOf(*view));
    }
}

TEST(NmeaModuleSentenceTypes, TableIsConsistent) {
    std::set<std::string_view> types;
    for (std::size_t i = 0; i < kNmeaSentenceTypeCount; ++i) {
        const NmeaSentenceRule& r = kNmeaSentenceRules[i];
        SCOPED_TRACE(std::string(r.type));
        EXPECT_TRUE(types.insert(r.type).second) << "listed twice";
        EXPECT_EQ(FindNmeaSentenceRule(r.type), &r);
        EXPECT_EQ(static_cast<std::size_t>(r.id), i);
        // A sentence with the fewest fields still has its time and date.
        if (r.timeField >= 0) {
            EXPECT_LT(static_cast<std::size_t>(r.timeField), r.minimumFields);
        }
        const int dateFields = r.dateForm == NmeaDateForm::DayMonthYear ? 3 : 1;
        if (r.dateForm != NmeaDateForm::None) {
            ASSERT_GE(r.dateField, 0);
            EXPECT_LE(static_cast<std::size_t>(r.dateField + dateFields), r.minimumFields);
        } else {
            EXPECT_EQ(r.dateField, -1);
        }
        // Only sentences with a time can close an epoch.
        if (r.closesEpoch) {
            EXPECT_GE(r.timeField, 0);
        }
    }
    EXPECT_EQ(FindNmeaSentenceRule("TXT"), nullptr);
    EXPECT_EQ(FindNmeaSentenceRule("GPGGA"), nullptr);  // the type, without its talker
}
