// Finding the GPS sensors, choosing one and connecting to it, and the event
// sink through which a connected sensor reaches the dialog.
#include <QComboBox>
#include <QString>
#include <utility>

#include "app/zantrope_dlg.h"
#include "detail/detail_dlg.h"
#include "platform/format.h"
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

BOOL CZantropeDlg::ConnectSensor(BOOL refill) {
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

    ULONG chosen = 0;
    std::string chosenName;
    for (ULONG i = 0; i < count; ++i) {
        ComPtr<ISensor> sensor;
        std::string name;
        if (!ReadSensor(sensors.Get(), i, sensor, name)) {
            AppendLog("GPSセンサーの取得に失敗しました\r\n");
            return FALSE;
        }

        if (refill) {
            m_sensorCombo->addItem(QString::fromStdString(name));
            // The first sensor, unless a later one bears the saved name; of
            // several with that name the last one counts.
            if (i == 0 || (!m_gpsName.empty() && m_gpsName == name)) {
                m_sensor = sensor;
                chosen = i;
                chosenName = name;
            }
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

    m_sensorCombo->setCurrentIndex(chosen < static_cast<ULONG>(m_sensorCombo->count()) ? static_cast<int>(chosen) : -1);

    if (!m_sensor) {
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
    AppendLog(Format("%s\r\n", m_gpsName.c_str()));
    if (state == SENSOR_STATE_ACCESS_DENIED) {
        AppendLog("GPSセンサーへのアクセス許可がありません\r\n");
        return FALSE;
    }
    if (state == SENSOR_STATE_ERROR) {
        AppendLog("GPSセンサーエラー発生\r\n");
        return FALSE;
    }

    QuerySupportedFields(m_sensor.Get(), m_reports.m_propList);
    // An open detail window lists the fields of the sensor just connected.
    if (m_detailDlg) m_detailDlg->SetAvailabilityText(m_reports.m_propList.BuildAvailabilityText());
    return TRUE;
}
