// Entry point: prints the sensor list when asked to (no display needed),
// else checks that a display is named, sets up
// the toolkit and the sensor manager, and runs the application object.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/program_ends.h"
#include "app/command_line.h"
#include "app/sensor_list.h"
#include "app/zantrope_app.h"
#include "platform/module_path.h"
#include "platform/qt/display_connection.h"
#include "platform/qt/toolkit_translation.h"
#include "platform/qt/single_instance.h"
#include "sensor/sensor_manager.h"
#include "sensor/sources/default_sources.h"
#include "sensor/sources/network/network_endpoint.h"
#include "sensor/sources/replay/replay_sensor.h"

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

const char* Environment(const char* name) { return std::getenv(name); }

// How long a start waits for the running copy to answer, also while that one
// is still starting.
constexpr std::chrono::seconds kRunningCopyAnswer{10};

// The settings file this copy uses (beside the executable, or in the user's
// configuration folder for an installed copy, which is made here).
std::string SettingsFilePath() {
    const AppPaths app = ChooseAppPaths(GetModuleFileName());
    if (app.installed) MakeFolders(SplitPath(app.files.iniPath).folder, true);
    return app.files.iniPath;
}

// One copy per settings file: a start while one runs brings that one's
// window to the front and ends (nullopt: this copy goes on, the lock held
// by instance).
std::optional<int> HandOverToRunningCopy(CSingleInstance& instance, int argc, char** argv, const std::string& iniPath,
                                         const std::string& runtimeProblem) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
    const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
    if (!token || !*token) token = std::getenv("DESKTOP_STARTUP_ID");
    std::string problem;
    switch (instance.Take(arguments, token ? token : "", kRunningCopyAnswer, &problem)) {
    case CSingleInstance::Claim::Forwarded:
        std::fprintf(stderr, "zantrope: already running with %s; its window was brought to the front%s\n",
                     iniPath.c_str(), arguments.empty() ? "" : " (the arguments were not used)");
        return 0;
    case CSingleInstance::Claim::NoAnswer:
        std::fprintf(stderr, "zantrope: already running with %s, but %s\n", iniPath.c_str(), problem.c_str());
        return 1;
    case CSingleInstance::Claim::Unguarded:
        std::fprintf(stderr, "zantrope: %s; not checking for a running copy\n",
                     runtimeProblem.empty() ? problem.c_str() : runtimeProblem.c_str());
        return std::nullopt;
    case CSingleInstance::Claim::First:
        if (!problem.empty())
            std::fprintf(stderr, "zantrope: %s; a later start cannot bring this window to the front\n",
                         problem.c_str());
        instance.SetAnotherStartHandler(
            [](const AnotherStart& start) { theApp.OnAnotherStart(start.arguments, start.activationToken); });
        return std::nullopt;
    }
    return std::nullopt;
}

// For tests only: a folder whose dev/, sys/ and proc/ the serial source
// reads instead of the system's (ports on pseudo-terminals the test made).
std::string SerialTestRoot() {
    const char* root = std::getenv("ZANTROPE_TEST_SERIAL_ROOT");
    return root ? std::string(root) : std::string();
}

// The gpsd endpoint the command line or the settings file (iniPath) say.
GpsdEndpoint ChosenGpsd(const CommandLine& options, const std::string& iniPath) {
    std::string problem;
    const GpsdEndpoint gpsd = ResolveGpsdEndpoint(options.gpsd, iniPath, &problem);
    if (!problem.empty())
        std::fprintf(stderr, "zantrope: %s; using %s\n", problem.c_str(), GpsdEndpointText(gpsd).c_str());
    return gpsd;
}

// The network sources the command line and the settings file (iniPath) name.
std::vector<NetworkEndpoint> ChosenNetworkSources(const CommandLine& options, const std::string& iniPath) {
    std::vector<std::string> problems;
    std::vector<NetworkEndpoint> endpoints = ResolveNetworkEndpoints(options.network, iniPath, &problems);
    for (const std::string& problem : problems) std::fprintf(stderr, "zantrope: %s; not used\n", problem.c_str());
    return endpoints;
}

// zantrope --list: the sources' first look, printed; no window, no port opened.
int PrintSensorList(const CommandLine& options) {
    const ExePaths paths = BuildExePaths(GetModuleFileName());
    // The settings file this copy would use, only read: nothing is made.
    const std::string iniPath = ChooseAppPaths(GetModuleFileName()).files.iniPath;
    const GpsdEndpoint gpsd = ChosenGpsd(options, iniPath);
    int late = 0;
    std::vector<std::shared_ptr<ISensorSource>> sources = DefaultSensorSources(
        paths.exeFolder, gpsd, options.gpsd.has_value(), SerialTestRoot(), ChosenNetworkSources(options, iniPath));
    if (options.replay) sources.push_back(ReplaySensorSource::ForFile(*options.replay));
    const std::string lines = ListSourcesSensors(std::move(sources), std::chrono::seconds(3), &late);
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
void ApplyCommandLine(const CommandLine& options, const std::string& iniPath) {
    const ExePaths paths = BuildExePaths(GetModuleFileName());
    const GpsdEndpoint gpsd = ChosenGpsd(options, iniPath);
    const std::vector<NetworkEndpoint> network = ChosenNetworkSources(options, iniPath);
    // A gpsd named on the command line is waited for, never replaced.
    RegisterDefaultSensorSources(paths.exeFolder, gpsd, options.gpsd.has_value(), SerialTestRoot(), network);
    theApp.m_startReceiving = options.start;
    if (options.gpsd && gpsd.device.empty()) theApp.m_commandLineSensor = GpsdSensor::AnyDeviceName(gpsd);
    // A network source named there is the receiver of this run; it is listed
    // first among the network sources.
    if (options.network && !network.empty()) theApp.m_commandLineSensor = NetworkSensorName(network.front());
    // A recording named on the command line: listed last, and the one chosen.
    if (options.replay) {
        RegisterSensorSource(ReplaySensorSource::ForFile(*options.replay));
        theApp.m_commandLineSensor = ReplayFileSensorName(*options.replay);
        theApp.m_replayFile = *options.replay;
    }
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

    // Before anything of the settings is read.
    const std::string iniPath = SettingsFilePath();
    std::string runtimeProblem;
    CSingleInstance instance(iniPath, InstanceRuntimeFolder(&Environment, &runtimeProblem));
    if (const std::optional<int> status = HandOverToRunningCopy(instance, argc, argv, iniPath, runtimeProblem))
        return *status;

    CloseOnTerminationSignals(&MainWindow);
    QApplication::setApplicationName(QStringLiteral("Zantrope"));
    // Menus and dialogs of the toolkit in Japanese, as the rest of the
    // windows; in English where the translation is not installed.
    InstallToolkitTranslation(application);

    RegisterSensorManagerClass();
    ApplyCommandLine(options, iniPath);
    theApp.InitInstance();
    // The sources' threads end here, not among the statics at exit.
    ClearSensorSources();
    return 0;
}
