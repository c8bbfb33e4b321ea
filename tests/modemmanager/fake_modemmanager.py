#!/usr/bin/python3
"""A ModemManager with one modem whose GNSS plays a recording, for the tests
of the modem sensor.

It owns org.freedesktop.ModemManager1 on the session bus that
DBUS_SESSION_BUS_ADDRESS names and serves, on the modem's object, the
interfaces org.freedesktop.ModemManager1.Modem and
org.freedesktop.ModemManager1.Modem.Location exactly as ModemManager's
introspection files (/usr/share/dbus-1/interfaces, package modemmanager-dev)
define them, with org.freedesktop.DBus.ObjectManager on
/org/freedesktop/ModemManager1, as libmm-glib expects.

The NMEA trace works as ModemManager's: a table of the latest sentence of
each type (the text before the first comma), the parts of a $GPGSV set after
the first appended to it; the Location property's GPS_NMEA entry is the
table's lines joined with CR LF in the table's own order (not the order of
arrival). Once GPS_NMEA is set up with signal_location, one sentence of the
recording is taken every --interval-ms; when it changes the trace, the
property changes and the sentence is written out as "sent SENTENCE" (a
sentence that leaves the trace as it was reaches no client).

Standard output, one line each: "ready", "setup SOURCES SIGNAL",
"rate SECONDS", "sent SENTENCE", "end" (the recording is over), "removed",
"added PATH", "state ENABLED SIGNAL RATE".
Standard input, one command a line: "remove" (the modem goes), "add" (it
comes back on a new path, as found at first), "state", "quit".
"""
import argparse
import hashlib
import os
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

INTERFACES = '/usr/share/dbus-1/interfaces'
SERVICE = 'org.freedesktop.ModemManager1'
ROOT = '/org/freedesktop/ModemManager1'
MODEM = SERVICE + '.Modem'
LOCATION = SERVICE + '.Modem.Location'
GPS_NMEA = 4

OBJECT_MANAGER_XML = '''<node>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects">
      <arg type="a{oa{sa{sv}}}" name="objects" direction="out"/>
    </method>
    <signal name="InterfacesAdded">
      <arg type="o" name="object_path"/>
      <arg type="a{sa{sv}}" name="interfaces_and_properties"/>
    </signal>
    <signal name="InterfacesRemoved">
      <arg type="o" name="object_path"/>
      <arg type="as" name="interfaces"/>
    </signal>
  </interface>
</node>'''


def interface_info(name):
    with open(os.path.join(INTERFACES, name + '.xml'), encoding='utf-8') as f:
        return Gio.DBusNodeInfo.new_for_xml(f.read()).lookup_interface(name)


def split_types(signature):
    """The complete types of a run of D-Bus types ("sa{sv}(ii)" -> s, a{sv}, (ii))."""
    types, start, depth = [], 0, 0
    for i, c in enumerate(signature):
        if c in '({':
            depth += 1
        elif c in ')}':
            depth -= 1
        if depth == 0 and c != 'a':
            types.append(signature[start:i + 1])
            start = i + 1
    return types


def zero(signature):
    """The empty value of a D-Bus type."""
    if signature.startswith('a'):
        return GLib.Variant(signature, {} if signature.startswith('a{') else [])
    if signature.startswith('('):
        return GLib.Variant.new_tuple(*[zero(t) for t in split_types(signature[1:-1])])
    if signature in ('s', 'g'):
        return GLib.Variant(signature, '')
    if signature == 'o':
        return GLib.Variant('o', '/')
    if signature == 'b':
        return GLib.Variant('b', False)
    if signature == 'd':
        return GLib.Variant('d', 0.0)
    if signature == 'v':
        return GLib.Variant('v', GLib.Variant('s', ''))
    return GLib.Variant(signature, 0)


class Trace:
    """ModemManager's table of the latest sentence of each type."""

    def __init__(self):
        self.table = {}

    def add(self, sentence):
        comma = sentence.find(',')
        if comma <= 0:
            return
        kind = sentence[:comma]
        parts = sentence.split(',')
        if kind == '$GPGSV' and len(parts) > 2 and parts[2].isdigit() and int(parts[2]) != 1 \
                and kind in self.table:
            if sentence in self.table[kind]:
                return
            sentence = self.table[kind] + '\r\n' + sentence
        self.table[kind] = sentence

    def text(self):
        # A hash table's order: stable for the same types, unrelated to arrival.
        kinds = sorted(self.table, key=lambda k: hashlib.md5(k.encode()).hexdigest())
        return '\r\n'.join(self.table[k] for k in kinds)


class FakeModemManager:
    def __init__(self, args):
        self.args = args
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.infos = {MODEM: interface_info(MODEM), LOCATION: interface_info(LOCATION)}
        self.manager_info = Gio.DBusNodeInfo.new_for_xml(OBJECT_MANAGER_XML).interfaces[0]
        self.sentences = []
        with open(args.recording, encoding='ascii', errors='replace') as f:
            for line in f:
                line = line.strip()
                if line.startswith('$') or line.startswith('!'):
                    self.sentences.append(line)
        self.next_sentence = 0
        self.index = -1
        self.registrations = []
        self.timer = 0
        self.bus.register_object(ROOT, self.manager_info, self.on_manager_call, None, None)
        self.add_modem()

    # -- the modem object ---------------------------------------------------

    def path(self):
        return '%s/Modem/%d' % (ROOT, self.index)

    def add_modem(self):
        self.index += 1
        self.trace = Trace()
        self.props = {n: {p.name: zero(p.signature) for p in info.properties} for n, info in self.infos.items()}
        self.props[MODEM].update({
            'Manufacturer': GLib.Variant('s', 'Quectel'),
            'Model': GLib.Variant('s', 'EM05-G'),
            'DeviceIdentifier': GLib.Variant('s', self.args.device_id),
            'Device': GLib.Variant('s', '/sys/devices/pci0000:00/0000:00:14.0/usb2/2-3'),
            'Plugin': GLib.Variant('s', 'quectel'),
            'PrimaryPort': GLib.Variant('s', 'cdc-wdm0'),
            'Sim': GLib.Variant('o', ROOT + '/SIM/%d' % self.index),
            'State': GLib.Variant('i', self.args.state),
        })
        self.props[LOCATION].update({
            'Capabilities': GLib.Variant('u', self.args.capabilities),
            'Enabled': GLib.Variant('u', self.args.enabled),
            'SignalsLocation': GLib.Variant('b', False),
            'GpsRefreshRate': GLib.Variant('u', 30),
        })
        for name, info in self.infos.items():
            self.registrations.append(self.bus.register_object(
                self.path(), info, self.on_call, self.on_get_property, None))
        self.bus.emit_signal(None, ROOT, 'org.freedesktop.DBus.ObjectManager', 'InterfacesAdded',
                             GLib.Variant('(oa{sa{sv}})', (self.path(), self.props)))

    def remove_modem(self):
        self.pause()
        for registration in self.registrations:
            self.bus.unregister_object(registration)
        self.registrations = []
        self.bus.emit_signal(None, ROOT, 'org.freedesktop.DBus.ObjectManager', 'InterfacesRemoved',
                             GLib.Variant('(oas)', (self.path(), [MODEM, LOCATION])))

    def set_props(self, interface, changes):
        self.props[interface].update(changes)
        self.bus.emit_signal(None, self.path(), 'org.freedesktop.DBus.Properties', 'PropertiesChanged',
                             GLib.Variant('(sa{sv}as)', (interface, changes, [])))

    # -- D-Bus calls --------------------------------------------------------

    def on_manager_call(self, connection, sender, path, interface, method, params, invocation):
        objects = {self.path(): self.props} if self.registrations else {}
        invocation.return_value(GLib.Variant('(a{oa{sa{sv}}})', (objects,)))

    def on_get_property(self, connection, sender, path, interface, name):
        return self.props[interface][name]

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if interface == LOCATION and method == 'Setup':
            sources, signal = params.unpack()
            if self.args.setup_error:
                name, _, message = self.args.setup_error.partition(':')
                invocation.return_dbus_error(name, message)
                return
            print('setup %d %d' % (sources, 1 if signal else 0), flush=True)
            changes = {'Enabled': GLib.Variant('u', sources), 'SignalsLocation': GLib.Variant('b', signal)}
            if not (sources & GPS_NMEA) or not signal:
                self.pause()
                if not (sources & GPS_NMEA):
                    self.trace = Trace()
                changes['Location'] = GLib.Variant('a{uv}', {})
            self.set_props(LOCATION, changes)
            if sources & GPS_NMEA and signal:
                self.play()
            invocation.return_value(None)
        elif interface == LOCATION and method == 'SetGpsRefreshRate':
            (rate,) = params.unpack()
            print('rate %d' % rate, flush=True)
            self.set_props(LOCATION, {'GpsRefreshRate': GLib.Variant('u', rate)})
            invocation.return_value(None)
        elif interface == LOCATION and method == 'GetLocation':
            invocation.return_value(GLib.Variant('(a{uv})', (self.location_value(),)))
        elif interface == LOCATION and method in ('SetSuplServer', 'InjectAssistanceData'):
            invocation.return_value(None)
        else:
            invocation.return_dbus_error(SERVICE + '.Error.Core.Unsupported', 'Not served by this test')

    # -- the receiver -------------------------------------------------------

    def location_value(self):
        text = self.trace.text()
        return {GPS_NMEA: GLib.Variant('s', text)} if text else {}

    def play(self):
        if not self.timer:
            self.timer = GLib.timeout_add(self.args.interval_ms, self.tick)

    def pause(self):
        if self.timer:
            GLib.source_remove(self.timer)
            self.timer = 0

    def tick(self):
        if self.next_sentence >= len(self.sentences):
            print('end', flush=True)
            self.timer = 0
            return False
        sentence = self.sentences[self.next_sentence]
        self.next_sentence += 1
        before = self.trace.text()
        self.trace.add(sentence)
        if self.trace.text() != before:
            self.set_props(LOCATION, {'Location': GLib.Variant('a{uv}', self.location_value())})
            print('sent ' + sentence, flush=True)
        return True

    # -- commands -----------------------------------------------------------

    def on_input(self, channel, condition):
        line = channel.readline()
        if not line:
            self.loop.quit()
            return False
        command = line.strip()
        if command == 'remove':
            self.remove_modem()
            print('removed', flush=True)
        elif command == 'add':
            self.add_modem()
            print('added ' + self.path(), flush=True)
        elif command == 'state':
            p = self.props[LOCATION]
            print('state %d %d %d' % (p['Enabled'].unpack(), 1 if p['SignalsLocation'].unpack() else 0,
                                      p['GpsRefreshRate'].unpack()), flush=True)
        elif command == 'quit':
            self.loop.quit()
            return False
        return True

    def run(self):
        self.loop = GLib.MainLoop()
        channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
        GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                          self.on_input)
        reply = self.bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                   'RequestName', GLib.Variant('(su)', (SERVICE, 4)), None,
                                   Gio.DBusCallFlags.NONE, -1, None)
        if reply.unpack()[0] != 1:
            print('could not own ' + SERVICE, file=sys.stderr)
            return 1
        print('ready', flush=True)
        self.loop.run()
        return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--recording', required=True)
    parser.add_argument('--interval-ms', type=int, default=2)
    parser.add_argument('--device-id', default='9d5cca228407425a8d52362bef8015b571c241a7')
    parser.add_argument('--state', type=int, default=8, help='MMModemState (8 registered, 3 disabled)')
    parser.add_argument('--capabilities', type=int, default=1 | 2 | 4 | 16, help='MMModemLocationSource flags')
    parser.add_argument('--enabled', type=int, default=1, help='the sources enabled at first')
    parser.add_argument('--setup-error', default='', help='NAME:MESSAGE: Setup fails with this D-Bus error')
    return FakeModemManager(parser.parse_args()).run()


if __name__ == '__main__':
    sys.exit(main())
