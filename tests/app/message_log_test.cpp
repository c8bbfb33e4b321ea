// The message log: the bounded scroll-back, the box that mirrors it, the
// scroll to the end, and appends from several threads.
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "app/message_log.h"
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

TEST(LogBuffer, TrimsWholeLinesOldestFirst) {
    struct Case {
        const char* what;
        std::vector<std::string> before;
        std::string text;
        std::string expected;
        std::size_t droppedLines;
    } cases[] = {
        {"empty box, short line", {}, "abc\r\n", "abc\r\n", 0},
        {"exact fit", {"0123456789\r\n"}, "abcdef\r\n", "0123456789\r\nabcdef\r\n", 0},
        {"one byte over", {"0123456789\r\n"}, "abcdefg\r\n", "abcdefg\r\n", 1},
        {"several lines", {"a\r\nb\r\nc\r\nd\r\ne\r\n"}, "0123456789\r\n", "d\r\ne\r\n0123456789\r\n", 3},
        {"one line without a break", {"0123456789012345"}, "abcde\r\n", "abcde\r\n", 1},
        {"lines of the box, not appends", {"x\r\ny\r\n"}, "1234567\r\n1234\r\n", "y\r\n1234567\r\n1234\r\n", 1},
        {"continued line", {"abc"}, "def\r\n", "abcdef\r\n", 0},
        {"last line without a break goes too", {"0123456789\r\nabcde"}, "ABCDEFGHIJKLMN\r\n",
         "ABCDEFGHIJKLMN\r\n", 2},
        {"empty text", {"abc\r\n"}, "", "abc\r\n", 0},
        {"invalid UTF-8 is replaced", {}, "a\xff\r\n", "a\xef\xbf\xbd\r\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogBuffer log(20);
        for (const std::string& t : c.before) log.Append(t);
        const std::string old = log.Text();
        const LogBuffer::Change change = log.Append(c.text);
        EXPECT_EQ(c.expected, log.Text());
        EXPECT_EQ(c.droppedLines, change.droppedLines);
        EXPECT_LE(log.Size(), 20u);
        // The change describes exactly what happened.
        EXPECT_EQ(old.substr(0, change.dropped.size()), change.dropped);
        EXPECT_EQ(old.substr(change.dropped.size()) + change.inserted, log.Text());
    }
}

TEST(LogBuffer, TextLongerThanTheCapacityKeepsItsNewestWholeLines) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"cut at a line start", "AAAAAAAA\r\nBBBBBBBB\r\nCCCCCCCC\r\n", "BBBBBBBB\r\nCCCCCCCC\r\n"},
        // Only "BB\r\n" is kept, and the old line still fits beside it.
        {"cut inside a line", "AAAAAAAAAAAAAAA\r\nBB\r\n", "old line\r\nBB\r\n"},
        {"one long line", std::string(25, 'x'), std::string(20, 'x')},
        {"one long line with its break", std::string(25, 'x') + "\r\n", std::string(18, 'x') + "\r\n"},
        {"cut inside a character", Repeat("あ", 10), Repeat("あ", 6)},
        {"cut between CR and LF", "xxxx\r\n" + std::string(19, 'y'), std::string(19, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogBuffer log(20);
        log.Append("old line\r\n");
        log.Append(c.text);
        EXPECT_EQ(c.expected, log.Text());
        EXPECT_LE(log.Size(), 20u);
    }
    // Degenerate capacity: nothing fits, nothing loops.
    LogBuffer none(0);
    none.Append("abc\r\n");
    EXPECT_EQ("", none.Text());
}

TEST(LogBuffer, DefaultCapacityIs32767Bytes) {
    LogBuffer log;
    EXPECT_EQ(32767u, log.Capacity());
    // 819 lines of 40 bytes and one of 7 fill it exactly.
    const std::string line = std::string(38, 'L') + "\r\n";
    for (int i = 0; i < 819; ++i) log.Append(Format("%04d", i) + line.substr(4));
    log.Append("abcde\r\n");
    ASSERT_EQ(32767u, log.Size());

    // A new line of 40 bytes drops exactly the oldest line.
    const LogBuffer::Change change = log.Append(std::string(38, 'N') + "\r\n");
    EXPECT_EQ(1u, change.droppedLines);
    EXPECT_EQ(32767u, log.Size());
    EXPECT_EQ(0u, log.Text().find("0001"));

    // Multibyte text counts in bytes: 14 characters of 3 bytes + CR LF.
    const std::string japanese = Repeat("受", 14) + "\r\n";
    ASSERT_EQ(44u, japanese.size());
    log.Append(japanese);
    EXPECT_EQ(0u, log.Text().find("0003"));
    EXPECT_LE(log.Size(), 32767u);
}

TEST(LogQueue, KeepsTheOrderAndSignalsOnlyTheFirstText) {
    LogQueue queue;
    EXPECT_TRUE(queue.Empty());
    EXPECT_TRUE(queue.Push("a"));
    EXPECT_FALSE(queue.Push("b"));
    EXPECT_FALSE(queue.Empty());
    const std::deque<std::string> taken = queue.TakeAll();
    EXPECT_EQ((std::deque<std::string>{"a", "b"}), taken);
    EXPECT_TRUE(queue.Empty());
    EXPECT_TRUE(queue.Push("c"));
}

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
    EXPECT_EQ(WithoutCr(text), dlg->m_logEdit->toPlainText());

    // Longer than the whole box.
    dlg->AppendLog(Repeat("長い行です。", 3000) + "\r\n" + Repeat("最後\r\n", 10));
    EXPECT_LE(dlg->LogText().size(), 32767u);
    WaitForDisplay(*dlg);
    EXPECT_EQ(WithoutCr(dlg->LogText()), dlg->m_logEdit->toPlainText());
    EXPECT_EQ(Repeat("最後\r\n", 10), dlg->LogText().substr(dlg->LogText().size() - 80));
}

TEST_F(MessageLogTest, ScrollsToTheEndAfterTheLoopRuns) {
    auto dlg = StartDialog(dir.ExePath());
    dlg->show();
    ProcessEvents();
    for (int i = 0; i < 300; ++i) dlg->AppendLog(Format("line %d\r\n", i));
    WaitForDisplay(*dlg);
    // A selection made by the user gives way to the caret at the end.
    dlg->m_logEdit->selectAll();
    dlg->m_logEdit->verticalScrollBar()->setValue(0);
    dlg->AppendLog("last\r\n");
    WaitForDisplay(*dlg);
    QScrollBar* bar = dlg->m_logEdit->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->maximum(), bar->value());
    EXPECT_FALSE(dlg->m_logEdit->hasSelection());
    EXPECT_TRUE(dlg->m_logEdit->IsScrolledToEnd());
    EXPECT_EQ(1, dlg->OnLogScroll(0, 0));
}

TEST_F(MessageLogTest, AppendsFromOtherThreadsArriveWholeAndInOrder) {
    auto dlg = StartDialog(dir.ExePath());
    const std::string start = dlg->LogText();
    constexpr int kLines = 1200;
    std::atomic<int> running{2};
    auto producer = [&](int thread) {
        for (int i = 0; i < kLines; ++i) dlg->AppendLog(Format("T%d %05d\r\n", thread, i));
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
    ProcessEvents();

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
        "2024/01/02 03:04:05 35.000000 139.000000\r\n", "GPSセンサーが切り離されました\r\n", "continued ",
        "𝄞 four bytes\r\n", "a\r\nb\r\nc\r\n", std::string(70, 'x') + "\r\n", Repeat("長い", 60) + "\r\nend\r\n", "",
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
    QObject::connect(dlg->m_logEdit, &CLogView::textChanged, [&changes] { ++changes; });
    const QString before = dlg->m_logEdit->toPlainText();

    // Enough lines to trim the log several times over, all before the event
    // loop runs again.
    for (int i = 0; i < 3000; ++i) dlg->AppendLog(Format("2024/01/02 03:%02d:%02d %.6f 139.0\r\n", i / 60 % 60, i % 60, 35.0 + i / 1e6));
    EXPECT_TRUE(dlg->DisplayPending());
    EXPECT_EQ(before, dlg->m_logEdit->toPlainText());  // nothing drawn per append
    EXPECT_EQ(0, changes);

    WaitForDisplay(*dlg);
    EXPECT_FALSE(dlg->DisplayPending());
    EXPECT_EQ(WithoutCr(dlg->LogText()), dlg->m_logEdit->toPlainText());
    EXPECT_LE(changes, 2);  // one catch-up: a removal and an insertion at most
    EXPECT_TRUE(dlg->m_logEdit->IsScrolledToEnd());
    QScrollBar* bar = dlg->m_logEdit->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), bar->value());

    // With nothing new, nothing is drawn again.
    changes = 0;
    dlg->FlushDisplay();
    WaitForDisplay(*dlg);
    EXPECT_EQ(0, changes);

    // A later single append is shown as well.
    dlg->AppendLog("last\r\n");
    WaitForDisplay(*dlg);
    EXPECT_TRUE(dlg->m_logEdit->toPlainText().endsWith(QStringLiteral("last\n")));
}
