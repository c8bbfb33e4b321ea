// The serial sensor against a pseudo-terminal that plays a recording of a
// real receiver, as a USB receiver would send it.
#include "sensor/sources/serial/serial_sensor.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "nmea/checksum.h"
#include "platform/calendar.h"
#include "platform/format.h"
#include "report/report_values.h"
#include "sensor/sensor_callback.h"
#include "sensor/sources/common/live_nmea_sensor.h"
#include "support/fake_serial_system.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

using Record = RecordingSink::Record;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A receiver on a pseudo-terminal: plays the recording round and round (or
// once) at the given baud rate (ten bits a byte) until stopped or unplugged.
class FakeReceiver {
public:
    enum class Playing { Now, Later };
    FakeReceiver(std::string recording, int baud, Playing playing = Playing::Now, bool once = false)
        : m_recording(std::move(recording)), m_baud(baud), m_once(once) {
        if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) return;
        m_slaveName = ::ttyname(m_slave);
        if (playing == Playing::Now) Play();
    }
    void Play() {
        if (!m_recording.empty() && !m_thread.joinable()) m_thread = std::thread([this] { PlayLoop(); });
    }
    bool Done() const { return m_done; }
    ~FakeReceiver() { Unplug(); }
    void Unplug() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_master >= 0) ::close(m_master);
        if (m_slave >= 0) ::close(m_slave);
        m_master = m_slave = -1;
    }
    const std::string& SlaveName() const { return m_slaveName; }
    bool Ok() const { return m_master >= 0; }

private:
    void PlayLoop() {
        const auto chunk = static_cast<std::size_t>(std::max(1, m_baud / 10 / 50));  // 20 ms worth, at least 1
        std::size_t at = 0;
        while (!m_stop) {
            const std::size_t n = std::min(chunk, m_recording.size() - at);
            if (::write(m_master, m_recording.data() + at, n) < 0 && errno != EAGAIN && errno != EIO) return;
            at += n;
            if (at == m_recording.size()) {
                if (m_once) break;
                at = 0;
            }
            std::this_thread::sleep_for(20ms);
        }
        m_done = true;
    }
    std::string m_recording;
    int m_baud;
    bool m_once = false;
    std::atomic<bool> m_done{false};
    int m_master = -1, m_slave = -1;
    std::string m_slaveName;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class SerialPorts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_temp.Path().empty());
        m_dir = m_temp.Path();
        std::filesystem::create_directories(m_dir / "by-id");
    }
    // A stable name for a port, as udev makes under /dev/serial/by-id.
    std::string Link(const std::string& target) {
        const auto link = m_dir / "by-id" / "usb-Test_GNSS_receiver-if00";
        std::filesystem::remove(link);
        std::filesystem::create_symlink(target, link);
        return link.string();
    }
    SerialSensorSource::Options Options() const {
        SerialSensorSource::Options o;
        o.patterns = {(m_dir / "by-id" / "*").string()};
        o.sensor.probeTime = 1500ms;
        o.sensor.retryInterval = 100ms;
        return o;
    }
    // Plays the recording once on a port, beginning only when the port is
    // open and set to its first speed, so that the probe hears everything
    // it sends; records until the sentences reach the given length (20 s
    // at most) and the given number of reports. Empty when there is no
    // port to play on; a wait that ran out is a failure of the test.
    ComPtr<RecordingSink> PlayOnceFromTheStart(const std::string& recording, std::size_t sentenceBytes,
                                               std::size_t reports = 0) {
        FakeReceiver receiver(recording, 115200, FakeReceiver::Playing::Later, true);
        if (!receiver.Ok()) return {};
        Link(receiver.SlaveName());
        SerialSensorSource source(Options());
        const std::vector<ComPtr<ISensor>> sensors = source.Sensors();
        if (sensors.size() != 1u) return {};
        const ComPtr<RecordingSink> sink = RecordingSink::Create();
        sensors[0]->SetEventSink(sink.Get());
        const bool open = sink->WaitFor([](const Record& s) {
            return std::find(s.states.begin(), s.states.end(), SENSOR_STATE_INITIALIZING) != s.states.end();
        });
        if (open) {
            std::this_thread::sleep_for(200ms);
            receiver.Play();
        }
        const bool all = open &&
                         sink->WaitFor([&](const Record& s) { return s.sentences.size() >= sentenceBytes; }, 20s) &&
                         sink->WaitFor([&](const Record& s) { return s.reports.size() >= reports; });
        sensors[0]->SetEventSink(nullptr);
        EXPECT_TRUE(all) << "port open " << open << ", " << sink->Sentences().size() << " of " << sentenceBytes
                         << " bytes of sentences, " << sink->Reports().size() << " of " << reports << " reports";
        return sink;
    }
    TempDir m_temp{"zantrope-serial"};
    std::filesystem::path m_dir;
};

std::string Name(ISensor* s) {
    BSTR name = nullptr;
    s->GetFriendlyName(&name);
    const std::string out = name ? Utf16ToUtf8(std::u16string_view(name)) : std::string();
    SysFreeString(name);
    return out;
}

TEST_F(SerialPorts, ReadsAReceiverAndPassesItsOwnSentencesOn) {
    // A Garmin at its 4800 baud, an RTK receiver at 115200 baud.
    const struct Case {
        const char* recording;
        int baud;
        std::size_t reports;
    } cases[] = {{"garmin15x.log", 4800, 2}, {"nmea-rtk.log", 115200, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recording);
        const std::string recording = ReadFile(std::string(ZANTROPE_TEST_DATA) + "/receivers/" + c.recording);
        FakeReceiver receiver(recording, c.baud);
        ASSERT_TRUE(receiver.Ok());
        const std::string port = Link(receiver.SlaveName());
        SerialSensorSource source(Options());
        const std::vector<ComPtr<ISensor>> sensors = source.Sensors();
        ASSERT_EQ(sensors.size(), 1u);
        EXPECT_EQ(Name(sensors[0].Get()), "シリアル: " + port);
        const ComPtr<RecordingSink> sink = RecordingSink::Create();
        sensors[0]->SetEventSink(sink.Get());
        const bool got = sink->WaitFor([&](const Record& s) { return s.reports.size() >= c.reports; });
        sensors[0]->SetEventSink(nullptr);
        ASSERT_TRUE(got);

        // Every report is a fix of the recording, with its sentences as sent.
        std::vector<NmeaEpoch> fixes;
        for (NmeaEpoch& e : ParseNmeaEpochs(recording))
            if (NmeaFixIsValid(e)) fixes.push_back(std::move(e));
        for (const ComPtr<ISensorDataReport>& r : sink->Reports()) {
            SYSTEMTIME ts{};
            r->GetTimestamp(&ts);
            const auto match = std::find_if(fixes.begin(), fixes.end(), [&](const NmeaEpoch& e) {
                return e.time->hour == ts.wHour && e.time->minute == ts.wMinute && e.time->second == ts.wSecond &&
                       e.time->millisecond == ts.wMilliseconds;
            });
            ASSERT_NE(match, fixes.end());
            EXPECT_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES), *match->latitude);
            EXPECT_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LONGITUDE_DEGREES), *match->longitude);
            // The NMEA text is the receiver's own lines, byte for byte.
            const std::string text = ReadReportText(r.Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE);
            for (std::size_t start = 0; start < text.size();) {
                const std::size_t end = text.find("\r\n", start);
                ASSERT_NE(end, std::string::npos);
                const std::string line = text.substr(start, end - start);
                EXPECT_NE(recording.find(line), std::string::npos) << line;
                start = end + 2;
            }
        }
        EXPECT_NE(static_cast<SerialSensor*>(sensors[0].Get())->BaudRate(), 0);
    }
}

TEST_F(SerialPorts, UnplugLeavesAndReplugComesBack) {
    const std::string recording = ReadFile(std::string(ZANTROPE_TEST_DATA) + "/receivers/nmea-rtk.log");
    auto receiver = std::make_unique<FakeReceiver>(recording, 115200);
    Link(receiver->SlaveName());
    SerialSensorSource source(Options());
    const ComPtr<ISensor> sensor = source.Sensors().at(0);
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    ASSERT_TRUE(sink->WaitFor([](const Record& s) { return !s.reports.empty(); }));

    // Unplugged: the port and its name go away.
    receiver->Unplug();
    std::filesystem::remove(m_dir / "by-id" / "usb-Test_GNSS_receiver-if00");
    ASSERT_TRUE(sink->WaitFor([](const Record& s) { return s.leaves == 1; }));
    SensorState state{};
    sensor->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_NOT_AVAILABLE);
    const std::size_t before = sink->ReportCount();

    // Plugged in again (another pseudo-terminal under the same stable name).
    receiver = std::make_unique<FakeReceiver>(recording, 115200);
    Link(receiver->SlaveName());
    EXPECT_TRUE(sink->WaitFor([&](const Record& s) { return s.reports.size() > before; }));
    sensor->SetEventSink(nullptr);
    EXPECT_EQ(sink->Leaves(), 1);
    EXPECT_EQ(source.Sensors().at(0).Get(), sensor.Get());  // the same sensor
}

TEST_F(SerialPorts, APortAnotherProgramHoldsIsLeftAlone) {
    const std::string recording = ReadFile(std::string(ZANTROPE_TEST_DATA) + "/receivers/nmea-rtk.log");
    FakeReceiver receiver(recording, 115200);
    Link(receiver.SlaveName());
    // Another program holds the port with a lock.
    const int other = ::open(receiver.SlaveName().c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    SerialSensorSource source(Options());
    const ComPtr<ISensor> sensor = source.Sensors().at(0);
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    EXPECT_TRUE(sink->WaitFor(
        [](const Record& s) { return !s.states.empty() && s.states.back() == SENSOR_STATE_NOT_AVAILABLE; }));
    EXPECT_NE(Name(sensor.Get()).find("他のプログラムが使用中"), std::string::npos);
    std::this_thread::sleep_for(300ms);
    sensor->SetEventSink(nullptr);
    EXPECT_TRUE(sink->Reports().empty());
    EXPECT_EQ(sink->Leaves(), 0);
    // One line in the log, however often the port is tried.
    ASSERT_EQ(sink->LogLines().size(), 1u);
    EXPECT_EQ(sink->LogLines()[0], Name(sensor.Get()) + "\r\n");
    ::close(other);
}

TEST_F(SerialPorts, APortTheUserMayNotReadSaysHowToFixIt) {
    FakeReceiver receiver("", 4800);
    const std::string port = Link(receiver.SlaveName());
    SerialSensorSource::Options o = Options();
    o.readable = [](const std::string&) { return false; };
    SerialSensorSource source(o);
    const ComPtr<ISensor> sensor = source.Sensors().at(0);
    SensorState state{};
    sensor->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_ACCESS_DENIED);
    const std::string name = Name(sensor.Get());
    EXPECT_NE(name.find(port), std::string::npos) << name;
    EXPECT_NE(name.find("グループに入り"), std::string::npos) << name;
    EXPECT_NE(name.find("usermod -aG"), std::string::npos) << name;
}

TEST_F(SerialPorts, EachDeviceIsListedOnceUnderItsStableName) {
    FakeReceiver receiver("", 4800);
    const std::string port = Link(receiver.SlaveName());
    const std::vector<std::string> ports =
        ListSerialPorts({(m_dir / "by-id" / "*").string(), receiver.SlaveName(), (m_dir / "none*").string()});
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0], port);
}

// Records what a watched source tells.
class ChangeLog {
public:
    ISensorSource::ChangeHandler Handler() {
        return [this](ISensor* sensor, bool arrived) {
            std::lock_guard lock(m_mutex);
            m_changes.emplace_back(ComPtr<ISensor>(sensor), arrived);
            m_cv.notify_all();
        };
    }
    // Waits for the nth change (from 1) and returns it.
    std::pair<ComPtr<ISensor>, bool> Wait(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, timeout, [&] { return m_changes.size() >= n; })) return {};
        return m_changes[n - 1];
    }
    std::size_t Count() {
        std::lock_guard lock(m_mutex);
        return m_changes.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::pair<ComPtr<ISensor>, bool>> m_changes;
};

TEST_F(SerialPorts, PortsThatComeAndGoAreTold) {
    SerialSensorSource source(Options());
    ChangeLog changes;
    source.Watch(changes.Handler());
    EXPECT_TRUE(source.Sensors().empty());

    // Plugged in: a port appears under its stable name.
    FakeReceiver receiver("", 4800);
    const std::string port = Link(receiver.SlaveName());
    const auto [arrived, isArrival] = changes.Wait(1);
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(isArrival);
    EXPECT_EQ(Name(arrived.Get()), "シリアル: " + port);
    SensorState state{};
    arrived->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_NO_DATA);
    ASSERT_EQ(source.Sensors().size(), 1u);
    EXPECT_EQ(source.Sensors()[0].Get(), arrived.Get());

    // Unplugged: the same sensor departs and is no longer listed.
    std::filesystem::remove(port);
    const auto [departed, isArrival2] = changes.Wait(2);
    ASSERT_TRUE(departed);
    EXPECT_FALSE(isArrival2);
    EXPECT_EQ(departed.Get(), arrived.Get());
    EXPECT_TRUE(source.Sensors().empty());

    // Plugged in again: the same sensor arrives.
    Link(receiver.SlaveName());
    const auto [back, isArrival3] = changes.Wait(3);
    ASSERT_TRUE(back);
    EXPECT_TRUE(isArrival3);
    EXPECT_EQ(back.Get(), arrived.Get());
    std::filesystem::remove(port);
    changes.Wait(4);

    // Not watched any more: nothing is told.
    source.Watch({});
    Link(receiver.SlaveName());
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(changes.Count(), 4u);
}

TEST_F(SerialPorts, AMissingDeviceIsNotAPermissionProblem) {
    FakeReceiver receiver("", 4800);
    const std::filesystem::path dangling = m_dir / "by-id" / "usb-Gone-if00";
    std::filesystem::create_symlink(m_dir / "ttyUSB7", dangling);
    const struct Case {
        std::string path;
        SerialAccess access;
    } cases[] = {
        {dangling.string(), SerialAccess::Missing},
        {(m_dir / "no-such-folder" / "ttyUSB0").string(), SerialAccess::Missing},
        {receiver.SlaveName(), SerialAccess::Readable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CheckSerialAccess(c.path), c.access);
    }

    // Listed with the real reason, and not usable.
    SerialSensorSource source(Options());
    const std::vector<ComPtr<ISensor>> sensors = source.Sensors();
    ASSERT_EQ(sensors.size(), 1u);
    const std::string name = Name(sensors[0].Get());
    EXPECT_NE(name.find("デバイスがありません"), std::string::npos) << name;
    EXPECT_NE(name.find((m_dir / "ttyUSB7").string()), std::string::npos) << name;
    EXPECT_EQ(name.find("権限"), std::string::npos) << name;
    SensorState state{};
    sensors[0]->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_ERROR);
}

}  // namespace

namespace {

// Every sentence the receiver sends goes to the NMEA log: from the very
// first, which the speed probe reads, through epochs without a fix (the
// GPSmap-76S records a simulator that never has one; hemi starts with a
// long stretch without), to the last.
TEST_F(SerialPorts, StreamsEverySentenceFromTheFirstOnFixOrNot) {
    for (const char* name : {"GPSmap-76S.log", "hemi.log"}) {
        SCOPED_TRACE(name);
        const std::string recording = ReadFile(std::string(ZANTROPE_TEST_DATA) + "/receivers/" + name);
        NmeaEpochParser reference;
        reference.KeepStream();
        std::vector<NmeaEpoch> ignored;
        reference.Push(recording, ignored);
        reference.Finish(ignored);
        const std::string expected = reference.TakeStream();
        ASSERT_FALSE(expected.empty());

        const ComPtr<RecordingSink> sink = PlayOnceFromTheStart(recording, expected.size());
        ASSERT_TRUE(sink);
        EXPECT_EQ(sink->Sentences(), expected);
        // Reports carry their epoch's sentences for display, and say the log
        // has them already.
        for (const ComPtr<ISensorDataReport>& r : sink->Reports()) {
            EXPECT_TRUE(ReportHasValue(r.Get(), SENSOR_DATA_NMEA_STREAMED));
            EXPECT_NE(expected.find(ReadReportText(r.Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE)), std::string::npos);
        }
    }
}

// Every line with a valid checksum reaches the NMEA log as sent, whatever
// its address: a Unicore receiver's $GYOACC and $SNRSTAT, a two-letter
// address, a long one, an AIS sentence. Lines that are no sentence do not.
TEST_F(SerialPorts, PassesOnSentencesOfAnyAddress) {
    std::string recording, expected;
    for (int second = 10; second < 13; ++second) {
        const std::string t = Format("1430%02d.00", second);
        const std::string sentences[] = {
            WithNmeaChecksum("$GNGGA," + t + ",3540.0,N,13946.0,E,1,12,0.8,40.0,M,36.7,M,,"),
            WithNmeaChecksum("$GNRMC," + t + ",A,3540.0,N,13946.0,E,0.0,0.0,181226,,,A"),
            WithNmeaChecksum("$GYOACC," + t + ",0.012,0.009,0.021,0.005"),
            WithNmeaChecksum("$SNRSTAT,1,2,45,38,12"),
            WithNmeaChecksum("$GN," + t),
            WithNmeaChecksum("$UNICOREHEADINGSTATUS," + t + ",1"),
            WithNmeaChecksum("!AIVDM,1,1,,B,177KQJ5000G?tO`K>RA1wUbN0TKH,0"),
        };
        const std::string refused[] = {
            "$GYOACC," + t + ",0.012*00",         // wrong checksum
            WithNmeaChecksum("$snrstat,1,2,45"),  // lower-case address
            WithNmeaChecksum("$GYOACC,\x01"),     // control character
        };
        for (const std::string& line : sentences) {
            recording += line + "\r\n";
            expected += line + "\r\n";
        }
        for (const std::string& line : refused) recording += line + "\r\n";
    }

    const ComPtr<RecordingSink> sink = PlayOnceFromTheStart(recording, expected.size(), 2);
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->Sentences(), expected);
    // The fixes are those of the GGA and RMC alone.
    for (const ComPtr<ISensorDataReport>& r : sink->Reports()) {
        EXPECT_DOUBLE_EQ(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES), 35.0 + 40.0 / 60.0);
        EXPECT_NE(ReadReportText(r.Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE).find("$GYOACC,"), std::string::npos);
    }
}

// A receiver that talks, but in a binary protocol: the message log says so
// once, however often the port is probed again.
TEST_F(SerialPorts, AReceiverOfBytesWithoutSentencesIsNamedOnce) {
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>(0xB5 ^ (i * 37 & 0xFF));
    std::replace(binary.begin(), binary.end(), '$', '#');
    std::replace(binary.begin(), binary.end(), '!', '#');
    FakeReceiver receiver(binary, 115200);
    ASSERT_TRUE(receiver.Ok());
    const std::string port = Link(receiver.SlaveName());
    SerialSensorSource::Options options = Options();
    options.sensor.probeTime = 100ms;
    SerialSensorSource source(options);
    const std::vector<ComPtr<ISensor>> sensors = source.Sensors();
    ASSERT_EQ(sensors.size(), 1u);
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensors[0]->SetEventSink(sink.Get());
    // Three rounds of probing at every speed.
    const bool probed = sink->WaitFor(
        [](const Record& s) { return std::count(s.states.begin(), s.states.end(), SENSOR_STATE_INITIALIZING) >= 3; },
        15s);
    sensors[0]->SetEventSink(nullptr);
    ASSERT_TRUE(probed);
    EXPECT_EQ(sink->LogLines(), std::vector<std::string>{NoSentencesLine(port)});
    EXPECT_TRUE(sink->Sentences().empty());
}

}  // namespace

namespace {

// A "port" whose open would hang (a FIFO without a writer: a blocking open
// waits for one for ever): listing it, starting it and stopping it all
// return at once, as the window's thread calls them.
TEST_F(SerialPorts, APortWhoseOpenWouldHangHoldsNothingUp) {
    const std::filesystem::path fifo = m_dir / "fifo-port";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, m_dir / "by-id" / "usb-Hanging-if00");
    const auto start = std::chrono::steady_clock::now();
    SerialSensorSource source(Options());
    const std::vector<ComPtr<ISensor>> sensors = source.Sensors();
    ASSERT_EQ(sensors.size(), 1u);
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensors[0]->SetEventSink(sink.Get());
    std::this_thread::sleep_for(300ms);  // the sensor's thread has tried it
    sensors[0]->SetEventSink(nullptr);
    SensorState state{};
    sensors[0]->GetState(&state);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_NE(state, SENSOR_STATE_READY);
    EXPECT_TRUE(sink->Reports().empty());
}

}  // namespace

namespace {

NmeaEpoch EpochAt(int hour, int minute, int second) {
    NmeaEpoch e;
    e.time = NmeaTime{hour, minute, second, 0, ""};
    return e;
}

std::int64_t At(int year, int month, int day, int hour, int minute, int second) {
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// An epoch without a date of its own takes the last date the receiver sent,
// else the day that puts its time nearest to the present: a fix from just
// before midnight read just after it belongs to the day before, one from
// just after midnight read just before it (a system clock a little slow) to
// the day after.
TEST(SerialEpochDate, FallsBackToTheLastDateSentElseTheNearestDay) {
    const NmeaDate own{2021, 6, 30};
    const NmeaDate lastSent{2019, 4, 6};
    struct Case {
        const char* what;
        std::optional<NmeaDate> date, lastKnownDate;
        int hour, minute, second;
        std::int64_t now;
        NmeaDate expected;
    } cases[] = {
        {"its own date", own, lastSent, 23, 59, 59, At(2024, 3, 1, 0, 0, 10), own},
        {"the last date sent", std::nullopt, lastSent, 23, 59, 59, At(2024, 3, 1, 0, 0, 10), lastSent},
        {"same day", std::nullopt, std::nullopt, 12, 0, 0, At(2024, 3, 1, 11, 0, 0), {2024, 3, 1}},
        {"before midnight, read after",
         std::nullopt,
         std::nullopt,
         23,
         59,
         59,
         At(2024, 3, 1, 0, 0, 10),
         {2024, 2, 29}},
        {"after midnight, read before",
         std::nullopt,
         std::nullopt,
         0,
         0,
         5,
         At(2024, 2, 28, 23, 59, 50),
         {2024, 2, 29}},
        {"across a year", std::nullopt, std::nullopt, 23, 59, 58, At(2025, 1, 1, 0, 1, 0), {2024, 12, 31}},
        {"eleven hours back", std::nullopt, std::nullopt, 1, 0, 0, At(2024, 3, 1, 12, 0, 0), {2024, 3, 1}},
        {"eleven hours on", std::nullopt, std::nullopt, 23, 0, 0, At(2024, 3, 1, 12, 0, 0), {2024, 3, 1}},
        {"eleven hours back, over midnight",
         std::nullopt,
         std::nullopt,
         23,
         0,
         0,
         At(2024, 3, 1, 10, 0, 0),
         {2024, 2, 29}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NmeaEpoch e = EpochAt(c.hour, c.minute, c.second);
        e.date = c.date;
        e.lastKnownDate = c.lastKnownDate;
        const NmeaDate got = SerialEpochDate(e, c.now);
        EXPECT_EQ(got.year, c.expected.year);
        EXPECT_EQ(got.month, c.expected.month);
        EXPECT_EQ(got.day, c.expected.day);
    }
}

// A receiver that sends no date at all (GGA only): its reports are dated by
// the present. Its time of day is chosen eleven hours from now so that the
// day it belongs to is never today's.
TEST_F(SerialPorts, DatesTheFixesOfAReceiverWithoutADateByThePresent) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::int64_t instant = now % 86400 < 43200 ? now - 11 * 3600 : now + 11 * 3600;
    const NmeaDate expected = CivilFromDays(instant / 86400);
    std::string recording;
    for (int k = 0; k < 3; ++k) {
        const std::int64_t tod = (instant % 86400 / 60 * 60 + k) % 86400;  // a minute's start, not across midnight
        recording += WithNmeaChecksum(Format("$GPGGA,%02d%02d%02d.00,3540.0000,N,13945.0000,E,1,08,1.0,10.0,M,39.0,M,,",
                                             static_cast<int>(tod / 3600), static_cast<int>(tod / 60 % 60),
                                             static_cast<int>(tod % 60))) +
                     "\r\n";
    }
    FakeReceiver receiver(recording, 115200);
    ASSERT_TRUE(receiver.Ok());
    Link(receiver.SlaveName());
    SerialSensorSource source(Options());
    const ComPtr<ISensor> sensor = source.Sensors().at(0);
    const ComPtr<RecordingSink> sink = RecordingSink::Create();
    sensor->SetEventSink(sink.Get());
    const bool got = sink->WaitForReports(2);
    sensor->SetEventSink(nullptr);
    ASSERT_TRUE(got);
    for (const ComPtr<ISensorDataReport>& r : sink->Reports()) {
        SYSTEMTIME ts{};
        r->GetTimestamp(&ts);
        EXPECT_EQ(ts.wYear, expected.year);
        EXPECT_EQ(ts.wMonth, expected.month);
        EXPECT_EQ(ts.wDay, expected.day);
    }
}

// Saved settings name a port's sensor by its id, and a serial sensor
// declares every field the parser can deliver.
TEST(SerialSensor, KeepsItsIdAndDeclaresTheParsersFields) {
    const ComPtr<SerialSensor> sensor = SerialSensor::Create("/dev/ttyUSB0");
    SENSOR_ID id{};
    ASSERT_EQ(sensor->GetID(&id), S_OK);
    const SENSOR_ID pinned = {0x815e0645, 0x8d92, 0xdbba, {'s', 'e', 'r', 'i', 'a', 'l', 0, 1}};
    EXPECT_TRUE(id == pinned);

    ComPtr<IPortableDeviceKeyCollection> keys;
    ASSERT_EQ(sensor->GetSupportedDataFields(keys.Put()), S_OK);
    DWORD count = 0;
    keys->GetCount(&count);
    std::vector<PROPERTYKEY> declared(count);
    for (DWORD i = 0; i < count; ++i) keys->GetAt(i, &declared[i]);
    EXPECT_TRUE(declared == NmeaDeliveredKeys());
}

SerialSensorSource::Options OptionsFor(const FakeSerialSystem& sys) {
    SerialSensorSource::Options o;
    o.patterns = sys.Patterns();
    o.roots = sys.Roots();
    o.sensor.probeTime = 300ms;
    o.sensor.retryInterval = 50ms;
    o.settle = 50ms;
    o.heldRescan = 100ms;
    return o;
}

bool IsRunning(ISensor* sensor) { return dynamic_cast<SerialSensor*>(sensor)->IsRunning(); }

// The console's UART, or one a getty holds, is never opened: not when
// listed, not when chosen and started, however long it is left started.
TEST(SerialHeldPorts, AreNamedWithTheFixAndNeverOpenedEvenWhenStarted) {
    enum Holder { Console, Getty, Nobody };
    const struct Case {
        Holder holder;
        const char* hint;
    } cases[] = {
        {Console, "カーネルのコンソールが使用中: カーネルのコマンドラインから console=ttyS0,115200n8 を外してください"},
        {Getty, "getty のログインプロンプトが使用中: sudo systemctl disable --now serial-getty@ttyS0.service"},
        {Nobody, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        FakeSerialSystem sys;
        ASSERT_TRUE(sys.Ok());
        const std::string port = sys.AddPort("ttyS0");
        sys.Uart("ttyS0", 4);
        if (c.holder == Console) sys.KernelCommandLine("root=/dev/vda1 console=ttyS0,115200n8 quiet");
        if (c.holder == Getty)
            sys.Process(4242, "agetty", sys.PtyOf("ttyS0")->Device(), {}, {"/sbin/agetty", "-", "vt220"});
        OpenWatch opens(sys.PtyOf("ttyS0")->SlaveName());
        ASSERT_TRUE(opens.Ok());

        SerialSensorSource source(OptionsFor(sys));
        const std::vector<ComPtr<ISensor>> sensors = source.Sensors();
        ASSERT_EQ(sensors.size(), 1u);
        const ComPtr<ISensor> sensor = sensors[0];
        // Listed with the reason and the fix, split as the list shows it.
        const ThreadedSensorNameParts parts = ListedSensorName(sensor.Get());
        EXPECT_EQ(parts.name, "シリアル: " + port);
        EXPECT_EQ(parts.hint, c.hint);
        EXPECT_EQ(Name(sensor.Get()), c.holder == Nobody ? parts.name : parts.name + "（" + c.hint + "）");
        SensorState state{};
        sensor->GetState(&state);
        EXPECT_EQ(state, c.holder == Nobody ? SENSOR_STATE_NO_DATA : SENSOR_STATE_ACCESS_DENIED);

        // Chosen and started, as the 受信開始 button does.
        const ComPtr<RecordingSink> sink = RecordingSink::Create();
        sensor->SetEventSink(sink.Get());
        if (c.holder == Nobody) {
            // The check that opens are seen: a free port is opened.
            EXPECT_TRUE(sink->WaitFor([](const Record& r) {
                return std::find(r.states.begin(), r.states.end(), SENSOR_STATE_INITIALIZING) != r.states.end();
            }));
        } else {
            ASSERT_TRUE(sink->WaitFor([](const Record& r) { return !r.logLines.empty(); }));
            // Several rounds of looking again.
            std::this_thread::sleep_for(300ms);
        }
        sensor->SetEventSink(nullptr);
        for (int i = 0; i < 200 && IsRunning(sensor.Get()); ++i) std::this_thread::sleep_for(10ms);
        if (c.holder == Nobody) {
            EXPECT_GT(opens.Opens(), 0);
            continue;
        }
        EXPECT_EQ(opens.Opens(), 0);
        // Named once in the log, with its fix.
        ASSERT_EQ(sink->LogLines().size(), 1u);
        EXPECT_EQ(sink->LogLines()[0], "シリアル: " + port + "（" + c.hint + "）\r\n");
        EXPECT_TRUE(sink->Reports().empty());
    }
}

TEST(SerialHeldPorts, APortIsOfferedOnceItsGettyHasGone) {
    FakeSerialSystem sys;
    ASSERT_TRUE(sys.Ok());
    sys.AddPort("ttyAMA0");
    sys.Link("serial0", "ttyAMA0");
    sys.Process(600, "agetty", sys.PtyOf("ttyAMA0")->Device(), {}, {"/sbin/agetty", "-", "vt220"});
    SerialSensorSource source(OptionsFor(sys));
    ChangeLog changes;
    source.Watch(changes.Handler());
    ASSERT_EQ(source.Sensors().size(), 1u);
    const ComPtr<ISensor> held = source.Sensors()[0];
    EXPECT_EQ(ListedSensorName(held.Get()).hint,
              "getty のログインプロンプトが使用中: sudo systemctl disable --now serial-getty@ttyAMA0.service");

    // systemctl disable --now: nothing changes in /dev.
    sys.EndProcess(600);
    const auto [departed, isArrival] = changes.Wait(1);
    ASSERT_TRUE(departed);
    EXPECT_FALSE(isArrival);
    EXPECT_EQ(departed.Get(), held.Get());
    const auto [arrived, isArrival2] = changes.Wait(2);
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(isArrival2);
    EXPECT_EQ(Name(arrived.Get()), "シリアル: " + sys.Dev("serial0"));
    SensorState state{};
    arrived->GetState(&state);
    EXPECT_EQ(state, SENSOR_STATE_NO_DATA);
    source.Watch({});
}

// A Bluetooth receiver bound with rfcomm comes and goes like a USB one.
TEST(SerialBluetoothPorts, ArriveAndLeaveAsTheyAreBoundAndReleased) {
    FakeSerialSystem sys;
    ASSERT_TRUE(sys.Ok());
    SerialSensorSource source(OptionsFor(sys));
    ChangeLog changes;
    source.Watch(changes.Handler());
    EXPECT_TRUE(source.Sensors().empty());

    const std::string port = sys.AddPort("rfcomm0");  // rfcomm bind 0 00:11:22:33:44:55
    const auto [arrived, isArrival] = changes.Wait(1);
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(isArrival);
    EXPECT_EQ(Name(arrived.Get()), "シリアル: " + port);

    sys.Remove("rfcomm0");  // rfcomm release 0
    const auto [departed, isArrival2] = changes.Wait(2);
    ASSERT_TRUE(departed);
    EXPECT_FALSE(isArrival2);
    EXPECT_EQ(departed.Get(), arrived.Get());
    EXPECT_TRUE(source.Sensors().empty());
    source.Watch({});
}

}  // namespace

namespace {

// A boat's multiplexer on a serial port: a GPS receiver, an instrument's
// position from another place, AIS. The NMEA log holds every sentence once,
// in order, the AIS and the instrument's included, and nothing that is no
// sentence; every fix is the receiver's, and the message log says whose.
TEST_F(SerialPorts, AMixedStreamIsLoggedWholeAndItsFixesAreTheReceivers) {
    const std::string recording = ReadFile(std::string(ZANTROPE_TEST_DATA) + "/mixed_talkers.nmea");
    ASSERT_FALSE(recording.empty());
    std::string expected;
    std::size_t ais = 0, instrument = 0;
    std::istringstream lines(recording);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "MUX STATUS OK" || line.find("*00") != std::string::npos) continue;  // no sentences
        ais += line.rfind("!AI", 0) == 0;
        instrument += line.rfind("$II", 0) == 0;
        expected += line + "\r\n";
    }
    ASSERT_EQ(instrument, 60u);
    ASSERT_GT(ais, 50u);

    const ComPtr<RecordingSink> sink = PlayOnceFromTheStart(recording, expected.size(), 25);
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->Sentences(), expected);
    for (const ComPtr<ISensorDataReport>& r : sink->Reports()) {
        EXPECT_NEAR(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LATITUDE_DEGREES), 44.0688, 1e-3);
        EXPECT_NEAR(ReadReportDouble(r.Get(), SENSOR_DATA_TYPE_LONGITUDE_DEGREES), -121.3145, 1e-3);
    }
    const std::vector<std::string> log = sink->LogLines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "位置の送信元: GP\r\n"), 1) << ::testing::PrintToString(log);
    // The two lines that are no sentence are counted, not logged.
    EXPECT_EQ(std::count(log.begin(), log.end(), RejectedLinesLine(2)), 1) << ::testing::PrintToString(log);
}

}  // namespace
