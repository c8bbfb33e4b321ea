// A sensor event sink for tests: records everything a sensor tells it
// (reports and the threads they came on, states, leaves, message-log lines,
// streamed sentences) and lets a test wait, with a timeout, until what it
// has recorded satisfies a condition. Closed (SetOpen(false)), it holds a
// report in OnDataUpdated until opened again, like a window that is busy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sensor_api.h"
#include "report/report_values.h"
#include "sensor/sensor_callback.h"

class RecordingSink final : public ComObject<ISensorEvents> {
public:
    // Everything recorded, in the order it came.
    struct Record {
        std::vector<ComPtr<ISensorDataReport>> reports;
        std::vector<std::thread::id> reportThreads;  // the thread of each report
        std::vector<SensorState> states;
        int leaves = 0;
        std::vector<std::string> logLines;
        std::string sentences;  // the streamed sentences, joined: what the NMEA log holds
    };

    static constexpr std::chrono::milliseconds kDefaultWait{8000};

    static ComPtr<RecordingSink> Create() { return ComPtr<RecordingSink>::Attach(new RecordingSink()); }

    HRESULT OnStateChanged(ISensor*, SensorState state) override {
        std::lock_guard lock(m_mutex);
        m_record.states.push_back(state);
        m_cv.notify_all();
        return S_OK;
    }
    HRESULT OnDataUpdated(ISensor*, ISensorDataReport* report) override {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open; });
        m_record.reports.emplace_back(report);
        m_record.reportThreads.push_back(std::this_thread::get_id());
        m_cv.notify_all();
        return S_OK;
    }
    HRESULT OnEvent(ISensor*, REFGUID id, IPortableDeviceValues* data) override {
        std::lock_guard lock(m_mutex);
        if (id == SENSOR_EVENT_LOG_LINE && data) m_record.logLines.push_back(static_cast<SensorLogLine*>(data)->text);
        if (id == SENSOR_EVENT_NMEA_SENTENCES && data) m_record.sentences += static_cast<SensorLogLine*>(data)->text;
        m_cv.notify_all();
        return S_OK;
    }
    HRESULT OnLeave(REFSENSOR_ID) override {
        std::lock_guard lock(m_mutex);
        ++m_record.leaves;
        m_cv.notify_all();
        return S_OK;
    }

    void SetOpen(bool open) {
        std::lock_guard lock(m_mutex);
        m_open = open;
        m_cv.notify_all();
    }

    // Waits until done(const Record&) is true, which is asked under the
    // sink's lock whenever something arrives; false on the timeout.
    template <typename Done>
    bool WaitFor(Done done, std::chrono::milliseconds timeout = kDefaultWait) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return done(static_cast<const Record&>(m_record)); });
    }
    bool WaitForReports(std::size_t n, std::chrono::milliseconds timeout = kDefaultWait) {
        return WaitFor([n](const Record& r) { return r.reports.size() >= n; }, timeout);
    }
    bool WaitForLeaves(int n, std::chrono::milliseconds timeout = kDefaultWait) {
        return WaitFor([n](const Record& r) { return r.leaves >= n; }, timeout);
    }
    bool WaitForLeave(std::chrono::milliseconds timeout = kDefaultWait) { return WaitForLeaves(1, timeout); }

    // A copy of everything recorded so far.
    Record Snapshot() const {
        std::lock_guard lock(m_mutex);
        return m_record;
    }
    std::vector<ComPtr<ISensorDataReport>> Reports() const { return Snapshot().reports; }
    std::size_t ReportCount() const {
        std::lock_guard lock(m_mutex);
        return m_record.reports.size();
    }
    std::vector<std::thread::id> ReportThreads() const { return Snapshot().reportThreads; }
    std::vector<SensorState> States() const { return Snapshot().states; }
    int Leaves() const {
        std::lock_guard lock(m_mutex);
        return m_record.leaves;
    }
    std::vector<std::string> LogLines() const { return Snapshot().logLines; }
    std::string Sentences() const { return Snapshot().sentences; }
    // The sentences the reports carry for display, one text per report.
    std::vector<std::string> ReportSentences() const {
        std::vector<std::string> texts;
        for (const ComPtr<ISensorDataReport>& r : Reports())
            texts.push_back(ReadReportText(r.Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE));
        return texts;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    Record m_record;
    bool m_open = true;
};
