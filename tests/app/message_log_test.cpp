// The message log in the dialog: the box that mirrors the log, the view's
// backlog checked against the toolkit's own text, the scroll to the end, and
// appends from several threads. The log's text itself is tested in the core
// (message_log_buffer_test.cpp).
#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QScrollBar>
#include <QTextCursor>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "controls/log_view.h"
#include "report/message_log_buffer.h"
#include "app_test_util.h"
#include "platform/format.h"

using apptest::ProcessEvents;
using apptest::SensorSetup;
using apptest::StartDialog;
using apptest::TempDir;
using apptest::WaitForDisplay;

namespace {

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

QString WithoutCr(const std::string& utf8) { return QString::fromStdString(utf8).remove(QLatin1Char('\r')); }

}  // namespace

class MessageLogTest : public ::testing::Test {
protected:
    TempDir dir;
    SensorSetup sensors;
};

TEST_F(MessageLogTest, BoxMirrorsTheLogThroughTrimming) {
    auto dlg = StartDialog(dir.ExePath());
    for (int i = 0; i < 1200; ++i) {
        dlg->AppendLog(Format("2024/01/02 03:04:%02d %.6f %.6f\r\n", i % 60, 35.0 + i / 1e6, 139.0));
        if (i % 100 == 0) dlg->AppendLog("GPSセンサーが切り離されました\r\n");
        if (i % 333 == 0) dlg->AppendLog("continued ");
    }
    const std::string text = dlg->LogText();
    EXPECT_LE(text.size(), 32767u);
    EXPECT_GT(text.size(), 32767u - 100);
    // The old text left begins with a whole line.
    EXPECT_EQ(0u, text.find("2024/01/02 ")) << text.substr(0, 40);
    WaitForDisplay(*dlg);
    EXPECT_EQ(WithoutCr(text), Inside(dlg).m_logEdit->toPlainText());

    // Longer than the whole box.
    dlg->AppendLog(Repeat("長い行です。", 3000) + "\r\n" + Repeat("最後\r\n", 10));
    EXPECT_LE(dlg->LogText().size(), 32767u);
    WaitForDisplay(*dlg);
    EXPECT_EQ(WithoutCr(dlg->LogText()), Inside(dlg).m_logEdit->toPlainText());
    EXPECT_EQ(Repeat("最後\r\n", 10), dlg->LogText().substr(dlg->LogText().size() - 80));
}

TEST_F(MessageLogTest, ReadBackAndSelectedTheViewStaysWhileLinesArriveAndFollowsAgainAtTheEnd) {
    auto dlg = StartDialog(dir.ExePath());
    dlg->show();
    ProcessEvents();
    // Short lines, so that the log holds about 3,000 of them.
    auto line = [](int i) { return Format("fix %05d\r\n", i); };
    for (int i = 0; i < 2500; ++i) dlg->AppendLog(line(i));
    WaitForDisplay(*dlg);
    CLogView* view = Inside(dlg).m_logEdit;
    QScrollBar* bar = view->verticalScrollBar();
    ASSERT_TRUE(view->IsFollowingEnd());
    ASSERT_EQ(bar->maximum(), bar->value());

    // Read back: Ctrl+Home, then the scroll bar to the middle and Page Up;
    // a drag selects from the second row to the middle of the third.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(0, bar->value());
    bar->setValue(bar->maximum() / 2);
    QTest::keyClick(view, Qt::Key_PageUp);
    ASSERT_GT(bar->value(), 0);
    ASSERT_LT(bar->value(), bar->maximum());
    QWidget* port = view->viewport();
    const int lh = view->LineHeight();
    const int m = view->TextMargin();
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, QPoint(m, m + lh + lh / 2));
    const QPointF to(port->width() / 2, m + 2 * lh + lh / 2);
    QMouseEvent drag(QEvent::MouseMove, to, port->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &drag);
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, to.toPoint());
    const QString selected = view->selectedText();
    ASSERT_TRUE(selected.startsWith(view->LineAt(bar->value() + 1) + QLatin1Char('\n'))) << selected.toStdString();
    const QString topLine = view->LineAt(bar->value());
    const QImage before = port->grab().toImage();

    // 1,000 lines arrive, a display frame every 50; the log is trimmed at
    // its front meanwhile (the lines read back are younger than that).
    for (int i = 2500; i < 3500; ++i) {
        dlg->AppendLog(line(i));
        if (i % 50 == 0) WaitForDisplay(*dlg);
    }
    WaitForDisplay(*dlg);
    ProcessEvents();
    const QString logText = WithoutCr(dlg->LogText());
    ASSERT_FALSE(logText.contains(QStringLiteral("fix 00000"))) << "the log was not trimmed";
    EXPECT_EQ(logText, view->toPlainText());
    EXPECT_EQ(topLine, view->LineAt(bar->value()));
    EXPECT_EQ(selected, view->selectedText());
    EXPECT_EQ(before, port->grab().toImage()) << "what the user reads moved";
    EXPECT_FALSE(view->IsFollowingEnd());

    // Back at the end (Ctrl+End), the view follows again; the selection
    // stays on its text.
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(view->IsFollowingEnd());
    dlg->AppendLog("last\r\n");
    WaitForDisplay(*dlg);
    EXPECT_EQ(bar->maximum(), bar->value());
    EXPECT_EQ(QStringLiteral("last"), view->LineAt(view->LineCount() - 2));
    EXPECT_EQ(selected, view->selectedText());

    // Scrolled up with the scroll bar and down to its end again, too.
    bar->setValue(bar->maximum() / 2);
    const QString middle = view->LineAt(bar->value());
    dlg->AppendLog("one more\r\n");
    WaitForDisplay(*dlg);
    EXPECT_EQ(middle, view->LineAt(bar->value()));
    EXPECT_LT(bar->value(), bar->maximum());
    bar->setValue(bar->maximum());
    dlg->AppendLog("and another\r\n");
    WaitForDisplay(*dlg);
    EXPECT_EQ(bar->maximum(), bar->value());
    EXPECT_EQ(1, Inside(dlg).OnLogScroll(0, 0));
}
// Lines from a sensor's threads (through the event pump) and the dialog's
// own appends: each arrives whole, and each producer's in its order.
TEST_F(MessageLogTest, LinesFromSensorThreadsArriveWholeAndInOrder) {
    sensors.SetSensors(apptest::NamedSensors({"GPS"}));
    auto dlg = StartDialog(dir.ExePath());
    Inside(dlg).OnStartReceive();
    const std::string start = dlg->LogText();
    constexpr int kLines = 1200;
    std::atomic<int> running{2};
    auto producer = [&](int thread) {
        for (int i = 0; i < kLines; ++i) Inside(dlg).OnSensorLogLine(Format("T%d %05d\r\n", thread, i));
        --running;
    };
    std::thread one(producer, 1);
    std::thread two(producer, 2);
    // The dialog's thread keeps working meanwhile, appending too.
    int own = 0;
    while (running.load() > 0) {
        if (own < 300) dlg->AppendLog(Format("UI %05d\r\n", own++));
        ProcessEvents();
    }
    one.join();
    two.join();
    while (Inside(dlg).SensorEventPump().Size() > 0) ProcessEvents();

    const std::string text = dlg->LogText().substr(start.size());
    int next[3] = {0, 0, 0};
    int uiNext = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find("\r\n", pos);
        ASSERT_NE(std::string::npos, end);
        const std::string line = text.substr(pos, end - pos);
        ASSERT_EQ(8u, line.size()) << line;
        if (line[0] == 'T') {
            const int thread = line[1] - '0';
            ASSERT_TRUE(thread == 1 || thread == 2) << line;
            EXPECT_EQ(next[thread], std::stoi(line.substr(3))) << line;
            next[thread] = std::stoi(line.substr(3)) + 1;
        } else {
            ASSERT_EQ("UI", line.substr(0, 2));
            EXPECT_EQ(uiNext++, std::stoi(line.substr(3)));
        }
        pos = end + 2;
    }
    EXPECT_EQ(kLines, next[1]);
    EXPECT_EQ(kLines, next[2]);
    EXPECT_EQ(own, uiNext);
}

TEST(LogViewBacklog, FoldsAnyRunOfAppendsIntoOneCatchUp) {
    // A view repeats the backlog at random moments; it must always end equal
    // to the log without its CRs, through trimming, over-long texts,
    // multibyte and four-byte characters and continued lines.
    const std::vector<std::string> texts = {
        "2024/01/02 03:04:05 35.000000 139.000000\r\n",
        "GPSセンサーが切り離されました\r\n",
        "continued ",
        "𝄞 four bytes\r\n",
        "a\r\nb\r\nc\r\n",
        std::string(70, 'x') + "\r\n",
        Repeat("長い", 60) + "\r\nend\r\n",
        "",
    };
    for (const std::size_t capacity : {std::size_t{0}, std::size_t{50}, std::size_t{200}, std::size_t{1000}}) {
        SCOPED_TRACE(capacity);
        LogBuffer log(capacity);
        LogViewBacklog backlog(log.Size());
        QString view;
        unsigned seed = 7;
        auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
        for (int step = 0; step < 3000; ++step) {
            backlog.Add(log.Append(texts[next() % texts.size()]));
            if (next() % 5 != 0) continue;
            // Catch up, as the box does.
            if (backlog.Reset()) {
                view = WithoutCr(backlog.Inserted());
            } else {
                ASSERT_LE(backlog.DroppedUnits(), static_cast<std::size_t>(view.size()));
                view.remove(0, static_cast<qsizetype>(backlog.DroppedUnits()));
                view += WithoutCr(backlog.Inserted());
            }
            backlog.CaughtUp(log.Size());
            ASSERT_TRUE(backlog.Empty());
            ASSERT_EQ(WithoutCr(log.Text()), view) << "step " << step;
        }
    }
}

TEST_F(MessageLogTest, ABurstOfAppendsIsDrawnOnceWithTheFinalText) {
    auto dlg = StartDialog(dir.ExePath());
    dlg->show();
    WaitForDisplay(*dlg);
    int changes = 0;
    QObject::connect(Inside(dlg).m_logEdit, &CLogView::textChanged, [&changes] { ++changes; });
    const QString before = Inside(dlg).m_logEdit->toPlainText();

    // Enough lines to trim the log several times over, all before the event
    // loop runs again.
    for (int i = 0; i < 3000; ++i)
        dlg->AppendLog(Format("2024/01/02 03:%02d:%02d %.6f 139.0\r\n", i / 60 % 60, i % 60, 35.0 + i / 1e6));
    EXPECT_TRUE(dlg->DisplayPending());
    EXPECT_EQ(before, Inside(dlg).m_logEdit->toPlainText());  // nothing drawn per append
    EXPECT_EQ(0, changes);

    WaitForDisplay(*dlg);
    EXPECT_FALSE(dlg->DisplayPending());
    EXPECT_EQ(WithoutCr(dlg->LogText()), Inside(dlg).m_logEdit->toPlainText());
    EXPECT_LE(changes, 2);  // one catch-up: a removal and an insertion at most
    EXPECT_TRUE(Inside(dlg).m_logEdit->IsScrolledToEnd());
    QScrollBar* bar = Inside(dlg).m_logEdit->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), bar->value());

    // With nothing new, nothing is drawn again.
    changes = 0;
    dlg->FlushDisplay();
    WaitForDisplay(*dlg);
    EXPECT_EQ(0, changes);

    // A later single append is shown as well.
    dlg->AppendLog("last\r\n");
    WaitForDisplay(*dlg);
    EXPECT_TRUE(Inside(dlg).m_logEdit->toPlainText().endsWith(QStringLiteral("last\n")));
}
