#include "app/message_log.h"

#include <QMetaObject>
#include <algorithm>
#include <QString>
#include <QThread>
#include <utility>

#include "app/zantrope_dlg.h"
#include "detail/detail_dlg.h"
#include "platform/qt/frame_throttle.h"
#include "platform/qt/thread_wake.h"
#include "platform/text.h"

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The first position at or after pos that starts a character.
std::size_t NextCharBoundary(std::string_view text, std::size_t pos) {
    while (pos < text.size() && IsContinuation(static_cast<unsigned char>(text[pos]))) ++pos;
    return pos;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((c & 0xE0) == 0xC0) {
            length = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (n - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if (!IsContinuation(cc)) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

LogBuffer::LogBuffer(std::size_t capacity) : m_capacity(capacity) {}

std::string_view LogBuffer::KeepTail(std::string_view text, std::size_t capacity) {
    if (text.size() <= capacity) return text;
    std::size_t start = NextCharBoundary(text, text.size() - capacity);
    // A cut between the CR and the LF of a line break leaves no half of it.
    if (start < text.size() && text[start] == '\n' && text[start - 1] == '\r') ++start;
    // A cut inside a line goes on to the next line, unless that line is the
    // text's last.
    const bool atLineStart = start >= 2 && text[start - 2] == '\r' && text[start - 1] == '\n';
    if (!atLineStart) {
        const std::size_t lineBreak = text.find("\r\n", start);
        if (lineBreak != std::string_view::npos && lineBreak + 2 < text.size()) start = lineBreak + 2;
    }
    return text.substr(start);
}

LogBuffer::Change LogBuffer::Append(std::string_view text) {
    Change change;
    std::string owned;
    if (!IsValidUtf8(text)) {
        owned = Utf16ToUtf8(Utf8ToUtf16(text));
        text = owned;
    }
    text = KeepTail(text, m_capacity);

    // Drop whole first lines until the new text fits; equality fits.
    std::size_t dropEnd = 0;
    while ((m_text.size() - dropEnd) + text.size() > m_capacity) {
        const std::size_t lineBreak = m_text.find("\r\n", dropEnd);
        dropEnd = lineBreak == std::string::npos ? m_text.size() : lineBreak + 2;
        ++change.droppedLines;
    }
    if (dropEnd > 0) {
        change.dropped = m_text.substr(0, dropEnd);
        m_text.erase(0, dropEnd);
    }
    change.inserted.assign(text);
    m_text += change.inserted;
    return change;
}

void LogViewBacklog::Add(const LogBuffer::Change& change) {
    const std::size_t dropped = change.dropped.size();
    if (dropped <= m_viewKept) {
        m_droppedUnits += ViewUnits(change.dropped);
        m_viewKept -= dropped;
    } else {
        // Everything the view shows is gone, and the front of what was to be
        // added as well.
        const std::size_t beyond = dropped - m_viewKept;
        m_inserted.erase(0, std::min(beyond, m_inserted.size()));
        m_viewKept = 0;
        m_droppedUnits = 0;
        m_reset = true;
    }
    m_inserted += change.inserted;
}

void LogViewBacklog::CaughtUp(std::size_t logBytes) {
    m_viewKept = logBytes;
    m_droppedUnits = 0;
    m_reset = false;
    m_inserted.clear();
}

std::size_t LogViewBacklog::ViewUnits(std::string_view utf8) {
    std::size_t units = 0;
    for (const char ch : utf8) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\r' || IsContinuation(c)) continue;
        units += c >= 0xF0 ? 2 : 1;  // four-byte characters take a surrogate pair
    }
    return units;
}

bool LogQueue::Push(std::string text) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const bool wasEmpty = m_texts.empty();
    m_texts.push_back(std::move(text));
    return wasEmpty;
}

std::deque<std::string> LogQueue::TakeAll() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_texts, {});
}

bool LogQueue::Empty() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts.empty();
}

// ---- The dialog's log box ------------------------------------------------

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
    // text is added at its end, and it scrolls to the end, all in one edit
    // that draws only what moved in.
    if (m_logBacklog.Reset())
        m_logEdit->SetText(ForDisplay(m_logBacklog.Inserted()));
    else
        m_logEdit->Edit(m_logBacklog.DroppedUnits(), ForDisplay(m_logBacklog.Inserted()));
    m_logBacklog.CaughtUp(m_log.Size());
    // What the scroll message did after each append; the edit has already
    // scrolled to the end, so it only makes sure.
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
    // Only what changed is touched: a box already showing its end without a
    // selection is not drawn again.
    m_logEdit->clearSelection();
    m_logEdit->ScrollToEnd();
    return 1;
}
