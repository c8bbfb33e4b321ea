/*
 * Turns the written form of a network source into protocol, host and port, and back into text.
 * Parsing checks the scheme, splits off the host, with or without brackets, and then reads an
 * optional port; a part that does not fit gives nullopt. The text written from an endpoint names
 * its port even where the input left it out, so two spellings of one port come out alike.
 */
#include "sensor/sources/network/network_endpoint.h"

#include <cctype>

namespace {

// The prefix must be in lower case, since only the text is folded. The cast keeps bytes above 0x7f
// from reaching tolower as negative values, which it does not accept.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// A host or address without brackets: no blanks, no control characters, no
// characters that have a meaning in the form ("/", "@", "[", "]").
bool PlainHost(std::string_view host) {
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '/' || c == '@' || c == '[' || c == ']') return false;
    }
    return !host.empty();
}

}  // namespace

bool LooksLikeNetworkEndpoint(std::string_view text) {
    return StartsWithIgnoringCase(text, "tcp://") || StartsWithIgnoringCase(text, "udp://");
}

std::optional<NetworkEndpoint> ParseNetworkEndpoint(std::string_view text) {
    if (!LooksLikeNetworkEndpoint(text)) return std::nullopt;
    NetworkEndpoint endpoint;
    endpoint.protocol =
        StartsWithIgnoringCase(text, "udp://") ? NetworkEndpoint::Protocol::Udp : NetworkEndpoint::Protocol::Tcp;
    // Both schemes are six characters long, so one offset serves for either.
    std::string_view rest = text.substr(6);
    // A slash at the end, as a URL may have, changes nothing.
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]:10110" the bracket closes at 4: the host is the 3 characters "::1" and
        // ":10110" is left for the port.
        host = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
        // An IPv6 address, with a zone after '%' perhaps.
        if (host.empty() || host.find(':') == std::string_view::npos || !PlainHost(host)) return std::nullopt;
    } else {
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        // Without a colon the host is the whole rest and the default port stays. An IPv6 address
        // without brackets is cut at its first colon, so "::1" gives an empty host and is refused.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
        if (!PlainHost(host)) return std::nullopt;
    }
    if (!rest.empty()) {
        if (rest.front() != ':') return std::nullopt;
        rest.remove_prefix(1);
        // Five digits at most keep the value at 99999 or below, so the sum cannot overflow before
        // the range check.
        if (rest.empty() || rest.size() > 5) return std::nullopt;
        unsigned long value = 0;
        for (const char c : rest) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (value < 1 || value > 65535) return std::nullopt;
        // Written back from the number, "00080" becomes "80".
        endpoint.port = std::to_string(value);
    }
    endpoint.host = std::string(host);
    return endpoint;
}

std::string NetworkEndpointText(const NetworkEndpoint& endpoint) {
    std::string text = endpoint.protocol == NetworkEndpoint::Protocol::Udp ? "udp://" : "tcp://";
    if (endpoint.host.find(':') != std::string::npos)
        text += "[" + endpoint.host + "]";
    else
        text += endpoint.host;
    return text + ":" + endpoint.port;
}

std::string NetworkSensorName(const NetworkEndpoint& endpoint) {
    return "ネットワーク: " + NetworkEndpointText(endpoint);
}
