// The main dialog's controls, state and handlers, which it keeps private,
// under their own names for the tests and benchmarks: Inside(dlg).m_sensorCombo,
// Inside(dlg).OnStartReceive(). The dialog names CZantropeDlgTestAccess its
// friend. A view is cheap to make and holds references only; make a new one
// where it is used rather than keeping one across a call that may replace
// the sink.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/zantrope_dlg.h"

struct CZantropeDlgTestAccess {
    explicit CZantropeDlgTestAccess(CZantropeDlg& d)
        : dlg(d),
          m_hIcon(d.m_hIcon),
          m_sensorCombo(d.m_sensorCombo),
          m_startButton(d.m_startButton),
          m_stopButton(d.m_stopButton),
          m_nmeaLogCheck(d.m_nmeaLogCheck),
          m_folderEdit(d.m_folderEdit),
          m_statusButton(d.m_statusButton),
          m_detailButton(d.m_detailButton),
          m_logEdit(d.m_logEdit),
          m_realtimeButton(d.m_realtimeButton),
          m_folderHint(d.m_folderHint),
          m_font(d.m_font),
          m_detailDlg(d.m_detailDlg),
          m_detailRect(d.m_detailRect),
          m_exeFolder(d.m_exeFolder),
          m_exeName(d.m_exeName),
          m_iniPath(d.m_iniPath),
          m_realtimeHtmlPath(d.m_realtimeHtmlPath),
          m_gpsName(d.m_gpsName),
          m_rememberedName(d.m_rememberedName),
          m_allEventShow(d.m_allEventShow),
          m_startOnConnect(d.m_startOnConnect),
          m_comInitialized(d.m_comInitialized),
          m_sensor(d.m_sensor),
          m_sensorEvents(d.m_sensorEvents.Get()),
          m_reports(d.m_reports) {}

    CZantropeDlg& dlg;

    // Controls.
    QIcon& m_hIcon;
    CFittingCombo*& m_sensorCombo;
    QPushButton*& m_startButton;
    QPushButton*& m_stopButton;
    QCheckBox*& m_nmeaLogCheck;
    CDropEdit*& m_folderEdit;
    QPushButton*& m_statusButton;
    QPushButton*& m_detailButton;
    CLogView*& m_logEdit;
    QPushButton*& m_realtimeButton;
    QLabel*& m_folderHint;
    QFont& m_font;
    CDetailDlg*& m_detailDlg;
    CRect& m_detailRect;

    // Paths and settings.
    std::string& m_exeFolder;
    std::string& m_exeName;
    std::string& m_iniPath;
    std::string& m_realtimeHtmlPath;
    std::string& m_gpsName;
    std::string& m_rememberedName;
    BOOL& m_allEventShow;
    bool& m_startOnConnect;

    // The sensor; the sink as it was when the view was made.
    BOOL& m_comInitialized;
    ComPtr<ISensor>& m_sensor;
    CSensorCallback* const m_sensorEvents;

    // Report handling and its state.
    CReportProcessor& m_reports;

    // Handlers.
    BOOL OnInitDialog() { return dlg.OnInitDialog(); }
    void OnDestroy() { dlg.OnDestroy(); }
    void LoadSettings() { dlg.LoadSettings(); }
    void SaveSettings() { dlg.SaveSettings(); }
    long OnLogScroll(std::uintptr_t wParam, std::intptr_t lParam) { return dlg.OnLogScroll(wParam, lParam); }
    long OnSensorInit(std::uintptr_t wParam, std::intptr_t lParam) { return dlg.OnSensorInit(wParam, lParam); }
    BOOL ConnectSensor(BOOL refill) { return dlg.ConnectSensor(refill); }
    void OnSelchangeSensor() { dlg.OnSelchangeSensor(); }
    BOOL CreateEventSink() { return dlg.CreateEventSink(); }
    void ApplyEnableState(ConnectionState state) { dlg.ApplyEnableState(state); }
    std::optional<ConnectionState> CurrentEnableState() const { return dlg.CurrentEnableState(); }
    void OnStartReceive() { dlg.OnStartReceive(); }
    void OnStopReceive() { dlg.OnStopReceive(); }
    void OnCheckStatus() { dlg.OnCheckStatus(); }
    void OnOpenRealtime() { dlg.OnOpenRealtime(); }
    void OnShowDetail() { dlg.OnShowDetail(); }
    void LogSensorState(SensorState state) { dlg.LogSensorState(state); }
    void DrainSensorEvents() { dlg.DrainSensorEvents(); }
    const EventPump& SensorEventPump() const { return dlg.SensorEventPump(); }
    const DialogBaseUnits& BaseUnits() const { return dlg.BaseUnits(); }

    // The sensor's calls, as the sink hands them on (on any thread).
    void OnSensorDataUpdated(ISensorDataReport* report) { dlg.m_pumpReceiver.OnSensorDataUpdated(report); }
    void OnSensorStateChanged(SensorState state) { dlg.m_pumpReceiver.OnSensorStateChanged(state); }
    void OnSensorLeave() { dlg.m_pumpReceiver.OnSensorLeave(); }
    void OnSensorEvent() { dlg.m_pumpReceiver.OnSensorEvent(); }
    void OnSensorLogLine(const std::string& text) { dlg.m_pumpReceiver.OnSensorLogLine(text); }
    void OnSensorNmeaSentences(const std::string& text) { dlg.m_pumpReceiver.OnSensorNmeaSentences(text); }
};

inline CZantropeDlgTestAccess Inside(CZantropeDlg& dlg) { return CZantropeDlgTestAccess(dlg); }
inline CZantropeDlgTestAccess Inside(const std::unique_ptr<CZantropeDlg>& dlg) { return CZantropeDlgTestAccess(*dlg); }
// For helpers that only read; the view itself does not carry constness.
inline CZantropeDlgTestAccess Inside(const CZantropeDlg& dlg) {
    return CZantropeDlgTestAccess(const_cast<CZantropeDlg&>(dlg));
}
