'''bluetoothd as the Bluetooth tests meet it: python-dbusmock's bluez5
template with BlueZ's profile manager added, and devices that offer the
Serial Port service, whose receiver plays a recording of a real receiver.

Loaded into the mock with `python3 -m dbusmock --system --template THIS_FILE`.
On top of the bluez5 template (adapters, devices, pairing), org.bluez.Mock on
"/" gains:

  Ready() -> b                    the template is loaded
  AddSerialDevice(adapter, address, alias, uuid_list, recording, loop) -> o
      a paired device whose UUIDs are uuid_list; ConnectProfile(uuid) hands
      one end of a socket pair to the registered profile's NewConnection and
      plays the recording's receiver lines (not its '#' comments) into the
      other, once or round and round
  DropConnection(address)         the device went out of range: its socket
                                  end is closed and Connected turns false
  SetConnectError(address, name, message)
                                  ConnectProfile fails so until cleared
                                  (an empty name clears it)
  PeerClosed(address) -> b        the program closed its end of the socket
  Profiles() -> a(sos)            registered profiles: owner, path, UUID
  ProfileOption(path, key) -> s   one option of a registered profile, as text

Every call is also in the objects' call logs (org.freedesktop.DBus.Mock
GetMethodCalls), so a test sees ConnectProfile, DisconnectProfile,
RegisterProfile and UnregisterProfile.
'''

import socket
import threading
import time

import dbus
import dbus.lowlevel
import dbus.service

from dbusmock import mockobject
from dbusmock.templates import bluez5
from dbusmock.templates.bluez5 import *  # noqa: F401,F403 (the template's own methods)

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MOCK_IFACE = 'org.bluez.Mock'
PROFILE_IFACE = 'org.bluez.Profile1'
DEVICE_IFACE = 'org.bluez.Device1'

# Seconds between two receiver lines: fast, so that a recording plays in well
# under a second, yet in many writes as a receiver sends.
LINE_PAUSE = 0.002

# path -> (owner, uuid, options), and the links by device address
profiles = {}
links = {}
state = {'owner_of': {}}


def _record_owner(_connection, message):
    # The unique name behind a RegisterProfile call, which the method itself
    # does not see: the profile's NewConnection goes there.
    if message.get_member() == 'RegisterProfile' and message.get_interface() == bluez5.PROFILE_MANAGER_IFACE:
        args = message.get_args_list()
        if args:
            state['owner_of'][str(args[0])] = message.get_sender()
    return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED


def register_profile(_manager, path, uuid, options):
    path = str(path)
    if path in profiles:
        raise dbus.exceptions.DBusException('Already Exists', name='org.bluez.Error.AlreadyExists')
    profiles[path] = (state['owner_of'].get(path, ''), str(uuid).lower(), dict(options))


def unregister_profile(_manager, path):
    if profiles.pop(str(path), None) is None:
        raise dbus.exceptions.DBusException('Does Not Exist', name='org.bluez.Error.DoesNotExist')


class Link:
    '''One device's receiver and its side of the connection.'''

    def __init__(self, device_path, recording, loop):
        self.device_path = device_path
        with open(recording, 'rb') as f:
            self.lines = [line for line in f.read().splitlines(keepends=True)
                          if line.strip() and not line.startswith(b'#')]
        self.loop = loop
        self.error = None
        self.sock = None
        self.peer_closed = False
        self.lock = threading.Lock()

    def play(self, sock):
        try:
            while True:
                for line in self.lines:
                    with self.lock:
                        if self.sock is not sock:
                            return
                    sock.sendall(line)
                    time.sleep(LINE_PAUSE)
                if not self.loop:
                    break
            # Once played, the receiver stays connected and silent; the
            # program closing its end reads as an end of stream here.
            while sock.recv(1) != b'':
                pass
        except OSError:
            pass
        with self.lock:
            if self.sock is sock:
                self.peer_closed = True

    def drop(self):
        with self.lock:
            sock, self.sock = self.sock, None
        if sock is not None:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()


def _set_connected(device, connected):
    device.props[DEVICE_IFACE]['Connected'] = dbus.Boolean(connected, variant_level=1)
    device.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as', [
        DEVICE_IFACE, {'Connected': dbus.Boolean(connected, variant_level=1)}, []])


def _address_of(device):
    return str(device.props[DEVICE_IFACE]['Address'])


def connect_profile(device, uuid):
    uuid = str(uuid).lower()
    link = links.get(_address_of(device))
    if link is None:
        raise dbus.exceptions.DBusException('Profile Unavailable', name='org.bluez.Error.ProfileUnavailable')
    if link.error:
        raise dbus.exceptions.DBusException(link.error[1], name=link.error[0])
    found = [(path, owner) for path, (owner, u, _o) in profiles.items() if u == uuid]
    if not found:
        raise dbus.exceptions.DBusException('Protocol not available', name='org.bluez.Error.NotAvailable')
    path, owner = found[0]
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    link.drop()
    with link.lock:
        link.sock = ours
        link.peer_closed = False
    fd = dbus.types.UnixFd(theirs)
    theirs.close()
    _set_connected(device, True)
    proxy = device.connection.get_object(owner, path, introspect=False)
    proxy.NewConnection(dbus.ObjectPath(link.device_path), fd, dbus.Dictionary({}, signature='sv'),
                        dbus_interface=PROFILE_IFACE,
                        reply_handler=lambda: threading.Thread(target=link.play, args=(ours,), daemon=True).start(),
                        error_handler=lambda e: link.drop())


def disconnect_profile(device, _uuid):
    # The receiver's end stays open: the program is to close its own, which
    # PeerClosed then tells.
    _set_connected(device, False)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='b')
def Ready(_self):
    return True


@dbus.service.method(MOCK_IFACE, in_signature='sssassb', out_signature='o')
def AddSerialDevice(self, adapter, address, alias, uuids, recording, loop):
    path = self.AddDevice(adapter, address, alias)
    self.PairDevice(adapter, address, bluez5.MOCK_PHONE_CLASS)
    device = mockobject.objects[path]
    device.UpdateProperties(DEVICE_IFACE, {'UUIDs': dbus.Array([str(u) for u in uuids], signature='s')})
    device.AddMethods(DEVICE_IFACE, [
        ('ConnectProfile', 's', '', connect_profile),
        ('DisconnectProfile', 's', '', disconnect_profile),
    ])
    links[str(address)] = Link(path, str(recording), bool(loop))
    return path


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def DropConnection(_self, address):
    link = links[str(address)]
    link.drop()
    _set_connected(mockobject.objects[link.device_path], False)


@dbus.service.method(MOCK_IFACE, in_signature='sss', out_signature='')
def SetConnectError(_self, address, name, message):
    links[str(address)].error = (str(name), str(message)) if name else None


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='b')
def PeerClosed(_self, address):
    link = links[str(address)]
    with link.lock:
        return link.peer_closed


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='a(sos)')
def Profiles(_self):
    return [(owner, dbus.ObjectPath(path), uuid) for path, (owner, uuid, _o) in profiles.items()]


@dbus.service.method(MOCK_IFACE, in_signature='os', out_signature='s')
def ProfileOption(_self, path, key):
    value = profiles[str(path)][2].get(str(key))
    if value is None:
        return ''
    if isinstance(value, dbus.Boolean):
        return 'true' if value else 'false'
    return str(value)


def load(mock, parameters):
    bluez5.load(mock, parameters)
    mock.connection.add_message_filter(_record_owner)
    manager = mockobject.objects['/org/bluez']
    manager.AddMethods(bluez5.PROFILE_MANAGER_IFACE, [
        ('RegisterProfile', 'osa{sv}', '', register_profile),
        ('UnregisterProfile', 'o', '', unregister_profile),
    ])
