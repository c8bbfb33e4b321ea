#include "app/zantrope_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <climits>
#include <cstdint>
#include <utility>

#include "app/log_width.h"
#include "platform/version_strings.h"
#include "detail/detail_dlg.h"
#include "platform/format.h"
#include "platform/module_path.h"
#include "platform/qt/font_faces.h"
#include "platform/qt/screen_fit.h"
#include "platform/qt/frame_throttle.h"
#include "platform/qt/shell_open.h"
#include "platform/qt/single_instance.h"
#include "platform/qt/thread_wake.h"
#include "platform/qt/window_find.h"
#include "report/live_page.h"
#include "report/stale_temp_files.h"
#include "sensor/sensor_state_name.h"

namespace {

// The dialog font of the template and the face of the sensor list.
const char* const kDialogFace = "MS UI Gothic";
constexpr int kDialogPoints = 12;
const char* const kComboFace = "ＭＳ Ｐゴシック";
constexpr int kComboPoints = 18;

// Size of the dialog in dialog units.
constexpr int kDialogWidth = 162;
constexpr int kDialogHeight = 203;
// The sensor list's extent in the template, its drop-down list included.
constexpr int kComboExtent = 46;

}  // namespace

// Outside any namespace, as the resource registration requires.
static void InitZantropeResources() { Q_INIT_RESOURCE(zantrope); }

CZantropeDlg::CZantropeDlg(std::string exePath, QWidget* parent)
    : QDialog(parent),
      m_exePath(std::move(exePath)),
      // The pump starts closed: nothing is pushed, so nothing wakes the
      // dialog, before the waker below exists.
      m_pump(std::make_unique<EventPump>(EventPump::kDefaultCapacity, [this] { m_eventWaker->Wake(); })),
      m_pumpReceiver(*m_pump),
      m_discoveryPump(std::make_unique<EventPump>(EventPump::kDefaultCapacity, [this] { m_discoveryWaker->Wake(); })),
      m_discoveryReceiver(*m_discoveryPump),
      m_uiThread(std::this_thread::get_id()) {
    InitZantropeResources();
    m_logFrame = new CFrameThrottle([this] { FlushLogView(); }, this);
    m_eventWaker = new CThreadWaker([this] { DrainSensorEvents(); }, this);
    m_discoveryWaker = new CThreadWaker([this] { DrainDiscoveryEvents(); }, this);
    m_hIcon.addFile(QStringLiteral(":/zantrope/icon_32.png"), QSize(32, 32));
    m_hIcon.addFile(QStringLiteral(":/zantrope/icon_16.png"), QSize(16, 16));
    CreateControls();
    OnInitDialog();
}

CZantropeDlg::~CZantropeDlg() {
    if (!m_destroyed) OnDestroy();
}

void CZantropeDlg::CreateControls() {
    // A pop-up window with caption, window menu and minimise box; no
    // maximise box and a fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Zantrope"));
    setSizeGripEnabled(false);

    const QFont dialogFont = MakePointFont(QString::fromUtf8(kDialogFace), kDialogPoints);
    setFont(dialogFont);
    m_baseUnits = BaseUnitsFromFont(dialogFont);
    setFixedSize(DluToPixelsX(m_baseUnits, kDialogWidth), DluToPixelsY(m_baseUnits, kDialogHeight));

    auto place = [this](QWidget* control, int id, int x, int y, int width, int height) {
        control->setProperty("controlId", id);
        control->setObjectName(QStringLiteral("control%1").arg(id));
        control->setGeometry(DluRectToPixels(m_baseUnits, x, y, width, height));
    };
    auto makeButton = [this, &place](int id, const char* text, int x, int y, int width, int height) {
        auto* button = new QPushButton(QString::fromUtf8(text), this);
        // No button is pressed by Enter, whatever has the focus.
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFocusPolicy(Qt::StrongFocus);
        place(button, id, x, y, width, height);
        return button;
    };

    // Created in template order, which is the tab order.
    m_sensorCombo = new CFittingCombo(this);
    m_sensorCombo->setEditable(false);
    m_sensorCombo->setInsertPolicy(QComboBox::InsertAtBottom);
    m_sensorCombo->setFocusPolicy(Qt::StrongFocus);
    place(m_sensorCombo, IDC_SENSOR_COMBO, 7, 7, 147, kComboExtent);

    m_nmeaLogCheck = new QCheckBox(QString::fromUtf8("NMEAログ出力"), this);
    m_nmeaLogCheck->setFocusPolicy(Qt::StrongFocus);
    place(m_nmeaLogCheck, IDC_NMEA_LOG_CHECK, 7, 27, 62, 10);

    m_folderEdit = new CDropEdit(this);
    m_folderEdit->setFrame(true);
    place(m_folderEdit, IDC_FOLDER_EDIT, 7, 46, 147, 14);

    m_startButton = makeButton(IDC_START_BUTTON, "受信開始", 7, 65, 46, 45);
    m_stopButton = makeButton(IDC_STOP_BUTTON, "受信停止", 58, 65, 46, 19);
    m_realtimeButton = makeButton(IDC_REALTIME_BUTTON, "realtime.html", 108, 65, 46, 19);
    m_statusButton = makeButton(IDC_STATUS_BUTTON, "ｽﾃｰﾀｽ確認", 58, 90, 46, 19);
    m_detailButton = makeButton(IDC_DETAIL_BUTTON, "詳細情報", 108, 90, 46, 19);

    // Read-only, unwrapped, with its scroll bar always there.
    m_logEdit = new CLogView(this);
    m_logEdit->setFocusPolicy(Qt::StrongFocus);
    place(m_logEdit, IDC_LOG_EDIT, 7, 113, 147, 84);
    // Every position line is seen whole, whichever hemispheres.
    FitPositionLines(*m_logEdit);

    m_folderHint = new QLabel(QString::fromUtf8("出力ﾌｫﾙﾀﾞをｴｸｽﾌﾟﾛｰﾗからﾄﾞﾗｯｸﾞしてください"), this);
    m_folderHint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_folderHint->setFocusPolicy(Qt::NoFocus);
    place(m_folderHint, IDC_FOLDER_HINT, 7, 37, 147, 10);

    WireControls();
}

void CZantropeDlg::WireControls() {
    QWidget::setTabOrder(m_sensorCombo, m_nmeaLogCheck);
    QWidget::setTabOrder(m_nmeaLogCheck, m_folderEdit);
    QWidget::setTabOrder(m_folderEdit, m_startButton);
    QWidget::setTabOrder(m_startButton, m_stopButton);
    QWidget::setTabOrder(m_stopButton, m_realtimeButton);
    QWidget::setTabOrder(m_realtimeButton, m_statusButton);
    QWidget::setTabOrder(m_statusButton, m_detailButton);
    QWidget::setTabOrder(m_detailButton, m_logEdit);

    // A choice made by the user; setting the selection from the program
    // does not count.
    connect(m_sensorCombo, &QComboBox::activated, this, [this](int) { OnSelchangeSensor(); });
    connect(m_startButton, &QPushButton::clicked, this, [this] { OnStartReceive(); });
    connect(m_stopButton, &QPushButton::clicked, this, [this] { OnStopReceive(); });
    connect(m_statusButton, &QPushButton::clicked, this, [this] { OnCheckStatus(); });
    connect(m_detailButton, &QPushButton::clicked, this, [this] { OnShowDetail(); });
    connect(m_realtimeButton, &QPushButton::clicked, this, [this] { OnOpenRealtime(); });
    // The NMEA box toggles itself; its state is read when a report arrives.
}

int CZantropeDlg::DoModal() {
    // The window runs its own loop until it is closed, but blocks no other
    // window: the detail window, a top-level window of its own, must take
    // input while this one runs. An application-modal dialog (what exec()
    // makes of a window without modality) would shut it out; a window-modal
    // one without a parent blocks nothing.
    setWindowModality(Qt::WindowModal);
    return exec();
}

BOOL CZantropeDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);

    // The sensor list alone gets the larger face; its box is one line of it
    // high, the rest of its template extent being the drop-down list.
    m_font = MakePointFont(QString::fromUtf8(kComboFace), kComboPoints);
    // A longer entry (a gpsd's address, a port's long name) takes a smaller
    // size, down to the dialog's own, rather than run under the arrow.
    m_sensorCombo->SetFonts(m_font, kDialogPoints);
    const int boxHeight = m_sensorCombo->sizeHint().height();
    m_sensorCombo->resize(m_sensorCombo->width(), boxHeight);
    const int listHeight = DluToPixelsY(m_baseUnits, kComboExtent) - boxHeight;
    const int itemHeight = QFontMetrics(m_font).height();
    m_sensorCombo->setMaxVisibleItems(itemHeight > 0 && listHeight > itemHeight ? listHeight / itemHeight : 1);

    m_folderEdit->m_dropMode = CDropEdit::kFoldersOnly;

    m_reports.SetTimeZoneBias(BiasToSpan(ReadTimeZoneBiasMinutes()));
    // Local times follow the zone's rules at each report's time, daylight
    // saving included.
    m_reports.SetLocalTimeFromZoneRules(TRUE);

    ShowVersionTitle(m_exePath);

    // A build or unpacked copy keeps its files beside the executable; an
    // installed one in the user's XDG folders, with its own copy of the page
    // (and the page's scripts) where the position files are written.
    const AppPaths app = ChooseAppPaths(m_exePath);
    if (app.installed) {
        MakeFolders(SplitPath(app.files.iniPath).folder, true);
        MakeFolders(app.files.exeFolder, false);
        CopyPageFiles(app.pageSourceFolder, app.files.exeFolder);
    }
    const ExePaths& paths = app.files;
    m_exeFolder = paths.exeFolder;
    m_exeName = paths.exeName;
    m_iniPath = paths.iniPath;
    m_reports.SetPositionFilePath(paths.posFilePath);
    m_realtimeHtmlPath = paths.realtimeHtmlPath;

    LoadSettings();

    // Temporary files of the position files and of the settings file that
    // a killed run left behind.
    RemoveStalePositionTempFiles(m_reports.PositionFilePath());
    RemoveStalePositionTempFiles(LivePageScriptPath(m_reports.PositionFilePath()));
    RemoveStalePositionTempFiles(m_iniPath);
    // NMEA logs and GPX tracks that a power cut or a kill left open.
    m_reports.RepairAfterCut();

    PostPrivateMessage(this, WM_SENSOR_INIT);

    m_sensorCombo->setFocus(Qt::OtherFocusReason);
    return TRUE;
}

void CZantropeDlg::OnAnotherStart(const std::vector<std::string>& arguments, const std::string& token) {
    // A window that is closing is not shown again.
    if (m_destroyed) return;
    BringWindowToFront(this, token);
    if (arguments.empty()) return;
    std::string given;
    for (const std::string& argument : arguments) given += (given.empty() ? "" : " ") + argument;
    AppendLog("すでに実行中のため、次の起動の引数は使いません: " + given + "\r\n");
}

void CZantropeDlg::ShowVersionTitle(const std::string& exePath) {
    setWindowTitle(QString::fromStdString(VersionTitle(exePath)));
}

void CZantropeDlg::OnDestroy() {
    if (m_destroyed) return;
    m_destroyed = true;

    // The detail window goes first, so that its rectangle is saved; it
    // clears m_detailDlg itself.
    if (m_detailDlg) m_detailDlg->DestroyWindow();

    // No new event may reach the dialog from here on. The pumps are closed
    // first: a sensor thread waiting for room in a queue gives up at once,
    // so it cannot hold up taking the sinks away.
    m_pump->Close(false);
    m_discoveryPump->Close(true);
    if (m_manager) m_manager->SetEventSink(nullptr);
    if (m_managerEvents) {
        m_managerEvents->Disconnect();
        m_managerEvents.Reset();
    }
    m_manager.Reset();
    if (m_sensor) m_sensor->SetEventSink(nullptr);
    if (m_sensorEvents) {
        // A sensor may still be inside a call on the sink when it has been
        // taken away; after Disconnect none reaches this dialog any more.
        m_sensorEvents->Disconnect();
        m_sensorEvents.Reset();
    }
    // What the sensor had delivered is still handled, in order, so the NMEA
    // log holds every sentence received before it is closed. The queue is
    // bounded and nothing adds to it any more, so this ends.
    HandleQueuedSensorEvents();
    m_sensor.Reset();
    // The logs are on the disk and need no mending at the next start.
    m_reports.EndWriting();
    if (m_comInitialized) {
        CoUninitialize();
        m_comInitialized = FALSE;
    }
    SaveSettings();
}

bool CZantropeDlg::event(QEvent* e) {
    if (e->type() == PrivateMessageEvent::EventType()) {
        OnPrivateMessage(*static_cast<PrivateMessageEvent*>(e));
        return true;
    }
    return QDialog::event(e);
}

void CZantropeDlg::OnPrivateMessage(const PrivateMessageEvent& message) {
    switch (message.Message()) {
    case WM_SENSOR_INIT: OnSensorInit(message.WParam(), message.LParam()); break;
    case WM_LOG_SCROLL: OnLogScroll(message.WParam(), message.LParam()); break;
    default: break;
    }
}

void CZantropeDlg::keyPressEvent(QKeyEvent* e) {
    // Enter and Escape reach the dialog when the focused control did not
    // use them. They neither press a button nor close the window.
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: e->accept(); return;
    default: QDialog::keyPressEvent(e);
    }
}

void CZantropeDlg::closeEvent(QCloseEvent* e) {
    OnDestroy();
    QDialog::closeEvent(e);
}

void CZantropeDlg::ApplyEnableState(ConnectionState state) {
    const bool idle = state == ConnectionState::NoCom || state == ConnectionState::NoSensor;
    const bool connected = state == ConnectionState::Connected;
    const bool receiving = state == ConnectionState::Receiving;
    m_sensorCombo->setEnabled(!receiving);
    m_startButton->setEnabled(connected);
    m_stopButton->setEnabled(receiving);
    m_nmeaLogCheck->setEnabled(!receiving);
    m_folderEdit->setEnabled(!receiving);
    m_folderHint->setEnabled(!receiving);
    m_statusButton->setEnabled(!idle);
    m_detailButton->setEnabled(!idle);
    m_realtimeButton->setEnabled(true);
    m_enableState = state;
}

void CZantropeDlg::OnOpenRealtime() {
    // A window titled with the page's path shows it already.
    if (FindTopLevelWindowByTitle(m_realtimeHtmlPath) == WindowSearch::Found) return;
    // Without a browser the click would otherwise do nothing visible.
    if (!ShellOpen(m_realtimeHtmlPath))
        AppendLog(Format("ブラウザーを起動できないため、%sを開けません\r\n", m_realtimeHtmlPath.c_str()));
}

void CZantropeDlg::OnShowDetail() {
    if (m_detailDlg) {
        // Its teardown clears m_detailDlg.
        m_detailDlg->DestroyWindow();
        return;
    }
    // A window of its own, not owned by the main window.
    m_detailDlg = new CDetailDlg(&m_detailDlg, &m_detailRect, nullptr);
    // The saved rectangle (kept on the screen), or, without one, the
    // template size beside the main window, which it must not hide. The main
    // window's frame is the best guess of the detail window's frame until
    // that one is shown.
    if (m_detailRect.Width() != 0)
        m_detailDlg->PlaceWindow(m_detailRect, FrameMargins(*this));
    else
        m_detailDlg->PlaceBeside(frameGeometry(), FrameMargins(*this));
    // The listing view has something to show from the start, however the
    // window was placed.
    m_detailDlg->SetAvailabilityText(m_reports.SupportedFields().BuildAvailabilityText());
    // So does the sky view, with the history gathered while it was closed.
    m_detailDlg->SetSkyModel(m_reports.Sky());
    // The accuracy view reads the sample report handling keeps, which
    // outlives the window.
    m_detailDlg->SetAccuracyModel(&m_reports.Accuracy());
}

void CZantropeDlg::OnStartReceive() {
    if (!m_sensor || !m_sensorEvents) return;

    // The NMEA log's folder, keeping a name chosen earlier in this run, and
    // no predecessor for the first report of the run.
    m_reports.PrepareReceiving(m_folderEdit->text().toStdString(), m_exeFolder);
    // A sensor may have learnt what it delivers since it was connected.
    m_reports.ReadSupportedFields(m_sensor.Get());

    // A sensor that must never wait (gpsd's) has what the window cannot take
    // in time dropped and counted instead.
    m_pump->Open(OverflowFor(m_sensor.Get()));
    m_sensor->SetEventSink(m_sensorEvents.Get());
    AppendLog("イベント受信開始...\r\n");
    ApplyEnableState(ConnectionState::Receiving);
}

void CZantropeDlg::OnStopReceive() {
    if (!m_sensor) return;
    // Closed before the sink is taken away, so that a sensor thread waiting
    // for room in the queue cannot hold up the stop. Reports that arrived
    // while receiving are still handled, in order, before the stop line.
    m_pump->Close(false);
    m_sensor->SetEventSink(nullptr);
    HandleQueuedSensorEvents();
    m_reports.StopReceiving();
    AppendLog("イベント受信停止...\r\n");
    ApplyEnableState(ConnectionState::Connected);
    // The list catches up with the sensors that came or went meanwhile.
    if (m_listStale) RefreshSensorList();
}

void CZantropeDlg::OnCheckStatus() {
    if (!m_sensor) return;
    SensorState state = SENSOR_STATE_READY;
    if (FAILED(m_sensor->GetState(&state))) {
        AppendLog("GPSの情報取得に失敗しました\r\n");
        return;
    }
    LogSensorState(state);
    if (state != SENSOR_STATE_READY) return;

    ComPtr<ISensorDataReport> report;
    m_sensor->GetData(report.Put());
    if (report)
        m_reports.HandleReport(report.Get(), TRUE, FALSE);
    else
        AppendLog("GPSデータがありません\r\n");
}

void CZantropeDlg::LogSensorState(SensorState state) {
    if (const char* name = SensorStateName(state))
        AppendLog(Format("%s\r\n", name));
    else
        AppendLog(Format("OnStateChanged. %d.\r\n", static_cast<int>(state)));
}

void CZantropeDlg::DrainSensorEvents() {
    // A batch at a time, so that the window stays responsive under a flood
    // of reports; the pump wakes us again for the rest.
    constexpr std::size_t kBatch = 64;
    HandleQueuedSensorEvents(kBatch);
    // The log box catches up now when a frame is due, not a turn later.
    m_logFrame->FlushIfDue();
    if (m_detailDlg) m_detailDlg->FlushDisplayIfDue();
}

void CZantropeDlg::HandleQueuedSensorEvents(std::size_t maxEvents) {
    m_pump->Drain([this](SensorEvent& event, bool reportFollows) { HandleSensorEvent(event, reportFollows); },
                  maxEvents);
    WriteQueuedSentences();
}

void CZantropeDlg::WriteQueuedSentences() {
    if (m_queuedSentences.empty()) return;
    m_reports.HandleSentences(m_queuedSentences);
    m_queuedSentences.clear();
}

void CZantropeDlg::HandleSensorEvent(SensorEvent& event, bool reportFollows) {
    // Sentences that came one after another go to the NMEA log in one
    // write, before whatever came after them.
    if (event.kind != SensorEvent::Kind::Sentences) WriteQueuedSentences();
    switch (event.kind) {
    case SensorEvent::Kind::DataUpdated:
        // Reports that queued up behind one another are handled as a run:
        // each goes to the message log and the NMEA log, and the position
        // outputs are written once, for the newest.
        m_reports.HandleReport(
            event.report.Get(), FALSE, TRUE,
            reportFollows ? CReportProcessor::PositionOutputs::Superseded : CReportProcessor::PositionOutputs::Write);
        break;
    case SensorEvent::Kind::StateChanged:
        // While the sensor is awaited the user sees it come.
        if (m_allEventShow || m_waitingForSensor) LogSensorState(event.state);
        if (event.state == SENSOR_STATE_READY) m_waitingForSensor = false;
        break;
    case SensorEvent::Kind::Leave:
        AppendLog("GPSセンサーが切り離されました\r\n");
        m_waitingForSensor = true;
        break;
    case SensorEvent::Kind::Sentences: m_queuedSentences += event.text; break;
    case SensorEvent::Kind::LogLine: AppendLog(event.text); break;
    case SensorEvent::Kind::Other:
        if (m_allEventShow) AppendLog("OnEvent...\r\n");
        break;
    case SensorEvent::Kind::Enter:
    case SensorEvent::Kind::Departed: break;  // the discovery pump's
    }
}

BOOL CZantropeDlg::ReportHandling::IsNmeaLogChecked() { return m_dlg.m_nmeaLogCheck->isChecked() ? TRUE : FALSE; }

BOOL CZantropeDlg::ReportHandling::IsDetailWindowOpen() { return m_dlg.m_detailDlg ? TRUE : FALSE; }

void CZantropeDlg::ReportHandling::SetDetailText(const std::string& text) {
    // Called from report handling, which runs on the dialog's thread only
    // (sensor events come through the event pump), the same thread that
    // opens and closes the detail window.
    if (m_dlg.m_detailDlg) m_dlg.m_detailDlg->SetDetailText(text);
}

void CZantropeDlg::ReportHandling::AccuracyUpdated() {
    // On the dialog's thread, like SetDetailText.
    if (m_dlg.m_detailDlg) m_dlg.m_detailDlg->AccuracyUpdated();
}

void CZantropeDlg::ReportHandling::SetSkyModel(const CSkyModel& model) {
    // On the dialog's thread, like SetDetailText.
    if (m_dlg.m_detailDlg) m_dlg.m_detailDlg->SetSkyModel(model);
}
