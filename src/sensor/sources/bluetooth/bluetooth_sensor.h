// Location sensors for Bluetooth receivers that are paired with the machine
// and offer the Serial Port service, reached through bluetoothd's D-Bus API
// (BlueZ) without an rfcomm command and without root.
//
// Listing. The devices are bluetoothd's org.bluez.Device1 objects, found
// through its object manager on the system bus (the bus that
// DBUS_SYSTEM_BUS_ADDRESS names, else the usual one): a device is listed
// while it is paired and its UUIDs hold the Serial Port service, as
// "Bluetooth: NAME (ADDRESS)" (its alias, the address as BlueZ gives it).
// Watched, the source follows devices paired and removed, renamed, and
// bluetoothd starting and stopping.
//
// Receiving. While a sink is set the sensor's thread registers a Serial
// Port client profile with BlueZ (org.bluez.ProfileManager1), serves its
// org.bluez.Profile1 object and asks BlueZ to connect the device's Serial
// Port (Device1.ConnectProfile); BlueZ hands the connected socket to the
// profile's NewConnection. The socket is only read, never written to: every
// sentence goes to the sink as it comes (SENSOR_EVENT_NMEA_SENTENCES), each
// epoch with a fix becomes a report, as for a receiver on a serial port.
//
// Recovery. When the connection ends (the socket closes or fails, BlueZ
// says the device is no longer connected or asks for the connection back)
// the sensor turns NOT_AVAILABLE, the sink hears OnLeave once, and the
// connection is asked for again with a back-off doubling from kFirstBackoff
// to kLastBackoff until the device is back (NO_DATA, READY with a fix).
// Stopping gives the connection back (DisconnectProfile), unregisters the
// profile and closes the socket, within a bounded time.
//
// Errors are named with their reason in the sensor's name and once in the
// message log: bluetoothd not running, the adapter powered off, the
// connection refused (BlueZ's error name and message), access denied; each
// with what to do.
//
// The D-Bus side is GLib's GDBus, on a main context of the sensor's (and
// the source's watcher's) own thread and on connections of their own.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sensor/sensor_manager.h"
#include "sensor/sources/common/poll_waker.h"
#include "sensor/sources/common/listed_sensors.h"
#include "sensor/sources/common/live_nmea_sensor.h"

// The Serial Port Profile's service class UUID.
extern const char kSerialPortUuid[];

// The listed name of a device.
std::string BluetoothSensorName(const std::string& alias, const std::string& address);

// What the message log and the sensor's name say about a refusal: the
// D-Bus error name and message of a failed call turned into the reason and
// what to do.
struct BluetoothProblem {
    SensorState state = SENSOR_STATE_NOT_AVAILABLE;
    std::string note;
};
BluetoothProblem BluetoothCallProblem(const std::string& errorName, const std::string& message);
// bluetoothd is not on the bus.
BluetoothProblem BluetoothServiceMissing();

class BluetoothSensor final : public LiveNmeaSensor {
public:
    static constexpr std::chrono::milliseconds kFirstBackoff{250};
    static constexpr std::chrono::milliseconds kLastBackoff{4000};

    struct Options {
        // The bus to reach bluetoothd on; empty: the system bus.
        std::string busAddress;
        // How long a stop waits for BlueZ to take the connection back and
        // the profile away.
        std::chrono::milliseconds stopLimit{2000};
    };

    static ComPtr<BluetoothSensor> Create(const std::string& devicePath, const std::string& address,
                                          const std::string& alias, Options options);

    const std::string& DevicePath() const { return m_devicePath; }
    const std::string& Address() const { return m_address; }
    // The device's alias changed.
    void Rename(const std::string& alias);

private:
    class Session;
    friend class Session;

    BluetoothSensor(const std::string& devicePath, const std::string& address, const std::string& alias,
                    Options options);
    ~BluetoothSensor() override;
    void Run() override;
    void OnStopRequested() override { m_wake.Wake(); }
    const char* ThreadName() const override { return "bluetooth-sensor"; }
    // The reason the device cannot be used now ("" when none), shown in the
    // name.
    void SetNote(const std::string& note);

    const std::string m_devicePath;
    const std::string m_address;
    const Options m_options;
    PollWaker m_wake;
    std::mutex m_nameMutex;
    std::string m_alias;
    std::string m_note;
};

// The paired Serial Port devices bluetoothd knows. The same device (object
// path) keeps the same sensor object, also when it goes and comes back.
class BluetoothSensorSource final : public ISensorSource {
public:
    struct Options {
        std::string busAddress;  // empty: the system bus
        // How long an enumeration without a watch waits for bluetoothd.
        std::chrono::milliseconds timeout{1500};
        BluetoothSensor::Options sensor;
    };
    BluetoothSensorSource();
    explicit BluetoothSensorSource(Options options);
    ~BluetoothSensorSource() override;
    std::vector<ComPtr<ISensor>> Sensors() override;
    void Watch(ChangeHandler handler) override;

    // One device as bluetoothd describes it.
    struct Device {
        std::string path, address, alias;
    };

private:
    using Changes = ListedSensors<BluetoothSensor>::Changes;
    class Watcher;
    // Brings the sensors up to date with the devices listed now.
    Changes Update(const std::vector<Device>& devices);
    void Tell(const Changes& changes);
    void WatchThread();
    void StopWatching();

    Options m_options;
    std::mutex m_mutex;
    ListedSensors<BluetoothSensor> m_sensors;  // by object path

    std::atomic<bool> m_watching{false};
    std::mutex m_watchMutex;  // held while the handler is called
    ChangeHandler m_handler;
    std::thread m_watcher;
    PollWaker m_watchWake;  // ends the watcher
};
