/*
 * Reads NMEA sentences from a paired Bluetooth receiver over its serial port profile, and finds
 * such receivers by following bluetoothd on the system D-Bus. A sensor's thread runs one session
 * per bus connection. The session registers a profile object, asks bluetoothd to connect it,
 * receives the socket in a method call, and passes what it reads through the NMEA parser to the
 * sensor's sinks. Failures become a state and a note in the sensor's name, and are retried with a
 * growing wait that the sessions of a run share. The source keeps the sensor list under its own
 * lock, refreshed by a watcher thread or, without one, by a single query per enumeration.
 */
#include "sensor/sources/bluetooth/bluetooth_sensor.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/format.h"
#include "platform/thread_name.h"
#include "sensor/sensor_callback.h"
#include "sensor/sources/bluetooth/bluez_bus.h"
#include "sensor/sources/common/nmea_parser.h"

// The standard Serial Port service class. RegisterProfile, ConnectProfile and DisconnectProfile
// have to name the same UUID, or bluetoothd would not tie the connection to our profile object.
const char kSerialPortUuid[] = "00001101-0000-1000-8000-00805f9b34fb";

namespace {

const char kNamePrefix[] = "Bluetooth: ";
// What BlueZ shows of our profile.
const char kProfileName[] = "Zantrope GPS";
// A receiver sends the sentences of one epoch in one burst; this long
// without a byte ends the epoch.
constexpr guint kQuietMs = 200;
// After the short quiet, what more makes an incomplete epoch end (1 s in all).
constexpr guint kLongQuietMs = 800;
// BlueZ gives up paging a device after some seconds of its own; a call that
// takes longer than this is not coming back.
constexpr int kConnectTimeoutMs = 30000;
// The limit in milliseconds for the bluetoothd calls that do no paging: registering, unregistering
// and disconnecting the profile.
constexpr int kCallTimeoutMs = 5000;

// GDBus checks incoming calls against this description before OnMethod sees them, so the argument
// types must agree with what NewConnection unpacks. The type h is an index into the message's
// descriptor list, not a descriptor.
const char kProfileXml[] =
    "<node>"
    " <interface name='org.bluez.Profile1'>"
    "  <method name='Release'/>"
    "  <method name='NewConnection'>"
    "   <arg type='o' name='device' direction='in'/>"
    "   <arg type='h' name='fd' direction='in'/>"
    "   <arg type='a{sv}' name='fd_properties' direction='in'/>"
    "  </method>"
    "  <method name='RequestDisconnection'>"
    "   <arg type='o' name='device' direction='in'/>"
    "  </method>"
    " </interface>"
    "</node>";

// Our profile object's path: one per device, from its address.
std::string ProfilePath(const std::string& address) {
    // A D-Bus path element may hold only ASCII letters, digits and underscores, so the colons of
    // an address are replaced: 00:11:22:AA:BB:CC ends the path as serial_00_11_22_AA_BB_CC. The
    // cast keeps isalnum defined where char is signed.
    std::string path = "/org/zantrope/bluetooth/serial_";
    for (char c : address) path += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return path;
}

}  // namespace

// The alias GPS with the address 00:11:22:AA:BB:CC gives "Bluetooth: GPS (00:11:22:AA:BB:CC)". The
// address tells apart two receivers that share an alias.
std::string BluetoothSensorName(const std::string& alias, const std::string& address) {
    return kNamePrefix + alias + " (" + address + ")";
}

// Used both for a failed call and for the name's disappearance from the bus. The text is the same
// on either path, so Session::Problem logs it once when both happen in a row.
BluetoothProblem BluetoothServiceMissing() {
    return {SENSOR_STATE_NOT_AVAILABLE,
            "Bluetoothサービス（bluetoothd）が動いていません: sudo systemctl start bluetooth で起動してください"};
}

// Turns a D-Bus error name and message into a state and a note for the user. The name decides the
// case; the message appears just in the note's text. Only a refusal for lack of rights gives
// ACCESS_DENIED, the other cases NOT_AVAILABLE.
BluetoothProblem BluetoothCallProblem(const std::string& name, const std::string& message) {
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
        return BluetoothServiceMissing();
    // BlueZ answers NotReady exactly when the adapter is not powered.
    if (name == "org.bluez.Error.NotReady")
        return {SENSOR_STATE_NOT_AVAILABLE,
                "Bluetoothアダプターの電源が切れています: Bluetoothの設定で電源を入れてください"};
    // Name and message are joined as "name: message"; when one of them is empty the other stands
    // alone, without the colon.
    const std::string reason = name.empty() ? message : message.empty() ? name : name + ": " + message;
    if (name == "org.freedesktop.DBus.Error.AccessDenied" || name == "org.bluez.Error.NotAuthorized" ||
        name == "org.bluez.Error.NotPermitted")
        return {SENSOR_STATE_ACCESS_DENIED,
                Format("Bluetoothを使う権限がありません（%s）: sudo usermod -aG bluetooth $USER で bluetooth "
                       "グループに入り、ログインし直してください",
                       reason.c_str())};
    if (name == "org.freedesktop.DBus.Error.UnknownObject" || name == "org.bluez.Error.DoesNotExist")
        return {SENSOR_STATE_NOT_AVAILABLE,
                Format("デバイスがありません（%s）: Bluetoothの設定でペアリングしてください", reason.c_str())};
    // The fallback for other names, an empty one included. A timeout or a failed page ends up
    // here, hence the advice about power and distance.
    return {SENSOR_STATE_NOT_AVAILABLE,
            Format("接続できません（%s）: 受信機の電源が入っていて近くにあるか確かめてください", reason.c_str())};
}

// ---------------------------------------------------------------------------
// One run of the sensor on one bus connection: everything happens in
// callbacks of a main context of the sensor's thread.

class BluetoothSensor::Session {
public:
    // Stopped ends BluetoothSensor::Run. BusLost makes it wait for the back-off and start a new
    // session on a new connection.
    enum class End { Stopped, BusLost };
    // What outlives one session within a run.
    struct Memory {
        // Set by Attach and cleared by Lost, so a connection that ends is followed by one leave,
        // however many signs of its end arrive.
        bool present = false;  // connected, as far as the sink knows
        // Problem compares the new note with this, so a device that stays out of range gives one
        // log line and not one per retry. Attach clears it, which lets the same reason be logged
        // again after a connection that worked.
        std::string told;      // the last reason the log was told of
        std::chrono::milliseconds backoff = kFirstBackoff;
    };

    Session(BluetoothSensor& sensor, Memory& memory) : m_sensor(sensor), m_memory(memory) {}

    // The context is made the thread's default before the connection is used, because GDBus
    // delivers its callbacks to the context that was the default when a call or watch was made.
    // Close also runs when Open failed, and has to come before the context is popped, since it
    // still dispatches callbacks from it.
    End Run() {
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        m_cancel = g_cancellable_new();
        WatchStop();
        if (Open()) g_main_loop_run(m_loop);
        Close();
        g_main_context_pop_thread_default(m_context);
        g_main_loop_unref(m_loop);
        g_object_unref(m_cancel);
        if (m_pending == 0) g_main_context_unref(m_context);
        // else: a callback never came back in time; its context is left
        // behind rather than freed under it.
        return m_end;
    }

private:
    // ----- the session's life

    bool Open() {
        // Returns false only when there is no bus connection; Run then skips the loop. A failure
        // to register the object does not end the session here.
        std::string error;
        m_connection = bluez::Connect(m_sensor.m_options.busAddress, error);
        if (!m_connection) {
            Problem(
                {SENSOR_STATE_ERROR,
                 Format("システムのD-Busに接続できません（%s）: D-Busが動いているか確かめてください", error.c_str())});
            m_end = End::BusLost;
            return false;
        }
        m_closedHandler = g_signal_connect(m_connection, "closed", G_CALLBACK(&Session::OnClosed), this);

        GError* err = nullptr;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kProfileXml, &err);
        g_clear_error(&err);
        if (node) {
            static const GDBusInterfaceVTable vtable = {&Session::OnMethod, nullptr, nullptr, {}};
            // m_pending goes up before the registration and back down when no id comes, so it
            // counts one for each Released still due. Close waits on that count.
            ++m_pending;
            m_objectId = g_dbus_connection_register_object(m_connection, m_profilePath.c_str(), node->interfaces[0],
                                                           &vtable, this, &Session::Released, &err);
            if (!m_objectId) --m_pending;
            g_clear_error(&err);
            g_dbus_node_info_unref(node);
        }
        ++m_pending;
        // The last filter is the signal's first argument, the interface whose properties changed.
        // OnProperties therefore hears only of this device's path and of its device interface.
        m_propertiesId = g_dbus_connection_signal_subscribe(
            m_connection, bluez::kService, bluez::kProperties, "PropertiesChanged", m_sensor.m_devicePath.c_str(),
            bluez::kDevice, G_DBUS_SIGNAL_FLAGS_NONE, &Session::OnProperties, this, &Session::Released);
        ++m_pending;
        // The watch reports the present situation too, not just later changes: OnAppeared comes if
        // bluetoothd is already there, OnVanished if not. That first notice starts the chain from
        // Register to ConnectProfile, so nothing has to be called here.
        m_nameWatch =
            g_bus_watch_name_on_connection(m_connection, bluez::kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           &Session::OnAppeared, &Session::OnVanished, this, &Session::Released);
        if (!m_memory.present) m_sensor.ChangeState(SENSOR_STATE_INITIALIZING);
        return true;
    }

    void Close() {
        // From here on, callbacks of calls still out just lower m_pending and return, so none
        // starts a new call or timer while the session is being taken down.
        m_closing = true;
        Detach();
        RemoveSource(m_retry);
        RemoveSource(m_quiet);
        RemoveSource(m_deadline);
        RemoveSource(m_stopSource);
        g_cancellable_cancel(m_cancel);
        if (m_connection) {
            if (m_nameWatch) g_bus_unwatch_name(m_nameWatch);
            if (m_propertiesId) g_dbus_connection_signal_unsubscribe(m_connection, m_propertiesId);
            if (m_objectId) g_dbus_connection_unregister_object(m_connection, m_objectId);
            // Taken off before the connection is closed, so that our own close does not run
            // OnClosed and get reported as a lost bus.
            g_signal_handler_disconnect(m_connection, m_closedHandler);
            // Closing fails the calls still out, whose callbacks then come.
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        }
        // Callbacks and the watches' last notices arrive in this context:
        // take them, for a bounded time, before it goes.
        const gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
        // The blocking iteration could sleep past the limit when nothing arrives. A 50 ms tick
        // wakes it, so the two seconds are checked about twenty times a second; the loop ends
        // earlier once m_pending reaches 0.
        while (m_pending > 0 && g_get_monotonic_time() < until) {
            GSource* tick = g_timeout_source_new(50);
            g_source_set_callback(
                tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(tick, m_context);
            g_main_context_iteration(m_context, TRUE);
            g_source_destroy(tick);
            g_source_unref(tick);
        }
        // Dispatches whatever is still ready, without waiting, before the connection's reference
        // is given up.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        if (m_connection) g_object_unref(m_connection);
        m_connection = nullptr;
    }

    // A stop ends the loop through the sensor's wake-up (or, without one, a
    // look every tenth of a second).
    void WatchStop() {
        const int fd = m_sensor.m_wake.Fd();
        if (fd >= 0) {
            m_stopSource = g_unix_fd_source_new(fd, G_IO_IN);
            // The source stays ready while the wake-up is set, so Stop clears the wake-up and
            // destroys the source. The returned CONTINUE has no effect by then, as a destroyed
            // source is not dispatched again.
            g_source_set_callback(m_stopSource, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) -> gboolean {
                                      static_cast<Session*>(self)->Stop();
                                      return G_SOURCE_CONTINUE;
                                  }),
                                  this, nullptr);
        } else {
            m_stopSource = g_timeout_source_new(100);
            g_source_set_callback(
                m_stopSource,
                [](gpointer self) -> gboolean {
                    auto* s = static_cast<Session*>(self);
                    if (s->m_sensor.StopRequested()) s->Stop();
                    return G_SOURCE_CONTINUE;
                },
                this, nullptr);
        }
        g_source_attach(m_stopSource, m_context);
        g_source_unref(m_stopSource);  // the context holds it until it is removed
    }

    // Gives the connection back and takes the profile away, then ends;
    // after stopLimit it ends anyway.
    void Stop() {
        // The steps below must run once: a second pass would set a second deadline and send
        // DisconnectProfile again.
        if (m_stopping) return;
        m_stopping = true;
        m_end = End::Stopped;
        m_sensor.m_wake.Clear();
        RemoveSource(m_stopSource);
        RemoveSource(m_retry);
        // Ends RegisterProfile and ConnectProfile calls still out; their callbacks see the
        // cancellation and return. The DisconnectProfile and UnregisterProfile calls that follow
        // are made without m_cancel, since it would fail them at once.
        g_cancellable_cancel(m_cancel);
        // The timer's source is gone after it fires, so the field is cleared first; otherwise
        // Close would destroy a source that no longer exists.
        m_deadline = AddTimer(static_cast<guint>(m_sensor.m_options.stopLimit.count()), [](Session& t) {
            t.m_deadline = nullptr;
            t.Quit();
        });
        // There is something to give back when a socket is open or a connect request is still out.
        // In the second case bluetoothd may yet complete the connection, so it is told to drop it
        // as well.
        if (!m_owner.empty() && m_registered && (m_fd >= 0 || m_connecting)) {
            ++m_pending;
            g_dbus_connection_call(m_connection, bluez::kService, m_sensor.m_devicePath.c_str(), bluez::kDevice,
                                   "DisconnectProfile", g_variant_new("(s)", kSerialPortUuid), nullptr,
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &Session::OnDisconnected,
                                   this);
        } else {
            Unregister();
        }
    }

    // The result does not matter: after a failed disconnect the profile is unregistered all the
    // same. With m_closing set the deadline has already ended the loop, and only the count is
    // kept.
    static void OnDisconnected(GObject* source, GAsyncResult* result, gpointer self) {
        auto* s = static_cast<Session*>(self);
        --s->m_pending;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply) g_variant_unref(reply);
        if (!s->m_closing) s->Unregister();
    }

    // Closes the socket, then takes the profile back if bluetoothd still holds it. The loop ends
    // when the answer comes, whatever it is, or at once when there is nothing to take back.
    void Unregister() {
        Detach();
        if (m_owner.empty() || !m_registered) {
            Quit();
            return;
        }
        m_registered = false;
        ++m_pending;
        g_dbus_connection_call(
            m_connection, bluez::kService, bluez::kManagerPath, bluez::kProfileManager, "UnregisterProfile",
            g_variant_new("(o)", m_profilePath.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer self) {
                auto* s = static_cast<Session*>(self);
                --s->m_pending;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                if (reply) g_variant_unref(reply);
                if (!s->m_closing) s->Quit();
            },
            this);
    }

    void Quit() { g_main_loop_quit(m_loop); }

    static void OnClosed(GDBusConnection*, gboolean, GError*, gpointer self) {
        auto* s = static_cast<Session*>(self);
        // During a stop the bus takes the profile and the connection with it, so there is nothing
        // left to wait for.
        if (s->m_stopping) {
            s->Quit();
            return;
        }
        // The bus itself went: a new session on a new connection.
        s->m_end = End::BusLost;
        // Lost comes first because it sets NOT_AVAILABLE and delivers the leave; Problem then puts
        // the ERROR state and the note over it. The retry that Lost may set is removed by Close.
        s->Lost();
        s->Problem({SENSOR_STATE_ERROR, "システムのD-Busとの接続が切れました"});
        s->Quit();
    }

    // The destroy notice of the profile object, the property subscription and the name watch. GLib
    // sends it to this session's context once it has finished with the pointer, which is why Close
    // keeps dispatching until the count is 0.
    static void Released(gpointer self) { --static_cast<Session*>(self)->m_pending; }

    // ----- bluetoothd coming and going

    static void OnAppeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
        // The owner is bluetoothd's unique bus name, against which OnMethod checks the sender. A
        // newly started bluetoothd knows nothing of earlier registrations, so the profile is
        // registered again each time.
        auto* s = static_cast<Session*>(self);
        s->m_owner = owner;
        s->m_registered = false;
        if (!s->m_stopping) s->Register();
    }

    static void OnVanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* s = static_cast<Session*>(self);
        s->m_owner.clear();
        s->m_registered = false;
        // The answer to a connect request can no longer be a success. Clearing the mark lets
        // ConnectProfile ask again once bluetoothd is back and the profile is registered.
        s->m_connecting = false;
        if (s->m_stopping) {
            s->Quit();
            return;
        }
        s->RemoveSource(s->m_retry);
        // A connection already made goes on without bluetoothd; otherwise
        // the device waits for it to come back.
        if (s->m_fd < 0) s->Problem(BluetoothServiceMissing());
    }

    // Offers our object to bluetoothd as the client side of the serial port. AutoConnect is off,
    // so connecting is left to ConnectProfile and its back-off. The options builder is consumed by
    // g_variant_new and needs no clearing.
    void Register() {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "Name", g_variant_new_string(kProfileName));
        g_variant_builder_add(&options, "{sv}", "Role", g_variant_new_string("client"));
        g_variant_builder_add(&options, "{sv}", "AutoConnect", g_variant_new_boolean(FALSE));
        ++m_pending;
        g_dbus_connection_call(m_connection, bluez::kService, bluez::kManagerPath, bluez::kProfileManager,
                               "RegisterProfile",
                               g_variant_new("(osa{sv})", m_profilePath.c_str(), kSerialPortUuid, &options), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, m_cancel, &Session::OnRegistered, this);
    }

    // How a call of ours ended.
    struct Outcome {
        bool ok = false, cancelled = false;
        bluez::CallError error;
    };
    // Has to be called once for each counted call, before a callback can return, because it lowers
    // m_pending and takes the result. Cancellation is kept apart from other errors so that a stop
    // is not shown to the user as a problem.
    Outcome Finish(GObject* source, GAsyncResult* result) {
        --m_pending;
        GError* err = nullptr;
        Outcome out;
        if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err)) {
            out.ok = true;
            g_variant_unref(reply);
        }
        out.error = bluez::DescribeError(err);
        out.cancelled = err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&err);
        return out;
    }

    static void OnRegistered(GObject* source, GAsyncResult* result, gpointer self) {
        auto* s = static_cast<Session*>(self);
        const Outcome outcome = s->Finish(source, result);
        if (outcome.cancelled || s->m_closing || s->m_stopping) return;
        const bool reply = outcome.ok;
        const bluez::CallError& error = outcome.error;
        // AlreadyExists means that bluetoothd holds such a registration already, so the session
        // goes on to connect just as after a success.
        if (reply || error.name == "org.bluez.Error.AlreadyExists") {
            s->m_registered = true;
            s->ConnectProfile();
            return;
        }
        s->Problem(BluetoothCallProblem(error.name, error.message));
        s->Retry([](Session& t) {
            if (!t.m_owner.empty()) t.Register();
        });
    }

    // ----- the connection

    void ConnectProfile() {
        // Called after registration and from the retry timers. The checks allow one request at a
        // time and none while a socket is open. When one of them holds, the call does nothing and
        // sets no further retry.
        RemoveSource(m_retry);
        if (m_stopping || !m_registered || m_connecting || m_fd >= 0 || m_owner.empty()) return;
        m_connecting = true;
        ++m_pending;
        g_dbus_connection_call(m_connection, bluez::kService, m_sensor.m_devicePath.c_str(), bluez::kDevice,
                               "ConnectProfile", g_variant_new("(s)", kSerialPortUuid), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, kConnectTimeoutMs, m_cancel, &Session::OnConnected,
                               this);
    }

    static void OnConnected(GObject* source, GAsyncResult* result, gpointer self) {
        auto* s = static_cast<Session*>(self);
        const Outcome outcome = s->Finish(source, result);
        if (outcome.cancelled || s->m_closing || s->m_stopping) return;
        const bool reply = outcome.ok;
        const bluez::CallError& error = outcome.error;
        s->m_connecting = false;
        if (reply) {
            // The socket comes with NewConnection; a success without one
            // is tried again.
            if (s->m_fd < 0) s->Retry([](Session& t) { t.ConnectProfile(); });
            return;
        }
        // A socket that has arrived counts for more than the error of the request, so the
        // connection is kept.
        if (s->m_fd >= 0) return;
        // The disconnect below has no callback and so is not counted in m_pending. Its result
        // shows up only through the retry that follows.
        if (error.name == "org.bluez.Error.AlreadyConnected") {
            // Held from before (a run that ended without giving it back):
            // given back, then asked for again.
            g_dbus_connection_call(s->m_connection, bluez::kService, s->m_sensor.m_devicePath.c_str(), bluez::kDevice,
                                   "DisconnectProfile", g_variant_new("(s)", kSerialPortUuid), nullptr,
                                   G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr, nullptr);
        }
        // With no owner, OnVanished has the reason to tell, and the error of the broken-off call
        // would put a less useful one in its place.
        if (!s->m_owner.empty()) s->Problem(BluetoothCallProblem(error.name, error.message));
        s->Retry([](Session& t) { t.ConnectProfile(); });
    }

    static void OnMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* s = static_cast<Session*>(self);
        // Only bluetoothd speaks to the profile.
        if (s->m_owner.empty() || !sender || s->m_owner != sender) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.bluez.Error.Rejected", "Not bluetoothd");
            return;
        }
        if (std::strcmp(method, "NewConnection") == 0) {
            s->NewConnection(parameters, invocation);
        } else if (std::strcmp(method, "RequestDisconnection") == 0) {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // While stopping, closing the socket is enough. Lost would also set NOT_AVAILABLE and
            // deliver a leave, although the device did not go away.
            if (s->m_stopping)
                s->Detach();
            else
                s->Lost();
        } else {  // Release: BlueZ has dropped the profile
            g_dbus_method_invocation_return_value(invocation, nullptr);
            // Unregister then skips its call, and ConnectProfile asks for nothing until the
            // profile is registered again.
            s->m_registered = false;
        }
    }

    void NewConnection(GVariant* parameters, GDBusMethodInvocation* invocation) {
        const gchar* device = nullptr;
        gint32 handle = -1;
        g_variant_get(parameters, "(&oh@a{sv})", &device, &handle, nullptr);
        GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
        // The list hands out a duplicate of the descriptor, so this one is ours: it is closed here
        // when the connection is refused, and by Detach when it was accepted. The list keeps its
        // own copy and closes that itself.
        const int fd = fds ? g_unix_fd_list_get(fds, handle, nullptr) : -1;
        // Refused when no descriptor came, when the session is ending, or when the object path is
        // another device's.
        if (fd < 0 || m_stopping || m_sensor.m_devicePath != device) {
            if (fd >= 0) ::close(fd);
            g_dbus_method_invocation_return_dbus_error(invocation, "org.bluez.Error.Rejected", "Not wanted");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        Attach(fd);
    }

    void Attach(int fd) {
        // A new connection replaces one still open, whose socket and timers must go before m_fd is
        // overwritten. Non-blocking mode, set below, is needed because Readable reads until there
        // is nothing left and would otherwise hang in read.
        Detach();
        RemoveSource(m_retry);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        m_fd = fd;
        // A new parser, so that half a sentence from the previous connection is not joined to the
        // first bytes of this one.
        m_parser = NmeaEpochParser();
        m_parser.KeepStream();
        m_parser.SelectPositionTalkers();
        m_readSource = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
        g_source_set_callback(m_readSource, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) -> gboolean {
                                  static_cast<Session*>(self)->Readable();
                                  return G_SOURCE_CONTINUE;
                              }),
                              this, nullptr);
        g_source_attach(m_readSource, m_context);
        g_source_unref(m_readSource);  // the context holds it until it is removed
        // The device has answered, so the next loss starts again from the shortest wait. The state
        // is NO_DATA at this point because nothing has been read from the socket yet.
        m_memory.backoff = kFirstBackoff;
        m_memory.present = true;
        m_memory.told.clear();
        m_sensor.SetNote("");
        m_sensor.ChangeState(SENSOR_STATE_NO_DATA);
    }

    // Closes the socket (BlueZ keeps its end until the profile is
    // disconnected).
    void Detach() {
        // The source goes before the descriptor is closed: the kernel may give the same number to
        // another file, which the loop would then poll. Without a connection the method does
        // nothing, so callers need not check.
        RemoveSource(m_readSource);
        RemoveSource(m_quiet);
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    // Empties the socket, hands over what was parsed, then restarts the quiet timer. Bytes that
    // came before the end of the connection are still delivered, because Lost is called after the
    // deliveries.
    void Readable() {
        char buffer[4096];
        bool ended = false;
        std::vector<NmeaEpoch> epochs;
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0) {
                m_parser.Push(std::string_view(buffer, static_cast<std::size_t>(n)), epochs);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // Zero bytes mean that the other end has closed. EAGAIN or EWOULDBLOCK just means that
            // everything so far has been read; other errors count as the end of the connection.
            ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        // The sentences first: a report is built from sentences already sent.
        m_sensor.DeliverSentences(m_parser.TakeStream());
        DeliverEpochs(epochs);
        if (ended) {
            Lost();
            return;
        }
        // Each read moves the end of the quiet. With bytes at 0 and 150 ms the timer fires at 350
        // ms; if the epoch is still incomplete then, the second timer forces it closed at 1150 ms.
        RemoveSource(m_quiet);
        m_quiet = AddTimer(kQuietMs, [](Session& s) {
            // Cleared before anything else, because the fired source is about to be freed and the
            // field may take the longer timer below.
            s.m_quiet = nullptr;
            std::vector<NmeaEpoch> closed;
            if (auto e = s.m_parser.CloseGathered()) {
                closed.push_back(std::move(*e));
            } else {
                // The receiver may only have paused in the middle of its
                // burst; a longer quiet closes the epoch all the same.
                s.m_quiet = s.AddTimer(kLongQuietMs, [](Session& later) {
                    later.m_quiet = nullptr;
                    std::vector<NmeaEpoch> forced;
                    if (auto rest = later.m_parser.CloseGathered(true)) forced.push_back(std::move(*rest));
                    later.DeliverEpochs(forced);
                });
            }
            s.DeliverEpochs(closed);
        });
    }

    void DeliverEpochs(std::vector<NmeaEpoch>& epochs) { m_sensor.DeliverEpochs(epochs); }

    static void OnProperties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                             GVariant* parameters, gpointer self) {
        auto* s = static_cast<Session*>(self);
        GVariant* changed = nullptr;
        g_variant_get(parameters, "(&s@a{sv}@as)", nullptr, &changed, nullptr);
        // The signal carries just the properties that changed. The lookup's result tells whether
        // Connected is among them, so a change of signal strength, for instance, is not taken for
        // a disconnect.
        gboolean connected = TRUE;
        const bool told = changed && g_variant_lookup(changed, "Connected", "b", &connected);
        if (changed) g_variant_unref(changed);
        if (told && !connected && s->m_fd >= 0 && !s->m_stopping) s->Lost();
    }

    // The device went (out of range, switched off): told once, and asked
    // for again with the back-off.
    void Lost() {
        // Read before Detach resets m_fd. The end of one connection can show up as a closed
        // socket, a RequestDisconnection and a Connected change; the first to come here does the
        // work, and the later ones find neither a socket nor m_memory.present and do nothing.
        const bool had = m_fd >= 0;
        Detach();
        if (m_memory.present) {
            m_memory.present = false;
            m_sensor.ChangeState(SENSOR_STATE_NOT_AVAILABLE);
            m_sensor.DeliverLeave();
        }
        if (had && !m_stopping && !m_closing) Retry([](Session& t) { t.ConnectProfile(); });
    }

    // ----- helpers

    void Problem(const BluetoothProblem& problem) {
        // The note goes first, since the log line is the friendly name, which carries the note in
        // brackets. Set later, the line would show the previous reason.
        m_sensor.SetNote(problem.note);
        m_sensor.ChangeState(problem.state);
        // One line in the log for each new reason.
        if (m_memory.told != problem.note) m_sensor.DeliverLogLine(m_sensor.FriendlyName() + "\r\n");
        m_memory.told = problem.note;
    }

    using Step = void (*)(Session&);
    // Replaces a retry already waiting, so at most one is set. The present back-off is used and
    // then doubled up to kLastBackoff: a first wait of w is followed by 2w and 4w until Attach
    // resets it.
    void Retry(Step step) {
        RemoveSource(m_retry);
        m_retryStep = step;
        m_retry = AddTimer(static_cast<guint>(m_memory.backoff.count()), [](Session& s) {
            // The step may call Retry itself, which would try to remove the source now firing if
            // the field still pointed to it.
            s.m_retry = nullptr;
            s.m_retryStep(s);
        });
        m_memory.backoff = std::min(m_memory.backoff * 2, kLastBackoff);
    }

    // A one-shot timer calling step; the source is the caller's to keep
    // (and to remove) until it fires.
    GSource* AddTimer(guint ms, Step step) {
        struct Call {
            Session* session;
            Step step;
        };
        // GLib frees the Call through the destroy function, both after the timer has fired and
        // when RemoveSource cancels it, so no caller has to. Step is a plain function pointer:
        // what it needs has to be reached through the session.
        GSource* source = g_timeout_source_new(ms);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* call = static_cast<Call*>(data);
                call->step(*call->session);
                return G_SOURCE_REMOVE;
            },
            new Call{this, step}, [](gpointer data) { delete static_cast<Call*>(data); });
        g_source_attach(source, m_context);
        g_source_unref(source);  // the context holds it until it fires or is destroyed
        return source;
    }

    // Takes the field by reference and clears it, so a null or already removed source is accepted
    // and a second call does nothing.
    static void RemoveSource(GSource*& source) {
        if (!source) return;
        g_source_destroy(source);
        source = nullptr;
    }

    BluetoothSensor& m_sensor;
    Memory& m_memory;
    // Initialised from m_sensor, so it has to stay declared after it: members are initialised in
    // the order of declaration.
    const std::string m_profilePath = ProfilePath(m_sensor.m_address);
    End m_end = End::Stopped;

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GCancellable* m_cancel = nullptr;
    GDBusConnection* m_connection = nullptr;
    gulong m_closedHandler = 0;
    guint m_objectId = 0, m_propertiesId = 0, m_nameWatch = 0;
    int m_pending = 0;  // calls out and watches whose last notice has not come

    std::string m_owner;  // bluetoothd's unique name, "" while it is not there
    bool m_registered = false;
    // True from the ConnectProfile call until its answer, or until bluetoothd vanishes. Stop reads
    // it to decide whether a connection may still be under way.
    bool m_connecting = false;
    // While m_stopping is set the loop still runs and the profile is being given back. m_closing
    // comes after the loop, when callbacks may only be counted off.
    bool m_stopping = false;
    bool m_closing = false;

    int m_fd = -1;
    // The GSource pointers here hold no reference of their own; the context owns the sources. A
    // field must be null once its source has fired for the last time or been destroyed.
    GSource* m_readSource = nullptr;
    GSource* m_quiet = nullptr;
    GSource* m_retry = nullptr;
    Step m_retryStep = nullptr;
    GSource* m_deadline = nullptr;
    GSource* m_stopSource = nullptr;
    NmeaEpochParser m_parser;
};

// ---------------------------------------------------------------------------

BluetoothSensor::BluetoothSensor(const std::string& devicePath, const std::string& address, const std::string& alias,
                                 Options options)
    : LiveNmeaSensor(BluetoothSensorName(alias, address), StableSensorId("bluez", address), SENSOR_STATE_NO_DATA,
                     NmeaDeliveredKeys()),
      m_devicePath(devicePath),
      m_address(address),
      m_options(std::move(options)),
      m_alias(alias) {}

// The thread is ended here and not left to a base class, since Run uses the wake-up, the options
// and the name fields, which are destroyed before a base destructor starts.
BluetoothSensor::~BluetoothSensor() { StopThread(); }

ComPtr<BluetoothSensor> BluetoothSensor::Create(const std::string& devicePath, const std::string& address,
                                                const std::string& alias, Options options) {
    return ComPtr<BluetoothSensor>::Attach(new BluetoothSensor(devicePath, address, alias, std::move(options)));
}

void BluetoothSensor::Rename(const std::string& alias) {
    // The alias comes from the source's side and the note from the sensor's thread. The lock keeps
    // both fields and the name built from them together, so neither change overwrites the other.
    std::lock_guard lock(m_nameMutex);
    m_alias = alias;
    const std::string name = BluetoothSensorName(m_alias, m_address);
    SetFriendlyName(m_note.empty() ? name : name + "（" + m_note + "）");
}

void BluetoothSensor::SetNote(const std::string& note) {
    std::lock_guard lock(m_nameMutex);
    // The note is kept apart from the alias, so that a later Rename can rebuild the name with it.
    // An empty note removes the brackets.
    m_note = note;
    const std::string name = BluetoothSensorName(m_alias, m_address);
    SetFriendlyName(m_note.empty() ? name : name + "（" + m_note + "）");
}

void BluetoothSensor::Run() {
    // Drops a wake-up left from an earlier run, which would end the first session at once. It is
    // cleared before StopRequested is read, so a stop asked for earlier is still seen there.
    m_wake.Clear();
    Session::Memory memory;
    while (!StopRequested()) {
        Session session(*this, memory);
        if (session.Run() == Session::End::Stopped) break;
        // The bus went or could not be reached: a new connection after the
        // back-off.
        const auto wait = memory.backoff;
        // The wait was copied before the doubling, so this round still uses the old value.
        // Sessions share the memory, and a bus that stays away is tried less and less often.
        memory.backoff = std::min(memory.backoff * 2, kLastBackoff);
        if (WaitUntil(Clock::now() + wait)) break;
    }
}

// ---------------------------------------------------------------------------
// The source: bluetoothd's object manager, followed on the watcher's thread.

namespace {

// The devices to list among bluetoothd's objects (a{oa{sa{sv}}}), by path.
std::vector<BluetoothSensorSource::Device> DevicesOf(GVariant* objects) {
    std::vector<BluetoothSensorSource::Device> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, objects);
    const gchar* path = nullptr;
    GVariant* interfaces = nullptr;
    // The path is borrowed from the iterator, while the interfaces value is a new reference that
    // has to be released in each round.
    while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
        // The lookup gives null for objects without the device interface, such as adapters, which
        // are passed over.
        if (GVariant* device = g_variant_lookup_value(interfaces, bluez::kDevice, G_VARIANT_TYPE("a{sv}"))) {
            if (auto d = bluez::SerialPortDevice(path, device)) out.push_back(std::move(*d));
            g_variant_unref(device);
        }
        g_variant_unref(interfaces);
    }
    return out;
}

// The properties a proxy holds, as a{sv}.
GVariant* CachedProperties(GDBusProxy* proxy) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    gchar** names = g_dbus_proxy_get_cached_property_names(proxy);
    for (gchar** n = names; n && *n; ++n) {
        if (GVariant* value = g_dbus_proxy_get_cached_property(proxy, *n)) {
            g_variant_builder_add(&builder, "{sv}", *n, value);
            g_variant_unref(value);
        }
    }
    g_strfreev(names);
    // The builder's result is floating. Sinking it gives the caller a full reference, which
    // Refresh releases.
    return g_variant_ref_sink(g_variant_builder_end(&builder));
}

}  // namespace

// One connection to the bus and bluetoothd's object manager on it, on the
// watcher's thread; tells the source what it lists after every change.
class BluetoothSensorSource::Watcher {
public:
    explicit Watcher(BluetoothSensorSource& source) : m_source(source) {}

    // Follows bluetoothd until the watch stops (true) or the bus goes.
    bool Run(GMainContext* context) {
        std::string error;
        GDBusConnection* connection = bluez::Connect(m_source.m_options.busAddress, error);
        if (!connection) return false;
        // The context must already be the thread's default, as WatchThread makes it; the object
        // manager sends its signals to that context and this loop dispatches them.
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        m_loop = loop;
        GError* err = nullptr;
        // The manager is created even when bluetoothd is not running, and is then empty; the flag
        // keeps it from starting the service. The name-owner notice connected below tells when
        // bluetoothd comes or goes.
        m_manager =
            g_dbus_object_manager_client_new_sync(connection, G_DBUS_OBJECT_MANAGER_CLIENT_FLAGS_DO_NOT_AUTO_START,
                                                  bluez::kService, "/", nullptr, nullptr, nullptr, nullptr, &err);
        g_clear_error(&err);
        const gulong closed = g_signal_connect(connection, "closed", G_CALLBACK(&Watcher::OnClosed), this);
        GSource* stop = g_unix_fd_source_new(m_source.m_watchWake.Fd(), G_IO_IN);
        g_source_set_callback(stop, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer self) -> gboolean {
                                  auto* w = static_cast<Watcher*>(self);
                                  // Tells a requested stop from a closed bus, as both just quit
                                  // the loop. The wake-up stays set here; Watch clears it before
                                  // it starts another thread.
                                  w->m_stopped = true;
                                  g_main_loop_quit(w->m_loop);
                                  return G_SOURCE_CONTINUE;
                              }),
                              this, nullptr);
        g_source_attach(stop, context);
        std::vector<gulong> handlers;
        if (m_manager) {
            // The handlers differ only in their parameter count, which must match the signal's,
            // because the user data is passed last. A wrong count would turn another argument into
            // the Watcher pointer.
            auto changedWith =
                G_CALLBACK(+[](GObject*, gpointer, gpointer self) { static_cast<Watcher*>(self)->Refresh(); });
            auto changedWith2 = G_CALLBACK(
                +[](GObject*, gpointer, gpointer, gpointer self) { static_cast<Watcher*>(self)->Refresh(); });
            auto propertiesChanged = G_CALLBACK(+[](GObject*, gpointer, gpointer, GVariant*, gpointer, gpointer self) {
                static_cast<Watcher*>(self)->Refresh();
            });
            handlers.push_back(g_signal_connect(m_manager, "object-added", changedWith, this));
            handlers.push_back(g_signal_connect(m_manager, "object-removed", changedWith, this));
            handlers.push_back(g_signal_connect(m_manager, "interface-added", changedWith2, this));
            handlers.push_back(g_signal_connect(m_manager, "interface-removed", changedWith2, this));
            handlers.push_back(
                g_signal_connect(m_manager, "interface-proxy-properties-changed", propertiesChanged, this));
            handlers.push_back(g_signal_connect(m_manager, "notify::name-owner", changedWith, this));
            // Takes in what changed between the enumeration made by Watch and the moment the
            // handlers were connected; no signal would come for that.
            Refresh();
            g_main_loop_run(loop);
            for (gulong h : handlers) g_signal_handler_disconnect(m_manager, h);
            g_object_unref(m_manager);
            m_manager = nullptr;
        }
        g_source_destroy(stop);
        g_source_unref(stop);
        g_signal_handler_disconnect(connection, closed);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        // Dispatches what the closed connection and the manager left in the context, which the
        // next Watcher will use again.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_loop_unref(loop);
        return m_stopped;
    }

private:
    static void OnClosed(GDBusConnection*, gboolean, GError*, gpointer self) {
        g_main_loop_quit(static_cast<Watcher*>(self)->m_loop);
    }

    // Builds the whole list anew whatever the signal was, and leaves finding the difference to
    // Update. The signals' details are not needed, and several changes at once come out right.
    void Refresh() {
        std::vector<Device> devices;
        GList* objects = g_dbus_object_manager_get_objects(m_manager);
        for (GList* o = objects; o; o = o->next) {
            auto* object = static_cast<GDBusObject*>(o->data);
            if (GDBusInterface* iface = g_dbus_object_get_interface(object, bluez::kDevice)) {
                GVariant* properties = CachedProperties(G_DBUS_PROXY(iface));
                if (auto d = bluez::SerialPortDevice(g_dbus_object_get_object_path(object), properties))
                    devices.push_back(std::move(*d));
                g_variant_unref(properties);
                g_object_unref(iface);
            }
        }
        g_list_free_full(objects, g_object_unref);
        // The manager gives its objects in no fixed order. Sorting by path, as Sensors does too,
        // keeps the order of the list from changing between two looks.
        std::sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) { return a.path < b.path; });
        // Update has released m_mutex by the time Tell runs, so a handler may call Sensors and
        // finds the new list already in place.
        m_source.Tell(m_source.Update(devices));
    }

    BluetoothSensorSource& m_source;
    GMainLoop* m_loop = nullptr;
    GDBusObjectManager* m_manager = nullptr;
    bool m_stopped = false;
};

BluetoothSensorSource::BluetoothSensorSource() : BluetoothSensorSource(Options{}) {}

BluetoothSensorSource::BluetoothSensorSource(Options options) : m_options(std::move(options)) {}

// Joins the watcher's thread while the members it uses still exist.
BluetoothSensorSource::~BluetoothSensorSource() { StopWatching(); }

std::vector<ComPtr<ISensor>> BluetoothSensorSource::Sensors() {
    // While a watcher runs, the list is kept up to date by its thread and is returned as it is.
    // Otherwise bluetoothd is asked here, and the caller waits for up to the configured timeout
    // for the answer.
    if (!m_watching.load()) {
        // Asked once: bluetoothd's objects now, or none when it (or the
        // bus) is not there.
        std::vector<Device> devices;
        std::string error;
        if (GDBusConnection* connection = bluez::Connect(m_options.busAddress, error)) {
            GVariant* reply = g_dbus_connection_call_sync(
                connection, bluez::kService, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
                G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                static_cast<int>(m_options.timeout.count()), nullptr, nullptr);
            if (reply) {
                GVariant* objects = g_variant_get_child_value(reply, 0);
                devices = DevicesOf(objects);
                g_variant_unref(objects);
                g_variant_unref(reply);
            }
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        std::sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) { return a.path < b.path; });
        // A failed connection or call leaves devices empty, and the list is emptied with it. The
        // changes returned are dropped, since without a watcher there is no one to tell.
        Update(devices);
    }
    std::lock_guard lock(m_mutex);
    return m_sensors.Sensors();
}

BluetoothSensorSource::Changes BluetoothSensorSource::Update(const std::vector<Device>& devices) {
    std::vector<std::string> paths;
    // The pointers refer to elements of the devices argument and the callbacks below look them up
    // by path, so both must last until the update returns.
    std::map<std::string, const Device*> byPath;
    for (const Device& d : devices) {
        paths.push_back(d.path);
        byPath[d.path] = &d;
    }
    std::lock_guard lock(m_mutex);
    return m_sensors.Update(
        paths,
        [&](const std::string& path, BluetoothSensor& sensor) {
            sensor.Rename(byPath[path]->alias);
            return true;
        },
        // A device paired again is the same sensor; another device that
        // bluetoothd gave the same object path is not.
        [&](const std::string& path, BluetoothSensor& sensor) {
            // An object path alone does not identify a receiver. If the path now belongs to
            // another address, the answer is false, and the old sensor does not pass for the new
            // device.
            if (sensor.Address() != byPath[path]->address) return false;
            sensor.Rename(byPath[path]->alias);
            return true;
        },
        [&](const std::string& path) {
            const Device& d = *byPath[path];
            return BluetoothSensor::Create(d.path, d.address, d.alias, m_options.sensor);
        });
}

void BluetoothSensorSource::Tell(const Changes& changes) {
    // Held while the handler runs, so that StopWatching cannot clear the handler until a call in
    // progress is over. A handler must therefore not call Watch, which would wait for its own
    // thread. Departures are told first, so a replaced sensor leaves before its successor arrives.
    std::lock_guard lock(m_watchMutex);
    if (!m_handler) return;
    for (const ComPtr<ISensor>& sensor : changes.departed) m_handler(sensor.Get(), false);
    for (const ComPtr<ISensor>& sensor : changes.arrived) m_handler(sensor.Get(), true);
}

void BluetoothSensorSource::Watch(ChangeHandler handler) {
    // The old watcher is gone before the new handler is looked at, so an empty handler simply ends
    // the watch.
    StopWatching();
    if (!handler) return;
    // Without a descriptor the watcher's loop could not be woken, and StopWatching would wait in
    // join for ever.
    if (m_watchWake.Fd() < 0) return;
    // What is there now counts as known: only later changes are told.
    Sensors();
    {
        std::lock_guard lock(m_watchMutex);
        m_handler = std::move(handler);
    }
    // StopWatching leaves the wake-up set. Cleared after the thread's start, it could swallow a
    // new stop; left alone, it would end the new watcher at once.
    m_watchWake.Clear();
    m_watching = true;
    m_watcher = std::thread([this] {
        NameThisThread("bluetooth-watch");
        WatchThread();
    });
}

void BluetoothSensorSource::StopWatching() {
    // From now on Sensors asks bluetoothd itself again. The thread is joined before m_watchMutex
    // is taken, because it may be inside Tell and need that lock to finish.
    m_watching = false;
    if (m_watcher.joinable()) {
        m_watchWake.Wake();
        m_watcher.join();
    }
    std::lock_guard lock(m_watchMutex);
    m_handler = nullptr;
}

// One context serves all the connections this thread makes in turn. A Watcher lasts for one of
// them, and the back-off is kept here between them.
void BluetoothSensorSource::WatchThread() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    auto backoff = BluetoothSensor::kFirstBackoff;
    for (;;) {
        Watcher watcher(*this);
        const auto began = std::chrono::steady_clock::now();
        if (watcher.Run(context)) break;
        // The bus went (or was not there): its devices go with it, and it
        // is looked for again after the back-off.
        Tell(Update({}));
        // A connection that lasted longer than the longest wait counts as a working one, and the
        // next search starts from the shortest wait. A bus that drops us sooner keeps the wait
        // growing.
        if (std::chrono::steady_clock::now() - began > BluetoothSensor::kLastBackoff)
            backoff = BluetoothSensor::kFirstBackoff;
        // The wait ends early when StopWatching wakes it, so a stop does not have to sit out the
        // back-off.
        if (m_watchWake.WaitFor(backoff)) break;
        backoff = std::min(backoff * 2, BluetoothSensor::kLastBackoff);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}
