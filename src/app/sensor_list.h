// zantrope --list: the sensor list as the window would show it, printed for
// a user checking a set-up and for scripts, without a window.
//
// One line per sensor, in the window's order:
//   name TAB state TAB hint LF
// name: the sensor's name as listed, without its hint; state: the name of
// its state (SENSOR_STATE_READY, ...); hint: what keeps the receiver from
// being used and how to fix it (the dialout group, the console, a getty),
// empty when nothing does. The list's tooltip shows name + "（" + hint + "）",
// the name as listed whole.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/sensor_api.h"
#include "sensor/sensor_manager.h"

// The line of one sensor, ending in LF. Tabs and line ends inside a name or
// a hint become spaces, so a line always has three fields.
std::string SensorListLine(ISensor* sensor);

// Asks each source for its sensors, each on a thread of its own, and gives
// them together at most `wait`; a source that has not answered by then is
// left out. Returns the lines in the sources' order; *late counts the
// sources left out. When one is, the threads still asking are left behind
// (the caller ends the program).
std::string ListSourcesSensors(const std::vector<std::shared_ptr<ISensorSource>>& sources,
                               std::chrono::milliseconds wait, int* late);
