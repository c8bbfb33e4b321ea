// A read-only view of a growing log: lines of text in one font, wrapped at
// the view's width, with a vertical scroll bar, mouse selection and copying.
//
// Made for a log that gains a line at the bottom and loses one at the top
// many times a second: the view keeps its lines as strings (no document and
// no layout of the whole text), every row is one line height tall, and an
// edit that ends scrolled to the bottom moves what is on screen by blitting
// it (QWidget::scroll) and paints only the rows that are new or changed.
// A line longer than the view is wide takes as many rows as it needs, broken
// between words (or anywhere in Japanese text), its rows after the first
// indented a little; the view keeps only where
// its rows begin, and a line that fits (the common case) costs one
// measurement when it arrives. The scroll bar counts rows; it is only drawn
// again when its range or position changes.
//
// Selection and copying go by the lines, not the rows: a wrapped line is
// copied as the one line it is.
//
// The view follows the end as terminals do: while it is at the end new lines
// scroll it on; scrolled back, or with a selection, it stays where the user
// put it, and back at the end it follows again.
//
// What the user can do: read, scroll (scroll bar, wheel, arrow keys, Page
// Up/Down, Ctrl+Home/End), select with the mouse (drag, Shift+click,
// double-click for a word), select all (Ctrl+A), and copy (Ctrl+C or the
// context menu). The text cannot be changed from the keyboard.
#pragma once

#include <QAbstractScrollArea>
#include <QString>
#include <cstddef>
#include <deque>
#include <vector>

class CLogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CLogView(QWidget* parent = nullptr);

    // Replaces the whole text; lines are separated by '\n'. Scrolls to the
    // end.
    void SetText(const QString& text);
    // Removes `droppedUnits` UTF-16 units from the front of the text (whole
    // lines with their '\n', as a rule) and then adds `inserted` at its end:
    // its first line continues the last line of the text. While the view
    // follows the end (IsFollowingEnd) it scrolls to the new end; otherwise
    // it stays on the lines it shows (moved up by the lines dropped, as far
    // as they are left). A selection stays on its text.
    void Edit(std::size_t droppedUnits, const QString& inserted);
    QString toPlainText() const;

    // Scrolls so that the last line is the bottom line of the view, and
    // follows the end from now on.
    void ScrollToEnd();
    bool IsScrolledToEnd() const;
    // Whether the view moves to the end with new text: the user has left it
    // at the end, or brought it back there, and has not selected text since.
    bool IsFollowingEnd() const;

    bool hasSelection() const;
    QString selectedText() const;
    void selectAll();
    void clearSelection();
    // Puts the selection on the clipboard; nothing without one.
    void copy();

    // Lines of the text (a text ending in '\n' ends in an empty line).
    int LineCount() const { return static_cast<int>(m_lines.size()); }
    // A line without its '\n', 0 <= index < LineCount().
    const QString& LineAt(int index) const { return m_lines[static_cast<std::size_t>(index)]; }
    // Rows the lines take at the view's width; the scroll bar counts them.
    int RowCount() const { return static_cast<int>(m_rowEnd - m_rowStart.front()); }
    // One row on screen: its line and the columns [from, to) of that line.
    struct Row {
        int line = 0;
        int from = 0;
        int to = 0;
    };
    // The row at index, 0 <= row < RowCount().
    Row RowAt(int row) const;
    // Rows of one line, 0 <= index < LineCount().
    int RowsOf(int index) const { return static_cast<int>(m_breaks[static_cast<std::size_t>(index)].size()) + 1; }
    int LineHeight() const { return m_lineHeight; }
    // The width a row of text takes without being cut: the viewport less the
    // margins around the text and the room kept at the end of a row. Read
    // from the view's own size, so it holds before the view is first shown.
    int LineWidth() const;
    // How far the rows after a line's first are indented, in pixels; they
    // are that much narrower.
    int ContinuationIndent() const { return m_indent; }
    // Free space around the text, in pixels.
    int TextMargin() const { return kMargin; }
    // Room kept free at the end of a line (where an edit box has its caret).
    int CaretWidth() const { return 1; }

signals:
    // The text changed (once per SetText or Edit).
    void textChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Pos {
        int line = 0;    // index into m_lines
        int column = 0;  // UTF-16 units
        bool operator==(const Pos&) const = default;
        bool operator<(const Pos& o) const { return line != o.line ? line < o.line : column < o.column; }
    };
    static constexpr int kMargin = 4;

    // Rows that fit into the viewport whole (at least one).
    int FullRows() const;
    // The scroll bar's range and page for the current rows, at the end
    // with toEnd; the view's top row follows its value.
    void UpdateScrollRange(bool toEnd);
    int FirstRowOf(int line) const {
        return static_cast<int>(m_rowStart[static_cast<std::size_t>(line)] - m_rowStart.front());
    }
    // Where the rows after the first of text begin, at the width wrapped to.
    std::vector<int> BreaksOf(const QString& text) const;
    // Wraps the lines from `line` to the end again, their rows following
    // on from that line's first row.
    void WrapFrom(std::size_t line);
    // Wraps every line at the current width and font, keeping the row at
    // the top of the view on the text it showed; sets the scroll bar.
    void Rewrap();
    // The line and column under a point of the viewport.
    Pos HitTest(const QPoint& point) const;
    void SetSelectionEnd(const Pos& pos);
    // The selected columns of a line, [from, to); false when none.
    bool SelectedColumns(int line, int& from, int& to) const;
    void UpdateLines(int first, int last);
    void CopyTo(bool selectionClipboard);

    std::deque<QString> m_lines{QString()};
    // Per line: the columns where its second and later rows begin (none for
    // a line that fits), and the number of its first row. Rows are numbered
    // from the first row ever shown, so a row keeps its number while lines
    // are dropped from the front: what is on screen before and after an
    // edit compares by it. m_rowEnd is the number after the last row.
    std::deque<std::vector<int>> m_breaks{std::vector<int>()};
    std::deque<long long> m_rowStart{0};
    long long m_rowEnd = 1;
    int m_wrapWidth = 1;  // the width the lines are wrapped at
    int m_indent = 0;     // of the rows after a line's first
    int m_lineHeight = 1;
    int m_ascent = 0;
    int m_top = 0;  // index of the row at the top of the view
    // Set while the view moves the scroll bar itself and repaints on its own.
    bool m_scrolling = false;
    // The user left the view at the end (or has not moved it yet) and has
    // not selected text there since.
    bool m_following = true;
    Pos m_anchor;
    Pos m_cursor;
    bool m_selecting = false;  // the left button is down inside the text
};
