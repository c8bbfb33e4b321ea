// The sensor interfaces the program is written against: a sensor manager
// that lists location sensors, the sensors with their state, supported
// fields and reports, and the event sink a sensor calls on threads of its
// own. Sources (gpsd, NMEA replay, scripted test sensors) implement them.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/com.h"
#include "platform/propvariant.h"
#include "platform/systemtime.h"
#include "platform/text.h"

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;
inline bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b) { return a.fmtid == b.fmtid && a.pid == b.pid; }

using SENSOR_ID = GUID;
using REFSENSOR_ID = const SENSOR_ID&;
using SENSOR_TYPE_ID = GUID;
using REFSENSOR_TYPE_ID = const SENSOR_TYPE_ID&;

enum SensorState : std::int32_t {
    SENSOR_STATE_READY = 0,
    SENSOR_STATE_NOT_AVAILABLE = 1,
    SENSOR_STATE_NO_DATA = 2,
    SENSOR_STATE_INITIALIZING = 3,
    SENSOR_STATE_ACCESS_DENIED = 4,
    SENSOR_STATE_ERROR = 5,
};

// Event data of OnEvent; the program never looks inside it.
struct IPortableDeviceValues : IUnknown {};

struct IPortableDeviceKeyCollection : IUnknown {
    virtual HRESULT GetCount(DWORD* count) = 0;
    virtual HRESULT GetAt(DWORD index, PROPERTYKEY* key) = 0;
    virtual HRESULT Add(REFPROPERTYKEY key) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT RemoveAt(DWORD index) = 0;
};

struct ISensorDataReport : IUnknown {
    virtual HRESULT GetTimestamp(SYSTEMTIME* timestamp) = 0;
    // The caller passes a zeroed value and clears it after use.
    virtual HRESULT GetSensorValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
};

struct ISensor;

struct ISensorEvents : IUnknown {
    virtual HRESULT OnStateChanged(ISensor* sensor, SensorState state) = 0;
    virtual HRESULT OnDataUpdated(ISensor* sensor, ISensorDataReport* report) = 0;
    virtual HRESULT OnEvent(ISensor* sensor, REFGUID eventId, IPortableDeviceValues* data) = 0;
    virtual HRESULT OnLeave(REFSENSOR_ID id) = 0;
};

struct ISensor : IUnknown {
    virtual HRESULT GetID(SENSOR_ID* id) = 0;
    virtual HRESULT GetFriendlyName(BSTR* name) = 0;
    virtual HRESULT GetState(SensorState* state) = 0;
    virtual HRESULT GetSupportedDataFields(IPortableDeviceKeyCollection** fields) = 0;
    // The latest report, or S_OK with NULL when there is none yet.
    virtual HRESULT GetData(ISensorDataReport** report) = 0;
    // NULL takes the sink away. The sensor calls the sink on threads of its
    // own, outside its locks, so a call that had already begun may still be
    // running, or just about to start, when SetEventSink(NULL) returns: the
    // owner must not rely on it to wait for calls in progress.
    // CSensorCallback::Disconnect gives that guarantee.
    virtual HRESULT SetEventSink(ISensorEvents* events) = 0;
};

struct ISensorCollection : IUnknown {
    virtual HRESULT GetAt(ULONG index, ISensor** sensor) = 0;
    virtual HRESULT GetCount(ULONG* count) = 0;
};

// The sensor manager's sink: sensors that arrive after the manager was made
// (a receiver plugged in, a device gpsd gains). A sensor that goes away
// tells its own sink (ISensorEvents::OnLeave); a program that lists sensors
// it does not read also hears of it here, in OnSensorLeave, which is ours.
struct ISensorManagerEvents : IUnknown {
    virtual HRESULT OnSensorEnter(ISensor* sensor, SensorState state) = 0;
    virtual HRESULT OnSensorLeave(ISensor* sensor) = 0;
};

struct ISensorManager : IUnknown {
    virtual HRESULT GetSensorsByType(REFSENSOR_TYPE_ID type, ISensorCollection** sensors) = 0;
    // NULL takes the sink away. The manager calls the sink on threads of its
    // own; when SetEventSink(NULL) returns no call is in progress any more
    // and none will begin, so it must not be called from inside one.
    virtual HRESULT SetEventSink(ISensorManagerEvents* events) = 0;
};

extern const IID IID_IPortableDeviceValues;
extern const IID IID_IPortableDeviceKeyCollection;
extern const IID IID_ISensorDataReport;
extern const IID IID_ISensorEvents;
extern const IID IID_ISensor;
extern const IID IID_ISensorCollection;
extern const IID IID_ISensorManager;
extern const IID IID_ISensorManagerEvents;
extern const CLSID CLSID_SensorManager;
extern const CLSID CLSID_PortableDeviceKeyCollection;
extern const GUID SENSOR_TYPE_LOCATION_GPS;
extern const GUID SENSOR_DATA_TYPE_LOCATION_GUID;

#define ZANTROPE_INTERFACE_ID(I)                      \
    template <>                                       \
    struct InterfaceId<I> {                           \
        static const IID& Value() { return IID_##I; } \
    };
ZANTROPE_INTERFACE_ID(IPortableDeviceValues)
ZANTROPE_INTERFACE_ID(IPortableDeviceKeyCollection)
ZANTROPE_INTERFACE_ID(ISensorDataReport)
ZANTROPE_INTERFACE_ID(ISensorEvents)
ZANTROPE_INTERFACE_ID(ISensor)
ZANTROPE_INTERFACE_ID(ISensorCollection)
ZANTROPE_INTERFACE_ID(ISensorManager)
ZANTROPE_INTERFACE_ID(ISensorManagerEvents)
#undef ZANTROPE_INTERFACE_ID

// The 38 location data fields, {SENSOR_DATA_TYPE_LOCATION_GUID, pid}.
#define ZANTROPE_LOCATION_KEYS(X)            \
    X(LATITUDE_DEGREES, 2)                   \
    X(LONGITUDE_DEGREES, 3)                  \
    X(FIX_QUALITY, 10)                       \
    X(FIX_TYPE, 11)                          \
    X(ALTITUDE_ANTENNA_SEALEVEL_METERS, 36)  \
    X(ALTITUDE_ELLIPSOID_ERROR_METERS, 29)   \
    X(ALTITUDE_ELLIPSOID_METERS, 5)          \
    X(ALTITUDE_SEALEVEL_ERROR_METERS, 30)    \
    X(ALTITUDE_SEALEVEL_METERS, 4)           \
    X(GEOIDAL_SEPARATION, 34)                \
    X(DGPS_DATA_AGE, 35)                     \
    X(DIFFERENTIAL_REFERENCE_STATION_ID, 37) \
    X(ERROR_RADIUS_METERS, 22)               \
    X(GPS_STATUS, 33)                        \
    X(SPEED_KNOTS, 6)                        \
    X(TRUE_HEADING_DEGREES, 7)               \
    X(MAGNETIC_HEADING_DEGREES, 8)           \
    X(MAGNETIC_VARIATION, 9)                 \
    X(GPS_OPERATION_MODE, 32)                \
    X(GPS_SELECTION_MODE, 31)                \
    X(SATELLITES_USED_COUNT, 15)             \
    X(SATELLITES_USED_PRNS, 16)              \
    X(SATELLITES_IN_VIEW, 17)                \
    X(SATELLITES_IN_VIEW_PRNS, 18)           \
    X(SATELLITES_IN_VIEW_ID, 39)             \
    X(SATELLITES_IN_VIEW_ELEVATION, 19)      \
    X(SATELLITES_IN_VIEW_AZIMUTH, 20)        \
    X(SATELLITES_IN_VIEW_STN_RATIO, 21)      \
    X(POSITION_DILUTION_OF_PRECISION, 12)    \
    X(HORIZONAL_DILUTION_OF_PRECISION, 13)   \
    X(VERTICAL_DILUTION_OF_PRECISION, 14)    \
    X(POSTALCODE, 27)                        \
    X(COUNTRY_REGION, 28)                    \
    X(STATE_PROVINCE, 26)                    \
    X(CITY, 25)                              \
    X(ADDRESS1, 23)                          \
    X(ADDRESS2, 24)                          \
    X(NMEA_SENTENCE, 38)

#define ZANTROPE_DECLARE_KEY(name, pid) extern const PROPERTYKEY SENSOR_DATA_TYPE_##name;
ZANTROPE_LOCATION_KEYS(ZANTROPE_DECLARE_KEY)
#undef ZANTROPE_DECLARE_KEY

// A key collection of our own, registered behind
// CLSID_PortableDeviceKeyCollection by RegisterPlatformClasses. Sources hand
// one out as a sensor's supported fields.
class PortableDeviceKeyCollection : public ComObject<IPortableDeviceKeyCollection> {
public:
    explicit PortableDeviceKeyCollection(std::vector<PROPERTYKEY> keys = {});

    HRESULT GetCount(DWORD* count) override;
    HRESULT GetAt(DWORD index, PROPERTYKEY* key) override;
    HRESULT Add(REFPROPERTYKEY key) override;
    HRESULT Clear() override;
    HRESULT RemoveAt(DWORD index) override;

protected:
    ~PortableDeviceKeyCollection() override = default;

private:
    std::mutex m_mutex;
    std::vector<PROPERTYKEY> m_keys;
};

HRESULT CreatePortableDeviceKeyCollection(REFIID riid, void** object);
// Registers the classes the platform itself provides (the key collection).
// Sensor sources register CLSID_SensorManager on their own.
void RegisterPlatformClasses();
