// Helpers for the tests of the gpsd sensor: free ports, and a sink that
// records what a sensor tells it (and can hold the sensor up, like a busy
// window).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sensor_api.h"
#include "report/report_values.h"
#include "sensor/sensor_callback.h"

namespace gpsdtest {

// A port nobody listens on right now.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

class RecordingSink final : public ComObject<ISensorEvents> {
public:
    static ComPtr<RecordingSink> Create() { return ComPtr<RecordingSink>::Attach(new RecordingSink()); }
    HRESULT OnStateChanged(ISensor*, SensorState state) override {
        std::lock_guard lock(m_mutex);
        m_states.push_back(state);
        m_cv.notify_all();
        return S_OK;
    }
    HRESULT OnDataUpdated(ISensor*, ISensorDataReport* report) override {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open; });
        m_reports.emplace_back(report);
        m_cv.notify_all();
        return S_OK;
    }
    HRESULT OnEvent(ISensor*, REFGUID id, IPortableDeviceValues* data) override {
        std::lock_guard lock(m_mutex);
        if (id == SENSOR_EVENT_LOG_LINE && data) m_logLines.push_back(static_cast<SensorLogLine*>(data)->text);
        if (id == SENSOR_EVENT_NMEA_SENTENCES && data) m_sentences += static_cast<SensorLogLine*>(data)->text;
        m_cv.notify_all();
        return S_OK;
    }
    std::vector<std::string> LogLines() const {
        std::lock_guard lock(m_mutex);
        return m_logLines;
    }
    HRESULT OnLeave(REFSENSOR_ID) override {
        std::lock_guard lock(m_mutex);
        ++m_leaves;
        m_cv.notify_all();
        return S_OK;
    }
    // While closed, a report waits in OnDataUpdated (a window that is busy).
    void SetOpen(bool open) {
        std::lock_guard lock(m_mutex);
        m_open = open;
        m_cv.notify_all();
    }
    bool WaitForReports(std::size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_reports.size() >= n; });
    }
    bool WaitForLeaves(int n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_leaves >= n; });
    }
    bool WaitForLeave(std::chrono::milliseconds timeout) { return WaitForLeaves(1, timeout); }
    std::vector<ComPtr<ISensorDataReport>> Reports() const {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    std::size_t ReportCount() const {
        std::lock_guard lock(m_mutex);
        return m_reports.size();
    }
    std::vector<SensorState> States() const {
        std::lock_guard lock(m_mutex);
        return m_states;
    }
    int Leaves() const {
        std::lock_guard lock(m_mutex);
        return m_leaves;
    }
    // The sentences streamed, in order: what the NMEA log holds.
    std::string Sentences() const {
        std::lock_guard lock(m_mutex);
        return m_sentences;
    }
    // The sentences the reports carry for display, one text per report.
    std::vector<std::string> ReportSentences() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> texts;
        for (const ComPtr<ISensorDataReport>& r : m_reports)
            texts.push_back(ReadReportText(r.Get(), SENSOR_DATA_TYPE_NMEA_SENTENCE));
        return texts;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<ComPtr<ISensorDataReport>> m_reports;
    std::vector<SensorState> m_states;
    int m_leaves = 0;
    bool m_open = true;
    std::vector<std::string> m_logLines;
    std::string m_sentences;
};

}  // namespace gpsdtest
