// The program's command line:
//
//   zantrope [--start] [--replay FILE] [server[:port[:device]] | tcp://HOST[:PORT] | udp://ADDRESS[:PORT]]
//   zantrope --list [the same]
//   zantrope --help | --version
//
// The gpsd endpoint comes from the argument, else from [GPSD] SERVER= in the
// settings file (read, never written by the program), else localhost:2947.
// NMEA sources on the network come from the argument and from the values of
// the [NETWORK] section (one key per source, read, never written).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sensor/sources/gpsd/gpsd_source.h"
#include "sensor/sources/network/network_endpoint.h"

struct CommandLine {
    bool start = false;               // --start: receive as soon as the sensor is connected
    bool list = false;                // --list: print the sensor list and end, without a window
    std::optional<std::string> gpsd;  // the endpoint argument as given
    // A network source named instead of a gpsd, as given.
    std::optional<std::string> network;
    // --replay FILE: a recording to play, chosen for this run; the path made
    // absolute against the current folder.
    std::optional<std::string> replay;
};

struct CommandLineOutcome {
    CommandLine options;
    // Set when the program is to end at once with this status (after --help,
    // --version, or a mistake); text is what to print first.
    std::optional<int> exitStatus;
    std::string text;
    bool toStderr = false;
};

// args: the whole command line, program name first. versionLine: what
// --version prints.
CommandLineOutcome ParseCommandLine(const std::vector<std::string>& args, const std::string& versionLine);

// Reads the program's own command line into options; prints what --help,
// --version or a mistake call for and returns the status to end with, or
// nullopt to go on. The version comes from the executable's version block.
std::optional<int> ReadCommandLine(int argc, char** argv, CommandLine& options);

// The section and key of the settings file that name the gpsd endpoint.
inline constexpr char kGpsdSection[] = "GPSD";
inline constexpr char kGpsdServerKey[] = "SERVER";

// The endpoint to use: the argument, the settings file's value, or the
// default. A value that is not of the gpsd clients' form is reported in
// *problem and skipped.
GpsdEndpoint ResolveGpsdEndpoint(const std::optional<std::string>& argument, const std::string& iniPath,
                                 std::string* problem);

// The section of the settings file whose values name network sources.
inline constexpr char kNetworkSection[] = "NETWORK";

// The network sources to list: the argument's first, then those of the
// settings file's [NETWORK] section in the file's order (a source named
// twice is listed once). A value that is not of the form is reported in
// *problems, one line each, and skipped.
std::vector<NetworkEndpoint> ResolveNetworkEndpoints(const std::optional<std::string>& argument,
                                                     const std::string& iniPath, std::vector<std::string>* problems);
