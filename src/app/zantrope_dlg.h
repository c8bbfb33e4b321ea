// The main dialog: the sensor list, the start, stop, status, detail and
// realtime.html buttons, the NMEA option with its output folder, and the
// message log. It owns the connection to the sensor, the paths and settings
// of a run and the per-report state (a CReportProcessor of its own), and
// receives the sensor's events through a pump receiver that queues them for
// its thread.
#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <memory>
#include <vector>

#include "controls/drop_edit.h"
#include "controls/fitting_combo.h"
#include "controls/log_view.h"
#include "platform/com.h"
#include "platform/oledate.h"
#include "platform/rect.h"
#include "platform/qt/dialog_units.h"
#include "platform/qt/private_message.h"
#include "platform/sensor_api.h"
#include "platform/systemtime.h"
#include "report/gis.h"
#include "report/message_log_buffer.h"
#include "report/report_processor.h"
#include "sensor/prop_list.h"
#include "sensor/event_pump.h"
#include "sensor/sensor_callback.h"

class QCheckBox;
class QCloseEvent;
class QEvent;
class QKeyEvent;
class QLabel;
class QPushButton;
class CDetailDlg;
class CThreadWaker;
class CFrameThrottle;

// The dialog's private messages, posted to itself.
constexpr unsigned WM_SENSOR_INIT = WM_USER + 1;
constexpr unsigned WM_LOG_SCROLL = WM_USER + 2;

// How far the program got with the sensor; decides which controls are
// enabled.
enum class ConnectionState { NoCom, NoSensor, Connected, Receiving };

// Control ids of the dialog template, in template (and tab) order.
enum ControlId : int {
    IDC_SENSOR_COMBO = 1001,
    IDC_NMEA_LOG_CHECK = 1004,
    IDC_FOLDER_EDIT = 1005,
    IDC_START_BUTTON = 1002,
    IDC_STOP_BUTTON = 1003,
    IDC_REALTIME_BUTTON = 1009,
    IDC_STATUS_BUTTON = 1006,
    IDC_DETAIL_BUTTON = 1007,
    IDC_LOG_EDIT = 1008,
    IDC_FOLDER_HINT = 1011,
};

class CZantropeDlg : public QDialog {
    Q_OBJECT
public:
    // exePath: the executable's own path, from which the settings file, the
    // position file and realtime.html are found (tests pass a path in a
    // folder of their own). The dialog is built and initialised at once; the
    // sensor is set up when the posted WM_SENSOR_INIT is handled.
    explicit CZantropeDlg(std::string exePath, QWidget* parent = nullptr);
    ~CZantropeDlg() override;

    // Start receiving once the sensor is connected at start-up, as the
    // start button does (the --start option). Set before the dialog runs.
    void SetStartOnConnect(bool start) { m_startOnConnect = start; }
    // The sensor of a gpsd the user named on the command line: chosen at
    // start unless the remembered sensor is one of gpsd's (a remembered
    // replay or port does not replace the gpsd asked for).
    void SetCommandLineSensor(std::string name) { m_commandLineSensor = std::move(name); }
    // The recording --replay plays: the NMEA log never writes into it.
    void SetReplayedFile(std::string path) { m_reports.AvoidNmeaLogFile(std::move(path)); }

    // Shows the dialog and runs its loop until it is closed. Other top-level
    // windows (the detail window) stay usable meanwhile.
    int DoModal();

    // Another start of the program for the same settings file handed itself
    // over to this one: the window comes to the front (restored when
    // minimised). The other start's arguments are not used - this copy
    // already receives from its sensor and writes its files - and a line in
    // the log says so. token: the activation token its launcher gave it.
    void OnAnotherStart(const std::vector<std::string>& arguments, const std::string& token);

    // Appends text to the log at once, as one unit; for the dialog's thread.
    // A sensor's lines come through the sensor's event pump, in their place
    // among its reports. Text from any other thread joins that stream (it is
    // lost, as the sensor's events are, while nothing is being received).
    void AppendLog(std::string_view text);
    // The log as the program keeps it: UTF-8 with CR LF line ends.
    const std::string& LogText() const { return m_log.Text(); }

    // The log box and the detail text show the latest state at most once
    // per display frame (CFrameThrottle); the texts behind them take every
    // append and report at once. Whether a window has yet to catch up, and
    // bringing them up to date now.
    bool DisplayPending() const;
    void FlushDisplay();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The tests reach the controls, state and handlers through this.
    friend struct CZantropeDlgTestAccess;

    // Report handling, with the window operations it needs answered by the
    // dialog. It runs on the dialog's thread only, so the detail window
    // cannot go while a text is handed to it.
    class ReportHandling final : public CReportProcessor {
    public:
        explicit ReportHandling(CZantropeDlg& dlg) : m_dlg(dlg) {}

    protected:
        void AppendLog(std::string_view text) override { m_dlg.AppendLog(text); }
        BOOL IsNmeaLogChecked() override;
        BOOL IsDetailWindowOpen() override;
        void SetDetailText(const std::string& text) override;
        void SetSkyModel(const CSkyModel& model) override;
        void AccuracyUpdated() override;

    private:
        CZantropeDlg& m_dlg;
    };

    // --- start-up and teardown ---
    void CreateControls();
    // The tab order of the template, and the controls' signals to their
    // handlers.
    void WireControls();
    BOOL OnInitDialog();
    void ShowVersionTitle(const std::string& exePath);
    // The teardown of a closing window: sink, sensor, COM, settings. Runs
    // once, when the window is closed (or, failing that, when it is
    // destroyed).
    void OnDestroy();
    void OnPrivateMessage(const PrivateMessageEvent& message);

    // --- settings file ---
    void LoadSettings();
    void SaveSettings();

    // --- message log ---
    long OnLogScroll(std::uintptr_t wParam, std::intptr_t lParam);
    void AppendLogNow(std::string_view text);
    // Brings the log box up to date with the log.
    void FlushLogView();

    // --- sensor connection ---
    long OnSensorInit(std::uintptr_t wParam, std::intptr_t lParam);
    // prefer: with refill, the sensor to take instead of the default one
    // (an arrival that replaces a stand-in).
    BOOL ConnectSensor(BOOL refill, ISensor* prefer = nullptr);
    // The part of ConnectSensor after the choice: names the sensor in the
    // log, refuses one without access or in error, and reads the fields it
    // delivers.
    BOOL UseChosenSensor();
    void OnSelchangeSensor();
    // Creates the event sink into m_sensorEvents; appends the failure line
    // and returns FALSE when it cannot be made.
    BOOL CreateEventSink();
    // Sets the nine controls to the column of the state, in table order.
    void ApplyEnableState(ConnectionState state);
    // The column last applied; none before the first (all enabled).
    std::optional<ConnectionState> CurrentEnableState() const { return m_enableState; }

    // --- buttons ---
    void OnStartReceive();
    void OnStopReceive();
    void OnCheckStatus();
    void OnOpenRealtime();
    // Button 1007: closes the detail window when it is open, else opens it,
    // placed at m_detailRect when that has a width, and hands it the listing
    // of the supported data fields.
    void OnShowDetail();
    // Appends the line naming a sensor state.
    void LogSensorState(SensorState state);

    // --- sensors that come and go ---
    // Handles the queued arrivals and departures on the dialog's thread.
    void DrainDiscoveryEvents();
    void OnSensorArrival(ISensor* sensor, SensorState state);
    void OnSensorDeparture(ISensor* sensor);
    // Lists the sensors again, keeping the connected one chosen; when it has
    // gone, connects the default one as at start-up.
    void RefreshSensorList();
    // Whether the arriving sensor should replace the connected one: the
    // connected one only stands in for the remembered receiver (or for none),
    // and the arrival is the remembered one, or a usable one listed before it.
    bool ArrivalReplacesChoice(ISensor* sensor, SensorState state);
    // Whether the listed name is the sensor the command line asked for.
    bool CommandLineAsksFor(const std::string& name) const;
    // Connects the sensor, stopping and starting receiving around it when
    // the dialog receives.
    void SwitchToSensor(ISensor* sensor);
    // Appends the connected sensor's name; a note in it (how to get access to
    // a port) goes on lines of its own that fit the log box.
    void LogSensorName(const std::string& name);

    // --- sensor events ---
    // Handles the queued sensor events on the dialog's thread.
    void DrainSensorEvents();
    // Handles up to maxEvents of them, in order; the sentences among them
    // reach the NMEA log before this returns.
    void HandleQueuedSensorEvents(std::size_t maxEvents = EventPump::kAll);
    void WriteQueuedSentences();
    // reportFollows: a newer report is queued right behind this event and
    // is handled next.
    void HandleSensorEvent(SensorEvent& event, bool reportFollows);
    const EventPump& SensorEventPump() const { return *m_pump; }

    // The dialog base units of the dialog font, in pixels.
    const DialogBaseUnits& BaseUnits() const { return m_baseUnits; }

    // --- controls ---
    QIcon m_hIcon;
    CFittingCombo* m_sensorCombo = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QCheckBox* m_nmeaLogCheck = nullptr;
    CDropEdit* m_folderEdit = nullptr;
    QPushButton* m_statusButton = nullptr;
    QPushButton* m_detailButton = nullptr;
    CLogView* m_logEdit = nullptr;
    QPushButton* m_realtimeButton = nullptr;
    QLabel* m_folderHint = nullptr;
    QFont m_font;
    DialogBaseUnits m_baseUnits;
    CDetailDlg* m_detailDlg = nullptr;
    CRect m_detailRect;

    // --- paths and settings ---
    std::string m_exePath;
    std::string m_exeFolder;
    std::string m_exeName;
    std::string m_iniPath;
    std::string m_realtimeHtmlPath;
    // The connected sensor's name.
    std::string m_gpsName;
    // The receiver the user chose (GPSNAME): kept while another one stands
    // in for it, and saved.
    std::string m_rememberedName;
    // The connected sensor was taken by default, not because it is the
    // remembered one or the user chose it.
    bool m_choiceIsFallback = false;
    // Sensors came or went while the list was disabled.
    bool m_listStale = false;
    // The connected sensor is not there yet (a gpsd that is still to come):
    // its state lines are logged until it delivers.
    bool m_waitingForSensor = false;
    BOOL m_allEventShow = FALSE;
    // Values of the settings file too long to be used: they were left out
    // and are not written back while the user leaves them empty.
    struct {
        bool gpsNameTooLong = false;
        bool logDirTooLong = false;
    } m_settingsKept;
    bool m_startOnConnect = false;
    std::string m_commandLineSensor;

    // --- the sensor and its events ---
    BOOL m_comInitialized = FALSE;
    ComPtr<ISensor> m_sensor;
    // Sensor events are queued here on the sensor's threads and handled on
    // the dialog's thread (see EventPump).
    std::unique_ptr<EventPump> m_pump;
    // Sentences taken from the pump and not yet written: those of a run that
    // came one after another.
    std::string m_queuedSentences;
    // The sink's target: it queues each event, log lines included, into
    // m_pump.
    PumpEventReceiver m_pumpReceiver;
    // The sink handed to the sensor while receiving; made once a sensor is
    // connected.
    ComPtr<CSensorCallback> m_sensorEvents;
    // Arrivals and departures of sensors, from the sensor manager's sink,
    // queued for the dialog's thread like the sensor's events.
    std::unique_ptr<EventPump> m_discoveryPump;
    PumpEventReceiver m_discoveryReceiver;
    ComPtr<ISensorManager> m_manager;
    ComPtr<CSensorManagerCallback> m_managerEvents;
    // Report handling and its per-report state.
    ReportHandling m_reports{*this};

    // --- the message log ---
    LogBuffer m_log;
    LogViewBacklog m_logBacklog;
    CFrameThrottle* m_logFrame = nullptr;
    std::thread::id m_uiThread;
    // Wake the dialog's thread for sensor events queued by other threads.
    CThreadWaker* m_eventWaker = nullptr;
    CThreadWaker* m_discoveryWaker = nullptr;

    std::optional<ConnectionState> m_enableState;
    bool m_destroyed = false;
};
