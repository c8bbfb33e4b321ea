#include "report/message_log_buffer.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"

LogBuffer::LogBuffer(std::size_t capacity) : m_capacity(capacity) {}

std::string_view LogBuffer::KeepTail(std::string_view text, std::size_t capacity) {
    if (text.size() <= capacity) return text;
    std::size_t start = Utf8BoundaryAtOrAfter(text, text.size() - capacity);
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
        if (c == '\r' || IsUtf8Continuation(ch)) continue;
        units += c >= 0xF0 ? 2 : 1;  // four-byte characters take a surrogate pair
    }
    return units;
}
