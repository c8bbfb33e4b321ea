// Helpers shared by the application tests: temporary folders, event
// processing, and hooks that record message boxes and shell calls instead of
// showing or opening anything.
#pragma once

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "app/zantrope_dlg.h"
#include "zantrope_dlg_access.h"
#include "platform/qt/message_box.h"
#include "platform/qt/shell_open.h"
#include "platform/qt/window_find.h"
#include "support/scripted_sensor.h"
#include "support/temp_dir.h"

namespace apptest {

// The tests' temporary folder (the program's folder in most of them).
using TempDir = ::TempDir;

// The entries of the dialog's sensor list, in order.
inline std::vector<std::string> ComboEntries(const CZantropeDlg& dlg) {
    std::vector<std::string> out;
    for (int i = 0; i < Inside(dlg).m_sensorCombo->count(); ++i)
        out.push_back(Inside(dlg).m_sensorCombo->itemText(i).toStdString());
    return out;
}

// Runs posted events (the dialog's private messages, queued calls) until
// none is left.
inline void ProcessEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Runs the event loop until pending() is false (a window has caught up
// with its data; they do so once per display frame), at most 5 s, then
// the events posted meanwhile.
template <class Pending>
void WaitForDisplay(Pending pending) {
    ProcessEvents();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pending() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    ProcessEvents();
}

inline void WaitForDisplay(const CZantropeDlg& dlg) {
    WaitForDisplay([&dlg] { return dlg.DisplayPending(); });
}

struct RecordedMessage {
    std::string text;
    std::string caption;
};

// Records message boxes for its life.
class MessageBoxRecorder {
public:
    MessageBoxRecorder() {
        m_previous = SetMessageBoxHook([this](const std::string& text, const std::string& caption) {
            m_messages.push_back({text, caption});
        });
    }
    ~MessageBoxRecorder() { SetMessageBoxHook(std::move(m_previous)); }
    const std::vector<RecordedMessage>& Messages() const { return m_messages; }

private:
    MessageBoxHook m_previous;
    std::vector<RecordedMessage> m_messages;
};

// Records shell opens and answers window searches as told, for its life.
class ShellRecorder {
public:
    explicit ShellRecorder(WindowSearch answer = WindowSearch::NotFound) : m_answer(answer) {
        m_previousOpen = SetShellOpenHook([this](const std::string& path) {
            m_opened.push_back(path);
            return m_opens;
        });
        m_previousFind = SetWindowFindHook([this](const std::string& title) {
            m_searched.push_back(title);
            return m_answer;
        });
    }
    ~ShellRecorder() {
        SetShellOpenHook(std::move(m_previousOpen));
        SetWindowFindHook(std::move(m_previousFind));
    }
    void SetAnswer(WindowSearch answer) { m_answer = answer; }
    // Whether a handler takes what is opened (as when no browser can start).
    void SetOpens(bool opens) { m_opens = opens; }
    const std::vector<std::string>& Opened() const { return m_opened; }
    const std::vector<std::string>& Searched() const { return m_searched; }

private:
    WindowSearch m_answer;
    bool m_opens = true;
    ShellOpenHook m_previousOpen;
    WindowFindHook m_previousFind;
    std::vector<std::string> m_opened;
    std::vector<std::string> m_searched;
};

// Scripted sensors behind CLSID_SensorManager for one test.
struct SensorSetup {
    explicit SensorSetup(std::vector<ComPtr<ScriptedSensor>> list = {})
        : sensors(std::move(list)), manager(ScriptedSensorManager::Create(AsSensors(sensors))), scope(manager) {}

    static std::vector<ComPtr<ISensor>> AsSensors(const std::vector<ComPtr<ScriptedSensor>>& list) {
        std::vector<ComPtr<ISensor>> out;
        for (const auto& s : list) out.push_back(ComPtr<ISensor>(s.Get()));
        return out;
    }
    void SetSensors(std::vector<ComPtr<ScriptedSensor>> list) {
        sensors = std::move(list);
        manager->SetSensors(AsSensors(sensors));
    }

    std::vector<ComPtr<ScriptedSensor>> sensors;
    ComPtr<ScriptedSensorManager> manager;
    ScopedSensorManager scope;
};

inline std::vector<ComPtr<ScriptedSensor>> NamedSensors(std::initializer_list<const char*> names) {
    std::vector<ComPtr<ScriptedSensor>> out;
    for (const char* name : names) out.push_back(ScriptedSensor::Create(name));
    return out;
}

// A dialog started the way the program starts it: built, initialised, and
// its posted WM_SENSOR_INIT handled.
inline std::unique_ptr<CZantropeDlg> StartDialog(const std::string& exePath) {
    auto dlg = std::make_unique<CZantropeDlg>(exePath);
    ProcessEvents();
    return dlg;
}

}  // namespace apptest
