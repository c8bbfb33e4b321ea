// The dialog's message log: appends from any thread, and the log box that
// shows the log, brought up to date at most once per display frame.
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>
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
        if (m_logQueue.Push(std::string(text))) m_logWaker->Wake();
        return;
    }
    // Texts queued by other threads before this call come first.
    DrainLogQueue();
    AppendLogNow(text);
}

void CZantropeDlg::DrainLogQueue() {
    if (m_logQueue.Empty()) return;
    for (const std::string& text : m_logQueue.TakeAll()) AppendLogNow(text);
}

void CZantropeDlg::AppendLogNow(std::string_view text) {
    m_logBacklog.Add(m_log.Append(text));
    // The box catches up at the next frame, with every append since.
    m_logFrame->Request();
}

void CZantropeDlg::FlushLogView() {
    if (m_logBacklog.Empty()) return;
    // The box repeats the appends: the dropped lines go from its top, the
    // text is inserted at its end, without drawing in between.
    m_logEdit->setUpdatesEnabled(false);
    QTextCursor cursor(m_logEdit->document());
    if (m_logBacklog.Reset()) {
        m_logEdit->setPlainText(ForDisplay(m_logBacklog.Inserted()));
        cursor = QTextCursor(m_logEdit->document());
        cursor.movePosition(QTextCursor::End);
    } else {
        if (m_logBacklog.DroppedUnits() > 0) {
            cursor.setPosition(0);
            cursor.setPosition(static_cast<int>(m_logBacklog.DroppedUnits()), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(ForDisplay(m_logBacklog.Inserted()));
    }
    m_logEdit->setTextCursor(cursor);
    // Scrolled before it is drawn, so that the box is drawn once per catch-up
    // rather than once with the new text and again scrolled.
    m_logEdit->ensureCursorVisible();
    m_logEdit->setUpdatesEnabled(true);
    m_logBacklog.CaughtUp(m_log.Size());

    PostPrivateMessage(this, WM_LOG_SCROLL);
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
    // Only what changed is touched: a box already showing its end without a
    // selection is not drawn again.
    QTextCursor cursor = m_logEdit->textCursor();
    if (cursor.hasSelection()) {
        cursor.clearSelection();
        m_logEdit->setTextCursor(cursor);
    }
    m_logEdit->ensureCursorVisible();
    // The caret's line in view can still leave part of a line below it; the
    // end of the log is the bottom of the scroll range.
    if (cursor.atEnd()) m_logEdit->verticalScrollBar()->setValue(m_logEdit->verticalScrollBar()->maximum());
    return 1;
}
