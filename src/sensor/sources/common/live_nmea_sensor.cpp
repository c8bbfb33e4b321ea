/*
 * Turns the epochs a parser has closed into log lines, sensor states and reports, in the order
 * they came. DeliverEpochs drives the rest: each epoch's log lines go out before its fix is
 * judged, so they appear even without one. The notice keeps its count and time across calls.
 */
#include "sensor/sources/common/live_nmea_sensor.h"

#include <chrono>
#include <cstdlib>

#include "sensor/sensor_callback.h"

NmeaDate SerialEpochDate(const NmeaEpoch& e, std::int64_t now) {
    if (e.date) return *e.date;
    if (e.lastKnownDate) return *e.lastKnownDate;
    // The day, of yesterday, today and tomorrow, that puts the epoch's time
    // nearest to the present: a fix just before midnight read just after it
    // belongs to the day before.
    const std::int64_t today = now / 86400;
    // With now 5 s into day 100 and an epoch at 23:59:58, day 99 is 7 s away and day 100 is 86393
    // s, so 99 wins.
    const std::int64_t tod = e.time ? e.time->hour * 3600 + e.time->minute * 60 + e.time->second : 0;
    std::int64_t best = today;
    for (std::int64_t d = today - 1; d <= today + 1; ++d)
        if (std::llabs(d * 86400 + tod - now) < std::llabs(best * 86400 + tod - now)) best = d;
    return CivilFromDays(best);
}

std::string PositionTalkerLine(const NmeaEpoch::TalkerChange& change) {
    if (change.from.empty()) return "位置の送信元: " + change.to + "\r\n";
    return "位置の送信元: " + change.to + "（" + change.from + "から切り替え）\r\n";
}

std::string RejectedLinesLine(std::size_t total) {
    return "NMEAセンテンスでない行（計" + std::to_string(total) + "行）を読み捨てました\r\n";
}

std::optional<std::string> RejectedLinesNotice::Line(std::size_t total, Clock::time_point now) {
    // A smaller total lowers m_told but leaves m_toldAt, so the minute's wait still runs.
    if (total <= m_told) {
        m_told = total;  // a new stream counts from 0 again
        return std::nullopt;
    }
    // m_told stays as it was, so growth held back here is told by the first call after the
    // interval.
    if (m_toldAt && now - *m_toldAt < kInterval) return std::nullopt;
    m_told = total;
    m_toldAt = now;
    return RejectedLinesLine(total);
}

void LiveNmeaSensor::DeliverEpochs(std::vector<NmeaEpoch>& epochs) {
    for (const NmeaEpoch& e : epochs) {
        if (e.talkerChange) DeliverLogLine(PositionTalkerLine(*e.talkerChange));
        if (auto line = m_rejected.Line(e.rejectedLines, RejectedLinesNotice::Clock::now())) DeliverLogLine(*line);
        if (!NmeaFixIsValid(e)) {
            ChangeState(SENSOR_STATE_NO_DATA);
            continue;
        }
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        NmeaEpoch dated = e;
        dated.date = SerialEpochDate(e, now);
        const ComPtr<MemoryReport> report = BuildNmeaReport(e, NmeaEpochTimestamp(dated));
        report->SetInt(SENSOR_DATA_NMEA_STREAMED, 1);
        ChangeState(SENSOR_STATE_READY);
        DeliverReport(report.Get());
    }
    // The list is the caller's; epochs left in it would be delivered again.
    epochs.clear();
}
