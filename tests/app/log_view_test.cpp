// The log view: its text through any run of edits, what it paints when a
// line is appended at the bottom, selection, copying and keyboard scrolling.
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "app_test_util.h"
#include "controls/log_view.h"

using apptest::ProcessEvents;

namespace {

// Records the rectangles the view's viewport is asked to paint.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* viewport) { viewport->installEventFilter(this); }
    std::vector<QRect> rects;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) rects.push_back(r);
        }
        return QObject::eventFilter(watched, event);
    }
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int Count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++m_count;
        return QObject::eventFilter(watched, event);
    }

private:
    int m_count = 0;
};

QString Line(int i) {
    return QStringLiteral("2026/12/17 03:02:%1 35.%2 139.772990\n")
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .arg(i, 6, 10, QLatin1Char('0'));
}

class LogViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(400, 300);
        view = new CLogView(&window);
        view->setGeometry(10, 10, 300, 170);
        window.show();
        ProcessEvents();
    }

    // What the window shows on the screen, and what it shows when drawn
    // afresh.
    QImage OnScreen() { return window.screen()->grabWindow(window.winId()).toImage(); }
    QImage Fresh() { return window.grab().toImage(); }

    QWidget window;
    CLogView* view = nullptr;
};

}  // namespace

TEST_F(LogViewTest, AnyRunOfEditsLeavesTheTextTheyDescribe) {
    std::mt19937 random(13);
    QString expected;
    const QString pieces[] = {QStringLiteral("GPSセンサーが切り離されました\n"),
                              Line(7),
                              QStringLiteral("continued "),
                              QStringLiteral("\n"),
                              QString::fromUtf8("𠮷野家\n"),
                              QString(),
                              QStringLiteral("a\nb\nc")};
    for (int step = 0; step < 2000; ++step) {
        // Drop whole lines from the front, now and then part of a line or all.
        std::size_t dropped = 0;
        const int kind = static_cast<int>(random() % 10);
        if (kind < 5) {
            const int lines = static_cast<int>(random() % 3);
            qsizetype at = 0;
            for (int i = 0; i < lines; ++i) {
                const qsizetype lineBreak = expected.indexOf(QLatin1Char('\n'), at);
                if (lineBreak < 0) break;
                at = lineBreak + 1;
            }
            dropped = static_cast<std::size_t>(at);
        } else if (kind == 5) {
            dropped = static_cast<std::size_t>(random() % (expected.size() + 1));
        }
        const QString& inserted = pieces[random() % std::size(pieces)];
        expected = expected.mid(static_cast<qsizetype>(dropped)) + inserted;
        view->Edit(dropped, inserted);
        ASSERT_EQ(expected, view->toPlainText()) << "step " << step;
        ASSERT_EQ(expected.count(QLatin1Char('\n')) + 1, view->LineCount()) << "step " << step;
        ASSERT_TRUE(view->IsScrolledToEnd()) << "step " << step;
        if (step % 200 == 0) ProcessEvents();
    }
    view->SetText(QStringLiteral("one\ntwo"));
    EXPECT_EQ(QStringLiteral("one\ntwo"), view->toPlainText());
    EXPECT_EQ(2, view->LineCount());
}

TEST_F(LogViewTest, AnAppendedLinePaintsTheBottomOnlyAndTheScreenMatchesAFreshDrawing) {
    QString text;
    for (int i = 0; i < 200; ++i) text += Line(i);
    view->SetText(text);
    ProcessEvents();
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_GE(view->viewport()->height(), 6 * view->LineHeight());

    PaintRecorder recorder(view->viewport());
    PaintCounter barPaints(bar);

    // As the full log does: the oldest line goes, a new one comes.
    for (int i = 200; i < 260; ++i) {
        recorder.rects.clear();
        view->Edit(static_cast<std::size_t>(Line(i - 200).size()), Line(i));
        ProcessEvents();
        ASSERT_FALSE(recorder.rects.empty()) << i;
        int height = 0;
        for (const QRect& r : recorder.rects) height += r.height();
        // The new line and the empty line after it, with the part row below.
        EXPECT_LE(height, 3 * view->LineHeight()) << i;
        EXPECT_LT(height, view->viewport()->height() / 2) << i;
    }
    EXPECT_EQ(0, barPaints.Count());  // same range, same position
    EXPECT_EQ(Fresh(), OnScreen());

    // Lines added without a drop move the scroll bar; the view is still
    // painted from the changed line down only.
    recorder.rects.clear();
    view->Edit(0, Line(300) + Line(301));
    ProcessEvents();
    int height = 0;
    for (const QRect& r : recorder.rects) height += r.height();
    EXPECT_LE(height, 4 * view->LineHeight());
    EXPECT_EQ(bar->maximum(), bar->value());
    EXPECT_EQ(Fresh(), OnScreen());

    // A text continued on its last line, and scrolling by the user.
    view->Edit(0, QStringLiteral("continued "));
    view->Edit(0, QStringLiteral("and ended\n"));
    ProcessEvents();
    EXPECT_EQ(Fresh(), OnScreen());
    bar->setValue(bar->value() - 3);
    ProcessEvents();
    EXPECT_EQ(Fresh(), OnScreen());
    bar->setValue(0);
    ProcessEvents();
    EXPECT_EQ(Fresh(), OnScreen());
    // Scrolled back to the top, an edit leaves the view there (its top
    // line is the one dropped, so the next one takes its place).
    view->Edit(static_cast<std::size_t>(Line(60).size()), Line(400));
    ProcessEvents();
    EXPECT_EQ(0, bar->value());
    EXPECT_EQ(Fresh(), OnScreen());
    bar->setValue(bar->maximum());
    view->Edit(static_cast<std::size_t>(Line(61).size()), Line(401));
    ProcessEvents();
    EXPECT_EQ(bar->maximum(), bar->value());
    EXPECT_EQ(Fresh(), OnScreen());
}

TEST_F(LogViewTest, MouseSelectionCopiesAndEditsKeepIt) {
    view->SetText(QStringLiteral("first line\nsecond line\nthird\n"));
    ProcessEvents();
    QWidget* port = view->viewport();
    const int lh = view->LineHeight();
    const int m = view->TextMargin();
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, QPoint(m, m + lh / 2));
    // A drag to the end of the second line.
    const QPointF to(port->width() - 2, m + lh + lh / 2);
    QMouseEvent move(QEvent::MouseMove, to, port->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &move);
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, QPoint(port->width() - 2, m + lh + lh / 2));
    ASSERT_TRUE(view->hasSelection());
    EXPECT_EQ(QStringLiteral("first line\nsecond line"), view->selectedText());

    QApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QStringLiteral("first line\nsecond line"), QApplication::clipboard()->text());

    // Shift+click extends the selection into the third line.
    QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier, QPoint(m + 1, m + 2 * lh + lh / 2));
    EXPECT_EQ(QStringLiteral("first line\nsecond line\n"), view->selectedText());

    // Double-click takes a word.
    QTest::mouseDClick(port, Qt::LeftButton, Qt::NoModifier, QPoint(m + 2, m + lh + lh / 2));
    EXPECT_EQ(QStringLiteral("second"), view->selectedText());

    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view->toPlainText(), view->selectedText());
    view->copy();
    EXPECT_EQ(view->toPlainText(), QApplication::clipboard()->text());

    // The selection stays on its text while lines come and go.
    view->Edit(0, QStringLiteral("more\n"));
    EXPECT_EQ(view->toPlainText(), view->selectedText() + QStringLiteral("more\n"));
    view->Edit(static_cast<std::size_t>(QStringLiteral("first line\nsec").size()), QString());
    EXPECT_EQ(QStringLiteral("ond line\nthird\n"), view->selectedText());
    view->clearSelection();
    EXPECT_EQ(QString(), view->selectedText());
    // Text cannot be typed in.
    QTest::keyClicks(view, QStringLiteral("xyz"));
    EXPECT_EQ(QStringLiteral("ond line\nthird\nmore\n"), view->toPlainText());
}

TEST_F(LogViewTest, ContextMenuOffersCopyWhenSelectedAndSelectAll) {
    view->SetText(QStringLiteral("a line\n"));
    ProcessEvents();
    struct Entry {
        QString text;
        bool enabled;
    };
    for (const bool selected : {false, true}) {
        if (selected) view->selectAll();
        std::vector<Entry> entries;
        QTimer::singleShot(0, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : menu->actions())
                    if (!a->isSeparator()) entries.push_back({a->text(), a->isEnabled()});
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), view->viewport()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(view->viewport(), &event);
        ASSERT_EQ(2u, entries.size());
        EXPECT_TRUE(entries[0].text.contains(QStringLiteral("Copy"))) << entries[0].text.toStdString();
        EXPECT_EQ(selected, entries[0].enabled);
        EXPECT_TRUE(entries[1].text.contains(QStringLiteral("Select All"))) << entries[1].text.toStdString();
        EXPECT_TRUE(entries[1].enabled);
    }
}

TEST_F(LogViewTest, KeysScrollTheView) {
    QString text;
    for (int i = 0; i < 100; ++i) text += Line(i);
    view->SetText(text);
    ProcessEvents();
    QScrollBar* bar = view->verticalScrollBar();
    const int end = bar->maximum();
    ASSERT_EQ(end, bar->value());
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int expected;
    } cases[] = {
        {Qt::Key_Up, Qt::NoModifier, end - 1},
        {Qt::Key_PageUp, Qt::NoModifier, end - 1 - bar->pageStep()},
        {Qt::Key_Home, Qt::ControlModifier, 0},
        {Qt::Key_Down, Qt::NoModifier, 1},
        {Qt::Key_PageDown, Qt::NoModifier, 1 + bar->pageStep()},
        {Qt::Key_End, Qt::ControlModifier, end},
        {Qt::Key_Home, Qt::NoModifier, 0},
        {Qt::Key_End, Qt::NoModifier, end},
    };
    for (const Case& c : cases) {
        QTest::keyClick(view, c.key, c.modifiers);
        EXPECT_EQ(c.expected, bar->value()) << c.key;
        ProcessEvents();
        EXPECT_EQ(Fresh(), OnScreen()) << c.key;
    }
}

TEST_F(LogViewTest, AHandleThatMovesRepaintsItsOldAndNewPlaceNotTheWholeBar) {
    QScrollBar* bar = view->verticalScrollBar();
    for (int i = 0; i < 20; ++i) view->Edit(0, Line(i));
    ProcessEvents();
    PaintRecorder barPaints(bar);
    int moved = 0;
    // A young log: the handle shrinks and moves down with every line.
    for (int i = 20; i < 60; ++i) {
        barPaints.rects.clear();
        view->Edit(0, Line(i));
        ProcessEvents();
        if (barPaints.rects.empty()) continue;
        ++moved;
        int height = 0;
        for (const QRect& r : barPaints.rects) height += r.height();
        EXPECT_LT(height, bar->height()) << i;
    }
    EXPECT_GT(moved, 0);
    // The parts drawn add up to the bar drawn afresh.
    EXPECT_EQ(Fresh(), OnScreen());
    // Scrolled back to the top by the user: the arrows' look changes too,
    // which repaints the whole bar, and the screen stays right.
    bar->setValue(0);
    ProcessEvents();
    EXPECT_EQ(Fresh(), OnScreen());
}

TEST_F(LogViewTest, AGrowingLogDrawsItsScrollBarOnlyWhenTheHandleMoves) {
    QScrollBar* bar = view->verticalScrollBar();
    PaintCounter barPaints(bar);
    int paintsAt100 = 0;
    for (int i = 0; i < 300; ++i) {
        view->Edit(0, Line(i));
        ProcessEvents();
        if (i == 100) paintsAt100 = barPaints.Count();
        ASSERT_EQ(bar->maximum(), bar->value()) << i;
    }
    // From a hundred lines on the handle is at its least length, at the
    // bottom: nothing to draw again, though range and value changed.
    EXPECT_GT(paintsAt100, 0);
    EXPECT_EQ(paintsAt100, barPaints.Count());
    EXPECT_EQ(Fresh(), OnScreen());
}

// A line longer than the view is wide takes rows of the view's width, none
// cut and nothing lost; it is selected and copied as the one line it is.
TEST_F(LogViewTest, ALongLineWrapsAtTheViewsWidthAndIsCopiedAsOneLine) {
    const QString longLines[] = {
        QStringLiteral("シリアル: /dev/ttyUSB42（データを受信していますが、NMEAセンテンスがありません: "
                       "バイナリ形式の受信機？）"),
        QStringLiteral("NMEAファイルを出力フォルダー /media/user/USB DISK/logs/2026 に書けません（No space "
                       "left on device）"),
        // One word longer than a row: broken inside it.
        QString(120, QLatin1Char('x')),
    };
    view->SetText(QStringLiteral("short\n"));
    for (const QString& line : longLines) view->Edit(0, line + QLatin1Char('\n'));
    ProcessEvents();
    ASSERT_EQ(5, view->LineCount());
    EXPECT_EQ(1, view->RowsOf(0));
    const QFontMetrics metrics(view->font());
    for (int line = 1; line <= 3; ++line) {
        SCOPED_TRACE(line);
        EXPECT_GE(view->RowsOf(line), 2);
        // The line's rows, in order, give it back whole, each within the
        // width (a row may end in the space it was broken at).
        QString joined;
        for (int row = 0; row < view->RowCount(); ++row) {
            const CLogView::Row at = view->RowAt(row);
            if (at.line != line) continue;
            EXPECT_EQ(joined.size(), at.from);
            const QString piece = view->LineAt(line).mid(at.from, at.to - at.from);
            const int indent = at.from > 0 ? view->ContinuationIndent() : 0;
            EXPECT_LE(metrics.horizontalAdvance(piece.trimmed()) + indent, view->LineWidth()) << piece.toStdString();
            joined += piece;
        }
        EXPECT_EQ(longLines[line - 1], joined);
    }
    EXPECT_EQ(view->RowCount(), view->verticalScrollBar()->maximum() + view->verticalScrollBar()->pageStep());
    EXPECT_TRUE(view->IsScrolledToEnd());
    EXPECT_EQ(Fresh(), OnScreen());

    // A drag from the first row of the first long line to the end of its
    // last row selects and copies that line without a line break.
    view->verticalScrollBar()->setValue(0);
    ProcessEvents();
    QWidget* port = view->viewport();
    const int lh = view->LineHeight();
    const int m = view->TextMargin();
    const int lastRow = view->RowsOf(1);  // row 0 is "short"
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, QPoint(m, m + lh + lh / 2));
    const QPointF to(port->width() - 2, m + lastRow * lh + lh / 2);
    QMouseEvent drag(QEvent::MouseMove, to, port->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &drag);
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, to.toPoint());
    EXPECT_EQ(longLines[0], view->selectedText());
    QApplication::clipboard()->clear();
    view->copy();
    EXPECT_EQ(longLines[0], QApplication::clipboard()->text());
    ProcessEvents();
    EXPECT_EQ(Fresh(), OnScreen());  // the selection drawn row by row

    // A click on the second row lands in the line, past its first row.
    QTest::mouseClick(port, Qt::LeftButton, Qt::NoModifier, QPoint(m + 1, m + 2 * lh + lh / 2));
    QTest::mouseClick(port, Qt::LeftButton, Qt::ShiftModifier, QPoint(port->width() - 2, m + 2 * lh + lh / 2));
    const CLogView::Row second = view->RowAt(2);
    ASSERT_EQ(1, second.line);
    EXPECT_EQ(longLines[0].mid(second.from, second.to - second.from), view->selectedText());

    // Select all and copy: the text, wrapped lines unbroken.
    view->selectAll();
    view->copy();
    EXPECT_EQ(view->toPlainText(), QApplication::clipboard()->text());
    EXPECT_EQ(4, QApplication::clipboard()->text().count(QLatin1Char('\n')));
}

// A wrapped line costs the rows it takes, not a repaint of the view, and
// the view follows the end by rows; narrower, the lines take more rows and
// the view is still at the end.
TEST_F(LogViewTest, WrappedLinesKeepTheCheapRepaintAndTheEnd) {
    QString text;
    for (int i = 0; i < 100; ++i) text += Line(i);
    view->SetText(text);
    ProcessEvents();
    PaintRecorder recorder(view->viewport());
    const QString longLine = QStringLiteral("GPSセンサー ") + QStringLiteral("とても長い名前の受信機 ").repeated(10);
    for (int i = 0; i < 10; ++i) {
        recorder.rects.clear();
        view->Edit(static_cast<std::size_t>(view->LineAt(0).size() + 1),
                   i % 2 ? Line(i) : longLine + QLatin1Char('\n'));
        ProcessEvents();
        int height = 0;
        for (const QRect& r : recorder.rects) height += r.height();
        const int rows = view->RowsOf(view->LineCount() - 2);
        EXPECT_LE(height, (rows + 2) * view->LineHeight()) << i;
        EXPECT_LT(height, view->viewport()->height()) << i;
        ASSERT_TRUE(view->IsScrolledToEnd()) << i;
    }
    EXPECT_EQ(Fresh(), OnScreen());

    const int rowsBefore = view->RowCount();
    view->setGeometry(10, 10, 200, 170);
    ProcessEvents();
    EXPECT_GT(view->RowCount(), rowsBefore);
    EXPECT_TRUE(view->IsScrolledToEnd());
    EXPECT_TRUE(view->IsFollowingEnd());
    EXPECT_EQ(Fresh(), OnScreen());

    // Scrolled back, a resize keeps the same text at the top.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    const CLogView::Row top = view->RowAt(view->verticalScrollBar()->value());
    view->setGeometry(10, 10, 300, 170);
    ProcessEvents();
    const CLogView::Row now = view->RowAt(view->verticalScrollBar()->value());
    EXPECT_EQ(top.line, now.line);
    EXPECT_LE(now.from, top.from);
    EXPECT_GT(now.to, top.from);
}
