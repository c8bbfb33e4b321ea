/*
 * Builds the sensor listing as text. One worker per source formats its sensors through
 * SensorListLine and stores the result in the slot with the source's index, so the order of
 * finishing does not change the output. The caller waits on a shared count, then gathers the
 * slots.
 */
#include "app/sensor_list.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "sensor/sensor_state_name.h"
#include "sensor/sources/common/threaded_sensor.h"

namespace {

std::string OneField(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

std::string SensorListLine(ISensor* sensor) {
    const ThreadedSensorNameParts parts = ListedSensorName(sensor);
    SensorState state = SENSOR_STATE_ERROR;
    // A state that cannot be read, or that has no name, is listed as SENSOR_STATE_ERROR.
    const char* stateName = SUCCEEDED(sensor->GetState(&state)) ? SensorStateName(state) : nullptr;
    return OneField(parts.name) + "\t" + (stateName ? stateName : "SENSOR_STATE_ERROR") + "\t" + OneField(parts.hint) +
           "\n";
}

std::string ListSourcesSensors(const std::vector<std::shared_ptr<ISensorSource>>& sources,
                               std::chrono::milliseconds wait, int* late) {
    // Shared with the threads, which may outlive this call when a source
    // does not answer in time.
    struct Answers {
        std::mutex mutex;
        std::condition_variable done;
        // An unset slot means no answer yet; a source that answers with no sensors leaves an empty
        // string and is not late.
        std::vector<std::optional<std::string>> lines;
        std::size_t answered = 0;
    };
    auto answers = std::make_shared<Answers>();
    answers->lines.resize(sources.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        threads.emplace_back([answers, source = sources[i], i] {
            std::string text;
            // Done before taking the lock, so a slow source holds up neither the other workers nor
            // the caller's deadline.
            for (const ComPtr<ISensor>& sensor : source->Sensors())
                if (sensor) text += SensorListLine(sensor.Get());
            std::lock_guard lock(answers->mutex);
            answers->lines[i] = std::move(text);
            ++answers->answered;
            answers->done.notify_all();
        });
    }
    std::unique_lock lock(answers->mutex);
    const bool all = answers->done.wait_until(lock, std::chrono::steady_clock::now() + wait,
                                              [&] { return answers->answered == sources.size(); });
    std::string out;
    int missing = 0;
    // Read under the lock, so a late worker cannot fill a slot between the wait and the count.
    for (const std::optional<std::string>& lines : answers->lines) {
        if (lines)
            out += *lines;
        else
            ++missing;
    }
    lock.unlock();
    for (std::thread& t : threads) {
        // Destroying a thread that is neither joined nor detached would terminate the program.
        if (all)
            t.join();
        else
            t.detach();
    }
    if (late) *late = missing;
    return out;
}
