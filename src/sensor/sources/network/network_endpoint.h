// Where an NMEA source on the network is, written as gpsd takes it:
//   tcp://HOST[:PORT]      a server that sends NMEA to whoever connects
//   udp://ADDRESS[:PORT]   a local address on which datagrams are received
// An IPv6 address is written in brackets ("udp://[::]:10110",
// "tcp://[fe80::1%wlan0]:10110"); the port is 10110, the registered NMEA
// port, when left out. A UDP source names the address it listens on: the
// wildcard (0.0.0.0 or [::], every interface) only when written so.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct NetworkEndpoint {
    enum class Protocol { Tcp, Udp };
    Protocol protocol = Protocol::Tcp;
    std::string host;  // without brackets
    std::string port = "10110";
};

inline constexpr char kNmeaPort[] = "10110";

// Whether text names a network source at all (starts with "tcp://" or
// "udp://", in any case), well formed or not.
bool LooksLikeNetworkEndpoint(std::string_view text);
// nullopt for text that is not of the form above: another scheme, no host,
// a port that is not a number from 1 to 65535, an unclosed bracket, or
// anything after the port.
std::optional<NetworkEndpoint> ParseNetworkEndpoint(std::string_view text);
// The endpoint written out in the same form, with its port.
std::string NetworkEndpointText(const NetworkEndpoint& endpoint);
// "ネットワーク: " and the endpoint: the name a source is listed under.
std::string NetworkSensorName(const NetworkEndpoint& endpoint);
