// The dialog's message log: appends on the dialog's thread, and the log box
// that shows the log, brought up to date at most once per display frame.
#include <QString>
#include <thread>

#include "app/zantrope_dlg.h"
#include "detail/detail_dlg.h"
#include "platform/qt/frame_throttle.h"
#include "platform/qt/thread_wake.h"

namespace {

// The box shows lines without their CR: a CR LF is one line break there.
// Dropping every CR keeps the box's text in step with the log's, append by
// append, since it never joins or splits characters.
QString ForDisplay(std::string_view utf8) {
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    text.remove(QLatin1Char('\r'));
    return text;
}

}  // namespace

void CZantropeDlg::AppendLog(std::string_view text) {
    if (std::this_thread::get_id() != m_uiThread) {
        // Never touched off the dialog's thread: the line takes the one
        // stream from other threads to it.
        m_pump->Push(SensorEvent::LogLine(std::string(text)));
        return;
    }
    AppendLogNow(text);
}

void CZantropeDlg::AppendLogNow(std::string_view text) {
    m_logBacklog.Add(m_log.Append(text));
    // The box catches up at the next frame, with every append since.
    m_logFrame->Request();
}

void CZantropeDlg::FlushLogView() {
    if (m_logBacklog.Empty()) return;
    // The box repeats the appends: the dropped lines go from its top, the
    // text is added at its end, and (following the end) it scrolls there,
    // all in one edit that draws only what moved in.
    if (m_logBacklog.Reset())
        m_logEdit->SetText(ForDisplay(m_logBacklog.Inserted()));
    else
        m_logEdit->Edit(m_logBacklog.DroppedUnits(), ForDisplay(m_logBacklog.Inserted()));
    m_logBacklog.CaughtUp(m_log.Size());
    // What the scroll message did after each append; the edit has already
    // scrolled, so it only makes sure.
    OnLogScroll(0, 0);
}

bool CZantropeDlg::DisplayPending() const {
    return m_logFrame->Pending() || (m_detailDlg && m_detailDlg->DisplayPending());
}

void CZantropeDlg::FlushDisplay() {
    m_logFrame->FlushNow();
    if (m_detailDlg) m_detailDlg->FlushDisplay();
}

long CZantropeDlg::OnLogScroll(std::uintptr_t wParam, std::intptr_t lParam) {
    (void)wParam;
    (void)lParam;
    // The box keeps to the end only while the user has left it there; read
    // back or with a selection, it stays where the user put it.
    if (m_logEdit->IsFollowingEnd()) m_logEdit->ScrollToEnd();
    return 1;
}
