/*
 * Turns the program's arguments and settings file into the choices for one run. ParseCommandLine
 * prints nothing and does not exit: it returns the options, or a text with its stream and exit
 * status, and ReadCommandLine writes that text and hands the status on. Endpoints are checked
 * during parsing but kept as text. The two Resolve functions parse that text again and combine it
 * with the settings file, where the argument comes first and a bad setting is reported without
 * ending the run.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdio>

#include "platform/version_strings.h"
#include "platform/module_path.h"
#include "platform/profile.h"

// Each path that should end the run sets exitStatus before returning: 0 for help and version, 2
// for input that is refused. The other paths leave it as constructed, which tells the caller to go
// on with the options.
CommandLineOutcome ParseCommandLine(const std::vector<std::string>& args, const std::string& versionLine) {
    CommandLineOutcome outcome;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("GPS受信機の位置を表示し、記録します。\n"
                       "Shows and records the position of a GPS receiver."));
    // With this mode "-list" means the same as "--list"; Qt's default would read it as the
    // separate letters l, i, s and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Show the version and exit."));
    const QCommandLineOption start(
        QStringLiteral("start"),
        QStringLiteral("Start receiving as soon as the sensor is connected, as the 受信開始 button does."));
    const QCommandLineOption listOption(
        QStringLiteral("list"),
        QStringLiteral("Print the sensor list as the window would show it and exit, one line per sensor: its name, "
                       "a tab, its state (SENSOR_STATE_READY etc.), a tab, its hint (what keeps the receiver from "
                       "being used and how to fix it; empty when nothing does). Waits at most 3 s for the "
                       "sources, opens no port and needs no display."));
    const QCommandLineOption replayOption(
        QStringLiteral("replay"),
        QStringLiteral("Play the NMEA recording FILE (any NMEA 0183 file, the program's own NMEA logs included) "
                       "as the built-in replay plays its own: times moved to the present, round and round. It is "
                       "listed as \"NMEAリプレイ: FILE's name\" and chosen for this run. The NMEA log is never "
                       "written into FILE."),
        QStringLiteral("FILE"));
    parser.addOption(help);
    parser.addOption(versionOption);
    parser.addOption(start);
    parser.addOption(listOption);
    parser.addOption(replayOption);
    parser.addPositionalArgument(
        QStringLiteral("gpsd"),
        QStringLiteral("The gpsd to use, [server[:port[:device]]] as gpsd's clients take it: host name or address "
                       "(IPv6 in brackets, "
                       "e.g. [::1]:2947), port, and optionally one device. Default: the SERVER key of the "
                       "[GPSD] section of the settings file, else localhost:2947. A gpsd named here is waited "
                       "for: its receiver is the default, and the built-in replay never stands in for it. "
                       "Or an NMEA 0183 source on the network, named as gpsd names it, which is then the "
                       "receiver of this run: tcp://HOST[:PORT] connects to a server that sends NMEA (a phone "
                       "app that shares its GPS: tcp://PHONE:PORT); udp://ADDRESS[:PORT] receives NMEA "
                       "datagrams on that local address only, 0.0.0.0 or [::] for every interface (a boat's "
                       "multiplexer that broadcasts: udp://0.0.0.0:10110). The port is 10110 when left out; "
                       "IPv6 addresses in brackets. More sources can be named in the [NETWORK] section of the "
                       "settings file, one key per source (BOAT=udp://0.0.0.0:10110)."),
        QStringLiteral("[server[:port[:device]] | tcp://HOST[:PORT] | udp://ADDRESS[:PORT]]"));

    QStringList list;
    for (const std::string& a : args) list << QString::fromLocal8Bit(a.c_str());
    // The parser takes the first entry for the program's name and does not look at it as an
    // option, so the list must not be empty.
    if (list.isEmpty()) list << QStringLiteral("zantrope");
    const std::string name = "zantrope";

    // parse() only reports a failure, where process() would print the message and end the program
    // itself. A parse error comes before everything else: an unknown option next to --help gives
    // status 2, not the help.
    if (!parser.parse(list)) {
        outcome.exitStatus = 2;
        outcome.toStderr = true;
        outcome.text = name + ": " + parser.errorText().toStdString() + "\n";
        return outcome;
    }
    // Help is tested before the version, and both before the values below, so "--help --version"
    // shows the help, and neither is held up by a bad endpoint.
    if (parser.isSet(help)) {
        outcome.exitStatus = 0;
        std::string text = parser.helpText().toStdString();
        // The usage line names the program as users type it (without an
        // application object the parser cannot know the name).
        for (const std::string& placeholder : {std::string("<executable_name>"), list.front().toStdString()}) {
            // Only the first placeholder that occurs is replaced, and only once: "Usage:
            // <executable_name> [options]" becomes "Usage: zantrope [options]".
            if (const std::size_t at = text.find(placeholder); at != std::string::npos) {
                text.replace(at, placeholder.size(), name);
                break;
            }
        }
        outcome.text = text;
        return outcome;
    }
    if (parser.isSet(versionOption)) {
        outcome.exitStatus = 0;
        outcome.text = versionLine + "\n";
        return outcome;
    }
    outcome.options.start = parser.isSet(start);
    outcome.options.list = parser.isSet(listOption);
    if (parser.isSet(replayOption)) {
        const QString file = parser.value(replayOption);
        // A --replay at the end with no value has already failed in parse(); this catches an
        // explicitly empty one, as in "--replay=".
        if (file.isEmpty()) {
            outcome.exitStatus = 2;
            outcome.toStderr = true;
            outcome.text = name + ": --replay needs a file\n";
            return outcome;
        }
        // Relative to the folder the program was started in.
        outcome.options.replay = QFileInfo(file).absoluteFilePath().toLocal8Bit().toStdString();
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        outcome.exitStatus = 2;
        outcome.toStderr = true;
        outcome.text = name + ": only one gpsd endpoint or network source can be given\n";
        return outcome;
    }
    // A text that looks like a network source is settled here for good: if it does not parse it is
    // an error, and it is not tried as a gpsd endpoint. Because of the return below, network and
    // gpsd are never both set.
    if (!positional.isEmpty() && LooksLikeNetworkEndpoint(positional.front().toStdString())) {
        const std::string source = positional.front().toStdString();
        if (!ParseNetworkEndpoint(source)) {
            outcome.exitStatus = 2;
            outcome.toStderr = true;
            outcome.text = name + ": not of the form tcp://HOST[:PORT] or udp://ADDRESS[:PORT]: " + source + "\n";
            return outcome;
        }
        outcome.options.network = source;
        return outcome;
    }
    if (!positional.isEmpty()) {
        const std::string endpoint = positional.front().toStdString();
        // The parsed result serves only as a check; ResolveGpsdEndpoint parses the stored text
        // again.
        if (!ParseGpsdEndpoint(endpoint)) {
            outcome.exitStatus = 2;
            outcome.toStderr = true;
            outcome.text = name + ": not of the form server[:port[:device]]: " + endpoint + "\n";
            return outcome;
        }
        outcome.options.gpsd = endpoint;
    }
    return outcome;
}

// The argument wins over the SERVER key, and the key over the default. An argument that does not
// parse falls through to the settings. The problem text is written only for a bad SERVER value and
// otherwise left untouched, so the caller should pass it in empty; it may be null.
GpsdEndpoint ResolveGpsdEndpoint(const std::optional<std::string>& argument, const std::string& iniPath,
                                 std::string* problem) {
    if (argument) {
        if (const std::optional<GpsdEndpoint> e = ParseGpsdEndpoint(*argument)) return *e;
    }
    const ProfileFile ini(iniPath);
    if (ini.Has(kGpsdSection, kGpsdServerKey)) {
        const std::string value = ini.Get(kGpsdSection, kGpsdServerKey, "");
        if (const std::optional<GpsdEndpoint> e = ParseGpsdEndpoint(value)) return *e;
        if (problem) *problem = "[GPSD] SERVER=" + value + " is not of the form server[:port[:device]]";
    }
    // Also reached after a bad SERVER value, so the caller gets a usable endpoint together with
    // the problem.
    return GpsdEndpoint{};
}

// The argument's endpoint comes first, then those of the settings in the order Keys gives them. A
// value that does not parse adds one line to problems, if given, and the remaining keys are still
// read.
std::vector<NetworkEndpoint> ResolveNetworkEndpoints(const std::optional<std::string>& argument,
                                                     const std::string& iniPath, std::vector<std::string>* problems) {
    std::vector<NetworkEndpoint> endpoints;
    std::vector<std::string> named;
    auto add = [&](const NetworkEndpoint& e) {
        const std::string text = NetworkEndpointText(e);
        if (std::find(named.begin(), named.end(), text) != named.end()) return;
        named.push_back(text);
        endpoints.push_back(e);
    };
    if (argument) {
        if (const std::optional<NetworkEndpoint> e = ParseNetworkEndpoint(*argument)) add(*e);
    }
    const ProfileFile ini(iniPath);
    for (const std::string& key : ini.Keys(kNetworkSection)) {
        const std::string value = ini.Get(kNetworkSection, key, "");
        if (value.empty()) continue;  // a key left empty names nothing
        if (const std::optional<NetworkEndpoint> e = ParseNetworkEndpoint(value))
            add(*e);
        else if (problems)
            problems->push_back("[" + std::string(kNetworkSection) + "] " + key + "=" + value +
                                " is not of the form tcp://HOST[:PORT] or udp://ADDRESS[:PORT]");
    }
    return endpoints;
}

// A returned status means the caller should exit with it. The options are overwritten in that case
// too, but may be only partly filled, so they count only when no status is returned.
std::optional<int> ReadCommandLine(int argc, char** argv, CommandLine& options) {
    std::vector<std::string> args;
    // A null entry becomes an empty string, since a std::string must not be built from a null
    // pointer.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    const CommandLineOutcome outcome = ParseCommandLine(args, VersionLine(GetModuleFileName()));
    if (!outcome.text.empty()) {
        // Help and version go to stdout, where they can be piped; errors go to stderr and stay out
        // of such output.
        std::FILE* stream = outcome.toStderr ? stderr : stdout;
        std::fputs(outcome.text.c_str(), stream);
        std::fflush(stream);
    }
    options = outcome.options;
    return outcome.exitStatus;
}
