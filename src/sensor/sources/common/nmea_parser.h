// Reading NMEA 0183 receiver output: framing a byte stream into sentences,
// checking and splitting single sentences, grouping them into epochs (all
// sentences of one fix, one UTC time) and turning an epoch into a location
// report.
//
// Framing. Every '$' or '!' starts a sentence, wherever it stands, so junk
// before it, a doubled "$$", leading blanks and two sentences spliced on one
// line are all recovered; CR, LF or CR LF ends one. A candidate with a bad
// or missing checksum, a character outside printable ASCII, more than
// kMaxNmeaLineLength characters or an address that is not upper-case letters
// and digits is no sentence: it is skipped and counted as rejected; so is a
// run of junk that holds no sentence. Every other candidate is a sentence
// the receiver sent, whatever its address: it is accepted, streamed and kept
// in its epoch's text, read or not.
//
// Understood (any talker): GGA, RMC, GLL, GNS (positions), GSA (used
// satellites, dilutions, fix type), GSV (satellites in view), VTG, ZDA. The
// table kNmeaSentenceRules (nmea/sentence_types.h) says, per type, the fewest
// fields it needs and which fields hold its time and date; each understood
// type has one function that reads it. Other sentences (unknown types, odd
// addresses, understood types with too few fields) are kept in the epoch's
// raw text only; NmeaSkip says why each was not read. Checking and
// splitting single sentences and the checksum are in nmea/. Quectel
// receivers send their BeiDou satellites in the proprietary $PQGSV and
// $PQGSA, of the same form as GSV and GSA; they are read as those of a
// BeiDou talker.
//
// Satellites get gpsd's numbering, unique across systems: GPS 1-32 (up to
// 63), SBAS 120-158, GLONASS 65-96, QZSS 193-202, Galileo 301-336, BeiDou
// 401-463. The system is taken from the talker (GP, GL, GA, GB/BD, GQ/QZ),
// from the system id of NMEA 4.10 GSA sentences, or, for GN and unknown
// talkers, from the number range, where 201-263 are BeiDou (as u-blox,
// SiRF and SkyTraq number them in GSA without a system id; QZSS there is
// 193-200). Signal sets of one satellite (dual-band
// receivers send one GSV set per signal) are merged into one entry with the
// strongest SNR; the used satellites are a set without duplicates. An
// elevation, azimuth or SNR the receiver left empty stays empty; a report
// carries 0 in its place, as its parallel arrays need a value per slot.
//
// Validity: an epoch holds a fix (NmeaFixIsValid) when it has a position
// that is not exactly 0/0, no sentence of it marks the position invalid, and
// at least one marks it valid:
//   - invalid: RMC status V; GLL status V; an FAA mode indicator N (no fix)
//     or S (simulator) in RMC, GLL, GNS or VTG; GGA quality 0 (none),
//     7 (manual input) or 8 (simulator); GSA fix type 1 (none).
//   - valid: RMC status A; GLL status A; a GNS mode with a fix letter
//     (A, D, P, R, F, E); GGA quality 1 to 6 with a satellite count that is
//     not 0 (quality with 0 satellites is a receiver repeating its last
//     position); GSA fix type 2 or 3.
// Dead reckoning (quality 6, mode E) counts as a fix, as the receiver flags
// it; a GGA of 0 satellites is no evidence either way.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nmea/checksum.h"
#include "nmea/sentence.h"
#include "nmea/sentence_types.h"
#include "platform/calendar.h"
#include "platform/sensor_api.h"
#include "sensor/memory_report.h"
#include "sensor/sources/common/position_talkers.h"

using NmeaDate = CivilDate;
struct NmeaTime {
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    // The fractional digits as the receiver wrote them ("", "00", "250").
    std::string fraction;
};
inline bool operator==(const NmeaTime& a, const NmeaTime& b) {
    return a.hour == b.hour && a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
}

struct NmeaSatellite {
    std::int32_t prn = 0;  // unique across systems (see above)
    // Degrees and dB-Hz as the receiver sent them; empty when its field was
    // empty (a satellite not located yet, a signal not tracked) or unreadable.
    std::optional<double> elevation, azimuth, snr;
};

// The unique satellite number for a number a receiver sent under a talker
// (and, for GSA of NMEA 4.10, a system id, 0 when none); 0 when it cannot
// be placed.
std::int32_t NmeaSatelliteId(std::string_view talker, std::int32_t number, int systemId = 0);

// One fix: only what the sentences actually carried is set.
struct NmeaEpoch {
    std::optional<NmeaDate> date;
    std::optional<NmeaTime> time;
    std::optional<double> latitude, longitude;
    std::optional<double> altitudeSeaLevel, geoidalSeparation, dgpsAge;
    std::optional<double> hdop, pdop, vdop;
    std::optional<double> speedKnots, trueHeading, magneticVariation;  // variation: west negative
    std::optional<std::int32_t> fixQuality, satellitesUsed, stationId;
    std::optional<std::int32_t> gpsStatus;      // 1 valid (A), 2 invalid (V)
    std::optional<std::int32_t> selectionMode;  // A 0, D 1, E 2, M 3, S 4, N 5
    std::optional<std::int32_t> operationMode;  // GSA: M 0, A 1
    std::optional<std::int32_t> fixType;        // GSA: 1 none, 2 2D, 3 3D
    std::optional<std::vector<std::int32_t>> usedPrns;
    // The satellites of this epoch's own GSV sentences, whole sets or not.
    std::optional<std::vector<NmeaSatellite>> inView;
    // The satellites a report of this epoch shows: of every talker and
    // signal, the last whole GSV set (every part from 1 to its total) of an
    // epoch less than NmeaEpochParser::kSkyHoldMilliseconds before, this
    // epoch's own part of a set where none is held. So a receiver that sends
    // its GSV every few seconds, or a set cut in the middle, keeps its sky.
    // Empty when nothing is held (the report then uses inView).
    std::optional<std::vector<NmeaSatellite>> skyView;
    // What the sentences said about the fix (see NmeaFixIsValid).
    bool markedValid = false;
    bool markedInvalid = false;
    // The date of the last date-bearing sentence (RMC, ZDA) before or in
    // this epoch, moved on a day when the time of day wrapped; for epochs
    // whose own sentences carry no date.
    std::optional<NmeaDate> lastKnownDate;
    // The epoch's well-formed sentences in the order received.
    std::vector<std::string> sentences;
    // With the position talker chosen (SelectPositionTalkers): the talker
    // whose positions are used from this epoch on, and the one before it
    // (empty for the first), when that changed in this epoch.
    struct TalkerChange {
        std::string from, to;
    };
    std::optional<TalkerChange> talkerChange;
    // Lines of the stream that were no sentence (RejectedLines), up to the
    // close of this epoch.
    std::size_t rejectedLines = 0;
};

// Whether the epoch holds a position the receiver calls a fix.
bool NmeaFixIsValid(const NmeaEpoch& epoch);

// Splits a byte stream into sentence candidates (see Framing above). Bytes
// may arrive in pieces of any size.
class NmeaFramer {
public:
    // Calls take(std::string_view candidate) for every candidate completed by
    // the bytes, and counts junk.
    template <typename Take>
    void Push(std::string_view bytes, Take&& take) {
        for (char c : bytes) {
            if (c == '$' || c == '!') {
                EndCandidate(take);
                m_inSentence = true;
                m_buffer.assign(1, c);
                m_overlong = false;
            } else if (c == '\r' || c == '\n') {
                EndCandidate(take);
            } else if (m_inSentence) {
                if (m_buffer.size() < kMaxNmeaLineLength + 2)
                    m_buffer.push_back(c);
                else
                    m_overlong = true;
            } else if (c != ' ' && c != '\t') {
                m_junk = true;
            }
        }
    }
    template <typename Take>
    void Finish(Take&& take) {
        EndCandidate(take);
    }
    // Junk runs and overlong candidates seen.
    std::size_t Rejected() const { return m_junkRuns + m_overlongs; }
    std::size_t JunkRuns() const { return m_junkRuns; }
    std::size_t Overlong() const { return m_overlongs; }

private:
    template <typename Take>
    void EndCandidate(Take& take) {
        if (m_inSentence) {
            // "$$..." leaves a lone start character: no sentence, no junk.
            if (m_overlong)
                ++m_overlongs;
            else if (m_buffer.size() > 1)
                take(std::string_view(m_buffer));
            m_inSentence = false;
            m_buffer.clear();
            m_junk = false;
        } else if (m_junk) {
            ++m_junkRuns;
            m_junk = false;
        }
    }

    std::string m_buffer;
    bool m_inSentence = false;
    bool m_overlong = false;
    bool m_junk = false;
    std::size_t m_junkRuns = 0;
    std::size_t m_overlongs = 0;
};

// Why a candidate was not read, in two groups: lines that are no sentence
// (dropped), and sentences kept as text but not read for values.
enum class NmeaSkip {
    // No sentence.
    Junk,        // bytes outside any sentence
    Overlong,    // longer than kMaxNmeaLineLength
    Characters,  // a byte outside printable ASCII
    Checksum,    // no checksum, or a wrong one
    Address,     // an address that is not upper-case letters and digits
    // Sentences kept as text.
    UnknownType,  // a type this parser does not read
    FewFields,    // an understood type with fewer fields than it needs
    NoTime,       // a fix sentence without a time: no epoch to place it in
    OtherTalker,  // a position of a talker not in use (SelectPositionTalkers)
};
inline constexpr std::size_t kNmeaSkipCount = 9;
// The first reason that is a sentence kept as text.
inline constexpr NmeaSkip kFirstKeptSkip = NmeaSkip::UnknownType;

// Groups sentences into epochs. A sentence that closes epochs (GGA, RMC,
// GLL, GNS) whose time differs from the current epoch's closes that epoch;
// sentences without such a time (GSA, GSV, ZDA, ...) belong to the epoch
// being gathered.
//
// An epoch closed early by CloseGathered (the receiver paused in the middle
// of its burst) is taken up again when the rest of it follows: when the
// next sentence with a time has the closed epoch's time, the sentences since
// are added to that epoch, and the next close hands out the whole epoch
// again, with only the sentences not handed out yet. So a piece of an epoch
// never stands for the whole one (an RMC without the GGA's altitude, four
// satellites of forty).
class NmeaEpochParser {
public:
    // How long a whole satellite view is shown for epochs that bring none,
    // in the epochs' own time.
    static constexpr std::int64_t kSkyHoldMilliseconds = 10000;
    // Feeds bytes (one line, several, or part of one); returns the first
    // epoch they closed, if any; further ones wait for TakeClosed / the next
    // call.
    std::optional<NmeaEpoch> Feed(std::string_view bytes);
    // Feeds bytes and appends every epoch they closed.
    void Push(std::string_view bytes, std::vector<NmeaEpoch>& closed);
    // Ends the stream: appends what is still pending and the epoch being
    // gathered, if it has a time.
    void Finish(std::vector<NmeaEpoch>& closed);
    // Returns the epoch still being gathered (after any pending), if it has
    // a time.
    std::optional<NmeaEpoch> Finish();
    // Closes the epoch being gathered, if it has a time, without ending the
    // stream: for a live receiver that has gone quiet after its burst of
    // sentences, so that the epoch is not held until the next one begins.
    // Should the rest of the epoch follow, it is taken up again (above).
    // Unless forced, an epoch that still lacks a part of a GSV set, or a
    // sentence the receiver's epochs have all brought lately (its GGA, say,
    // while the RMC is there), stays open: the receiver has only paused in
    // the middle of its burst. So do the first epochs of a stream, until
    // one has ended with the next one's start.
    std::optional<NmeaEpoch> CloseGathered(bool force = false);
    // Candidates and junk skipped as no sentence (blank lines are not
    // counted): the first group of NmeaSkip.
    std::size_t RejectedLines() const;
    // Candidates, junk runs or sentences skipped for the reason.
    std::size_t Skipped(NmeaSkip why) const;
    // With the stream kept, every sentence accepted, in the order received,
    // whether or not its epoch is ever closed (one that never gets a time is
    // not), each with CR LF; TakeStream hands out what came since the last
    // call. Off unless asked for.
    void KeepStream() { m_keepStream = true; }
    // Lines a framer in front of the parser dropped for their length, so
    // that they count among the lines rejected.
    void CountOverlong(std::size_t n) { m_skipped[static_cast<std::size_t>(NmeaSkip::Overlong)] += n; }
    std::string TakeStream() { return std::exchange(m_stream, std::string()); }
    // Sentences accepted, read or not.
    std::size_t AcceptedSentences() const { return m_accepted; }
    // For a live stream: positions are read from one talker at a time
    // (PositionTalkers), weighed by when each sentence arrives, which the
    // clock tells; the stream starts now. The other talkers' positions are
    // kept as text, unread (NmeaSkip::OtherTalker). Off unless asked for: a
    // file read at once has no arrival times.
    using Clock = std::chrono::steady_clock;
    void SelectPositionTalkers(std::function<Clock::time_point()> clock = [] { return Clock::now(); });
    // The same for a recording played back, whose sentences arrive at the
    // pace of their own times: the stream's clock is the latest time of day
    // its position sentences reached, of whatever talker (a step back is no
    // time; the first sentence starts the stream).
    void SelectPositionTalkersByRecordedTime();

    // Applies one checked sentence; returns the epoch it closed, if any.
    std::optional<NmeaEpoch> Apply(const NmeaSentence& s);

    struct SkySet {
        std::string talker;
        std::string signal;
        std::vector<NmeaSatellite> satellites;
        // The set's total of parts and the parts received (bit n-1 for part n).
        std::int32_t total = 0;
        std::uint64_t parts = 0;
        bool Whole() const;
    };
    // The last whole set of one talker and signal, with the time of day of
    // its epoch in milliseconds.
    struct HeldSet {
        std::string talker;
        std::string signal;
        std::vector<NmeaSatellite> satellites;
        std::int64_t timeOfDayMs = 0;
    };
    // One GGA or GNS satellite count per talker.
    struct UsedCount {
        std::string talker;
        std::int32_t count;
    };

private:
    // An epoch closed by CloseGathered, as it was gathered, to be taken up
    // again if the rest of it follows.
    struct Resumable {
        NmeaEpoch epoch;
        std::vector<SkySet> sky;
        std::vector<UsedCount> usedCounts;
        std::vector<std::string> addresses;
    };
    // The epochs whose sentences' addresses are remembered.
    static constexpr std::size_t kShapeEpochs = 8;

    void Candidate(std::string_view text);
    // Adds a sentence to the epoch being gathered.
    // count: a sentence seen for the first time (not one taken up again).
    // shape: the sentence counts among the addresses the receiver's epochs
    // have (another talker's position, unread, does not).
    void Gather(const NmeaSentence& s, const NmeaSentenceRule* rule, bool count, bool shape = true);
    // Whether the talker chosen reads this position sentence; notes a change.
    bool PositionTalkerReads(const NmeaSentence& s, const NmeaSentenceRule& rule, const NmeaTime& t);
    void Resume();
    NmeaEpoch Close();
    void HoldSky(NmeaEpoch& done);
    // Remembers the addresses of an epoch that has ended for good.
    void LearnShape(std::vector<std::string> addresses);
    bool HasUsualSentences() const;

    NmeaFramer m_framer;
    NmeaEpoch m_current;
    bool m_hasContent = false;
    std::vector<SkySet> m_sky;  // satellites in view by talker and signal, in order first seen
    std::vector<UsedCount> m_usedCounts;
    std::vector<HeldSet> m_heldSky;  // in order first seen
    std::optional<Resumable> m_resumable;
    // A sentence gathered and the rule it was read by (none: kept unread).
    struct GatheredSentence {
        NmeaSentence sentence;
        const NmeaSentenceRule* rule = nullptr;
        bool shape = true;
    };
    std::vector<GatheredSentence> m_sinceGathered;  // sentences gathered since, while resumable
    // The addresses (talker and type) of the epoch being gathered, each once,
    // and of the last epochs that ended; the first epoch of a stream, which
    // may have begun in the middle, is not counted.
    std::vector<std::string> m_addresses;
    std::vector<std::vector<std::string>> m_shapes;
    bool m_firstEpochEnded = false;
    std::vector<NmeaEpoch> m_pending;
    std::optional<NmeaDate> m_lastDate;
    std::int64_t m_lastDateSecondOfDay = 0;
    std::array<std::size_t, kNmeaSkipCount> m_skipped{};  // by NmeaSkip; framing's two come from m_framer
    std::size_t m_accepted = 0;
    bool m_keepStream = false;
    std::string m_stream;
    std::unique_ptr<PositionTalkers> m_talkers;
    std::function<Clock::time_point()> m_clock;  // none: the recorded time
    std::optional<std::int64_t> m_recordedTimeOfDay;
    std::int64_t m_recordedMs = 0;
    std::optional<NmeaEpoch::TalkerChange> m_talkerChange;  // for the epoch the sentence goes to
};

// Every epoch of a text (any line ends).
std::vector<NmeaEpoch> ParseNmeaEpochs(std::string_view text, std::size_t* rejectedLines = nullptr);

// The epoch's UTC time stamp; the date fields stay 0 when it had no date.
SYSTEMTIME NmeaEpochTimestamp(const NmeaEpoch& epoch);
// A report of the epoch's values with the given time stamp.
ComPtr<MemoryReport> BuildNmeaReport(const NmeaEpoch& epoch, const SYSTEMTIME& timestamp);
// Every field the parser can deliver from a receiver's sentences, in the
// order of the keys: what a sensor of a live receiver declares.
std::vector<PROPERTYKEY> NmeaDeliveredKeys();
// The fields that any of the epochs delivers, in the order of the 38 keys.
std::vector<PROPERTYKEY> NmeaSupportedFields(const std::vector<NmeaEpoch>& epochs);
// The same, gathered one epoch at a time.
class NmeaFieldSet {
public:
    void Add(const NmeaEpoch& epoch);
    std::vector<PROPERTYKEY> Fields() const;

private:
    std::vector<bool> m_present;
};
