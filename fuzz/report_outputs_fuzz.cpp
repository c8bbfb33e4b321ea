// libFuzzer target for the values a location report carries into the
// program's outputs. The bytes build a short run of reports - any of the
// location fields (and a few keys beside them) holding a value of any type:
// integers, doubles with any bit pattern (NaN, infinities, huge), text in any
// bytes, byte vectors - with any time stamp and any set of supported fields,
// some of them marked as coming from a source that streams its sentences,
// mixed with such streamed sentences (any bytes), and hand them to the report
// handling that the main window uses, writing its files into a folder of its
// own. Besides crashes and sanitizer findings it checks what each output
// promises:
//   - the NMEA log only grows at its end: streamed sentences are appended as
//     handed over with each run of CR and LF made one CR LF; a report marked
//     as streamed and an on-demand report add nothing; when every report is
//     marked, the log is exactly the streamed sentences; with the NMEA log
//     unticked there is no log at all;
//   - every synthesised NMEA line is "$GPGGA," or "$GPRMC," with the right
//     number of fields, only printable ASCII and a correct checksum, ending
//     in CR LF;
//   - the position file is one line ending in CR LF;
//   - the live page's script is one call with a valid JSON object;
//   - the message log and the detail text are UTF-8 with CR LF line ends;
//   - the GPX track always ends with its closing tags and holds no NaN or
//     infinity.
#include <fuzzer/FuzzedDataProvider.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_checks.h"
#include "platform/file_sync.h"
#include "platform/propvariant.h"
#include "report/gpx_track.h"
#include "report/live_page.h"
#include "report/report_processor.h"
#include "sensor/memory_report.h"
#include "sensor/sensor_callback.h"

namespace {

using fuzz::Check;

// ---------------------------------------------------------------- checks

// Checks a text that is only synthesised sentences: GGA and RMC in turn.
void CheckSynthesisedNmea(std::string_view log) {
    std::size_t at = 0;
    bool expectGga = true;
    while (at < log.size()) {
        const std::size_t end = log.find("\r\n", at);
        Check(end != std::string_view::npos);
        const std::string_view line = log.substr(at, end - at);
        at = end + 2;

        const std::string_view name = expectGga ? "$GPGGA," : "$GPRMC,";
        const std::size_t commas = expectGga ? 14 : 12;
        expectGga = !expectGga;
        Check(line.substr(0, name.size()) == name);
        Check(line.size() >= 4 && line[line.size() - 3] == '*');
        const std::string_view body = line.substr(1, line.size() - 4);
        unsigned sum = 0;
        std::size_t seen = 0;
        for (char c : body) {
            Check(c >= 0x20 && c <= 0x7E && c != '$' && c != '*');
            sum ^= static_cast<unsigned char>(c);
            if (c == ',') ++seen;
        }
        Check(seen == commas);
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", sum);
        Check(line.substr(line.size() - 2) == std::string_view(hex, 2));
    }
    Check(expectGga);  // whole pairs
}

// A small JSON checker: one value, then nothing.
class JsonChecker {
public:
    explicit JsonChecker(std::string_view text) : m_text(text) {}
    bool Valid() {
        if (!Value(0)) return false;
        Blanks();
        return m_at == m_text.size();
    }

private:
    void Blanks() {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r' || m_text[m_at] == '\t'))
            ++m_at;
    }
    bool Literal(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word) return false;
        m_at += word.size();
        return true;
    }
    bool Digits() {
        const std::size_t start = m_at;
        while (m_at < m_text.size() && m_text[m_at] >= '0' && m_text[m_at] <= '9') ++m_at;
        return m_at > start;
    }
    bool Number() {
        if (m_at < m_text.size() && m_text[m_at] == '-') ++m_at;
        if (m_at < m_text.size() && m_text[m_at] == '0') {
            ++m_at;
        } else if (!Digits()) {
            return false;
        }
        if (m_at < m_text.size() && m_text[m_at] == '.') {
            ++m_at;
            if (!Digits()) return false;
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-')) ++m_at;
            if (!Digits()) return false;
        }
        return true;
    }
    bool String() {
        ++m_at;  // the opening quote
        while (m_at < m_text.size()) {
            const auto c = static_cast<unsigned char>(m_text[m_at++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (m_at >= m_text.size()) return false;
                const char e = m_text[m_at++];
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i) {
                        if (m_at >= m_text.size() || !std::isxdigit(static_cast<unsigned char>(m_text[m_at++])))
                            return false;
                    }
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            }
        }
        return false;
    }
    bool Value(int depth) {
        if (depth > 32) return false;
        Blanks();
        if (m_at >= m_text.size()) return false;
        const char c = m_text[m_at];
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++m_at;
            Blanks();
            if (m_at < m_text.size() && m_text[m_at] == close) {
                ++m_at;
                return true;
            }
            for (;;) {
                if (c == '{') {
                    Blanks();
                    if (m_at >= m_text.size() || m_text[m_at] != '"' || !String()) return false;
                    Blanks();
                    if (!Literal(":")) return false;
                }
                if (!Value(depth + 1)) return false;
                Blanks();
                if (Literal(",")) continue;
                return Literal(std::string_view(&close, 1));
            }
        }
        if (c == '"') return String();
        if (c == 't') return Literal("true");
        if (c == 'f') return Literal("false");
        if (c == 'n') return Literal("null");
        return Number();
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

void CheckLivePageScript(const std::string& text) {
    constexpr std::string_view head = "zantropePosition(";
    constexpr std::string_view tail = ");\n";
    Check(text.size() > head.size() + tail.size());
    Check(text.compare(0, head.size(), head) == 0);
    Check(text.compare(text.size() - tail.size(), tail.size(), tail) == 0);
    JsonChecker json(std::string_view(text).substr(head.size(), text.size() - head.size() - tail.size()));
    Check(json.Valid());
}

void CheckPositionFile(const std::string& text) {
    Check(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
    Check(text.find_first_of("\r\n") == text.size() - 2);
}

// No "nan" or "inf" where a number belongs.
bool HasNonFinite(std::string_view text) {
    for (std::string_view word : {"nan", "NAN", "inf", "INF"}) {
        for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
            // Preceded by a quote, '>' or a sign: a number's place.
            if (at > 0 && (text[at - 1] == '"' || text[at - 1] == '>' || text[at - 1] == '-')) return true;
        }
    }
    return false;
}

void CheckGpx(const std::string& text) {
    const std::string& tail = GpxTrackWriter::Tail();
    Check(text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0);
    Check(fuzz::IsUtf8(text));
    Check(!HasNonFinite(text));
}

// What the NMEA log holds of streamed sentences: the bytes as handed over,
// each maximal run of CR and LF made one CR LF.
std::string OneCrLfPerBreak(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '\r' && text[i] != '\n') {
            out += text[i++];
            continue;
        }
        while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
        out += "\r\n";
    }
    return out;
}

// ---------------------------------------------------------------- files

// A file's text ("" when it cannot be opened), read with plain calls: a
// stream's buffer and locale set-up cost more than the read itself.
std::string ReadFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The folder the outputs go to, made once, emptied before every input. It
// is made in memory (/dev/shm) where there is such a folder: the processor
// flushes its list of open files to the disk with every change, and on a
// disk those flushes took nine tenths of the run. Elsewhere it goes below
// TMPDIR.
bool IsWritableFolder(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

const std::string& OutputFolder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string base = IsWritableFolder("/dev/shm") ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
        std::string pattern = base + "/zantrope-fuzz-XXXXXX";
        Check(::mkdtemp(pattern.data()) != nullptr);
        return pattern;
    }();
    return folder;
}

// The NMEA log and the GPX track are flushed to the disk by a thread of the
// processor's own; what they hold is checked here, not that they reach a
// disk, so the flush does nothing.
int NoFlush(int) { return 0; }

void EmptyFolder(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    Check(dir != nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") ::unlink((folder + "/" + name).c_str());
    }
    ::closedir(dir);
}

void RemoveFolder() {
    EmptyFolder(OutputFolder());
    ::rmdir(OutputFolder().c_str());
}

// The NMEA logs in the folder (any file ending in ".log").
std::vector<std::string> NmeaLogsIn(const std::string& folder) {
    std::vector<std::string> found;
    DIR* dir = ::opendir(folder.c_str());
    Check(dir != nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) found.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    return found;
}

// The NMEA log the processor chose (its name comes from the first report's
// time) and its text so far ("" before it is named or exists). That no other
// log is written is checked once at the end of the input.
std::string NmeaLogPathOf(const CReportProcessor& processor) {
    const std::string& path = processor.NmeaLogPath();
    return !path.empty() && path.back() != '/' ? path : std::string();
}

std::string NmeaLogText(const CReportProcessor& processor) {
    const std::string path = NmeaLogPathOf(processor);
    return path.empty() ? std::string() : ReadFile(path);
}

// ---------------------------------------------------------------- reports

// Doubles of every kind: any bit pattern, the special values, ordinary
// numbers and coordinates.
double AnyDouble(FuzzedDataProvider& in) {
    constexpr double kSpecial[] = {
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::denorm_min(),
        -0.0,
        0.0,
        1e300,
        -1e300,
        2147483648.0,
        -2147483649.0,
        999999999.95,
        359.99,
        90.0,
        -180.0,
        0.05,
    };
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: {
        const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    case 1: return in.PickValueInArray(kSpecial);
    case 2: return in.ConsumeFloatingPointInRange(-200.0, 200.0);
    default: return in.ConsumeFloatingPoint<double>();
    }
}

SYSTEMTIME AnyTimestamp(FuzzedDataProvider& in) {
    SYSTEMTIME ts{};
    if (in.ConsumeBool()) {
        ts.wYear = in.ConsumeIntegral<std::uint16_t>();
        ts.wMonth = in.ConsumeIntegral<std::uint16_t>();
        ts.wDay = in.ConsumeIntegral<std::uint16_t>();
        ts.wHour = in.ConsumeIntegral<std::uint16_t>();
        ts.wMinute = in.ConsumeIntegral<std::uint16_t>();
        ts.wSecond = in.ConsumeIntegral<std::uint16_t>();
        ts.wMilliseconds = in.ConsumeIntegral<std::uint16_t>();
    } else {
        ts.wYear = in.ConsumeIntegralInRange<std::uint16_t>(1990, 2100);
        ts.wMonth = in.ConsumeIntegralInRange<std::uint16_t>(1, 12);
        ts.wDay = in.ConsumeIntegralInRange<std::uint16_t>(1, 31);
        ts.wHour = in.ConsumeIntegralInRange<std::uint16_t>(0, 23);
        ts.wMinute = in.ConsumeIntegralInRange<std::uint16_t>(0, 59);
        ts.wSecond = in.ConsumeIntegralInRange<std::uint16_t>(0, 59);
        ts.wMilliseconds = in.ConsumeIntegralInRange<std::uint16_t>(0, 999);
    }
    ts.wDayOfWeek = in.ConsumeIntegral<std::uint16_t>();
    return ts;
}

// The location fields are property ids 2..39 of one format id; the ids just
// outside are there too, as a sensor may send keys the program does not know.
constexpr DWORD kLastProbedId = 41;

PROPERTYKEY KeyWithId(DWORD pid) { return PROPERTYKEY{SENSOR_DATA_TYPE_LATITUDE_DEGREES.fmtid, pid}; }

ComPtr<MemoryReport> AnyReport(FuzzedDataProvider& in) {
    ComPtr<MemoryReport> report = MemoryReport::Create();
    report->SetTimestamp(AnyTimestamp(in));
    const int values = in.ConsumeIntegralInRange(0, 24);
    for (int i = 0; i < values && in.remaining_bytes() > 0; ++i) {
        const PROPERTYKEY key = KeyWithId(in.ConsumeIntegralInRange<DWORD>(0, kLastProbedId));
        PROPVARIANT v;
        PropVariantInit(&v);
        switch (in.ConsumeIntegralInRange(0, 10)) {
        case 0: report->SetInt(key, in.ConsumeIntegral<std::int32_t>()); break;
        case 1:
        case 2: report->SetDouble(key, AnyDouble(in)); break;
        case 3:
            v.vt = VT_R4;
            v.fltVal = static_cast<float>(AnyDouble(in));  // out of range gives an infinity, as a sensor might
            report->SetValue(key, v);
            break;
        case 4:
            v.vt = VT_I2;
            v.iVal = in.ConsumeIntegral<std::int16_t>();
            report->SetValue(key, v);
            break;
        case 5:
            InitPropVariantFromUInt32(in.ConsumeIntegral<std::uint32_t>(), &v);
            report->SetValue(key, v);
            break;
        case 6:
            InitPropVariantFromBoolean(in.ConsumeBool(), &v);
            report->SetValue(key, v);
            break;
        case 7: report->SetText(key, in.ConsumeRandomLengthString(300)); break;
        case 8: {
            const std::string bytes = in.ConsumeRandomLengthString(80);
            report->SetBytes(key, bytes.data(), bytes.size());
            break;
        }
        case 9: {
            std::vector<std::int32_t> ints(in.ConsumeIntegralInRange<std::size_t>(0, 40));
            for (std::int32_t& n : ints) n = in.ConsumeIntegral<std::int32_t>();
            report->SetInt32Vector(key, ints);
            break;
        }
        default: {
            std::vector<double> doubles(in.ConsumeIntegralInRange<std::size_t>(0, 40));
            for (double& d : doubles) d = AnyDouble(in);
            report->SetDoubleVector(key, doubles);
            break;
        }
        }
        PropVariantClear(&v);
    }
    return report;
}

// The report handling with its window operations recorded.
class Processor final : public CReportProcessor {
public:
    std::string log;
    std::string detail;
    bool nmeaLogChecked = true;
    bool detailOpen = true;

protected:
    void AppendLog(std::string_view text) override { log += text; }
    BOOL IsNmeaLogChecked() override { return nmeaLogChecked ? TRUE : FALSE; }
    BOOL IsDetailWindowOpen() override { return detailOpen ? TRUE : FALSE; }
    void SetDetailText(const std::string& text) override {
        Check(fuzz::IsUtf8(text));
        Check(fuzz::LinesEndInCrLf(text));
        detail = text;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The folder's name is made first, so that it is destroyed only after
    // the folder is removed at exit.
    const std::string& folder = OutputFolder();
    static const bool setUp = (std::atexit(RemoveFolder), SetFileFlushFunction(&NoFlush), true);
    (void)setUp;
    EmptyFolder(folder);

    FuzzedDataProvider in(data, size);
    Processor processor;
    processor.SetPositionFilePath(folder + "/~pos.txt");
    processor.PrepareReceiving(folder, folder);
    const std::uint64_t supported = in.ConsumeIntegral<std::uint64_t>();
    CPropList fields;
    for (DWORD pid = 0; pid <= kLastProbedId; ++pid) {
        if (supported & (std::uint64_t{1} << pid)) fields.SetFromKey(KeyWithId(pid));
    }
    processor.SetSupportedFields(fields);
    processor.SetCalcSpeed(in.ConsumeBool() ? TRUE : FALSE);
    processor.SetTimeZoneBias(BiasToSpan(in.ConsumeIntegralInRange(-1440, 1440)));
    processor.detailOpen = in.ConsumeBool();
    processor.nmeaLogChecked = in.ConsumeIntegralInRange(0, 7) != 0;
    const bool sensorSentences = processor.SupportedFields().NMEA_SENTENCE != 0;

    // A run of steps, each a report (on demand or not, marked as streamed or
    // not) or sentences a source streams.
    bool streamedAny = false;  // some sentences were handed over
    bool allMarked = true;     // every report written to the log was marked
    std::string streamed;      // what the log must hold of them
    std::string logText;       // the NMEA log after the last step
    const int steps = in.ConsumeIntegralInRange(1, 6);
    for (int i = 0; i < steps; ++i) {
        const int kind = in.ConsumeIntegralInRange(0, 4);
        if (kind == 0) {
            const std::string text = in.ConsumeRandomLengthString(400);
            processor.HandleSentences(text);
            const std::string after = NmeaLogText(processor);
            const std::string added = processor.nmeaLogChecked ? OneCrLfPerBreak(text) : std::string();
            Check(after == logText + added);
            streamed += added;
            streamedAny = streamedAny || !added.empty();
            logText = after;
            continue;
        }
        const bool onDemand = kind == 1;
        const bool marked = in.ConsumeBool();
        ComPtr<MemoryReport> report = AnyReport(in);
        if (marked) report->SetInt(SENSOR_DATA_NMEA_STREAMED, 1);
        if (!onDemand && !marked) allMarked = false;
        processor.HandleReport(report.Get(), onDemand ? TRUE : FALSE, onDemand ? FALSE : TRUE);

        CheckPositionFile(ReadFile(processor.PositionFilePath()));
        CheckLivePageScript(ReadFile(LivePageScriptPath(processor.PositionFilePath())));
        Check(fuzz::IsUtf8(processor.log));
        Check(fuzz::LinesEndInCrLf(processor.log));

        // The log only grows at its end; a marked or on-demand report adds
        // nothing, and without the sensor's own sentences what another
        // report adds is synthesised pairs.
        const std::string after = NmeaLogText(processor);
        Check(after.compare(0, logText.size(), logText) == 0);
        const std::string_view added = std::string_view(after).substr(logText.size());
        if (onDemand || marked) Check(added.empty());
        if (!sensorSentences) CheckSynthesisedNmea(added);
        logText = after;
    }

    // At most one NMEA log, the one the processor named; none when the log
    // is unticked.
    const std::vector<std::string> logs = NmeaLogsIn(folder);
    Check(logs.size() <= 1);
    const std::string nmeaLog = logs.empty() ? std::string() : logs.front();
    if (!nmeaLog.empty()) Check(nmeaLog == NmeaLogPathOf(processor));
    if (!processor.nmeaLogChecked) Check(nmeaLog.empty());
    Check(fuzz::LinesEndInCrLf(logText));
    // Sentences streamed and every report marked: the log is exactly what
    // was streamed, nothing made up among it.
    if (allMarked) Check(logText == streamed);
    // Without streamed sentences and without the sensor's own sentences, the
    // log is synthesised pairs only.
    if (!nmeaLog.empty() && !streamedAny && !sensorSentences) CheckSynthesisedNmea(logText);
    if (!nmeaLog.empty()) {
        const std::string gpx = GpxPathForNmeaLog(nmeaLog);
        if (Exists(gpx)) CheckGpx(ReadFile(gpx));
    }
    return 0;
}
