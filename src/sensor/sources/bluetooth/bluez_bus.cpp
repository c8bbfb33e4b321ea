/*
 * Helpers between GDBus and the Bluetooth sensors: they open a bus connection, turn a device's
 * property dictionary into a listed Device, and split a GError into an error name and a message.
 * They share no state, and what the last two return holds its own copies of the strings, so it
 * outlives the GLib objects it came from.
 */
#include "sensor/sources/bluetooth/bluez_bus.h"

#include <cstring>

namespace bluez {

// Blocks until the bus has answered or failed. The caller owns the returned reference; on null,
// error holds the reason.
GDBusConnection* Connect(const std::string& address, std::string& error) {
    GError* err = nullptr;
    std::string where = address;
    if (where.empty()) {
        gchar* system = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
        if (!system) {
            error = err ? err->message : "no system bus";
            g_clear_error(&err);
            return nullptr;
        }
        where = system;
        g_free(system);
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        where.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (!connection) {
        error = err ? err->message : "cannot connect";
        g_clear_error(&err);
        return nullptr;
    }
    // A connection of our own never ends the program when the bus goes.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

// A missing key or one of another type leaves its default untouched, so it counts as unpaired or
// empty. The "&s" strings point into properties, which must stay alive until they are copied into
// device.
std::optional<BluetoothSensorSource::Device> SerialPortDevice(const char* path, GVariant* properties) {
    gboolean paired = FALSE;
    const gchar* address = nullptr;
    const gchar* alias = nullptr;
    const gchar* name = nullptr;
    g_variant_lookup(properties, "Paired", "b", &paired);
    g_variant_lookup(properties, "Address", "&s", &address);
    g_variant_lookup(properties, "Alias", "&s", &alias);
    g_variant_lookup(properties, "Name", "&s", &name);
    bool serialPort = false;
    if (GVariant* uuids = g_variant_lookup_value(properties, "UUIDs", G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize n = 0;
        const gchar** list = g_variant_get_strv(uuids, &n);
        for (gsize i = 0; i < n && !serialPort; ++i) serialPort = g_ascii_strcasecmp(list[i], kSerialPortUuid) == 0;
        // Frees only the array: its strings belong to uuids, which therefore has to be released
        // after the comparison.
        g_free(list);
        g_variant_unref(uuids);
    }
    if (!paired || !serialPort || !address || !*address) return std::nullopt;
    BluetoothSensorSource::Device device;
    device.path = path;
    device.address = address;
    // BlueZ's alias is the user's name for the device, else its own name;
    // the address when it has neither.
    device.alias = alias && *alias ? alias : name && *name ? name : address;
    return device;
}

CallError DescribeError(const GError* error) {
    CallError out;
    if (!error) return out;
    if (g_dbus_error_is_remote_error(error)) {
        gchar* name = g_dbus_error_get_remote_error(error);
        if (name) out.name = name;
        g_free(name);
        // Stripping edits the message in place, hence the copy of the const error.
        // "GDBus.Error:org.bluez.Error.Failed: busy" gives the name org.bluez.Error.Failed and the
        // message "busy".
        GError* copy = g_error_copy(error);
        g_dbus_error_strip_remote_error(copy);
        out.message = copy->message;
        g_error_free(copy);
    } else {
        out.message = error->message;
        if (error->domain == G_DBUS_ERROR) {
            // GDBus's own errors (a closed connection, a timeout) by name.
            gchar* name = g_dbus_error_encode_gerror(error);
            // 27 is the prefix's length. Local errors of other domains keep an empty name and
            // carry only their message.
            if (name && std::strncmp(name, "org.freedesktop.DBus.Error.", 27) == 0) out.name = name;
            g_free(name);
        }
    }
    return out;
}

}  // namespace bluez
