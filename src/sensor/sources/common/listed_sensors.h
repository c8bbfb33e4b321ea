// The sensors of a source whose receivers come and go (ports, modems,
// paired devices), kept by a key of the source's own (a path, a device
// identifier). The list keeps the order the source lists its receivers in;
// a receiver that goes keeps its sensor aside, so that when it comes back a
// window still holding that sensor finds it in the list again.
//
// Not locked: the source holds its own lock around every call.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/sensor_api.h"

template <class Sensor>
class ListedSensors {
public:
    // What an update changed, to be told to whoever watches the source.
    struct Changes {
        std::vector<ComPtr<ISensor>> arrived, departed;
    };

    // Brings the list up to date with the keys listed now, in their order.
    //   keep(key, sensor)    a key still listed: false replaces its sensor
    //                        (told as departed, then as arrived);
    //   revive(key, sensor)  a key that had gone and is listed again: true
    //                        brings its old sensor back;
    //   make(key)            a new sensor for the key.
    template <class Keep, class Revive, class Make>
    Changes Update(const std::vector<std::string>& keys, Keep&& keep, Revive&& revive, Make&& make) {
        Changes changes;
        const std::set<std::string> present(keys.begin(), keys.end());
        for (auto it = m_listed.begin(); it != m_listed.end();) {
            if (present.count(it->first)) {
                ++it;
                continue;
            }
            changes.departed.emplace_back(it->second.Get());
            m_gone[it->first] = std::move(it->second);
            it = m_listed.erase(it);
        }
        for (const std::string& key : keys) {
            ComPtr<Sensor>& sensor = m_listed[key];
            if (sensor) {
                if (keep(key, *sensor.Get())) continue;
                changes.departed.emplace_back(sensor.Get());
                sensor.Reset();
            }
            if (auto gone = m_gone.find(key); gone != m_gone.end()) {
                ComPtr<Sensor> back = std::move(gone->second);
                m_gone.erase(gone);
                if (revive(key, *back.Get())) sensor = std::move(back);
            }
            if (!sensor) sensor = make(key);
            changes.arrived.emplace_back(sensor.Get());
        }
        m_order = keys;
        return changes;
    }

    // The listed sensors, in the source's order.
    std::vector<ComPtr<ISensor>> Sensors() const {
        std::vector<ComPtr<ISensor>> out;
        for (const std::string& key : m_order)
            if (auto it = m_listed.find(key); it != m_listed.end()) out.emplace_back(it->second.Get());
        return out;
    }

private:
    std::map<std::string, ComPtr<Sensor>> m_listed;
    std::map<std::string, ComPtr<Sensor>> m_gone;
    std::vector<std::string> m_order;
};
