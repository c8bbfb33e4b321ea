#include "controls/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <algorithm>
#include <limits>
#include <optional>

namespace {

// One unwrapped line of text laid out in font, for hit testing and for
// drawing a selection.
class LineLayout {
public:
    LineLayout(const QString& text, const QFont& font) : m_layout(text, font) {
        m_layout.beginLayout();
        m_line = m_layout.createLine();
        if (m_line.isValid()) m_line.setLineWidth(std::numeric_limits<int>::max() / 256);
        m_layout.endLayout();
    }
    int ColumnAt(qreal x) const { return m_line.isValid() ? m_line.xToCursor(x) : 0; }
    QTextLayout& Layout() { return m_layout; }

private:
    QTextLayout m_layout;
    QTextLine m_line;
};

// A scroll bar drawn again only when what it shows changes: the handle's
// place and size, and whether there is anything to scroll. A log that gains
// a line at the end moves the range and the value by one line each time,
// which most often leaves the handle where it was, a pixel short of moving.
class LogScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    // Sets page, range and (at the end, or where it was) the value as one
    // change: a range grown by a line moves the handle off the end only
    // until the value follows, which is no reason to draw it.
    void SetRows(int rows, int maximum, bool toEnd) {
        m_deferred = true;
        setPageStep(rows);
        setRange(0, maximum);
        if (toEnd) setValue(maximum);
        m_deferred = false;
        RepaintChange();
    }

protected:
    void sliderChange(SliderChange change) override {
        if (m_deferred) return;
        // What the base class does is a repaint of the whole bar.
        (void)change;
        RepaintChange();
    }
    void paintEvent(QPaintEvent* event) override {
        m_painted = Look();
        QScrollBar::paintEvent(event);
    }
    void changeEvent(QEvent* event) override {
        m_painted.reset();  // style, palette, enabled state: draw anew
        QScrollBar::changeEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        m_painted.reset();
        QScrollBar::resizeEvent(event);
    }

private:
    struct Shown {
        QRect handle;
        bool scrollable = false;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Shown&) const = default;
    };
    Shown Look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return Shown{style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                     minimum() < maximum(), value() == minimum(), value() == maximum()};
    }
    // Repaints what changed since the last paint: nothing, the handle's old
    // and new place when only the handle moved or changed its size, else
    // the whole bar. A bar as tall as the log box is a large area to fill,
    // for a handle that moved a pixel.
    void RepaintChange() {
        if (!m_painted) {
            update();
            return;
        }
        const Shown now = Look();
        if (now == *m_painted) return;
        if (now.scrollable == m_painted->scrollable && now.atMinimum == m_painted->atMinimum &&
            now.atMaximum == m_painted->atMaximum)
            // The style draws the handle's edge a little outside its rectangle.
            update(m_painted->handle.united(now.handle).adjusted(-kHandleEdge, -kHandleEdge, kHandleEdge, kHandleEdge));
        else
            update();
    }

    static constexpr int kHandleEdge = 3;
    std::optional<Shown> m_painted;
    bool m_deferred = false;
};

// Two characters' width: enough to see, little of a narrow box's width.
int ContinuationIndentFor(const QFontMetrics& metrics) { return 2 * metrics.averageCharWidth(); }

}  // namespace

CLogView::CLogView(QWidget* parent) : QAbstractScrollArea(parent) {
    setVerticalScrollBar(new LogScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // The view paints every pixel it is asked for itself.
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);
    const QFontMetrics metrics(font());
    m_lineHeight = std::max(1, metrics.lineSpacing());
    m_ascent = metrics.ascent();
    m_indent = ContinuationIndentFor(metrics);
    UpdateScrollRange(true);
    // The log's lines are Latin and Japanese text, which read right without
    // a font's optional rules (kerning, ligatures). Laid out without them a
    // line costs a fraction of the work, and a line is drawn with every fix.
    QFont plain = font();
    plain.setStyleStrategy(QFont::PreferNoShaping);
    setFont(plain);
    m_wrapWidth = std::max(1, LineWidth());
}

int CLogView::LineWidth() const {
    const int scrollBar = verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
                              ? 0
                              : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    return width() - 2 * frameWidth() - scrollBar - 2 * kMargin - CaretWidth();
}

std::vector<int> CLogView::BreaksOf(const QString& text) const {
    // Measured as the position lines are fitted to the box, so that a line
    // fitted to it is never wrapped.
    if (text.isEmpty() || QFontMetrics(font()).horizontalAdvance(text) <= m_wrapWidth) return {};
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<int> breaks;
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        // The rows after the first are indented, so that they read as the
        // continuation of a line and not as lines of their own.
        row.setLineWidth(row.textStart() > 0 ? std::max(1, m_wrapWidth - m_indent) : m_wrapWidth);
        if (row.textStart() > 0) breaks.push_back(row.textStart());
    }
    layout.endLayout();
    return breaks;
}

void CLogView::WrapFrom(std::size_t line) {
    long long row = m_rowStart[line];
    for (std::size_t i = line; i < m_lines.size(); ++i) {
        m_rowStart[i] = row;
        m_breaks[i] = BreaksOf(m_lines[i]);
        row += static_cast<long long>(m_breaks[i].size()) + 1;
    }
    m_rowEnd = row;
}

void CLogView::Rewrap() {
    const bool atEnd = IsScrolledToEnd();
    const Row top = RowAt(std::clamp(m_top, 0, RowCount() - 1));
    m_wrapWidth = std::max(1, LineWidth());
    WrapFrom(0);
    // The row that shows the same text as before, or the line's last.
    int topRow = FirstRowOf(top.line);
    const std::vector<int>& breaks = m_breaks[static_cast<std::size_t>(top.line)];
    for (const int start : breaks)
        if (start <= top.from) ++topRow;
    m_scrolling = true;
    UpdateScrollRange(atEnd);
    if (!atEnd) {
        verticalScrollBar()->setValue(topRow);
        m_top = verticalScrollBar()->value();
    }
    m_scrolling = false;
    viewport()->update();
}

CLogView::Row CLogView::RowAt(int row) const {
    const long long number = m_rowStart.front() + row;
    const auto after = std::upper_bound(m_rowStart.begin(), m_rowStart.end(), number);
    const std::size_t line = static_cast<std::size_t>(after - m_rowStart.begin()) - 1;
    const std::size_t sub = static_cast<std::size_t>(number - m_rowStart[line]);
    const std::vector<int>& breaks = m_breaks[line];
    Row at;
    at.line = static_cast<int>(line);
    at.from = sub == 0 ? 0 : breaks[std::min(sub, breaks.size()) - 1];
    at.to = sub < breaks.size() ? breaks[sub] : static_cast<int>(m_lines[line].size());
    return at;
}

void CLogView::SetText(const QString& text) {
    // The rows gone keep their numbers: none is taken again.
    m_lines.assign(1, QString());
    m_breaks.assign(1, std::vector<int>());
    m_rowStart.assign(1, m_rowEnd);
    ++m_rowEnd;
    clearSelection();
    m_following = true;
    Edit(0, text);
    viewport()->update();
}

void CLogView::Edit(std::size_t droppedUnits, const QString& inserted) {
    bool repaintAll = hasSelection() || !viewport()->isVisible();
    // A view resized while hidden has its resize event still to come.
    if (std::max(1, LineWidth()) != m_wrapWidth) {
        Rewrap();
        repaintAll = true;
    }
    // What is on screen now, by row numbers that survive the edit; the last
    // line may be continued, and then wrapped anew from its first row.
    const long long oldTop = m_rowStart.front() + m_top;
    const long long firstChanged = m_rowStart.back();
    // The view follows the end only while the user has left it there; read
    // back or with text selected, it stays on the lines the user is at.
    const bool follow = m_following;

    std::size_t units = droppedUnits;
    int droppedLines = 0;
    int droppedColumns = 0;  // of the line that is now the first
    while (units > 0) {
        QString& first = m_lines.front();
        const std::size_t lineUnits = static_cast<std::size_t>(first.size()) + 1;
        if (m_lines.size() > 1 && units >= lineUnits) {
            units -= lineUnits;
            m_lines.pop_front();
            m_breaks.pop_front();
            m_rowStart.pop_front();
            ++droppedLines;
        } else {
            // Part of a line: what is on screen changes in place, and the
            // rows after it move by what that line gained or lost.
            droppedColumns = static_cast<int>(std::min<std::size_t>(units, static_cast<std::size_t>(first.size())));
            first.remove(0, droppedColumns);
            units = 0;
            repaintAll = true;
            const long long before = static_cast<long long>(m_breaks.front().size());
            m_breaks.front() = BreaksOf(first);
            const long long moved = static_cast<long long>(m_breaks.front().size()) - before;
            for (std::size_t i = 1; i < m_rowStart.size(); ++i) m_rowStart[i] += moved;
            m_rowEnd += moved;
        }
    }
    const std::size_t continued = m_lines.size() - 1;
    const QStringView rest(inserted);
    qsizetype start = 0;
    for (;;) {
        const qsizetype lineBreak = rest.indexOf(QLatin1Char('\n'), start);
        if (lineBreak < 0) {
            m_lines.back() += rest.mid(start);
            break;
        }
        m_lines.back() += rest.mid(start, lineBreak - start);
        m_lines.emplace_back();
        m_breaks.emplace_back();
        m_rowStart.push_back(0);
        start = lineBreak + 1;
    }
    WrapFrom(continued);
    // The selection stays on its text; what of it was dropped is gone.
    auto keep = [droppedLines, droppedColumns](Pos& pos) {
        pos.line -= droppedLines;
        if (pos.line < 0) {
            pos = Pos{};
        } else if (pos.line == 0) {
            pos.column = std::max(0, pos.column - droppedColumns);
        }
    };
    keep(m_anchor);
    keep(m_cursor);

    // Without the scroll bar's own repaint of the view: to the end, or on
    // the same lines as before.
    m_scrolling = true;
    if (follow) {
        UpdateScrollRange(true);
    } else {
        UpdateScrollRange(false);
        verticalScrollBar()->setValue(static_cast<int>(std::max<long long>(0, oldTop - m_rowStart.front())));
        m_top = verticalScrollBar()->value();
    }
    m_scrolling = false;

    const long long top = m_rowStart.front() + m_top;
    const long long shift = oldTop - top;  // rows the old lines move down (up when negative)
    const int rows = FullRows() + 1;       // with the row cut by the bottom edge
    if (repaintAll || shift <= -rows || shift >= rows) {
        viewport()->update();
    } else {
        const QRect textArea(0, kMargin, viewport()->width(), std::max(0, viewport()->height() - kMargin));
        if (shift != 0) viewport()->scroll(0, static_cast<int>(shift) * m_lineHeight, textArea);
        // From the first row of the line that was last (it may have been
        // continued) down.
        const long long row = firstChanged - top;
        const int y = row < 0 ? 0 : kMargin + static_cast<int>(row) * m_lineHeight;
        if (y < viewport()->height()) viewport()->update(0, y, viewport()->width(), viewport()->height() - y);
    }
    emit textChanged();
}

QString CLogView::toPlainText() const {
    QString text;
    qsizetype size = 0;
    for (const QString& line : m_lines) size += line.size() + 1;
    text.reserve(size);
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (i > 0) text += QLatin1Char('\n');
        text += m_lines[i];
    }
    return text;
}

void CLogView::ScrollToEnd() {
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    m_following = true;
}

bool CLogView::IsFollowingEnd() const { return m_following; }

bool CLogView::IsScrolledToEnd() const { return verticalScrollBar()->value() == verticalScrollBar()->maximum(); }

bool CLogView::hasSelection() const { return !(m_anchor == m_cursor); }

QString CLogView::selectedText() const {
    if (!hasSelection()) return {};
    const Pos from = std::min(m_anchor, m_cursor);
    const Pos to = std::max(m_anchor, m_cursor);
    QString text;
    for (int line = from.line; line <= to.line; ++line) {
        const QString& s = m_lines[static_cast<std::size_t>(line)];
        const int a = line == from.line ? from.column : 0;
        const int b = line == to.line ? to.column : static_cast<int>(s.size());
        text += QStringView(s).mid(a, b - a);
        if (line != to.line) text += QLatin1Char('\n');
    }
    return text;
}

void CLogView::selectAll() {
    m_following = false;
    m_anchor = Pos{};
    m_cursor = Pos{LineCount() - 1, static_cast<int>(m_lines.back().size())};
    viewport()->update();
}

void CLogView::clearSelection() {
    if (!hasSelection()) return;
    m_anchor = m_cursor = Pos{};
    viewport()->update();
}

void CLogView::copy() { CopyTo(false); }

void CLogView::CopyTo(bool selectionClipboard) {
    if (!hasSelection()) return;
    QClipboard* clipboard = QApplication::clipboard();
    if (selectionClipboard && !clipboard->supportsSelection()) return;
    clipboard->setText(selectedText(), selectionClipboard ? QClipboard::Selection : QClipboard::Clipboard);
}

int CLogView::FullRows() const { return std::max(1, (viewport()->height() - kMargin) / m_lineHeight); }

void CLogView::UpdateScrollRange(bool toEnd) {
    const int rows = FullRows();
    static_cast<LogScrollBar*>(verticalScrollBar())->SetRows(rows, std::max(0, RowCount() - rows), toEnd);
    m_top = verticalScrollBar()->value();
}

void CLogView::scrollContentsBy(int dx, int dy) {
    (void)dx;
    m_top = verticalScrollBar()->value();
    if (m_scrolling) return;
    // Moved by the user (bar, wheel, keys, dragging a selection): following
    // the end again only when it has been brought there.
    m_following = IsScrolledToEnd();
    if (std::abs(dy) >= FullRows() + 1) {
        viewport()->update();
        return;
    }
    viewport()->scroll(0, dy * m_lineHeight,
                       QRect(0, kMargin, viewport()->width(), std::max(0, viewport()->height() - kMargin)));
}

void CLogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (std::max(1, LineWidth()) != m_wrapWidth) {
        Rewrap();
        return;
    }
    const bool atEnd = IsScrolledToEnd();
    m_scrolling = true;
    UpdateScrollRange(atEnd);
    m_scrolling = false;
    viewport()->update();
}

void CLogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        const QFontMetrics metrics(font());
        m_lineHeight = std::max(1, metrics.lineSpacing());
        m_ascent = metrics.ascent();
        m_indent = ContinuationIndentFor(metrics);
        // The rows and how many fit change with the font.
        Rewrap();
    } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        viewport()->update();
    }
}

bool CLogView::SelectedColumns(int line, int& from, int& to) const {
    if (!hasSelection()) return false;
    const Pos a = std::min(m_anchor, m_cursor);
    const Pos b = std::max(m_anchor, m_cursor);
    if (line < a.line || line > b.line) return false;
    from = line == a.line ? a.column : 0;
    to = line == b.line ? b.column : static_cast<int>(m_lines[static_cast<std::size_t>(line)].size());
    return from < to;
}

void CLogView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, palette().brush(QPalette::Base));
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));
    const int first = m_top + std::max(0, (area.top() - kMargin) / m_lineHeight);
    const int last = m_top + std::max(0, (area.bottom() - kMargin) / m_lineHeight);
    for (int row = first; row <= last && row < RowCount(); ++row) {
        const Row at = RowAt(row);
        if (at.from == at.to) continue;
        const QString& line = m_lines[static_cast<std::size_t>(at.line)];
        const QString text = at.from == 0 && at.to == line.size() ? line : line.mid(at.from, at.to - at.from);
        const int y = kMargin + (row - m_top) * m_lineHeight;
        const int x = kMargin + (at.from > 0 ? m_indent : 0);
        int from = 0;
        int to = 0;
        if (SelectedColumns(at.line, from, to) && std::max(from, at.from) < std::min(to, at.to)) {
            LineLayout layout(text, font());
            QTextLayout::FormatRange selection;
            selection.start = std::max(from, at.from) - at.from;
            selection.length = std::min(to, at.to) - std::max(from, at.from);
            selection.format.setBackground(palette().brush(QPalette::Highlight));
            selection.format.setForeground(palette().brush(QPalette::HighlightedText));
            layout.Layout().draw(&painter, QPointF(x, y), {selection});
        } else {
            painter.drawText(QPointF(x, y + m_ascent), text);
        }
    }
}

CLogView::Pos CLogView::HitTest(const QPoint& point) const {
    if (point.y() < kMargin && m_top == 0) return Pos{};
    const int row = point.y() < kMargin ? -1 : (point.y() - kMargin) / m_lineHeight;
    const int index = m_top + row;
    if (index < 0) return Pos{};
    if (index >= RowCount()) return Pos{LineCount() - 1, static_cast<int>(m_lines.back().size())};
    const Row at = RowAt(index);
    const QString text = m_lines[static_cast<std::size_t>(at.line)].mid(at.from, at.to - at.from);
    const int x = point.x() - kMargin - (at.from > 0 ? m_indent : 0);
    return Pos{at.line, at.from + LineLayout(text, font()).ColumnAt(x)};
}

void CLogView::SetSelectionEnd(const Pos& pos) {
    if (pos == m_cursor) return;
    m_cursor = pos;
    // Text being selected stays in view while lines arrive.
    if (hasSelection()) m_following = false;
    viewport()->update();
}

void CLogView::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (event == QKeySequence::MoveToStartOfDocument ||
               (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier)) {
        bar->triggerAction(QAbstractSlider::SliderToMinimum);
    } else if (event == QKeySequence::MoveToEndOfDocument ||
               (event->key() == Qt::Key_End && event->modifiers() == Qt::NoModifier)) {
        bar->triggerAction(QAbstractSlider::SliderToMaximum);
        m_following = true;
    } else {
        // Arrows and Page Up/Down scroll; anything else goes to the window.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void CLogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Pos pos = HitTest(event->position().toPoint());
    if (!(event->modifiers() & Qt::ShiftModifier)) {
        if (hasSelection()) viewport()->update();
        m_anchor = pos;
    }
    SetSelectionEnd(pos);
    m_selecting = true;
    event->accept();
}

void CLogView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    QPoint point = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls on.
    if (point.y() < 0) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        point.setY(0);
    } else if (point.y() >= viewport()->height()) {
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        point.setY(viewport()->height() - 1);
    }
    SetSelectionEnd(HitTest(point));
    event->accept();
}

void CLogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_selecting) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_selecting = false;
    // A click that leaves nothing selected, at the end: following again.
    if (!hasSelection() && IsScrolledToEnd()) m_following = true;
    CopyTo(true);
    event->accept();
}

void CLogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    const Pos pos = HitTest(event->position().toPoint());
    const QString& text = m_lines[static_cast<std::size_t>(pos.line)];
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(pos.column);
    int start = pos.column;
    if (!(words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem))) {
        const qsizetype previous = words.toPreviousBoundary();
        start = previous < 0 ? 0 : static_cast<int>(previous);
    }
    words.setPosition(pos.column);
    const qsizetype next = words.toNextBoundary();
    const int end = next < 0 ? static_cast<int>(text.size()) : static_cast<int>(next);
    m_anchor = Pos{pos.line, start};
    m_cursor = Pos{pos.line, end};
    m_selecting = false;
    if (hasSelection()) m_following = false;
    viewport()->update();
    CopyTo(true);
    event->accept();
}

void CLogView::contextMenuEvent(QContextMenuEvent* event) {
    // The entries of a read-only text box, in the toolkit's own words.
    QMenu menu(this);
    QAction* copyAction = menu.addAction(QIcon::fromTheme(QStringLiteral("edit-copy")),
                                         QCoreApplication::translate("QWidgetTextControl", "&Copy"));
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    connect(copyAction, &QAction::triggered, this, &CLogView::copy);
    menu.addSeparator();
    QAction* allAction = menu.addAction(QIcon::fromTheme(QStringLiteral("edit-select-all")),
                                        QCoreApplication::translate("QWidgetTextControl", "Select All"));
    allAction->setShortcut(QKeySequence::SelectAll);
    allAction->setEnabled(LineCount() > 1 || !m_lines.front().isEmpty());
    connect(allAction, &QAction::triggered, this, &CLogView::selectAll);
    menu.exec(event->globalPos());
}
