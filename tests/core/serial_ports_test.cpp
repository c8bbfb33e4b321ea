// Which ports are listed, under which name, and which ones the kernel's
// console or a getty holds: on a machine the test makes (dev/, sys/, proc/
// in a folder of its own, ports on pseudo-terminals).
#include "sensor/sources/serial/serial_ports.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "support/fake_serial_system.h"

namespace {

TEST(SerialPortListing, ListsEveryKindOfPortOnceUnderItsStableNameAndOnlyRealUarts) {
    FakeSerialSystem sys;
    ASSERT_TRUE(sys.Ok());
    // A USB receiver with its stable name, a Bluetooth port bound with
    // rfcomm, a Pi's serial0 linking to its PL011, a Jetson's and an i.MX
    // board's UARTs.
    sys.AddPort("ttyUSB0");
    // The target is relative to the link's own folder: two steps up from serial/by-id lead back to
    // dev/.
    sys.Link("serial/by-id/usb-u-blox_GNSS_receiver-if00", "../../ttyUSB0");
    sys.AddPort("rfcomm0");
    sys.AddPort("ttyAMA0");
    sys.Link("serial0", "ttyAMA0");
    sys.AddPort("ttyTHS1");
    sys.AddPort("ttymxc0");
    // PC ports: a real 16550A, legacy entries without hardware (type 0),
    // one sysfs says nothing of, one of type 4 with no device behind it.
    sys.AddPort("ttyS0");
    sys.Uart("ttyS0", 4);
    sys.AddPort("ttyS1");
    sys.Uart("ttyS1", 0);
    sys.AddPort("ttyS2");
    sys.AddPort("ttyS3");
    // The last argument leaves out the device behind the UART, so the type alone would make this
    // port look real.
    sys.Uart("ttyS3", 4, false);
    sys.AddPort("ttyS31");
    sys.Uart("ttyS31", 0);
    // A second name for a device already listed.
    sys.Link("ttyS10", "ttyS0");
    sys.Uart("ttyS10", 4);

    // Ten ports are added and six are expected: ttyS1, ttyS2, ttyS3 and ttyS31 drop out. ttyUSB0
    // and ttyAMA0 appear only under their links, and ttyS10 not at all, since its device is
    // already there as ttyS0. Vectors are compared, so the order counts too.
    const std::vector<std::string> expected = {
        sys.Dev("serial/by-id/usb-u-blox_GNSS_receiver-if00"),
        sys.Dev("rfcomm0"),
        sys.Dev("serial0"),
        sys.Dev("ttyTHS1"),
        sys.Dev("ttymxc0"),
        sys.Dev("ttyS0"),
    };
    EXPECT_EQ(ListSerialPorts(sys.Patterns(), sys.Roots()), expected);
}

TEST(SerialPortListing, NamesAPortByTheLinksItLeadsThrough) {
    FakeSerialSystem sys;
    ASSERT_TRUE(sys.Ok());
    sys.AddPort("ttyAMA0");
    sys.Link("serial0", "ttyAMA0");
    sys.Link("serial/by-id/usb-x", "../../serial0");
    const std::vector<std::string> names = SerialPortNames(sys.Dev("serial/by-id/usb-x"));
    // At least three, because the chain may go on to the pseudo-terminal behind the port. The
    // ASSERT also protects the indexing below.
    ASSERT_GE(names.size(), 3u);
    // The names run from the one asked for towards the device, without their folders.
    EXPECT_EQ(names[0], "usb-x");
    EXPECT_EQ(names[1], "serial0");
    EXPECT_EQ(names[2], "ttyAMA0");
    // The answer is the same from either link, so callers may pass whichever name the user chose.
    EXPECT_EQ(KernelTtyName(sys.Dev("serial/by-id/usb-x")), "ttyAMA0");
    EXPECT_EQ(KernelTtyName(sys.Dev("serial0")), "ttyAMA0");
    // A name that leads nowhere keeps its own.
    EXPECT_EQ(KernelTtyName(sys.Dev("gps")), "gps");
}

TEST(SerialPortListing, ReadsConsolesFromTheKernelCommandLine) {
    const struct Case {
        const char* cmdline;
        std::vector<std::pair<std::string, std::string>> consoles;  // word, device
    } cases[] = {
        {"BOOT_IMAGE=/vmlinuz root=/dev/sda1 ro console=ttyS0,115200n8 quiet", {{"console=ttyS0,115200n8", "ttyS0"}}},
        {"console=serial0,115200 console=tty1 root=PARTUUID=1-02",
         {{"console=serial0,115200", "serial0"}, {"console=tty1", "tty1"}}},
        {"console=/dev/ttyAMA0", {{"console=/dev/ttyAMA0", "ttyAMA0"}}},
        {"console=uart8250,io,0x3f8,115200n8", {{"console=uart8250,io,0x3f8,115200n8", "uart8250"}}},
        {"acpi=\"a b\" console=ttymxc0,115200\n", {{"console=ttymxc0,115200", "ttymxc0"}}},
        // After a lone "--" the words are the init program's.
        {"quiet -- console=ttyS0", {}},
        {"earlycon=uart8250,io,0x3f8 consoleblank=0 console=", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmdline);
        // Only the exact key console= counts, so earlycon= and consoleblank= give nothing. word
        // keeps the parameter as written, for showing it to the user, while device loses a leading
        // /dev/ and stops at the first comma: console=ttyS0,115200n8 gives ttyS0.
        const std::vector<KernelConsole> got = KernelConsoles(c.cmdline);
        ASSERT_EQ(got.size(), c.consoles.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].word, c.consoles[i].first);
            EXPECT_EQ(got[i].device, c.consoles[i].second);
        }
    }
    // Everything after the first comma stays together, further commas included, because for
    // uart8250 it holds the address and not just the speed.
    EXPECT_EQ(KernelConsoles("console=uart8250,io,0x3f8,115200n8")[0].options, "io,0x3f8,115200n8");
}

TEST(SerialPortListing, DecodesTheControllingTerminalOfProc) {
    // The major number sits above the low eight bits: 136 * 256 is 34816, and the 3 is the minor.
    EXPECT_EQ(DecodeTtyNr(34816 + 3), makedev(136, 3));  // /dev/pts/3
    // 4 * 256 + 64 is 1088.
    EXPECT_EQ(DecodeTtyNr(1088), makedev(4, 64));        // /dev/ttyS0
    // A minor above 255 does not fit in the low byte: 300 is 256 + 44, so 44 stays there and the
    // rest goes to the bits above the major. Going there and back must lose neither part.
    EXPECT_EQ(DecodeTtyNr(EncodeTtyNr(makedev(136, 300))), makedev(136, 300));
}

// What holds a port, on a machine set up by the case.
TEST(SerialPortHolds, TellsTheConsoleAndGettysApartFromFreePorts) {
    // Each value stands for one trace that a holder leaves on the machine. The switch below adds
    // just that trace to a common base, so a case passes only if the trace is enough by itself.
    enum Setup { CommandLine, Active, ConsoleFlag, GettyTerminal, GettyFile, GettyArgument, NotAGetty };
    const struct Case {
        const char* what;
        Setup setup;
        const char* text;  // the command line, the active consoles
        const char* port;  // under dev/
        SerialHolder holder;
        const char* inNote;
    } cases[] = {
        {"console with options", CommandLine, "ro console=ttyS0,115200n8 quiet", "ttyS0", SerialHolder::Console,
         "カーネルのコマンドラインから console=ttyS0,115200n8 を外してください"},
        {"a Pi's serial0 alias", CommandLine, "console=serial0,115200 console=tty1", "serial0", SerialHolder::Console,
         "console=serial0,115200 を外して"},
        {"the UART's address", CommandLine, "console=uart8250,io,0x3f8,115200n8", "ttyS0", SerialHolder::Console,
         "console=uart8250,io,0x3f8,115200n8"},
        {"another port's console", CommandLine, "console=ttyS1,9600", "ttyS0", SerialHolder::None, ""},
        {"console after --", CommandLine, "quiet -- console=ttyS0", "ttyS0", SerialHolder::None, ""},
        {"a console the firmware chose", Active, "tty0 ttyS0", "ttyS0", SerialHolder::Console,
         "カーネルのコンソールが使用中"},
        {"the screen's console only", Active, "tty0", "ttyS0", SerialHolder::None, ""},
        {"the port's own console flag", ConsoleFlag, "", "ttyS0", SerialHolder::Console, "カーネルのコンソール"},
        {"getty's controlling terminal", GettyTerminal, "", "serial0", SerialHolder::Getty,
         "sudo systemctl disable --now serial-getty@ttyAMA0.service"},
        {"getty's open file", GettyFile, "", "ttyS0", SerialHolder::Getty, "serial-getty@ttyS0.service"},
        {"getty's argument", GettyArgument, "", "ttyTHS1", SerialHolder::Getty, "serial-getty@ttyTHS1.service"},
        {"a shell on the port is no getty", NotAGetty, "", "ttyS0", SerialHolder::None, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that no console or process of an earlier case remains.
        FakeSerialSystem sys;
        ASSERT_TRUE(sys.Ok());
        sys.AddPort("ttyS0");
        sys.Uart("ttyS0", 4);
        // Written with a capital F while the command line has 0x3f8, so the match between
        // console=uart8250 and ttyS0 must not depend on the case of the digits.
        sys.UartAttribute("ttyS0", "port", "0x3F8");
        sys.AddPort("ttyAMA0");
        sys.Link("serial0", "ttyAMA0");
        sys.AddPort("ttyTHS1");
        // Processes that hold nothing of ours.
        sys.Process(1, "systemd", 0, {}, {"/sbin/init"});
        // A real getty, but on tty1 (4:1). It is present in every case, so a finder that looked at
        // the process name alone would report the free ports as held.
        sys.Process(700, "agetty", makedev(4, 1), {}, {"/sbin/agetty", "-o", "-p -- \\u", "--noclear", "tty1"});
        // The path of the pseudo-terminal behind ttyS0, as it would appear among a process's open
        // files.
        const std::string tty0 = sys.PtyOf("ttyS0")->SlaveName();
        switch (c.setup) {
        case CommandLine: sys.KernelCommandLine(c.text); break;
        case Active: sys.ActiveConsoles(c.text); break;
        case ConsoleFlag: sys.UartAttribute("ttyS0", "console", "Y"); break;
        case GettyTerminal:
            // The arguments do not name the port, so only the terminal number can give it away.
            // The case asks for serial0 and expects the unit of ttyAMA0, so the link has to be
            // followed.
            sys.Process(812, "agetty", sys.PtyOf("ttyAMA0")->Device(), {}, {"/sbin/agetty", "-", "vt220"});
            break;
        // Terminal number 0 means no controlling terminal; only the open file ties this getty to
        // the port.
        case GettyFile: sys.Process(813, "getty", 0, {"/dev/null", tty0}, {"getty"}); break;
        case GettyArgument:
            // Only the last argument names the port; there is no terminal and no open file.
            sys.Process(814, "agetty", 0, {},
                        {"/sbin/agetty", "-o", "-p -- \\u", "--keep-baud", "115200", "/dev/ttyTHS1"});
            break;
        // The terminal, the open file and the argument all point to ttyS0, yet the process is
        // bash. The name of the program decides.
        case NotAGetty: sys.Process(815, "bash", sys.PtyOf("ttyS0")->Device(), {tty0}, {"bash", "ttyS0"}); break;
        }
        const SerialHold hold = SerialHoldFinder(sys.Roots()).Find(sys.Dev(c.port));
        // The note is printed on failure, since it tells which trace the finder went by.
        EXPECT_EQ(hold.holder, c.holder) << hold.note;
        EXPECT_NE(hold.note.find(c.inNote), std::string::npos) << hold.note;
        if (c.holder == SerialHolder::None) {
            EXPECT_TRUE(hold.note.empty());
        }
    }
}

TEST(SerialPortHolds, WithoutProcOrSysNothingIsGuessed) {
    FakeSerialSystem sys;
    ASSERT_TRUE(sys.Ok());
    const std::string port = sys.AddPort("ttyS0");
    // Both roots lead to folders that do not exist. The finder must answer that nothing holds the
    // port rather than fail or report a holder.
    const SerialHold hold = SerialHoldFinder({sys.Root() + "/no-sys", sys.Root() + "/no-proc"}).Find(port);
    EXPECT_FALSE(hold);
}

}  // namespace
