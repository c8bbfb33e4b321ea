// Entry point: checks that there is a display to show the window on, sets up
// the toolkit and the sensor manager, and runs the application object.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <xcb/xcb.h>

#include "app/command_line.h"
#include "app/zantrope_app.h"
#include "platform/module_path.h"
#include "sensor/sensor_manager.h"
#include "sensor/sources/default_sources.h"

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Without a display the toolkit would stop with an error of its own; say in
// one line what is missing instead. Returns false with the reason filled.
bool DisplayAvailable(std::string* reason) {
    if (IsSet("QT_QPA_PLATFORM") || IsSet("WAYLAND_DISPLAY")) return true;
    if (!IsSet("DISPLAY")) {
        *reason = "no display found (DISPLAY is not set); start it from a desktop session";
        return false;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool ok = connection && !xcb_connection_has_error(connection);
    if (connection) xcb_disconnect(connection);
    if (!ok) {
        *reason = std::string("cannot open the display \"") + std::getenv("DISPLAY") +
                  "\"; start it from a desktop session";
        return false;
    }
    return true;
}

// The sensor sources, with gpsd where the command line or the settings file
// say; and whether to start receiving at once.
void ApplyCommandLine(const CommandLine& options) {
    const ExePaths paths = BuildExePaths(GetModuleFileName());
    std::string problem;
    const GpsdEndpoint gpsd = ResolveGpsdEndpoint(options.gpsd, paths.iniPath, &problem);
    if (!problem.empty()) std::fprintf(stderr, "zantrope: %s; using %s\n", problem.c_str(), GpsdEndpointText(gpsd).c_str());
    RegisterDefaultSensorSources(paths.exeFolder, gpsd);
    theApp.m_startReceiving = options.start;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine options;
    if (const std::optional<int> status = ReadCommandLine(argc, argv, options)) return *status;

    std::string reason;
    if (!DisplayAvailable(&reason)) {
        std::fprintf(stderr, "zantrope: %s\n", reason.c_str());
        return 1;
    }

    // Our own options are read above: only the name reaches the toolkit.
    int toolkitArgc = argc > 0 ? 1 : 0;
    char* toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    QApplication application(toolkitArgc, toolkitArgv);
    QApplication::setApplicationName(QStringLiteral("Zantrope"));

    RegisterSensorManagerClass();
    ApplyCommandLine(options);
    theApp.InitInstance();
    return 0;
}
