// Helpers for the tests of the gpsd sensor: free ports, and the recording
// sink (which can hold the sensor up, like a busy window).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sensor_api.h"
#include "sensor/sensor_callback.h"
#include "support/recording_sink.h"

namespace gpsdtest {

// A port nobody listens on right now.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// The one recording sink of the tests, under the name these tests use.
using RecordingSink = ::RecordingSink;

}  // namespace gpsdtest
