// Finding the GPS sensors, choosing one and connecting to it, and the event
// sink through which a connected sensor reaches the dialog.
#include <QComboBox>
#include <QFontMetrics>
#include <QString>
#include <algorithm>
#include <utility>

#include "app/log_width.h"
#include "app/zantrope_dlg.h"
#include "detail/detail_dlg.h"
#include "platform/format.h"
#include "platform/qt/frame_throttle.h"
#include "platform/text.h"

namespace {

// The GPS sensors the sensor manager knows; the manager is kept with them
// while they are looked at. Returns the failure line for the log when they
// cannot be listed, else nullptr.
const char* ListGpsSensors(ComPtr<ISensorManager>& manager, ComPtr<ISensorCollection>& sensors, ULONG& count) {
    if (FAILED(CoCreateInstance(CLSID_SensorManager, nullptr, CLSCTX_INPROC_SERVER, IID_ISensorManager,
                                manager.PutVoid())) ||
        !manager)
        return "センサーマネージャの取得に失敗しました\r\n";
    if (FAILED(manager->GetSensorsByType(SENSOR_TYPE_LOCATION_GPS, sensors.Put())) || !sensors ||
        FAILED(sensors->GetCount(&count)))
        return "GPSセンサーの取得に失敗しました\r\n";
    return nullptr;
}

// The sensor at index and its name (empty when it has none); false when
// either, or its id, cannot be read.
bool ReadSensor(ISensorCollection* sensors, ULONG index, ComPtr<ISensor>& sensor, std::string& name) {
    BSTR wideName = nullptr;
    SENSOR_ID id{};
    const bool ok = SUCCEEDED(sensors->GetAt(index, sensor.Put())) && sensor &&
                    SUCCEEDED(sensor->GetFriendlyName(&wideName)) && SUCCEEDED(sensor->GetID(&id));
    name = wideName ? Utf16ToUtf8(std::u16string_view(wideName)) : std::string();
    SysFreeString(wideName);
    return ok;
}

// A sensor's name without the note a source adds in full-width brackets
// (why a port cannot be used now, which gpsd a sensor follows): the note
// changes with the circumstances, the receiver stays the same.
std::string BaseSensorName(const std::string& name) {
    const std::size_t note = name.find("（");
    return note == std::string::npos || note == 0 ? name : name.substr(0, note);
}

bool SameSensor(const std::string& name, const std::string& remembered) {
    return !remembered.empty() && (name == remembered || BaseSensorName(name) == BaseSensorName(remembered));
}

// A sensor the user cannot use now: no permission, in error, or its device
// missing.
bool Unusable(SensorState state) { return state == SENSOR_STATE_ACCESS_DENIED || state == SENSOR_STATE_ERROR; }

std::string NameOf(ISensor* sensor) {
    BSTR wide = nullptr;
    std::string name;
    if (SUCCEEDED(sensor->GetFriendlyName(&wide)) && wide) name = Utf16ToUtf8(std::u16string_view(wide));
    SysFreeString(wide);
    return name;
}

// The sensors the manager lists now, in its order; empty when it cannot.
std::vector<ComPtr<ISensor>> CurrentSensors() {
    ComPtr<ISensorManager> manager;
    ComPtr<ISensorCollection> sensors;
    ULONG count = 0;
    std::vector<ComPtr<ISensor>> out;
    if (ListGpsSensors(manager, sensors, count)) return out;
    for (ULONG i = 0; i < count; ++i) {
        ComPtr<ISensor> sensor;
        if (SUCCEEDED(sensors->GetAt(i, sensor.Put())) && sensor) out.push_back(std::move(sensor));
    }
    return out;
}

}  // namespace

long CZantropeDlg::OnSensorInit(std::uintptr_t wParam, std::intptr_t lParam) {
    (void)wParam;
    (void)lParam;
    ConnectionState state = ConnectionState::Connected;
    if (!m_comInitialized && FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        AppendLog("CoInitializeEx ERROR\r\n");
        state = ConnectionState::NoCom;
    } else {
        m_comInitialized = TRUE;
        // Sensors that arrive or leave from now on reach the dialog's thread
        // through a pump of their own. A manager that cannot be made here
        // fails again below, with its line.
        if (!m_manager &&
            SUCCEEDED(CoCreateInstance(CLSID_SensorManager, nullptr, CLSCTX_INPROC_SERVER, IID_ISensorManager,
                                       m_manager.PutVoid())) &&
            m_manager) {
            m_managerEvents = CSensorManagerCallback::Create(&m_discoveryReceiver);
            m_discoveryPump->Open();
            if (m_managerEvents) m_manager->SetEventSink(m_managerEvents.Get());
        }
        if (!ConnectSensor(TRUE))
            state = ConnectionState::NoSensor;
        else if (!m_sensorEvents && !CreateEventSink())
            state = ConnectionState::NoSensor;
    }
    ApplyEnableState(state);
    if (m_startOnConnect && state == ConnectionState::Connected) OnStartReceive();
    return 1;
}

void CZantropeDlg::OnSelchangeSensor() {
    // The accuracy figures belong to one receiver.
    m_reports.RestartAccuracy();
    BOOL connected = ConnectSensor(FALSE);
    // When the first connection at start-up failed there is no sink yet;
    // it is made now, so that start works with the sensor just chosen.
    if (connected && !m_sensorEvents) connected = CreateEventSink();
    ApplyEnableState(connected ? ConnectionState::Connected : ConnectionState::NoSensor);
}

BOOL CZantropeDlg::CreateEventSink() {
    ComPtr<CSensorCallback> sink = CSensorCallback::Create(&m_pumpReceiver);
    if (!sink) {
        AppendLog("GPSイベントオブジェクト生成に失敗しました\r\n");
        return FALSE;
    }
    m_sensorEvents = std::move(sink);
    return TRUE;
}

bool CZantropeDlg::CommandLineAsksFor(const std::string& name) const {
    if (m_commandLineSensor.empty()) return false;
    // A gpsd: unless the sensor remembered is one of that gpsd's own devices,
    // which stands for it.
    if (m_commandLineSensor.rfind("gpsd: ", 0) == 0)
        return name == m_commandLineSensor && m_rememberedName.rfind("gpsd: ", 0) != 0;
    // A network source or a recording is taken whatever was remembered, and
    // whatever the note in its name says of it now (a server not answering
    // yet, a file not there yet).
    return BaseSensorName(name) == BaseSensorName(m_commandLineSensor);
}

BOOL CZantropeDlg::ConnectSensor(BOOL refill, ISensor* prefer) {
    m_sensor.Reset();

    std::string wanted;
    if (refill)
        m_sensorCombo->clear();
    else
        wanted = m_sensorCombo->currentText().toStdString();

    ComPtr<ISensorManager> manager;
    ComPtr<ISensorCollection> sensors;
    ULONG count = 0;
    if (const char* failure = ListGpsSensors(manager, sensors, count)) {
        AppendLog(failure);
        return FALSE;
    }

    // With refill: the sensor asked for, else the remembered one (the last
    // of several bearing its name), else the first the user can use now,
    // else the first.
    // asked: the entry of the gpsd or network source named on the command
    // line, taken as the user's own choice.
    std::optional<ULONG> preferred, remembered, usable, asked;
    ULONG chosen = 0;
    std::string chosenName;
    std::vector<std::pair<ComPtr<ISensor>, std::string>> listed;
    for (ULONG i = 0; i < count; ++i) {
        ComPtr<ISensor> sensor;
        std::string name;
        if (!ReadSensor(sensors.Get(), i, sensor, name)) {
            AppendLog("GPSセンサーの取得に失敗しました\r\n");
            // The list keeps what was read; the sensor chosen so far is held.
            if (refill && !listed.empty()) m_sensor = listed.front().first;
            return FALSE;
        }

        if (refill) {
            const QString text = QString::fromStdString(name);
            m_sensorCombo->addItem(text);
            // The whole name, with its note, whatever the box's width.
            m_sensorCombo->setItemData(m_sensorCombo->count() - 1, text, Qt::ToolTipRole);
            if (prefer && sensor.Get() == prefer) preferred = i;
            if (!prefer && !preferred && CommandLineAsksFor(name)) preferred = asked = i;
            if (SameSensor(name, m_rememberedName)) remembered = i;
            SensorState state = SENSOR_STATE_READY;
            if (!usable && (FAILED(sensor->GetState(&state)) || !Unusable(state))) usable = i;
            listed.emplace_back(sensor, name);
        } else {
            // The first sensor bearing the chosen entry's name, else the
            // first sensor.
            if (name == wanted) {
                m_sensor = sensor;
                chosen = i;
                chosenName = name;
                break;
            }
            if (i == 0) {
                m_sensor = sensor;
                chosenName = name;
            }
        }
    }
    if (refill && !listed.empty()) {
        chosen = preferred ? *preferred : remembered ? *remembered : usable ? *usable : 0;
        m_sensor = listed[chosen].first;
        chosenName = listed[chosen].second;
        m_choiceIsFallback = (!remembered || chosen != *remembered) && (!asked || chosen != *asked);
    } else if (!refill && m_sensor) {
        // The user's own choice: remembered from now on.
        m_rememberedName = BaseSensorName(chosenName);
        m_choiceIsFallback = false;
    }

    m_sensorCombo->setCurrentIndex(chosen < static_cast<ULONG>(m_sensorCombo->count()) ? static_cast<int>(chosen) : -1);
    m_sensorCombo->setToolTip(m_sensor ? QString::fromStdString(chosenName) : QString());
    m_listStale = false;

    if (!m_sensor) {
        // The remembered receiver stays remembered while none is there.
        m_gpsName.clear();
        AppendLog("GPSセンサーがありません\r\n");
        return FALSE;
    }
    // The name of the sensor actually taken: when the sensors changed since
    // the list was filled, the entry at its index may name another one.
    m_gpsName = chosenName;
    return UseChosenSensor();
}

BOOL CZantropeDlg::UseChosenSensor() {
    SensorState state = SENSOR_STATE_READY;
    if (FAILED(m_sensor->GetState(&state))) {
        AppendLog("GPSセンサーの情報取得に失敗しました\r\n");
        return FALSE;
    }
    LogSensorName(m_gpsName);
    if (state == SENSOR_STATE_ACCESS_DENIED) {
        AppendLog("GPSセンサーへのアクセス許可がありません\r\n");
        return FALSE;
    }
    if (state == SENSOR_STATE_ERROR) {
        AppendLog("GPSセンサーエラー発生\r\n");
        return FALSE;
    }
    // A sensor that is not there yet (gpsd still to come): the user is told
    // it is awaited, and sees its state lines until it delivers.
    m_waitingForSensor = state == SENSOR_STATE_NOT_AVAILABLE;
    if (m_waitingForSensor) LogSensorState(state);

    m_reports.ReadSupportedFields(m_sensor.Get());
    // An open detail window lists the fields of the sensor just connected.
    if (m_detailDlg) m_detailDlg->SetAvailabilityText(m_reports.SupportedFields().BuildAvailabilityText());
    return TRUE;
}

void CZantropeDlg::LogSensorName(const std::string& name) {
    const std::string base = BaseSensorName(name);
    const QFontMetrics metrics(m_logEdit->font());
    const int width = std::max(LineWidthOf(*m_logEdit), 1);
    // A name the box shows whole is one line.
    if (base == name || name.size() < base.size() + 6 ||
        metrics.horizontalAdvance(QString::fromStdString(name)) <= width) {
        AppendLog(Format("%s\r\n", name.c_str()));
        return;
    }
    AppendLog(Format("%s\r\n", base.c_str()));
    // The note without its brackets, broken at spaces into lines the box
    // shows whole.
    std::string note = name.substr(base.size() + 3);  // after "（"
    if (note.size() >= 3 && note.compare(note.size() - 3, 3, "）") == 0) note.resize(note.size() - 3);
    std::string line;
    std::size_t at = 0;
    while (at <= note.size()) {
        std::size_t space = note.find(' ', at);
        if (space == std::string::npos) space = note.size();
        const std::string word = note.substr(at, space - at);
        const std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && metrics.horizontalAdvance(QString::fromStdString(longer)) > width) {
            AppendLog(line + "\r\n");
            line = word;
        } else {
            line = longer;
        }
        at = space + 1;
    }
    if (!line.empty()) AppendLog(line + "\r\n");
}

// ---- sensors that come and go ---------------------------------------------

void CZantropeDlg::DrainDiscoveryEvents() {
    m_discoveryPump->Drain([this](SensorEvent& event) {
        if (event.kind == SensorEvent::Kind::Enter)
            OnSensorArrival(event.sensor.Get(), event.state);
        else if (event.kind == SensorEvent::Kind::Departed)
            OnSensorDeparture(event.sensor.Get());
    });
    m_logFrame->FlushIfDue();
}

void CZantropeDlg::OnSensorArrival(ISensor* sensor, SensorState state) {
    if (!sensor || m_destroyed || m_enableState == ConnectionState::NoCom) return;
    if (ArrivalReplacesChoice(sensor, state)) {
        SwitchToSensor(sensor);
        return;
    }
    if (m_enableState == ConnectionState::Receiving)
        m_listStale = true;  // caught up when receiving stops
    else
        RefreshSensorList();
}

void CZantropeDlg::OnSensorDeparture(ISensor* sensor) {
    if (!sensor || m_destroyed || m_enableState == ConnectionState::NoCom) return;
    // While receiving, the sensor's own leave event tells the user; the list
    // follows when receiving stops.
    if (m_enableState == ConnectionState::Receiving)
        m_listStale = true;
    else
        RefreshSensorList();
}

bool CZantropeDlg::ArrivalReplacesChoice(ISensor* sensor, SensorState state) {
    if (sensor == m_sensor.Get()) return false;
    const std::string name = NameOf(sensor);
    // Nothing connected: any sensor the user can use will do.
    if (!m_sensor || m_enableState == ConnectionState::NoSensor) return !Unusable(state);
    if (!m_choiceIsFallback) return false;
    if (SameSensor(name, m_rememberedName)) return true;
    if (Unusable(state)) return false;
    // A stand-in gives way to a receiver listed before it (gpsd's devices and
    // the ports come before the replay).
    const std::vector<ComPtr<ISensor>> sensors = CurrentSensors();
    auto at = [&](const ISensor* s) {
        return std::find_if(sensors.begin(), sensors.end(), [&](const ComPtr<ISensor>& x) { return x.Get() == s; });
    };
    const auto arrived = at(sensor);
    return arrived != sensors.end() && arrived < at(m_sensor.Get());
}

void CZantropeDlg::SwitchToSensor(ISensor* sensor) {
    const bool receiving = m_enableState == ConnectionState::Receiving;
    if (receiving) OnStopReceive();
    BOOL connected = ConnectSensor(TRUE, sensor);
    if (connected && !m_sensorEvents) connected = CreateEventSink();
    ApplyEnableState(connected ? ConnectionState::Connected : ConnectionState::NoSensor);
    if (connected && receiving) OnStartReceive();
}

void CZantropeDlg::RefreshSensorList() {
    const std::vector<ComPtr<ISensor>> sensors = CurrentSensors();
    const auto current = std::find_if(sensors.begin(), sensors.end(),
                                      [&](const ComPtr<ISensor>& s) { return m_sensor && s.Get() == m_sensor.Get(); });
    if (current == sensors.end()) {
        // The connected sensor has gone (or none is): the default one, as at
        // start-up; the remembered choice stays.
        BOOL connected = ConnectSensor(TRUE);
        if (connected && !m_sensorEvents) connected = CreateEventSink();
        ApplyEnableState(connected ? ConnectionState::Connected : ConnectionState::NoSensor);
        return;
    }
    // The entries follow, the choice stays.
    m_sensorCombo->clear();
    for (const ComPtr<ISensor>& s : sensors) {
        const QString text = QString::fromStdString(NameOf(s.Get()));
        m_sensorCombo->addItem(text);
        m_sensorCombo->setItemData(m_sensorCombo->count() - 1, text, Qt::ToolTipRole);
    }
    m_sensorCombo->setCurrentIndex(static_cast<int>(current - sensors.begin()));
    m_listStale = false;
}
