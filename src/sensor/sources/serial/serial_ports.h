// Finding the serial ports that may hold a receiver, without opening any of
// them, and telling which ones the system itself holds.
//
// Ports: the stable names of USB receivers (/dev/serial/by-id/*), USB ports
// (/dev/ttyACM*, /dev/ttyUSB*), Bluetooth ports bound with `rfcomm bind`
// (/dev/rfcomm*) and a board's own UARTs (/dev/serial0 and /dev/serial1,
// the links a Raspberry Pi makes, /dev/ttyAMA*, /dev/ttyTHS*, /dev/ttymxc*,
// /dev/ttyS*). Each device is listed once, under the first name the
// patterns give it (a link before its target). A /dev/ttyS* entry is listed
// only where the kernel says a UART is there (sysfs: a port type other than
// 0 and a device behind it): a PC has 32 of them, mostly without hardware.
//
// Held ports: a UART that is the kernel's console (console= on the kernel
// command line, or /sys/class/tty/console/active) or that a getty holds for
// a login prompt must not be opened at all: setting its speed would cut the
// console. Those are told apart from what /proc and /sys say (all readable
// without root): the command line, the active consoles, and for each
// process named *getty its controlling terminal (/proc/PID/stat), its open
// files where they can be read (/proc/PID/fd) and its arguments.
//
// /sys and /proc are read under roots that tests point at trees of their
// own, as the patterns may point at a folder of the test's own.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct SerialSystemRoots {
    std::string sys = "/sys";
    std::string proc = "/proc";
};

// The usual patterns, in the order of preference.
const std::vector<std::string>& UsualSerialPatterns();
// The same patterns under another root folder (root + "/dev/..."), for tests.
std::vector<std::string> SerialPatternsUnder(const std::string& root);

// The serial ports that may hold a receiver, each real device once. patterns:
// glob patterns; empty means the usual ones.
std::vector<std::string> ListSerialPorts(const std::vector<std::string>& patterns, const SerialSystemRoots& roots);
std::vector<std::string> ListSerialPorts(const std::vector<std::string>& patterns = {});

// The names a port goes by, as the path and the links it leads through name
// it (serial0, ttyAMA0, ...), in that order, without their folders.
std::vector<std::string> SerialPortNames(const std::string& path);
// The kernel's name of the tty a path leads to (ttyS0 for /dev/serial0 that
// links to it): the last name along its links that starts with "tty" or
// "rfcomm", else the path's own name.
std::string KernelTtyName(const std::string& path);
// Whether sysfs says a ttyS port has a UART behind it.
bool UartPresent(const std::string& kernelName, const SerialSystemRoots& roots);

// One console= of the kernel command line: the whole word as written, the
// device (ttyS0, serial0, uart8250) and what follows its first comma.
struct KernelConsole {
    std::string word;
    std::string device;
    std::string options;
};
// The console= words of a kernel command line (up to a lone "--", after
// which the words are the init program's); quotes are honoured.
std::vector<KernelConsole> KernelConsoles(const std::string& cmdline);

// A process that looks like a getty, as /proc tells of it.
struct GettyProcess {
    int pid = 0;
    std::string comm;
    std::uint64_t ttyDevice = 0;     // its controlling terminal, as dev_t; 0 for none
    std::vector<std::string> files;  // where its open files lead, when they can be read
    std::vector<std::string> arguments;
};
// Decodes the tty_nr field of /proc/PID/stat into a dev_t.
dev_t DecodeTtyNr(std::uint64_t ttyNr);
// The tty_nr field of a /proc/PID/stat text; 0 when it has none.
std::uint64_t ProcStatTtyNr(const std::string& stat);
// The arguments of a /proc/PID/cmdline text (each ended by a NUL).
std::vector<std::string> ProcCmdlineArguments(const std::string& cmdline);
std::vector<GettyProcess> FindGettys(const std::string& procRoot);

enum class SerialHolder { None, Console, Getty };
struct SerialHold {
    SerialHolder holder = SerialHolder::None;
    std::string note;  // why, and what to do: the note in the port's name
    explicit operator bool() const { return holder != SerialHolder::None; }
};

// Reads what the system says once, then answers for any number of ports.
class SerialHoldFinder {
public:
    explicit SerialHoldFinder(const SerialSystemRoots& roots);
    SerialHold Find(const std::string& path) const;

private:
    SerialSystemRoots m_roots;
    std::vector<KernelConsole> m_consoles;
    std::vector<std::string> m_active;  // /sys/class/tty/console/active
    std::vector<GettyProcess> m_gettys;
};

// The notes of a held port.
std::string ConsoleHeldNote(const std::string& consoleWord);
std::string GettyHeldNote(const std::string& kernelName);
