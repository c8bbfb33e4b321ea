// The message log's text as a bounded scroll-back, without any window.
//
// The log holds UTF-8 text whose lines end in CR LF and never more than its
// capacity in bytes. An append that would not fit first drops whole lines
// from the top, oldest first, each with its CR LF; a first line without a
// line break goes with everything. The new text is then added at the end as
// it is: no line break is added, so a text without one is continued by the
// next append.
//
// A single text longer than the whole capacity cannot be held. Only its
// newest part is appended: its last `capacity` bytes, moved forward to the
// next character boundary and, when that cut falls inside a line that is not
// the text's last, to the start of the next line, so the log still begins
// with a whole line where it can. Old lines are then dropped as for any
// append until that part fits.
//
// The window that shows the log repeats the appends: it removes the dropped
// text from the top and inserts the added text at the end, rather than
// setting its whole text again. It does so at most once per display frame,
// for all the appends since the last time (LogViewBacklog).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class LogBuffer {
public:
    // The capacity of a multi-line edit box whose limit was never set.
    static constexpr std::size_t kDefaultCapacity = 32767;

    // One append's effect on the text, for a view to repeat.
    struct Change {
        std::string dropped;  // the bytes removed from the front
        std::size_t droppedLines = 0;
        std::string inserted;  // the bytes added at the end
    };

    explicit LogBuffer(std::size_t capacity = kDefaultCapacity);

    // Adds text (invalid UTF-8 sequences become U+FFFD first).
    Change Append(std::string_view text);
    void Clear() { m_text.clear(); }

    const std::string& Text() const { return m_text; }
    std::size_t Size() const { return m_text.size(); }
    std::size_t Capacity() const { return m_capacity; }

    // The part of an over-long text that is kept (see above).
    static std::string_view KeepTail(std::string_view text, std::size_t capacity);

private:
    std::string m_text;
    std::size_t m_capacity;
};

// What a view of the log still has to repeat since it last caught up: the
// changes of any number of appends folded into one. The view shows the
// log's text with every CR removed.
class LogViewBacklog {
public:
    // viewBytes: the log's size when the view last caught up.
    explicit LogViewBacklog(std::size_t viewBytes = 0) : m_viewKept(viewBytes) {}

    void Add(const LogBuffer::Change& change);
    bool Empty() const { return !m_reset && m_droppedUnits == 0 && m_inserted.empty(); }
    // Whether all the view shows has gone from the log: the view is then
    // replaced by Inserted() as a whole.
    bool Reset() const { return m_reset; }
    // Characters (UTF-16 units, CRs not counted) to remove from the top of
    // the view; 0 after a reset.
    std::size_t DroppedUnits() const { return m_droppedUnits; }
    // The log's bytes to add at the end of the view (all of the log's text
    // after a reset).
    const std::string& Inserted() const { return m_inserted; }
    // The view has caught up with a log of this size.
    void CaughtUp(std::size_t logBytes);

    // What a valid UTF-8 text takes in the view: UTF-16 units, CRs removed.
    static std::size_t ViewUnits(std::string_view utf8);

private:
    std::size_t m_viewKept;  // bytes of the log the view shows and the log still holds
    std::size_t m_droppedUnits = 0;
    bool m_reset = false;
    std::string m_inserted;
};
