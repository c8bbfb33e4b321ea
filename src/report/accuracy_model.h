// What the accuracy view of the detail window shows, without any drawing:
// the sample of fixes taken while the receiver stands still, their offsets
// east and north in metres on a local tangent plane, and the figures of how
// far they scatter (CEP50, CEP95, 2DRMS, the largest distance, the
// altitude's mean and spread) beside what the receiver itself claims (its
// error estimates, its DOPs, the standard deviations of its GST sentences).
//
// Scale: a logger left on for a day at 10 Hz gathers 864,000 fixes. Each fix
// of the sample is kept as a pair of 32-bit floats, its offset from a fixed
// origin (the sample's first fix), so a fix costs 8 bytes and a constant
// amount of work when it arrives; the running sums give the mean and 2DRMS
// at any time. The percentiles need every distance from the current centre,
// which moves with every fix: they are worked out exactly (a count of the
// distances into buckets, then a selection among the few in the bucket of
// each rank; linear time) only when Figures() is asked for and something
// changed since; the view asks when it paints, at most once a
// frame, and never while it is hidden.
//
// Definitions (all distances horizontal, in metres, on the tangent plane of
// the sample's first fix, from the centre: the sample's mean position, or
// the reference position when one is set):
//   CEPp      the smallest distance d with at least p percent of the fixes
//             at d or closer: the k-th smallest distance, k = ceil(p n / 100)
//   2DRMS     twice the root of the mean squared distance
//   largest   the largest distance
//   altitude  mean and sample standard deviation (n - 1) of the altitudes
//             the fixes carry (above mean sea level)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sensor_api.h"
#include "report/report_output.h"
#include "report/standing.h"

// A position on the WGS 84 ellipsoid: degrees, and metres above sea level
// where known.
struct GeoPosition {
    double lat = 0.0;
    double lon = 0.0;
    std::optional<double> alt;
};

// "lat,lon" or "lat,lon,alt" in decimal degrees and metres, with a point as
// the decimal separator and blanks allowed around each number. Nothing for
// anything else: a missing or extra part, a number out of range (latitude
// beyond ±90, longitude beyond ±180) or not finite.
std::optional<GeoPosition> ParseReferencePosition(std::string_view text);

// East, north and up in metres of a position seen from an origin, on the
// plane tangent to the WGS 84 ellipsoid at the origin.
class LocalTangentPlane {
public:
    explicit LocalTangentPlane(double lat = 0.0, double lon = 0.0, double height = 0.0);
    struct Enu {
        double east = 0.0, north = 0.0, up = 0.0;
    };
    Enu Forward(double lat, double lon, double height) const;

private:
    double m_sinLat, m_cosLat, m_sinLon, m_cosLon;
    double m_x0, m_y0, m_z0;
};

// One fix of the sample: its offset from the sample's origin.
struct AccuracyOffset {
    float east = 0.0F;
    float north = 0.0F;
};

// The mean of a value over the fixes that carried it.
class RunningMean {
public:
    void Add(double v) {
        ++m_count;
        m_sum += v;
    }
    std::optional<double> Mean() const {
        return m_count ? std::optional<double>(m_sum / static_cast<double>(m_count)) : std::nullopt;
    }
    std::size_t Count() const { return m_count; }

private:
    std::size_t m_count = 0;
    double m_sum = 0.0;
};

// What the receiver says of its own accuracy, averaged over the sample's
// fixes that carried it.
struct ReceiverClaims {
    RunningMean errorRadius;    // horizontal error estimate, metres
    RunningMean altitudeError;  // vertical error estimate, metres
    RunningMean hdop, vdop, pdop;
    // The standard deviations of latitude, longitude and altitude error of
    // the receiver's GST sentences, metres.
    RunningMean gstLat, gstLon, gstAlt;
};

// The figures of a sample at one moment.
struct AccuracyFigures {
    std::size_t count = 0;
    double seconds = 0.0;  // from the first to the latest fix of the sample
    // The sample's mean position (degrees).
    double meanLat = 0.0, meanLon = 0.0;
    // Distances are measured from the reference position instead of the mean.
    bool fromReference = false;
    double cep50 = 0.0, cep95 = 0.0, drms2 = 0.0, largest = 0.0;
    std::optional<double> altitudeMean, altitudeSd;
    // Where the centre lies relative to the sample's origin (metres).
    double centreEast = 0.0, centreNorth = 0.0;
};

// Fixed-point text of a value for the view's figures; locale-free.
std::string AccuracyMetres(double metres);
// "hh:mm:ss", with days in front when longer ("2日 03:04:05").
std::string AccuracyPeriod(double seconds);

// The sample and its figures.
class CAccuracyModel {
public:
    // The reference position, or none to measure from the sample's mean.
    void SetReference(std::optional<GeoPosition> reference);
    const std::optional<GeoPosition>& Reference() const { return m_reference; }

    // Takes in one fix at time `seconds` (any steady scale, e.g. seconds
    // since 1899-12-30). A fix that is not standing is not counted, and marks
    // the receiver as moving until the next standing one. A position off the
    // globe (not finite, latitude beyond ±90, longitude beyond ±180) is not
    // counted either.
    void AddFix(double seconds, double lat, double lon, std::optional<double> altitude, bool standing);
    // The receiver's own estimates that came with the latest fix taken in;
    // they count when the fix did.
    ReceiverClaims& Claims() { return m_claims; }
    const ReceiverClaims& Claims() const { return m_claims; }

    // Starts a new sample: every fix so far is forgotten.
    void Restart();

    std::size_t Count() const { return m_offsets.size(); }
    bool Moving() const { return m_moving; }
    // Each fix of the sample, oldest first, as offsets from the origin; with
    // Figures().centreEast/North, the offsets from the centre.
    std::span<const AccuracyOffset> Offsets() const { return m_offsets; }
    // The latest fix's offset from the origin (none while the sample is
    // empty).
    std::optional<AccuracyOffset> Latest() const;

    // The figures as of the latest fix; worked out only when something
    // changed since they were last asked for.
    const AccuracyFigures& Figures() const;
    // Changes with every change of the sample (for the view: repaint only
    // when it changed).
    std::uint64_t Version() const { return m_version; }

    // Bytes the sample holds per fix, all buffers counted.
    double BytesPerFix() const;

private:
    void Compute() const;

    std::optional<GeoPosition> m_reference;
    bool m_moving = false;
    std::uint64_t m_version = 0;

    // The origin: the sample's first fix.
    double m_originLat = 0.0, m_originLon = 0.0, m_originHeight = 0.0;
    LocalTangentPlane m_plane;
    // The reference seen from the origin.
    double m_referenceEast = 0.0, m_referenceNorth = 0.0;

    std::vector<AccuracyOffset> m_offsets;
    double m_firstSeconds = 0.0, m_lastSeconds = 0.0;
    // Running sums: offsets (for the mean and 2DRMS, in the origin's plane)
    // and the latitude and longitude differences from the origin (for the
    // mean position shown); the altitude with Welford's method.
    double m_sumEast = 0.0, m_sumNorth = 0.0;
    double m_sumDLat = 0.0, m_sumDLon = 0.0;
    std::size_t m_altCount = 0;
    double m_altMean = 0.0, m_altM2 = 0.0;
    ReceiverClaims m_claims;

    mutable AccuracyFigures m_figures;
    mutable std::uint64_t m_figuresVersion = ~std::uint64_t{0};
    mutable std::vector<float> m_scratch;  // squared distances, for the selection
    // For a large sample: the count of squared distances per bucket, and
    // those in the buckets of the two ranks.
    mutable std::vector<std::uint32_t> m_buckets;
    mutable std::vector<float> m_candidates50, m_candidates95;
};

// The receiver's GST sentence in a stream of sentences: the standard
// deviations of latitude, longitude and altitude error (metres); each one
// none when the field is empty.
struct GstDeviations {
    std::optional<double> lat, lon, alt;
};
// The last GST sentence in text (sentences separated by line ends), or none.
std::optional<GstDeviations> LastGstIn(std::string_view text);

// The plot's scale: the radius of the plot in metres, the smallest of 1,
// 1.2, 1.5, 2, 2.5, 3, 4, 5, 6 or 8 times a power of ten that is at least
// 1.5 CEP95 (so CEP95 fills between 50 and 67 percent of the radius), at
// least 0.1 m; and the spacing of its rings, 1, 2 or 5 times a power of
// ten, the largest that leaves at least two rings.
double AccuracyPlotRadius(double cep95);
double AccuracyRingStep(double radius);

// The figures as rows of the view: a label and its value (UTF-8), in the
// order shown; values the sample does not have read "-".
std::vector<std::pair<std::string, std::string>> AccuracyRows(const CAccuracyModel& model);

// The accuracy model as an output of report handling: every new fix with a
// position goes through the standing rule (fed as the live page's trip
// feeds it, so both agree on when the receiver stands), and a fix of a
// standing receiver joins the sample with the receiver's own estimates. A
// fix the rule leaves out (a time not later than the last, a single jump)
// is not counted. Receiving starts a new sample and a new rule.
class AccuracyOutput final : public ReportOutput {
public:
    void Start() override;
    void Fix(const ReportFix& fix) override;
    void Stop() override {}
    // The receiver's sentences as they stream: the last GST counts with the
    // next fix of the sample.
    void Sentences(std::string_view text);

    CAccuracyModel& Model() { return m_model; }
    const CAccuracyModel& Model() const { return m_model; }

private:
    CAccuracyModel m_model;
    zantrope::StandingRule m_rule;
    std::optional<GstDeviations> m_pendingGst;
};
