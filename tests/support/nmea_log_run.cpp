/*
 * Runs a sensor's events through a pump into report handling on a consumer thread. The pump's wake
 * callback sets a flag under m_mutex and signals m_cv; Consume then drains the queue into Handle,
 * which feeds the processor and raises the counters. The same mutex guards the getters and waits,
 * so they see results only between drains. Start must come before any events, and Stop drains on
 * the caller's thread.
 */
#include "support/nmea_log_run.h"

#include "sensor/prop_list.h"
#include "support/trip.h"

NmeaLogRun::NmeaLogRun(std::string folder)
    : m_folder(std::move(folder)),
      m_pump(EventPump::kDefaultCapacity,
             [this] {
                 // Locks m_mutex, which is not recursive, so this callback must never run on a
                 // thread that already holds it.
                 std::lock_guard lock(m_mutex);
                 m_wake = true;
                 m_cv.notify_all();
             }),
      m_receiver(m_pump),
      m_processor(std::make_unique<WindowlessProcessor>()) {
    m_processor->SetPositionFilePath(m_folder + "/~pos.txt");
    m_processor->PrepareReceiving(m_folder, m_folder);
    m_callback = CSensorCallback::Create(&m_receiver);
    // Started last, because Consume uses the members set up above.
    m_consumer = std::thread([this] { Consume(); });
}

NmeaLogRun::~NmeaLogRun() {
    Stop();
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
        m_cv.notify_all();
    }
    // Joined with the lock released: the consumer needs the mutex to return from its wait and see
    // m_quit.
    m_consumer.join();
    if (m_callback) m_callback->Disconnect();
}

void NmeaLogRun::Start(ISensor* sensor) {
    m_sensor = ComPtr<ISensor>(sensor);
    // As the start button does: the fields the sensor delivers.
    m_processor->ReadSupportedFields(sensor);
    m_pump.Open(OverflowFor(sensor));
    // Set last, so that the pump is already open when the first event arrives.
    m_sensor->SetEventSink(m_callback.Get());
}

void NmeaLogRun::Stop() {
    // m_sensor doubles as the running flag, so the destructor's call after an explicit Stop does
    // nothing.
    if (!m_sensor) return;
    m_pump.Close(false);
    m_sensor->SetEventSink(nullptr);
    m_sensor.Reset();
    // What was queued is handled here, in order, as the stop button does;
    // the consumer is kept out by the lock.
    std::lock_guard lock(m_mutex);
    m_pump.Drain([this](SensorEvent& event, bool reportFollows) { Handle(event, reportFollows); });
    m_cv.notify_all();
}

void NmeaLogRun::Consume() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [&] { return m_wake || m_quit; });
        if (m_quit) return;
        // Cleared before draining: a wake during the drain blocks on the mutex, then sets the flag
        // again, and the next wait returns at once.
        m_wake = false;
        // Events are handled under the lock: readers of the results wait
        // for the handling in progress.
        m_pump.Drain([this](SensorEvent& event, bool reportFollows) { Handle(event, reportFollows); });
        m_cv.notify_all();
    }
}

void NmeaLogRun::Handle(SensorEvent& event, bool reportFollows) {
    switch (event.kind) {
    case SensorEvent::Kind::DataUpdated:
        m_processor->HandleReport(
            event.report.Get(), FALSE, TRUE,
            reportFollows ? CReportProcessor::PositionOutputs::Superseded : CReportProcessor::PositionOutputs::Write);
        // Superseded reports count too. Start does not reset the count: after 5 reports, waiting
        // for 2 more means WaitForReports(7).
        ++m_reports;
        break;
    case SensorEvent::Kind::Sentences: m_processor->HandleSentences(event.text); break;
    case SensorEvent::Kind::Leave: ++m_leaves; break;
    case SensorEvent::Kind::LogLine: m_processor->log += event.text; break;
    case SensorEvent::Kind::StateChanged:
    case SensorEvent::Kind::Other:
    case SensorEvent::Kind::Enter:
    case SensorEvent::Kind::Departed: break;
    }
}

std::string NmeaLogRun::LogPath() const {
    std::lock_guard lock(m_mutex);
    return m_processor->NmeaLogName().empty() ? std::string() : m_processor->NmeaLogPath();
}

std::string NmeaLogRun::LogText() const {
    const std::string path = LogPath();
    return path.empty() ? std::string() : ReadWholeFile(path);
}

std::uint64_t NmeaLogRun::Reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

std::uint64_t NmeaLogRun::Leaves() const {
    std::lock_guard lock(m_mutex);
    return m_leaves;
}

std::string NmeaLogRun::MessageLog() const {
    std::lock_guard lock(m_mutex);
    return m_processor->log;
}

bool NmeaLogRun::WaitForReports(std::uint64_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // Returns the condition's last value, so a count already reached succeeds without waiting.
    return m_cv.wait_for(lock, timeout, [&] { return m_reports >= n; });
}

bool NmeaLogRun::WaitForLeaves(std::uint64_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_leaves >= n; });
}
