// Location sensors for the GNSS receivers of WWAN modems (the built-in GPS of
// laptops, the modems of Linux phones), reached through ModemManager's
// Location interface with its client library, libmm-glib.
//
// Finding the modems. ModemManager is asked on the system bus as
// DBUS_SYSTEM_BUS_ADDRESS names it (else the system's usual socket). Each
// modem whose Location capabilities include GPS_NMEA is one sensor, named
// "モデム: MANUFACTURER MODEL" and keyed by the modem's device identifier
// (ModemManager's hash of the modem's identity, the same from boot to boot
// and across the new object paths a modem gets when it comes back).
//
// Receiving. While a sink is set, the sensor's thread runs a GLib main
// context of its own with a bus connection of its own, and:
//   - sets up GPS_NMEA on top of the sources already enabled, with
//     signal_location, so that the Location property carries the NMEA trace;
//   - sets the GPS refresh rate to 0 (every sentence published at once, no
//     rate limit) unless it is 0 already: 1 s would let ModemManager gather a
//     second of sentences into one update, out of the receiver's order;
//   - reads the trace (ModemTrace below) into the same epoch parser as a
//     serial receiver: every new sentence goes to the NMEA log
//     (SENSOR_EVENT_NMEA_SENTENCES), each epoch with a fix becomes a report;
//   - on stop, sets the modem's sources, signalling and refresh rate back to
//     what it found.
// A modem that goes (its object removed, ModemManager stopped) is told with
// NOT_AVAILABLE and the sink's OnLeave; when a modem of the same device
// identifier comes back it is set up again and read on.
//
// Refusals (the setup refused by polkit, a SIM that needs its PIN, a modem
// that is disabled, ModemManager not running, no bus) are a line in the
// message log with ModemManager's own reason and what to do, once for each
// new reason, and a note in the sensor's name; the state is ACCESS_DENIED
// for polkit, NOT_AVAILABLE otherwise. The setup is tried again every few
// seconds, so a modem enabled meanwhile is read without a new start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "sensor/sensor_manager.h"
#include "sensor/sources/common/listed_sensors.h"
#include "sensor/sources/common/live_nmea_sensor.h"

// The listed name of a modem's receiver; note, when not empty, says why it
// cannot be used.
std::string ModemSensorName(const std::string& manufacturer, const std::string& model, const std::string& fallback,
                            const std::string& note = "");

// The sentences of ModemManager's NMEA trace that are new. The trace (the
// Location property's GPS_NMEA entry) is ModemManager's table of the latest
// sentence of each type (the text before the first comma), one line each,
// in the table's own order, not the order of arrival; the parts of a $GPGSV
// set after the first are appended to its entry, the first replaces it.
// Rule: a line is new when the entry of its type changed since the trace
// before: an entry replaced brings all its lines, an entry extended (the
// next part of a $GPGSV set) brings the lines added, an entry unchanged
// brings nothing. So a sentence repeated in the trace is never taken twice;
// a sentence the receiver sends again unchanged (a GSA of the same
// satellites) leaves the trace as it was, nothing on the bus tells of it,
// and it is taken once.
//
// The new lines of one update keep their order in the trace, except that the
// fix sentences carrying a time (GGA, RMC, GLL, GNS) go first: a new time
// opens the receiver's next epoch, which the other new sentences of that
// update belong to. The first trace seen is taken as known (Prime): its age
// and order are unknown.
class ModemTrace {
public:
    // Takes the trace as known without handing anything out.
    void Prime(std::string_view trace);
    // The new sentences of the trace, each without its line end.
    std::vector<std::string> Take(std::string_view trace);

private:
    // The entries by type, in the order of the trace.
    using Table = std::vector<std::pair<std::string, std::vector<std::string>>>;
    static Table Entries(std::string_view trace);
    Table m_previous;
};

// What to tell of a modem whose receiver cannot be set up.
enum class ModemCondition { Usable, Locked, Disabled, Failed };
struct ModemRefusal {
    SensorState state = SENSOR_STATE_NOT_AVAILABLE;
    std::string note;  // for the name and the message log: the reason and what to do
};
// errorName: the D-Bus error's name (may be empty); message: its text;
// modemIndex and simIndex: the numbers of the modem's and the SIM's object
// paths, as mmcli takes them.
ModemRefusal DescribeModemRefusal(const std::string& errorName, const std::string& message, ModemCondition condition,
                                  const std::string& modemIndex, const std::string& simIndex);
// ModemManager is not on the bus; the bus itself cannot be reached.
ModemRefusal ModemManagerNotRunning();
ModemRefusal SystemBusUnreachable(const std::string& message);

class ModemSensor final : public LiveNmeaSensor {
public:
    struct Options {
        // How often a refused setup is tried again, and how long a modem that
        // went is waited for between looks (a change on the bus ends the
        // wait at once).
        std::chrono::milliseconds retryInterval{3000};
        // How long a D-Bus call may take.
        std::chrono::milliseconds callTimeout{5000};
    };
    static ComPtr<ModemSensor> Create(const std::string& deviceIdentifier, const std::string& name, Options options);

    const std::string& DeviceIdentifier() const { return m_deviceId; }
    // The name without a note, as the source lists it.
    void SetListedName(const std::string& name);

private:
    struct Session;
    struct Receiving;

    ModemSensor(const std::string& deviceIdentifier, const std::string& name, Options options);
    ~ModemSensor() override;
    void Run() override;
    void OnStopRequested() override;
    const char* ThreadName() const override { return "modem-sensor"; }

    // One pass: connects if needed, finds the modem, reads it while it is
    // there; returns when something changed or a stop was asked for.
    void Pass(Session& session);
    // Reads the modem until it goes or a stop; restores its sources on stop.
    void Receive(Session& session, void* object);
    void Refuse(const ModemRefusal& refusal, Session& session);
    void Departed(Session& session);
    // Runs the context until a change on the bus, the time or a stop.
    void WaitForChange(Session& session, std::chrono::milliseconds time);
    std::string ListedName() const;

    const std::string m_deviceId;
    const Options m_options;
    mutable std::mutex m_nameMutex;
    std::string m_listedName;
    // The running pass's context and cancellable, for OnStopRequested.
    std::mutex m_wakeMutex;
    void* m_context = nullptr;
    void* m_cancellable = nullptr;
};

// The modems with a GNSS receiver, followed as they come and go. Watched, a
// thread of the source's own runs a GLib main context with its own bus
// connection and follows ModemManager's object manager (modems added and
// removed, interfaces added and removed, ModemManager starting and
// stopping); Sensors() answers from what it saw last. Not watched, every
// enumeration asks ModemManager. A modem that comes back keeps its sensor.
class ModemManagerSensorSource final : public ISensorSource {
public:
    struct Options {
        ModemSensor::Options sensor;
        // How often the bus is tried again when it cannot be reached.
        std::chrono::milliseconds retryInterval{5000};
    };
    ModemManagerSensorSource();
    explicit ModemManagerSensorSource(Options options);
    ~ModemManagerSensorSource() override;
    std::vector<ComPtr<ISensor>> Sensors() override;
    void Watch(ChangeHandler handler) override;

    // A modem with a receiver, as listed.
    struct Modem {
        std::string deviceIdentifier;
        std::string name;
    };

private:
    using Changes = ListedSensors<ModemSensor>::Changes;
    Changes Follow(const std::vector<Modem>& modems);
    void WatchThread();
    void StopWatching();

    const Options m_options;
    std::mutex m_mutex;
    ListedSensors<ModemSensor> m_sensors;  // by device identifier

    std::atomic<bool> m_watching{false};
    std::atomic<bool> m_stop{false};
    std::mutex m_watchMutex;  // held while the handler is called
    ChangeHandler m_handler;
    std::thread m_watcher;
    std::mutex m_contextMutex;
    void* m_context = nullptr;  // the watcher's, for waking it
};
