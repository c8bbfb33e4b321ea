// The location fields a gpsd sensor delivers. It declares the base ones
// from the start: those every location report of it holds, and the
// sentences. The others it learns: each is declared once a report has
// carried it, as what gpsd sends depends on the receiver.
#pragma once

#include <vector>

#include "platform/sensor_api.h"

// Every field a gpsd sensor can deliver, in the order of the keys.
std::vector<PROPERTYKEY> GpsdSupportedFields();
// The fields a gpsd sensor declares before it has delivered anything, in
// the order of the keys.
std::vector<PROPERTYKEY> GpsdBaseFields();
