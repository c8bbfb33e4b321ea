// The application object: one global instance, whose InitInstance runs the
// main dialog until it is closed.
#pragma once

#include <string>

#include "platform/com.h"

class QWidget;

class CZantropeApp {
public:
    CZantropeApp();
    virtual ~CZantropeApp();
    CZantropeApp(const CZantropeApp&) = delete;
    CZantropeApp& operator=(const CZantropeApp&) = delete;

    // Runs the main dialog modally; returns FALSE once it has closed, so
    // that the program ends. The QApplication must exist.
    virtual BOOL InitInstance();

    // Start receiving as soon as the sensor is connected (--start).
    bool m_startReceiving = false;
    // The sensor of the gpsd named on the command line, chosen at start over
    // a remembered sensor that is not one of gpsd's; empty without one.
    std::string m_commandLineSensor;

    // The main window while the dialog runs.
    QWidget* m_pMainWnd = nullptr;
};

extern CZantropeApp theApp;
