// The parts of bluetoothd's D-Bus API both the Bluetooth source and its
// sensors use, on GLib's GDBus: the names, the bus connection, a device's
// properties, errors as text, and the bookkeeping that lets a thread tear
// its main context down without leaving a callback behind.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

#include "sensor/sources/bluetooth/bluetooth_sensor.h"

namespace bluez {

inline constexpr char kService[] = "org.bluez";
inline constexpr char kDevice[] = "org.bluez.Device1";
inline constexpr char kProfileManager[] = "org.bluez.ProfileManager1";
inline constexpr char kProfile[] = "org.bluez.Profile1";
inline constexpr char kManagerPath[] = "/org/bluez";
inline constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

// A new connection of our own to the bus (address empty: the system bus as
// DBUS_SYSTEM_BUS_ADDRESS names it, else the usual socket); nullptr and
// the reason in error when it cannot be had.
GDBusConnection* Connect(const std::string& address, std::string& error);

// A device to list, from its Device1 properties (a{sv}): paired and
// offering the Serial Port service.
std::optional<BluetoothSensorSource::Device> SerialPortDevice(const char* path, GVariant* properties);

// The error's D-Bus name ("" when it has none) and its message without the
// name GDBus puts in front.
struct CallError {
    std::string name, message;
};
CallError DescribeError(const GError* error);

}  // namespace bluez
