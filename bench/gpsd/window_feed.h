// gpsd read on a Qt window's own event loop, for the windowed anchors next
// to the program: a socket notifier on libgps' connection, every message
// libgps holds taken per wake, the receiver's sentences and every 2D/3D fix
// given to the floor's file work, and one line of text per fix handed to
// the window. When gpsd closes the connection the application quits.
#pragma once

#include <gps.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QString>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>

#include "floor_work.h"

class WindowFeed {
public:
    // Follows data's connection while this object lives; addLine gets the
    // fix's line, called on the window's thread in the context of window.
    WindowFeed(QApplication& app, FloorWork& work, gps_data_t* data, QObject* window,
               std::function<void(const QString&)> addLine)
        : m_notifier(static_cast<qintptr>(data->gps_fd), QSocketNotifier::Read) {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, window,
                         [this, &app, &work, data, addLine = std::move(addLine)] {
                             // libgps reads ahead: take every message it holds, not one a wake.
                             do {
                                 data->set = 0;
                                 m_message[0] = '\0';
                                 if (gps_read(data, m_message, sizeof m_message - 1) < 0) {
                                     m_notifier.setEnabled(false);
                                     app.quit();
                                     return;
                                 }
                                 m_message[sizeof m_message - 1] = '\0';
                                 if (m_message[0] == '$' || m_message[0] == '!') {
                                     work.AddSentence(m_message);
                                     continue;
                                 }
                                 if (!std::strstr(m_message, "\"class\":\"TPV\"") || data->fix.mode < MODE_2D) continue;
                                 work.Fix(data->fix);
                                 addLine(FixLine(data->fix));
                             } while (gps_waiting(data, 0));
                         });
    }

private:
    // The local time and position, as a plain client shows a fix.
    static QString FixLine(const gps_fix_t& fix) {
        const std::time_t seconds = fix.time.tv_sec;
        std::tm local{};
        localtime_r(&seconds, &local);
        char line[160];
        std::snprintf(line, sizeof line, "%04d/%02d/%02d %02d:%02d:%02d %.6f %.6f", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fix.latitude,
                      fix.longitude);
        return QString::fromLatin1(line);
    }

    QSocketNotifier m_notifier;
    char m_message[16384];
};
