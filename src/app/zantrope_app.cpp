/*
 * Runs the main dialog with the start options held in the application object, and passes another
 * start on to it while it is open.
 */
#include "app/zantrope_app.h"

#include "app/zantrope_dlg.h"
#include "platform/module_path.h"

CZantropeApp theApp;

CZantropeApp::CZantropeApp() = default;
CZantropeApp::~CZantropeApp() = default;

BOOL CZantropeApp::InitInstance() {
    CZantropeDlg dlg(GetModuleFileName());
    dlg.SetStartOnConnect(m_startReceiving);
    dlg.SetCommandLineSensor(m_commandLineSensor);
    if (!m_replayFile.empty()) dlg.SetReplayedFile(m_replayFile);
    m_pMainWnd = &dlg;
    m_mainDlg = &dlg;
    dlg.DoModal();
    // Cleared while dlg still exists, so OnAnotherStart does nothing once the dialog has closed.
    m_mainDlg = nullptr;
    m_pMainWnd = nullptr;
    return FALSE;
}

void CZantropeApp::OnAnotherStart(const std::vector<std::string>& arguments, const std::string& token) {
    if (m_mainDlg) m_mainDlg->OnAnotherStart(arguments, token);
}
