#include "sensor/sources/gpsd/gpsd_source.h"

#include <algorithm>
#include <utility>

#include "platform/thread_name.h"
#include "sensor/location_fields.h"
#include "sensor/sensor_callback.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kConnectTimeout{2000};

bool Connect(TcpLineClient& client, const GpsdEndpoint& endpoint, std::chrono::milliseconds timeout, PollWaker* wake) {
    return client.Connect(endpoint.host.empty() ? "localhost" : endpoint.host,
                          endpoint.port.empty() ? "2947" : endpoint.port, timeout, wake);
}

// How long a reader may wait for gpsd's next line: until a held fix falls
// due, or until silence counts as a loss (when it does); else until woken.
std::chrono::milliseconds WaitLimit(std::optional<Clock::time_point> due, std::optional<Clock::time_point> silent) {
    std::optional<Clock::time_point> until = due;
    // Just past the limit: silence is longer than the limit, not equal to it.
    if (silent) until = std::min(until.value_or(Clock::time_point::max()), *silent + 1ms);
    if (!until) return std::chrono::milliseconds(-1);
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()), 0ms);
}

bool IsVersion(const std::string& line) { return line.rfind("{\"class\":\"VERSION\"", 0) == 0; }

// A device opened or closed (the comma: not DEVICES).
bool IsDeviceNotice(const std::string& line) { return line.rfind("{\"class\":\"DEVICE\",", 0) == 0; }
// gpsd's list of its devices, its answer to a watch request among others.
bool IsDeviceList(const std::string& line) { return line.rfind("{\"class\":\"DEVICES\"", 0) == 0; }
bool IsDeviceMessage(const std::string& line) { return IsDeviceNotice(line) || IsDeviceList(line); }

// A wait that only a wake ends; without an eventfd, a short one, so that a
// stop is still seen.
std::chrono::milliseconds UntilWoken(const PollWaker& wake) { return wake.Fd() < 0 ? 250ms : 24h; }

}  // namespace

// ---- device list -----------------------------------------------------------

std::vector<std::string> ListGpsdDevices(const GpsdEndpoint& endpoint, std::chrono::milliseconds timeout) {
    TcpLineClient client;
    if (!Connect(client, endpoint, timeout, nullptr)) return {};
    if (!client.Send(GpsdWatchRequest(false, ""))) return {};
    // gpsd answers a watch request with its version, then its devices.
    const auto deadline = Clock::now() + timeout;
    std::string line;
    while (Clock::now() < deadline) {
        const TcpLineClient::Read r = client.ReadLine(line, 100ms);
        if (r == TcpLineClient::Read::Closed) return {};
        if (r != TcpLineClient::Read::Line) continue;
        const GpsdMessage message = DecodeGpsdMessage(line);
        if (message.kind == GpsdMessage::Kind::Devices) return GpsdDevicePaths(message);
    }
    return {};
}

// ---- device news -------------------------------------------------------------

void GpsdDeviceNews::Connected() {
    {
        std::lock_guard lock(m_mutex);
        m_live = true;
        ++m_connection;
        m_lines.clear();
    }
    m_wake.Wake();
}

void GpsdDeviceNews::Heard(const std::string& line) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_live) return;
        m_lines.push_back(line);
    }
    m_wake.Wake();
}

void GpsdDeviceNews::Lost(std::chrono::milliseconds waitForWatcher) {
    std::unique_lock lock(m_mutex);
    if (!m_live) return;
    m_live = false;
    const std::uint64_t connections = m_watcherConnections;
    // Woken under the lock: a watcher that has taken the news of the end
    // has its wake already, and can clear it before connecting on its own.
    m_wake.Wake();
    m_watcherChanged.wait_for(lock, waitForWatcher,
                              [&] { return !m_watcherRunning || m_watcherConnections != connections; });
}

void GpsdDeviceNews::WatcherRunning(bool running) {
    std::lock_guard lock(m_mutex);
    m_watcherRunning = running;
    m_watcherChanged.notify_all();
}

void GpsdDeviceNews::WatcherWatching() {
    std::lock_guard lock(m_mutex);
    ++m_watcherConnections;
    m_watcherChanged.notify_all();
}

GpsdDeviceNews::Taken GpsdDeviceNews::Take() {
    std::lock_guard lock(m_mutex);
    Taken taken{m_live, m_connection, {}};
    taken.lines.swap(m_lines);
    return taken;
}

bool GpsdDeviceNews::Live() const {
    std::lock_guard lock(m_mutex);
    return m_live;
}

// ---- the sensor --------------------------------------------------------------

GpsdSensor::GpsdSensor(const GpsdEndpoint& endpoint, const std::string& devicePath, const std::string& name,
                       const SENSOR_ID& id, std::shared_ptr<GpsdDeviceNews> news)
    : ThreadedSensor(name, id, SENSOR_STATE_NOT_AVAILABLE, GpsdBaseFields()),
      m_endpoint(endpoint),
      m_devicePath(devicePath),
      m_news(std::move(news)),
      m_fields(GpsdBaseFields()) {
    for (const PROPERTYKEY& key : GpsdSupportedFields())
        if (std::find(m_fields.begin(), m_fields.end(), key) == m_fields.end()) m_unseen.push_back(key);
}

GpsdSensor::~GpsdSensor() { StopThread(); }

ComPtr<GpsdSensor> GpsdSensor::Create(const GpsdEndpoint& endpoint, const std::string& devicePath) {
    return ComPtr<GpsdSensor>::Attach(
        new GpsdSensor(endpoint, devicePath, "gpsd: " + devicePath, StableSensorId("gpsd", devicePath)));
}

std::string GpsdSensor::AnyDeviceName(const GpsdEndpoint& endpoint) {
    GpsdEndpoint server = endpoint;
    server.device.clear();
    return "gpsd: 自動（" + GpsdEndpointText(server) + "）";
}

ComPtr<GpsdSensor> GpsdSensor::CreateAnyDevice(const GpsdEndpoint& endpoint, std::shared_ptr<GpsdDeviceNews> news) {
    GpsdEndpoint server = endpoint;
    server.device.clear();
    return ComPtr<GpsdSensor>::Attach(new GpsdSensor(server, "", AnyDeviceName(server),
                                                     StableSensorId("gpsd", "\x01any:" + GpsdEndpointText(server)),
                                                     std::move(news)));
}

HRESULT GpsdSensor::QueryInterface(REFIID riid, void** object) {
    if (object && riid == IID_ISensorNeverWaits) {
        *object = static_cast<ISensor*>(this);
        AddRef();
        return S_OK;
    }
    return ThreadedSensor::QueryInterface(riid, object);
}

void GpsdSensor::Learn(MemoryReport* report) {
    std::lock_guard lock(m_fieldsMutex);
    // Only the fields not seen yet are looked for: after the first fixes
    // that is the few this device never sends.
    const auto seen = std::stable_partition(m_unseen.begin(), m_unseen.end(),
                                            [&](const PROPERTYKEY& key) { return !report->Has(key); });
    if (seen == m_unseen.end()) return;
    m_fields.insert(m_fields.end(), seen, m_unseen.end());
    m_unseen.erase(seen, m_unseen.end());
    SetSupportedFields(m_fields);
}

void GpsdSensor::Hand(std::vector<GpsdFeed::Event>& events) {
    for (GpsdFeed::Event& e : events) {
        // Until the first connection the sensor is not there yet; afterwards
        // a loss is told once, however many attempts it takes to come back.
        if (e.kind == GpsdFeed::Event::Kind::Gone && m_announced) continue;
        m_announced = e.kind == GpsdFeed::Event::Kind::Gone;
        switch (e.kind) {
        case GpsdFeed::Event::Kind::Report:
            Learn(e.report.Get());
            DeliverReport(e.report.Get());
            break;
        case GpsdFeed::Event::Kind::Sentences: DeliverSentences(e.text); break;
        case GpsdFeed::Event::Kind::LogLine: DeliverLogLine(e.text); break;
        case GpsdFeed::Event::Kind::State:
            // The sink hears of changes only.
            if (m_lastState != e.state) ChangeState(e.state);
            m_lastState = e.state;
            break;
        case GpsdFeed::Event::Kind::Gone:
            m_lastState = SENSOR_STATE_NOT_AVAILABLE;
            ChangeState(SENSOR_STATE_NOT_AVAILABLE);
            DeliverLeave();
            break;
        }
    }
    events.clear();
}

std::string GpsdSensor::UnreachableLine(const GpsdEndpoint& endpoint, const TcpLineClient::ConnectError& error) {
    GpsdEndpoint server = endpoint;
    server.device.clear();
    const std::string reason = ConnectErrorText(error);
    return "接続できません: " + GpsdEndpointText(server) + (reason.empty() ? "" : "（" + reason + "）") + "\r\n";
}

void GpsdSensor::TellUnreachable(const TcpLineClient::ConnectError& error) {
    if (m_lastState != SENSOR_STATE_NOT_AVAILABLE) ChangeState(SENSOR_STATE_NOT_AVAILABLE);
    m_lastState = SENSOR_STATE_NOT_AVAILABLE;
    if (m_unreachableTold) return;
    m_unreachableTold = true;
    DeliverLogLine(UnreachableLine(m_endpoint, error));
}

void GpsdSensor::Run() {
    GpsdFeed feed(m_devicePath);
    TcpLineClient client;
    std::vector<GpsdFeed::Event> events;
    m_announced = false;
    m_unreachableTold = false;
    m_lastState.reset();
    // Without a device, gpsd sends what all its devices say.
    const std::string watch = GpsdWatchRequest(true, m_devicePath);
    std::chrono::milliseconds backoff = kFirstBackoff;
    while (!StopRequested()) {
        feed.Restart();
        const bool connected = Connect(client, m_endpoint, kConnectTimeout, &m_wake);
        if (connected && client.Send(watch) && Follow(client, feed, events)) {
            backoff = kFirstBackoff;  // gpsd was there: start over
            m_unreachableTold = false;
        }
        // A stop leaves the connection open until the device watcher has its
        // own again.
        if (m_news) m_news->Lost(StopRequested() ? kHandBackLimit : 0ms);
        client.Close();
        if (StopRequested()) break;
        if (connected) {
            // Whatever was complete goes out before the sensor is declared gone.
            feed.Tick(Clock::time_point::max(), events);
            events.push_back({GpsdFeed::Event::Kind::Gone, {}, SENSOR_STATE_NOT_AVAILABLE, {}});
            Hand(events);
        } else {
            // Not reached: not a loss, whatever was told before.
            TellUnreachable(client.LastConnectError());
        }
        if (WaitUntil(Clock::now() + backoff)) break;
        backoff = std::min(backoff * 2, kLastBackoff);
    }
}

bool GpsdSensor::Follow(TcpLineClient& client, GpsdFeed& feed, std::vector<GpsdFeed::Event>& events) {
    auto lastHeard = Clock::now();
    bool greeted = false;  // gpsd said who it is
    std::string line;
    while (!StopRequested()) {
        // A gpsd that does not answer, or falls silent while its device is
        // open, is as good as gone.
        const bool watched = !greeted || feed.DeviceActive();
        const auto wait = WaitLimit(feed.NextDue(), watched ? std::optional(lastHeard + kSilenceLimit) : std::nullopt);
        const TcpLineClient::Read r = client.ReadLine(line, wait, &m_wake);
        const auto now = Clock::now();
        if (r == TcpLineClient::Read::Closed) break;
        if (r == TcpLineClient::Read::Line) {
            lastHeard = now;
            if (m_news && IsVersion(line)) m_news->Connected();
            if (m_news && IsDeviceMessage(line)) m_news->Heard(line);
            greeted = greeted || IsVersion(line);
            feed.Line(line, now, events);
            // Lines that came together are handed on together.
            if (client.HasLine()) continue;
        } else {
            feed.Tick(now, events);
            if (watched && now - lastHeard > kSilenceLimit) break;
        }
        Hand(events);
    }
    return greeted;
}

// ---- the source ----------------------------------------------------------------

GpsdSensorSource::GpsdSensorSource(GpsdEndpoint endpoint, std::chrono::milliseconds timeout, bool waitForGpsd)
    : m_endpoint(std::move(endpoint)), m_timeout(timeout), m_waitForGpsd(waitForGpsd && m_endpoint.device.empty()) {}

GpsdSensorSource::~GpsdSensorSource() { StopWatching(); }

std::vector<ComPtr<ISensor>> GpsdSensorSource::ListFor(const std::vector<std::string>& devices, bool reachable) {
    std::vector<ComPtr<ISensor>> out;
    const bool any = m_endpoint.device.empty() && (m_waitForGpsd || (reachable && !devices.empty()));
    if (any && !m_any) m_any = GpsdSensor::CreateAnyDevice(m_endpoint, m_news);
    if (any && m_waitForGpsd) out.emplace_back(m_any.Get());
    for (const std::string& path : devices) {
        ComPtr<GpsdSensor>& sensor = m_sensors[path];
        if (!sensor) sensor = GpsdSensor::Create(m_endpoint, path);
        out.emplace_back(sensor.Get());
    }
    if (any && !m_waitForGpsd) out.emplace_back(m_any.Get());
    return out;
}

std::vector<ComPtr<ISensor>> GpsdSensorSource::Sensors() {
    if (!m_endpoint.device.empty()) {
        std::lock_guard lock(m_mutex);
        return ListFor({m_endpoint.device}, true);
    }
    if (m_watching.load()) {
        std::lock_guard lock(m_mutex);
        return m_listed;
    }
    const std::vector<std::string> devices = ListGpsdDevices(m_endpoint, m_timeout);
    std::lock_guard lock(m_mutex);
    return ListFor(devices, !devices.empty());
}

void GpsdSensorSource::Watch(ChangeHandler handler) {
    StopWatching();
    // A device named in the endpoint is listed whatever gpsd says.
    if (!handler || !m_endpoint.device.empty()) return;
    {
        std::lock_guard lock(m_watchMutex);
        m_handler = std::move(handler);
    }
    {
        std::lock_guard lock(m_mutex);
        m_listed = ListFor(m_devices, m_reachable);
    }
    m_stop = false;
    m_news->Waker().Clear();
    m_watching = true;
    m_news->WatcherRunning(true);
    m_watcher = std::thread([this] {
        NameThisThread("gpsd-watch");
        WatchThread();
        m_news->WatcherRunning(false);
    });
}

void GpsdSensorSource::StopWatching() {
    m_stop = true;
    m_news->Waker().Wake();
    if (m_watcher.joinable()) m_watcher.join();
    m_watching = false;
    std::lock_guard lock(m_watchMutex);
    m_handler = nullptr;
}

void GpsdSensorSource::Follow(const std::vector<std::string>& devices, bool reachable) {
    std::vector<ComPtr<ISensor>> arrived, departed;
    {
        std::lock_guard lock(m_mutex);
        m_devices = devices;
        m_reachable = reachable;
        std::vector<ComPtr<ISensor>> listed = ListFor(devices, reachable);
        auto has = [](const std::vector<ComPtr<ISensor>>& list, const ISensor* s) {
            return std::any_of(list.begin(), list.end(), [&](const ComPtr<ISensor>& x) { return x.Get() == s; });
        };
        for (const auto& s : m_listed)
            if (!has(listed, s.Get())) departed.push_back(s);
        for (const auto& s : listed)
            if (!has(m_listed, s.Get())) arrived.push_back(s);
        m_listed = std::move(listed);
    }
    std::lock_guard lock(m_watchMutex);
    if (!m_handler) return;
    for (const auto& s : departed) m_handler(s.Get(), false);
    for (const auto& s : arrived) m_handler(s.Get(), true);
}

void GpsdSensorSource::WatchThread() {
    PollWaker& wake = m_news->Waker();
    std::chrono::milliseconds backoff = GpsdSensor::kFirstBackoff;
    while (!m_stop) {
        if (m_news->Live()) {
            WatchNews();
            // The wake of the end is taken, so that it does not cut short
            // the connection made next.
            wake.Clear();
            backoff = GpsdSensor::kFirstBackoff;
            continue;
        }
        TcpLineClient client;
        // gpsd tells its watchers of devices opened and closed only with
        // JSON on; the reports that come with it are passed over unread.
        const bool connected =
            Connect(client, m_endpoint, kConnectTimeout, &wake) && client.Send(GpsdWatchRequest(false, ""));
        if (connected && WatchConnection(client)) backoff = GpsdSensor::kFirstBackoff;
        client.Close();
        if (m_stop) break;
        // The sensor took over: the devices stay as they are.
        if (m_news->Live()) continue;
        Follow({}, false);
        // Woken: stopping, or the sensor took over.
        if (wake.WaitFor(backoff)) continue;
        backoff = std::min(backoff * 2, GpsdSensor::kLastBackoff);
    }
}

namespace {

// The devices gpsd has open, from its DEVICES and DEVICE messages on one
// connection: those it listed last, and those it said it opened since.
class DeviceTally {
public:
    // Takes one line in; true when it was a device message that counts.
    bool Take(const std::string& line) {
        if (IsDeviceNotice(line)) {
            std::string path;
            bool open = false;
            if (!ReadGpsdDeviceNotice(line, path, open)) return false;
            std::erase(m_opened, path);
            if (open)
                m_opened.push_back(path);
            else
                std::erase(m_listed, path);
            return true;
        }
        if (IsDeviceList(line)) {
            const GpsdMessage message = DecodeGpsdMessage(line);
            if (message.kind != GpsdMessage::Kind::Devices) return false;
            m_listed = GpsdDevicePaths(message);
            return true;
        }
        return false;
    }
    std::vector<std::string> Devices() const {
        std::vector<std::string> all = m_listed;
        for (const std::string& p : m_opened)
            if (std::find(all.begin(), all.end(), p) == all.end()) all.push_back(p);
        return all;
    }

private:
    std::vector<std::string> m_listed, m_opened;
};

}  // namespace

bool GpsdSensorSource::WatchConnection(TcpLineClient& client) {
    auto lastHeard = Clock::now();
    bool greeted = false;
    DeviceTally tally;
    std::string line;
    // Whether gpsd is sending reports, which come with its device messages
    // on this connection but are of no use to the watcher.
    bool reportsFlowing = false;
    while (!m_stop && !m_news->Live()) {
        // While reports flow, they are left to gather for a moment and then
        // read together, so this thread wakes about once per moment rather
        // than once per report; a device message is told at most that late.
        // A stop, or the sensor taking over, ends the moment at once.
        if (reportsFlowing && !client.HasLine()) {
            reportsFlowing = false;
            if (m_news->Waker().WaitFor(kReportGathering)) continue;
        }
        // A gpsd that never says who it is, is not there.
        const auto wait =
            WaitLimit(std::nullopt, greeted ? std::nullopt : std::optional(lastHeard + GpsdSensor::kSilenceLimit));
        const TcpLineClient::Read r = client.ReadLine(line, wait, &m_news->Waker());
        if (r == TcpLineClient::Read::Closed) break;
        if (r != TcpLineClient::Read::Line) {
            if (!greeted && Clock::now() - lastHeard > GpsdSensor::kSilenceLimit) break;
            continue;
        }
        lastHeard = Clock::now();
        if (IsVersion(line)) {
            greeted = true;
            continue;
        }
        if (!tally.Take(line)) {
            reportsFlowing = greeted;
            continue;
        }
        // gpsd answers the watch request with its devices.
        if (IsDeviceList(line)) m_news->WatcherWatching();
        Follow(tally.Devices(), true);
    }
    return greeted;
}

void GpsdSensorSource::WatchNews() {
    PollWaker& wake = m_news->Waker();
    DeviceTally tally;
    std::uint64_t connection = 0;
    while (!m_stop) {
        GpsdDeviceNews::Taken taken = m_news->Take();
        // Each connection of the sensor's starts with gpsd's list anew.
        if (taken.connection != connection) tally = DeviceTally();
        connection = taken.connection;
        bool changed = false;
        for (const std::string& line : taken.lines) changed = tally.Take(line) || changed;
        if (changed) Follow(tally.Devices(), true);
        if (!taken.live) return;
        wake.WaitFor(UntilWoken(wake));
    }
}
