// libFuzzer target for what the serial source reads from /proc to know
// whether the kernel's console or a getty holds a port: any bytes as the
// kernel command line, a process's stat and its command line. Besides
// crashes and sanitizer findings it checks:
//   - every console found is a word "console=" + device [+ "," + options],
//     with "/dev/" taken off the device, which is never empty and holds no
//     comma;
//   - the arguments of a command line, each ended by a NUL, give the text
//     back;
//   - a stat without a closing bracket has no terminal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_checks.h"
#include "sensor/sources/serial/serial_ports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    for (const KernelConsole& console : KernelConsoles(bytes)) {
        fuzz::Check(console.word.rfind("console=", 0) == 0);
        fuzz::Check(!console.device.empty() && console.device.find(',') == std::string::npos);
        const std::string value = console.word.substr(8);
        const std::string rest =
            console.options.empty() && value.find(',') == std::string::npos ? std::string() : "," + console.options;
        fuzz::Check(value == console.device + rest || value == "/dev/" + console.device + rest);
    }

    std::string joined;
    for (const std::string& argument : ProcCmdlineArguments(bytes)) {
        fuzz::Check(argument.find('\0') == std::string::npos);
        joined += argument + '\0';
    }
    fuzz::Check(joined == bytes || joined == bytes + '\0');

    const std::uint64_t nr = ProcStatTtyNr(bytes);
    if (bytes.find(')') == std::string::npos) fuzz::Check(nr == 0);
    (void)DecodeTtyNr(nr);
    return 0;
}
