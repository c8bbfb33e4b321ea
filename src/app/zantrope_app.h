// The application object: one global instance, whose InitInstance runs the
// main dialog until it is closed.
#pragma once

#include <string>
#include <vector>

#include "platform/com.h"

class QWidget;
class CZantropeDlg;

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
    // The recording named by --replay; empty without one.
    std::string m_replayFile;

    // Another start of the program for the same settings file handed itself
    // over to this one (it ends then): the main window comes to the front.
    // Its arguments are not used - this copy already receives from its
    // sensor and writes its files - and a line in the message log says so.
    // token: the activation token the other start's launcher gave it.
    void OnAnotherStart(const std::vector<std::string>& arguments, const std::string& token);

    // The main window while the dialog runs.
    QWidget* m_pMainWnd = nullptr;

private:
    CZantropeDlg* m_mainDlg = nullptr;
};

extern CZantropeApp theApp;
