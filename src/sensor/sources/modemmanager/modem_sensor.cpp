/*
 * Turns the GNSS receivers of modems, reached over D-Bus, into sensors and keeps the list of them.
 * A running sensor repeats Pass, which connects, finds its modem and hands it to Receive; there a
 * property signal feeds ModemTrace, and the new sentences go through the epoch parser to the sink.
 * The source fills its list through Follow, from one look in Sensors or from a watcher thread.
 * Each thread pushes a GLib context of its own before it connects, because GDBus delivers signals
 * on the context that was the default then. A stop from another thread wakes that context under
 * the mutex that guards the pointer to it.
 */
#include "sensor/sources/modemmanager/modem_sensor.h"

#include <libmm-glib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>

#include "platform/thread_name.h"
#include "sensor/sensor_callback.h"
#include "sensor/sources/common/nmea_parser.h"

namespace {

const char kNamePrefix[] = "モデム: ";

// A receiver sends the sentences of one epoch in one burst; this long
// without a new sentence ends the epoch.
constexpr std::chrono::milliseconds kQuiet{200};
// The longest a context waits with nothing to wake it: a safety net only.
constexpr std::chrono::milliseconds kIdleWait{60000};
// A quiet this long closes an epoch even when it looks incomplete.
constexpr std::chrono::milliseconds kQuietForIncompleteEpoch{1000};

std::string WithNote(const std::string& name, const std::string& note) {
    return note.empty() ? name : name + "（" + note + "）";
}

// A std::string must not be built from a null pointer, so an unset property or message becomes the
// empty string.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// The last part of an object path ("/org/.../Modem/3" -> "3"), as mmcli
// takes it; "any" when there is none.
std::string PathIndex(const char* path) {
    const std::string p = Text(path);
    const std::size_t slash = p.rfind('/');
    // Without a slash the whole text is kept; an empty path or one ending in a slash leaves
    // nothing and gives "any".
    const std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    return last.empty() ? "any" : last;
}

bool IsFixWithTime(std::string_view line) {
    // "$ttGGA,..." (any talker): the type is the three letters before the comma.
    const std::size_t comma = line.find(',');
    // Index 4 is the least that leaves room for "$" and three letters. In "$GPGGA,1" the comma is
    // at 6, so the type is read from 3 to 5: "GGA".
    if (comma == std::string_view::npos || comma < 4) return false;
    const std::string_view type = line.substr(comma - 3, 3);
    return type == "GGA" || type == "RMC" || type == "GLL" || type == "GNS";
}

// Runs one iteration of the context, waiting at most time for something to
// happen (a wake-up ends the wait at once).
void Iterate(GMainContext* context, std::chrono::milliseconds time) {
    // A due time already past gives a negative count, which as a guint would become a wait of up
    // to about 49 days; clamped to 0 it ends the wait at once.
    GSource* timeout = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(time.count(), 0)));
    g_source_set_callback(
        timeout, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timeout, context);
    // One iteration dispatches whatever is ready, signal handlers included, and may return long
    // before the time is up, so callers test their flags and the clock again.
    g_main_context_iteration(context, TRUE);
    // When something else ended the wait the timeout is still attached and would wake a later
    // iteration; destroying it detaches it, and the unref drops the reference from its creation.
    g_source_destroy(timeout);
    g_source_unref(timeout);
}

// The message of an error, without GDBus's "GDBus.Error:NAME: " prefix.
std::string ErrorMessage(const GError* error) {
    if (!error) return {};
    // Stripping changes the message in place. The caller's error must keep its prefix, because
    // ErrorName, called on the same error, may need it to find the remote name.
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string text = Text(copy->message);
    g_error_free(copy);
    return text;
}

std::string ErrorName(const GError* error) {
    if (!error) return {};
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string text = Text(name);
    g_free(name);
    return text;
}

// A connection of our own to the system bus and ModemManager's object
// manager on it, made on the calling thread's default context (whose
// thread then gets the signals).
class MmBus {
public:
    MmBus() = default;
    ~MmBus() { Close(); }
    MmBus(const MmBus&) = delete;
    MmBus& operator=(const MmBus&) = delete;

    // False with the reason in error when the bus cannot be reached.
    bool Connect(GCancellable* cancellable, std::string& error) {
        // Drops what is left of a closed connection, so that the same object can connect again.
        Close();
        GError* e = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, cancellable, &e);
        if (address) {
            // This makes a private connection, not the one the process shares, so Close can close
            // it without cutting off other users. The two flags make it log in as a client and
            // register with the bus daemon.
            m_connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, cancellable, &e);
            g_free(address);
        }
        // One error pointer serves all three calls, since each is made only when the one before
        // succeeded. The manager can be created while ModemManager is not running, and the flag
        // keeps this from starting it; Running tells the two cases apart.
        if (m_connection)
            m_manager = mm_manager_new_sync(m_connection, G_DBUS_OBJECT_MANAGER_CLIENT_FLAGS_DO_NOT_AUTO_START,
                                            cancellable, &e);
        if (!m_manager) {
            error = ErrorMessage(e);
            g_clear_error(&e);
            // The connection may have been made and only the manager have failed; closing leaves
            // both pointers null, which Connected relies on.
            Close();
            return false;
        }
        return true;
    }
    // Sets *changed whenever a modem or an interface comes or goes, the
    // owner of ModemManager's name changes or the connection closes.
    void FollowChanges(bool* changed) {
        // The flag must stay valid until Close, which disconnects the handlers; so this has to be
        // called again after each Connect. A plain bool is enough because the handlers run on the
        // thread that iterates the context and reads it.
        const char* signals[] = {"object-added", "object-removed", "interface-added", "interface-removed",
                                 "notify::name-owner"};
        for (const char* signal : signals)
            m_handlers.push_back(g_signal_connect_swapped(m_manager, signal, G_CALLBACK(MarkChanged), changed));
        m_closedHandler = g_signal_connect_swapped(m_connection, "closed", G_CALLBACK(MarkChanged), changed);
    }
    // Handlers go first, while their objects still exist, and so that our own closing does not
    // count as a change. Everything is reset to null or empty, so a second call, as from the
    // destructor, does nothing.
    void Close() {
        for (gulong h : m_handlers) g_signal_handler_disconnect(m_manager, h);
        m_handlers.clear();
        if (m_closedHandler) g_signal_handler_disconnect(m_connection, m_closedHandler);
        m_closedHandler = 0;
        if (m_manager) g_object_unref(m_manager);
        m_manager = nullptr;
        if (m_connection) {
            // No cancellable is passed: on a stop the session's is already cancelled and would
            // make the call fail.
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
        m_connection = nullptr;
    }
    // The manager is only kept together with a connection, so testing it covers both pointers.
    bool Connected() const { return m_manager && !g_dbus_connection_is_closed(m_connection); }
    // Whether ModemManager owns its name on the bus.
    bool Running() const {
        // Needs a successful Connect before it, as m_manager is used unchecked.
        gchar* owner = g_dbus_object_manager_client_get_name_owner(G_DBUS_OBJECT_MANAGER_CLIENT(m_manager));
        const bool running = owner != nullptr;
        g_free(owner);
        return running;
    }
    // The modem objects with a GNSS receiver (a reference each).
    std::vector<MMObject*> GpsModems() const {
        std::vector<MMObject*> out;
        GList* objects = g_dbus_object_manager_get_objects(G_DBUS_OBJECT_MANAGER(m_manager));
        for (GList* l = objects; l; l = l->next) {
            MMObject* object = MM_OBJECT(l->data);
            // The peek calls lend their pointers without a reference; they hold only as long as
            // the object does.
            MMModem* modem = mm_object_peek_modem(object);
            MMModemLocation* location = mm_object_peek_modem_location(object);
            // An object without a Location interface is passed over here; when the interface is
            // added, the signal set in FollowChanges leads the watcher to look again.
            if (!modem || !location) continue;
            if (!(mm_modem_location_get_capabilities(location) & MM_MODEM_LOCATION_SOURCE_GPS_NMEA)) continue;
            out.push_back(MM_OBJECT(g_object_ref(object)));
        }
        // Frees the list and its own references; the objects picked above keep the extra one taken
        // for the caller, who must release it.
        g_list_free_full(objects, g_object_unref);
        // In the order of the modems' numbers.
        std::sort(out.begin(), out.end(), [](MMObject* a, MMObject* b) {
            const std::string x = PathIndex(mm_object_get_path(a)), y = PathIndex(mm_object_get_path(b));
            // Compared as numbers, since as text "10" would come before "9". A path without a
            // number converts to 0.
            return std::strtoll(x.c_str(), nullptr, 10) < std::strtoll(y.c_str(), nullptr, 10);
        });
        return out;
    }
    // The modem object of a device identifier, with or without a receiver
    // (a reference), or null.
    MMObject* Find(const std::string& deviceIdentifier) const {
        MMObject* found = nullptr;
        GList* objects = g_dbus_object_manager_get_objects(G_DBUS_OBJECT_MANAGER(m_manager));
        for (GList* l = objects; l && !found; l = l->next) {
            MMModem* modem = mm_object_peek_modem(MM_OBJECT(l->data));
            if (modem && Text(mm_modem_get_device_identifier(modem)) == deviceIdentifier)
                found = MM_OBJECT(g_object_ref(l->data));
        }
        g_list_free_full(objects, g_object_unref);
        return found;
    }

private:
    static void MarkChanged(gpointer changed) { *static_cast<bool*>(changed) = true; }

    GDBusConnection* m_connection = nullptr;
    MMManager* m_manager = nullptr;
    std::vector<gulong> m_handlers;
    gulong m_closedHandler = 0;
};

ModemManagerSensorSource::Modem ListedModem(MMObject* object) {
    MMModem* modem = mm_object_peek_modem(object);
    std::string id = Text(mm_modem_get_device_identifier(modem));
    if (id.empty()) id = Text(mm_object_get_path(object));
    // The port, or else the path, shows up in the name only when maker and model are both empty.
    std::string fallback = Text(mm_modem_get_primary_port(modem));
    if (fallback.empty()) fallback = Text(mm_object_get_path(object));
    return {id, ModemSensorName(Text(mm_modem_get_manufacturer(modem)), Text(mm_modem_get_model(modem)), fallback)};
}

std::vector<ModemManagerSensorSource::Modem> ListedModems(const MmBus& bus) {
    std::vector<ModemManagerSensorSource::Modem> out;
    for (MMObject* object : bus.GpsModems()) {
        out.push_back(ListedModem(object));
        g_object_unref(object);
    }
    return out;
}

ModemCondition ConditionOf(MMModem* modem) {
    switch (mm_modem_get_state(modem)) {
    case MM_MODEM_STATE_LOCKED: return ModemCondition::Locked;
    case MM_MODEM_STATE_DISABLED:
    case MM_MODEM_STATE_DISABLING: return ModemCondition::Disabled;
    case MM_MODEM_STATE_FAILED: return ModemCondition::Failed;
    // Any other state counts as Usable, so a refusal in it gets the general text of
    // DescribeModemRefusal and not one about the modem's state.
    default: break;
    }
    return ModemCondition::Usable;
}

// A GLib main context of the calling thread's own, pushed as its default for
// as long as the object lives; what is still pending is run before it goes.
class ThreadContext {
public:
    ThreadContext() : m_context(g_main_context_new()) { g_main_context_push_thread_default(m_context); }
    // A context declared before its MmBus is destroyed after it, so this loop runs the callbacks
    // that closing the connection left queued. The pop must happen on the thread that pushed.
    ~ThreadContext() {
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    GMainContext* Get() const { return m_context; }

private:
    GMainContext* m_context;
};

}  // namespace

std::string ModemSensorName(const std::string& manufacturer, const std::string& model, const std::string& fallback,
                            const std::string& note) {
    // Maker "Quectel" with model "EM05-G" gives "Quectel EM05-G"; if the model already starts with
    // the maker, it is used alone. Searching backwards from position 0 tests only the start of the
    // model. With an empty model the maker stands alone.
    std::string name;
    // Some modems repeat the maker in the model ("Quectel EM05-G").
    if (!manufacturer.empty() && model.rfind(manufacturer, 0) != 0) name = manufacturer;
    if (!model.empty()) name += (name.empty() ? "" : " ") + model;
    if (name.empty()) name = fallback;
    return WithNote(kNamePrefix + name, note);
}

// Groups the lines by the text before the first comma, with the types in the order they first
// appear. Two "$GPGSV" lines and one "$GPRMC" line give two entries, the first with two lines. A
// line without a comma is its own type.
ModemTrace::Table ModemTrace::Entries(std::string_view trace) {
    Table table;
    std::size_t start = 0;
    while (start <= trace.size()) {
        std::size_t end = trace.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = trace.size();
        // Between the two characters of a CR LF lies an empty piece; it is skipped, as are blank
        // lines.
        if (end > start) {
            const std::string_view line = trace.substr(start, end - start);
            const std::string type(line.substr(0, line.find(',')));
            auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == type; });
            if (it == table.end()) it = table.insert(table.end(), {type, {}});
            it->second.emplace_back(line);
        }
        // After the last line this steps past the end of the trace, which ends the loop.
        start = end + 1;
    }
    return table;
}

void ModemTrace::Prime(std::string_view trace) { m_previous = Entries(trace); }

std::vector<std::string> ModemTrace::Take(std::string_view trace) {
    Table table = Entries(trace);
    std::vector<std::string> fresh;
    for (const auto& [type, lines] : table) {
        // The type is captured with an initializer because C++17 does not let a lambda capture a
        // structured binding by its name.
        const auto old = std::find_if(m_previous.begin(), m_previous.end(),
                                      [&, &type = type](const auto& e) { return e.first == type; });
        std::size_t from = 0;
        if (old != m_previous.end()) {
            // If the old entry was {A, B} and the new one is {A, B, C}, all old lines match and
            // from becomes 2, so only C is taken. If the new one is {D}, it is shorter, from stays
            // 0 and D is taken. A type not in the previous trace also starts from 0.
            const std::vector<std::string>& was = old->second;
            // Unchanged: nothing; extended: what was added; else all of it.
            if (was.size() <= lines.size() && std::equal(was.begin(), was.end(), lines.begin())) from = was.size();
        }
        fresh.insert(fresh.end(), lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
    }
    // Stable, so both groups keep their own order: GSV, RMC, GSA, GGA becomes RMC, GGA, GSV, GSA.
    std::stable_partition(fresh.begin(), fresh.end(), [](const std::string& s) { return IsFixWithTime(s); });
    // Replaced only after the comparison, which needs both tables. A type missing from this trace
    // is forgotten, so if it returns all its lines count as new.
    m_previous = std::move(table);
    return fresh;
}

ModemRefusal DescribeModemRefusal(const std::string& errorName, const std::string& message, ModemCondition condition,
                                  const std::string& modemIndex, const std::string& simIndex) {
    const std::string reason = message.empty() ? std::string() : ": " + message;
    const std::string unauthorized = ".Unauthorized";
    // Only the end of the name is compared, so the part before it does not matter. The size test
    // keeps the subtraction from wrapping for shorter names, such as the empty one Receive passes
    // for a missing interface. This comes before the condition: a denied permission is told as
    // such even when the modem is also locked or disabled.
    if (errorName.size() >= unauthorized.size() &&
        errorName.compare(errorName.size() - unauthorized.size(), unauthorized.size(), unauthorized) == 0)
        return {SENSOR_STATE_ACCESS_DENIED, "許可されていません" + reason +
                                                "。polkit で org.freedesktop.ModemManager1.Device.Control "
                                                "を許可してください（管理者に依頼）"};
    switch (condition) {
    case ModemCondition::Locked:
        return {SENSOR_STATE_NOT_AVAILABLE,
                "SIMがロックされています" + reason + "。mmcli -i " + simIndex + " --pin=PIN で解除してください"};
    case ModemCondition::Disabled:
        return {SENSOR_STATE_NOT_AVAILABLE,
                "モデムが無効です" + reason + "。mmcli -m " + modemIndex + " -e で有効にしてください"};
    case ModemCondition::Failed:
        return {SENSOR_STATE_NOT_AVAILABLE,
                "モデムが使えません" + reason + "。mmcli -m " + modemIndex + " で状態を確かめてください"};
    case ModemCondition::Usable: break;
    }
    return {SENSOR_STATE_NOT_AVAILABLE,
            "GPSを設定できません" + reason + "。mmcli -m " + modemIndex + " --location-status で確かめてください"};
}

ModemRefusal ModemManagerNotRunning() {
    return {SENSOR_STATE_NOT_AVAILABLE,
            "ModemManager が動いていません。sudo systemctl start ModemManager で起動してください"};
}

ModemRefusal SystemBusUnreachable(const std::string& message) {
    return {SENSOR_STATE_NOT_AVAILABLE, "システムバスに接続できません: " + message};
}

// What one run of the thread keeps between passes.
struct ModemSensor::Session {
    GMainContext* context = nullptr;
    GCancellable* cancellable = nullptr;
    MmBus bus;
    bool changed = false;  // set by the bus's signals
    // Starts true so that a modem missing at the very first pass is told as gone. Departed clears
    // it and Receive sets it again, so each absence is told once and not at every retry.
    bool present = true;   // as far as the sink knows
    std::string toldNote;  // the last refusal the log was told of
};

ModemSensor::ModemSensor(const std::string& deviceIdentifier, const std::string& name, Options options)
    : LiveNmeaSensor(name, StableSensorId("modem", deviceIdentifier), SENSOR_STATE_NO_DATA, NmeaDeliveredKeys()),
      m_deviceId(deviceIdentifier),
      m_options(options),
      m_listedName(name) {}

// The thread runs this class's overrides and uses its members, so it has to end here, before they
// are destroyed; the base destructor would be too late.
ModemSensor::~ModemSensor() { StopThread(); }

ComPtr<ModemSensor> ModemSensor::Create(const std::string& deviceIdentifier, const std::string& name, Options options) {
    return ComPtr<ModemSensor>::Attach(new ModemSensor(deviceIdentifier, name, options));
}

void ModemSensor::SetListedName(const std::string& name) {
    {
        std::lock_guard lock(m_nameMutex);
        if (m_listedName == name) return;
        m_listedName = name;
    }
    // While the thread runs, the visible name is its own and may carry a note. It picks up the new
    // listed name at its next Refuse or successful setup.
    if (!IsRunning()) SetFriendlyName(name);
}

std::string ModemSensor::ListedName() const {
    std::lock_guard lock(m_nameMutex);
    return m_listedName;
}

// Cancelling ends a D-Bus call in progress, the wake-up ends a wait in Iterate. Both pointers are
// null outside Run, and the mutex keeps Run from releasing the objects while they are used here.
void ModemSensor::OnStopRequested() {
    std::lock_guard lock(m_wakeMutex);
    if (m_cancellable) g_cancellable_cancel(static_cast<GCancellable*>(m_cancellable));
    if (m_context) g_main_context_wakeup(static_cast<GMainContext*>(m_context));
}

void ModemSensor::Run() {
    ThreadContext context;
    GCancellable* cancellable = g_cancellable_new();
    {
        std::lock_guard lock(m_wakeMutex);
        m_context = context.Get();
        m_cancellable = cancellable;
    }
    // A stop asked for before the context was known is seen here.
    if (StopRequested()) g_cancellable_cancel(cancellable);
    {
        // The session ends with this block, so its bus is closed while the context and the
        // cancellable still exist.
        Session session;
        session.context = context.Get();
        session.cancellable = cancellable;
        while (!StopRequested()) Pass(session);
    }
    {
        // Cleared under the lock before the objects are released, so a late stop finds null and
        // not a dangling pointer.
        std::lock_guard lock(m_wakeMutex);
        m_context = nullptr;
        m_cancellable = nullptr;
    }
    g_object_unref(cancellable);
}

// Loops because Iterate returns after any dispatch, not just a relevant one. A change noted before
// the call ends the wait at once. The flag can be cleared on leaving because the callers return to
// Run, whose next Pass looks at the bus afresh.
void ModemSensor::WaitForChange(Session& session, std::chrono::milliseconds time) {
    const auto due = Clock::now() + time;
    while (!session.changed && !StopRequested() && Clock::now() < due)
        Iterate(session.context, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()));
    session.changed = false;
}

void ModemSensor::Refuse(const ModemRefusal& refusal, Session& session) {
    const std::string name = WithNote(ListedName(), refusal.note);
    SetFriendlyName(name);
    ChangeState(refusal.state);
    // With retries every few seconds the same refusal comes back again and again; the name and
    // state are set each time, but the log gets a line only when the note differs from the last
    // one told.
    if (session.toldNote != refusal.note) DeliverLogLine(name + "\r\n");
    session.toldNote = refusal.note;
}

void ModemSensor::Departed(Session& session) {
    session.present = false;
    ChangeState(SENSOR_STATE_NOT_AVAILABLE);
    DeliverLeave();
}

void ModemSensor::Pass(Session& session) {
    if (!session.bus.Connected()) {
        std::string error;
        if (!session.bus.Connect(session.cancellable, error)) {
            // A stop cancels the connect, and that failure is no refusal to report.
            if (StopRequested()) return;
            Refuse(SystemBusUnreachable(error), session);
            WaitForChange(session, m_options.retryInterval);
            return;
        }
        // Connected before the look below, so that a change after the look sets the flag and cuts
        // the next wait short.
        session.bus.FollowChanges(&session.changed);
    }
    // Find also returns modems without a Location interface, so that Receive can say why a locked
    // one cannot be used.
    MMObject* object = session.bus.Find(m_deviceId);
    if (!object) {
        // Without ModemManager no modem is found either, so the two are told apart here: only a
        // missing ModemManager gives a note, a missing modem just counts as gone.
        if (!session.bus.Running()) Refuse(ModemManagerNotRunning(), session);
        if (session.present) Departed(session);
        WaitForChange(session, m_options.retryInterval);
        return;
    }
    // Receive works on interfaces borrowed from the object, so the reference is kept until it
    // returns.
    Receive(session, object);
    g_object_unref(object);
}

struct ModemSensor::Receiving {
    ModemTrace trace;
    NmeaEpochParser parser;
    std::vector<NmeaEpoch> epochs;
    // Reads the trace at each change of the property, as it comes: two
    // changes handled in one turn of the context would otherwise show only
    // the second, and a sentence the first brought may be gone from it.
    std::function<void()> onTrace;
    Clock::time_point lastSentence{};
    bool gathering = false;  // sentences since the last epoch was closed
};

void ModemSensor::Receive(Session& session, void* objectPointer) {
    MMObject* object = static_cast<MMObject*>(objectPointer);
    MMModem* modem = mm_object_peek_modem(object);
    MMModemLocation* location = mm_object_peek_modem_location(object);
    const std::string path = Text(mm_object_get_path(object));
    if (!session.present) {
        session.present = true;
        ChangeState(SENSOR_STATE_INITIALIZING);
    }
    if (!location) {
        // A locked or failed modem has no Location interface yet.
        Refuse(DescribeModemRefusal("", "位置情報のインターフェースがありません", ConditionOf(modem),
                                    PathIndex(path.c_str()), PathIndex(mm_modem_get_sim_path(modem))),
               session);
        WaitForChange(session, m_options.retryInterval);
        return;
    }
    // Bounds each blocking call on this proxy: the setup, the refresh rate and the restoring on
    // stop.
    g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(location), static_cast<gint>(m_options.callTimeout.count()));
    // What to leave behind on stop.
    const guint enabled = mm_modem_location_get_enabled(location);
    const gboolean signals = mm_modem_location_signals_location(location);
    const guint rate = mm_modem_location_get_gps_refresh_rate(location);
    // Passes no cancellable because the session's is already cancelled on a stop, and these calls
    // would fail without reaching ModemManager. A rate of 0 was never changed, so it needs no
    // setting back.
    auto restore = [&] {
        mm_modem_location_setup_sync(location, static_cast<MMModemLocationSource>(enabled), signals, nullptr, nullptr);
        if (rate != 0) mm_modem_location_set_gps_refresh_rate_sync(location, rate, nullptr, nullptr);
    };

    GError* error = nullptr;
    if (!mm_modem_location_setup_sync(location,
                                      static_cast<MMModemLocationSource>(enabled | MM_MODEM_LOCATION_SOURCE_GPS_NMEA),
                                      TRUE, session.cancellable, &error)) {
        // A stop is not a refusal: nothing is told to the sink, and the name keeps no note.
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (!cancelled)
            Refuse(DescribeModemRefusal(ErrorName(error), ErrorMessage(error), ConditionOf(modem),
                                        PathIndex(path.c_str()), PathIndex(mm_modem_get_sim_path(modem))),
                   session);
        g_clear_error(&error);
        // A setup cut short by the stop may still have been done.
        if (cancelled)
            restore();
        else
            WaitForChange(session, m_options.retryInterval);
        return;
    }
    if (rate != 0 && !mm_modem_location_set_gps_refresh_rate_sync(location, 0, session.cancellable, &error)) {
        // Not fatal: the trace still comes, only gathered.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            DeliverLogLine(ListedName() + "（更新間隔を変えられません: " + ErrorMessage(error) + "）\r\n");
        // If it was the stop that cut this call short, the code still goes on: the loop below ends
        // at the stop, and restore undoes the setup made above.
        g_clear_error(&error);
    }
    // Forgotten once the setup works, so the same refusal is logged again if it returns later.
    session.toldNote.clear();
    SetFriendlyName(ListedName());
    ChangeState(SENSOR_STATE_NO_DATA);

    Receiving r;
    r.parser.KeepStream();
    r.parser.SelectPositionTalkers();
    // Reads the proxy's cached property, so it makes no D-Bus call. The dictionary maps each
    // location source to its value; without a dictionary or an NMEA entry the trace is empty.
    auto currentTrace = [location]() -> std::string {
        GVariant* dictionary = mm_gdbus_modem_location_dup_location(MM_GDBUS_MODEM_LOCATION(location));
        std::string trace;
        if (dictionary) {
            GVariantIter iter;
            g_variant_iter_init(&iter, dictionary);
            guint32 key = 0;
            GVariant* value = nullptr;
            while (g_variant_iter_next(&iter, "{uv}", &key, &value)) {
                // Other sources carry values of other types, and reading a string from one of
                // those is an error in GLib, so the type is checked first.
                if (key == MM_MODEM_LOCATION_SOURCE_GPS_NMEA && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                    trace = Text(g_variant_get_string(value, nullptr));
                g_variant_unref(value);
            }
            g_variant_unref(dictionary);
        }
        return trace;
    };
    // The context is not iterated between this and the connecting of the handler, so no update can
    // slip through in between.
    r.trace.Prime(currentTrace());
    r.onTrace = [&] {
        for (const std::string& sentence : r.trace.Take(currentTrace())) {
            // Take strips the line end, so it is put back for the parser.
            r.parser.Push(sentence + "\r\n", r.epochs);
            r.lastSentence = Clock::now();
            r.gathering = true;
        }
    };
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    // The swapped connection passes r as the first argument, so r must outlive the handler.
    const gulong handler = g_signal_connect_swapped(
        location, "notify::location",
        G_CALLBACK(+[](gpointer receiving) { static_cast<Receiving*>(receiving)->onTrace(); }), &r);
    session.changed = false;
    bool gone = false;
    while (!StopRequested()) {
        // While gathering: wake after the short quiet that ends a burst, and
        // again after the long one that ends an epoch the receiver left
        // incomplete (the last of a recording, a receiver that stops).
        const auto quietFor = Clock::now() - r.lastSentence;
        // With the last sentence 50 ms ago, the wait is the 150 ms left of the short quiet. If the
        // epoch is still open at 200 ms, the next wait runs to 1000 ms, another 800 ms.
        const auto due = r.lastSentence + (quietFor < kQuiet ? kQuiet : kQuietForIncompleteEpoch);
        const auto wait = r.gathering
                              ? std::max(std::chrono::milliseconds(0),
                                         std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()))
                              : kIdleWait;
        Iterate(session.context, wait);
        if (r.gathering && Clock::now() - r.lastSentence >= kQuiet) {
            const bool longQuiet = Clock::now() - r.lastSentence >= kQuietForIncompleteEpoch;
            // After the short quiet the parser may decline to close, and gathering then stays on
            // until the long quiet is reached.
            if (auto e = r.parser.CloseGathered(longQuiet)) {
                r.epochs.push_back(std::move(*e));
                r.gathering = false;
            } else if (longQuiet) {
                // With nothing to close even now, gathering must still end: the due time has
                // passed, so the wait would be 0 and the loop would spin.
                r.gathering = false;
            }
        }
        // The sentences first: a report is built from sentences already sent.
        DeliverSentences(r.parser.TakeStream());
        DeliverEpochs(r.epochs);
        // Looked at after the delivery, so sentences that came in the same turn as the modem's
        // removal still reach the sink.
        if (session.changed) {
            session.changed = false;
            MMObject* now = session.bus.Connected() ? session.bus.Find(m_deviceId) : nullptr;
            // A new path means the modem came back as another object, and the location proxy held
            // here belongs to the old one. Treating it as gone lets the next Pass find the new
            // object and set it up.
            gone = !now || Text(mm_object_get_path(now)) != path || !mm_object_peek_modem_location(now);
            if (now) g_object_unref(now);
            if (gone) break;
        }
    }
    // The handler points to r, a local, so it has to go before this method returns.
    g_signal_handler_disconnect(location, handler);
    // The old object no longer answers for the modem, so there is nothing to restore.
    if (gone) {
        Departed(session);
        return;
    }
    restore();
}

ModemManagerSensorSource::ModemManagerSensorSource() : ModemManagerSensorSource(Options{}) {}

ModemManagerSensorSource::ModemManagerSensorSource(Options options) : m_options(options) {}

ModemManagerSensorSource::~ModemManagerSensorSource() { StopWatching(); }

std::vector<ComPtr<ISensor>> ModemManagerSensorSource::Sensors() {
    if (!m_watching.load()) {
        // One look now, on a context of this call's own.
        ThreadContext context;
        MmBus bus;
        std::string error;
        // A bus that cannot be reached counts as no modems, and the reason is dropped.
        Follow(bus.Connect(nullptr, error) ? ListedModems(bus) : std::vector<Modem>{});
    }
    std::lock_guard lock(m_mutex);
    return m_sensors.Sensors();
}

// Brings the list in line with the modems given, and is called from Sensors as well as from the
// watcher, hence the lock. If an identifier occurs twice, the last name wins. The lock is released
// on return, before the watcher tells the changes, so a handler that calls Sensors is not held up
// by it.
ModemManagerSensorSource::Changes ModemManagerSensorSource::Follow(const std::vector<Modem>& modems) {
    std::vector<std::string> ids;
    std::map<std::string, std::string> names;
    for (const Modem& m : modems) {
        ids.push_back(m.deviceIdentifier);
        names[m.deviceIdentifier] = m.name;
    }
    const auto rename = [&](const std::string& id, ModemSensor& sensor) {
        sensor.SetListedName(names[id]);
        return true;
    };
    std::lock_guard lock(m_mutex);
    // A modem that comes back is the same sensor.
    return m_sensors.Update(ids, rename, rename, [&](const std::string& id) {
        return ModemSensor::Create(id, names[id], m_options.sensor);
    });
}

void ModemManagerSensorSource::Watch(ChangeHandler handler) {
    // Joins an earlier watcher first: assigning to a std::thread that is still joinable ends the
    // program. It also sets m_stop, which is why that is reset only below. An empty handler just
    // stops the watching.
    StopWatching();
    if (!handler) return;
    {
        std::lock_guard lock(m_watchMutex);
        m_handler = std::move(handler);
    }
    m_stop = false;
    m_watching = true;
    m_watcher = std::thread([this] {
        NameThisThread("modem-watch");
        WatchThread();
    });
}

void ModemManagerSensorSource::StopWatching() {
    // Set before the wake-up, or the watcher could wake, see no stop and wait again for up to
    // kIdleWait. If it has not yet published its context, it sees the flag at its first loop test.
    m_stop = true;
    {
        std::lock_guard lock(m_contextMutex);
        if (m_context) g_main_context_wakeup(static_cast<GMainContext*>(m_context));
    }
    // Joined without holding m_contextMutex, which the watcher takes to publish and clear its
    // context. The handler runs on the watcher, so it must not call Watch: the thread would be
    // joining itself.
    if (m_watcher.joinable()) m_watcher.join();
    m_watching = false;
    std::lock_guard lock(m_watchMutex);
    m_handler = nullptr;
}

void ModemManagerSensorSource::WatchThread() {
    ThreadContext context;
    {
        std::lock_guard lock(m_contextMutex);
        m_context = context.Get();
    }
    auto tell = [this](const Changes& changes) {
        std::lock_guard lock(m_watchMutex);
        if (!m_handler) return;
        // Departures go before arrivals. Both are told under m_watchMutex, on the watcher's
        // thread.
        for (const ComPtr<ISensor>& sensor : changes.departed) m_handler(sensor.Get(), false);
        for (const ComPtr<ISensor>& sensor : changes.arrived) m_handler(sensor.Get(), true);
    };
    {
        MmBus bus;
        bool changed = false;
        while (!m_stop) {
            if (!bus.Connected()) {
                std::string error;
                if (!bus.Connect(nullptr, error)) {
                    // Without a bus the modems count as gone, so the listed ones are told as
                    // departed.
                    tell(Follow({}));
                    const auto due = std::chrono::steady_clock::now() + m_options.retryInterval;
                    while (!m_stop && std::chrono::steady_clock::now() < due)
                        Iterate(context.Get(), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   due - std::chrono::steady_clock::now()));
                    continue;
                }
                bus.FollowChanges(&changed);
                // Signals tell only of later changes, so a new connection counts as a change
                // itself and brings the first look.
                changed = true;
            }
            if (changed) {
                // Cleared before the look, so that a change marked later leads to another one.
                changed = false;
                tell(Follow(ListedModems(bus)));
            }
            // A wake-up sent between the m_stop test and this call is not lost: GLib remembers it
            // and the next wait returns at once.
            Iterate(context.Get(), kIdleWait);
        }
    }
    // Cleared once the bus is closed and before the context is destroyed, so StopWatching never
    // wakes a freed one.
    std::lock_guard lock(m_contextMutex);
    m_context = nullptr;
}
