// The application object: one global instance, whose InitInstance runs the
// main dialog until it is closed.
#pragma once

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

    // The main window while the dialog runs.
    QWidget* m_pMainWnd = nullptr;
};

extern CZantropeApp theApp;
