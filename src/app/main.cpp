// Entry point: prints the sensor list when asked to (no display needed),
// else checks that a display is named, sets up
// the toolkit and the sensor manager, and runs the application object.
#include <QApplication>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/program_ends.h"
#include "app/command_line.h"
#include "app/sensor_list.h"
#include "app/zantrope_app.h"
#include "platform/module_path.h"
#include "platform/qt/display_connection.h"
#include "platform/qt/toolkit_translation.h"
#include "sensor/sensor_manager.h"
#include "sensor/sources/default_sources.h"

namespace {

// The main window while the dialog runs, for the signals that close it.
QWidget* MainWindow() { return theApp.m_pMainWnd; }

// A Wayland session without X: the toolkit is told to use its Wayland
// platform, which it would not try on its own without a session type.
void ChoosePlatform() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!platform || !*platform) && (!display || !*display) && wayland && *wayland)
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
}

// For tests only: a folder whose dev/, sys/ and proc/ the serial source
// reads instead of the system's (ports on pseudo-terminals the test made).
std::string SerialTestRoot() {
    const char* root = std::getenv("ZANTROPE_TEST_SERIAL_ROOT");
    return root ? std::string(root) : std::string();
}

// The gpsd endpoint the command line or the settings file say.
GpsdEndpoint ChosenGpsd(const CommandLine& options, const ExePaths& paths) {
    std::string problem;
    const GpsdEndpoint gpsd = ResolveGpsdEndpoint(options.gpsd, paths.iniPath, &problem);
    if (!problem.empty())
        std::fprintf(stderr, "zantrope: %s; using %s\n", problem.c_str(), GpsdEndpointText(gpsd).c_str());
    return gpsd;
}

// zantrope --list: the sources' first look, printed; no window, no port opened.
int PrintSensorList(const CommandLine& options) {
    const ExePaths paths = BuildExePaths(GetModuleFileName());
    const GpsdEndpoint gpsd = ChosenGpsd(options, paths);
    int late = 0;
    const std::string lines =
        ListSourcesSensors(DefaultSensorSources(paths.exeFolder, gpsd, options.gpsd.has_value(), SerialTestRoot()),
                           std::chrono::seconds(3), &late);
    std::fputs(lines.c_str(), stdout);
    std::fflush(stdout);
    if (late > 0) {
        std::fprintf(stderr, "zantrope: %d sensor source(s) did not answer within 3 s\n", late);
        // Their threads are still asking: the program ends without them.
        std::_Exit(0);
    }
    return 0;
}

// The sensor sources, with gpsd where the command line or the settings file
// say; and whether to start receiving at once.
void ApplyCommandLine(const CommandLine& options) {
    const ExePaths paths = BuildExePaths(GetModuleFileName());
    const GpsdEndpoint gpsd = ChosenGpsd(options, paths);
    // A gpsd named on the command line is waited for, never replaced.
    RegisterDefaultSensorSources(paths.exeFolder, gpsd, options.gpsd.has_value(), SerialTestRoot());
    theApp.m_startReceiving = options.start;
    if (options.gpsd && gpsd.device.empty()) theApp.m_commandLineSensor = GpsdSensor::AnyDeviceName(gpsd);
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine options;
    if (const std::optional<int> status = ReadCommandLine(argc, argv, options)) return *status;
    if (options.list) return PrintSensorList(options);

    std::string reason;
    if (!DisplayNamed(&reason)) {
        std::fprintf(stderr, "zantrope: %s\n", reason.c_str());
        return 1;
    }

    // Our own options are read above: only the name reaches the toolkit.
    int toolkitArgc = argc > 0 ? 1 : 0;
    char* toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    ChoosePlatform();
    PrepareDisplayConnection();
    // The toolkit's own connection to the display decides whether there is
    // one; a failure ends with one line instead of an abort.
    BeginStartupWatch();
    QApplication application(toolkitArgc, toolkitArgv);
    EndStartupWatch();
    TuneDisplayConnection();
    CloseOnTerminationSignals(&MainWindow);
    QApplication::setApplicationName(QStringLiteral("Zantrope"));
    // Menus and dialogs of the toolkit in Japanese, as the rest of the
    // windows; in English where the translation is not installed.
    InstallToolkitTranslation(application);

    RegisterSensorManagerClass();
    ApplyCommandLine(options);
    theApp.InitInstance();
    // The sources' threads end here, not among the statics at exit.
    ClearSensorSources();
    return 0;
}
