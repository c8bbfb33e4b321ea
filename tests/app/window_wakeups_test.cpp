// What the windows do per report beyond the work: each report repaints at
// most once what it changed (the log box, the detail text's changed lines,
// the sky view while shown) and nothing that is hidden; and once the
// reports stop no timer is left running in any window.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app_test_util.h"
#include "detail/detail_dlg.h"
#include "platform/rect.h"
#include "support/test_time.h"
#include "zantrope_dlg_access.h"

using apptest::ProcessEvents;
using apptest::SensorSetup;
using apptest::StartDialog;
using apptest::TempDir;

namespace {

// Paint events and the painted height, per watched widget.
class PaintLog : public QObject {
public:
    void Watch(QWidget* widget, const char* name) {
        m_names[widget] = name;
        widget->installEventFilter(this);
    }
    int Paints(const char* name) const { return Get(name).paints; }
    int Height(const char* name) const { return Get(name).height; }
    void Clear() { m_counts.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            Count& c = m_counts[m_names[watched]];
            ++c.paints;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) c.height += r.height();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    struct Count {
        int paints = 0;
        int height = 0;
    };
    Count Get(const char* name) const {
        const auto it = m_counts.find(name);
        return it == m_counts.end() ? Count{} : it->second;
    }
    std::map<QObject*, std::string> m_names;
    std::map<std::string, Count> m_counts;
};

// The objects of a window and its children with a timer registered.
std::vector<std::string> RunningTimers(QObject* root) {
    std::vector<std::string> out;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    QList<QObject*> objects = root->findChildren<QObject*>();
    objects.push_back(root);
    for (QObject* o : objects)
        if (!dispatcher->registeredTimers(o).isEmpty())
            out.push_back(std::string(o->metaObject()->className()) + " " + o->objectName().toStdString());
    return out;
}

class WindowWakeupsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.File("out"));
        dir.Write("zantrope.ini", "[LOG]\nLOGOUT=1\nLOGDIR=" + dir.File("out") + "\n");
        dlg = StartDialog(dir.ExePath());
        ASSERT_EQ(ConnectionState::Connected, Inside(dlg).CurrentEnableState());
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        // A log that has run a while: its scroll bar's handle is at its
        // least length.
        for (int i = 0; i < 400; ++i) dlg->AppendLog("2026/01/01 00:00:00 35.000000 139.000000\r\n");
        Inside(dlg).OnShowDetail();
        detail = Inside(dlg).m_detailDlg;
        ASSERT_NE(nullptr, detail);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(detail));
        Inside(dlg).OnStartReceive();
        ASSERT_EQ(ConnectionState::Receiving, Inside(dlg).CurrentEnableState());
        paints.Watch(Inside(dlg).m_logEdit->viewport(), "log");
        paints.Watch(Inside(dlg).m_logEdit->verticalScrollBar(), "log bar");
        paints.Watch(detail->m_textEdit->viewport(), "text");
        paints.Watch(detail->m_skyView, "sky");
    }

    // One report, handled and shown as the window thread does when it
    // comes alone; the painting it caused done.
    void OneReport() {
        const ComPtr<MemoryReport> report = NumberedReport(next++);
        Inside(dlg).OnSensorDataUpdated(report.Get());
        ASSERT_TRUE(QTest::qWaitFor([&] { return Inside(dlg).SensorEventPump().Size() == 0; }, 5000));
        apptest::WaitForDisplay(*dlg);
        ProcessEvents();
    }

    ScopedTimeZone zone{"Asia/Tokyo"};
    TempDir dir;
    SensorSetup setup{apptest::NamedSensors({"GPS"})};
    std::unique_ptr<CZantropeDlg> dlg;
    CDetailDlg* detail = nullptr;
    PaintLog paints;
    int next = 1;
};

}  // namespace

TEST_F(WindowWakeupsTest, EachReportRepaintsAtMostOnceWhatItChangedAndNothingHidden) {
    struct Case {
        int view;
        // Paints per report at most: the log box, its scroll bar, the text
        // box, the sky view.
        int log, bar, text, sky;
    };
    const Case cases[] = {{0, 1, 0, 1, 0}, {1, 1, 0, 0, 0}, {2, 1, 0, 0, 1}};
    for (const Case& c : cases) {
        detail->ChooseView(c.view);
        OneReport();  // what the choice itself shows
        paints.Clear();
        constexpr int kReports = 5;
        for (int i = 0; i < kReports; ++i) {
            const int textBefore = paints.Paints("text");
            const int logBefore = paints.Paints("log");
            OneReport();
            EXPECT_LE(paints.Paints("log") - logBefore, c.log) << "view " << c.view << " report " << i;
            EXPECT_LE(paints.Paints("text") - textBefore, c.text) << "view " << c.view << " report " << i;
        }
        EXPECT_GE(paints.Paints("log"), kReports) << "view " << c.view;  // every line is shown
        EXPECT_LE(paints.Paints("log bar"), c.bar * kReports) << "view " << c.view;
        EXPECT_LE(paints.Paints("sky"), c.sky * kReports) << "view " << c.view;
        EXPECT_LE(paints.Paints("text"), c.text * kReports) << "view " << c.view;
        if (c.view == 0) {
            // Only the lines whose values changed, not the whole box.
            EXPECT_GE(paints.Paints("text"), 1);
            EXPECT_LT(paints.Height("text"), kReports * detail->m_textEdit->viewport()->height() / 2);
            EXPECT_EQ(QString::fromStdString(detail->DetailText()).remove(QLatin1Char('\r')),
                      detail->m_textEdit->toPlainText());
        }
    }
}

TEST_F(WindowWakeupsTest, NoTimerRunsOnceReportsStop) {
    for (int view = 0; view < 3; ++view) {
        detail->ChooseView(view);
        for (int i = 0; i < 3; ++i) OneReport();
        // Idle, still receiving: the display has caught up and waits.
        EXPECT_EQ(std::vector<std::string>{}, RunningTimers(dlg.get())) << "view " << view;
        EXPECT_EQ(std::vector<std::string>{}, RunningTimers(detail)) << "view " << view;
    }
    Inside(dlg).OnStopReceive();
    apptest::WaitForDisplay(*dlg);
    ProcessEvents();
    EXPECT_EQ(std::vector<std::string>{}, RunningTimers(dlg.get()));
    EXPECT_EQ(std::vector<std::string>{}, RunningTimers(detail));
}

// The detail text put in line by line is the text itself, whatever changed
// in its lines, with the underscores marked and the user's selection kept.
TEST(DetailTextLines, EachTextReplacesTheBoxTextExactly) {
    CDetailDlg* slot = nullptr;
    CRect rect;
    slot = new CDetailDlg(&slot, &rect);
    CDetailDlg* detail = slot;
    const std::vector<std::string> texts = {
        "日時 00:00:01\r\nLATITUDE_DEGREES TRUE\r\n\r\n速度 1.5\r\n",
        "日時 00:00:02\r\nLATITUDE_DEGREES FALSE\r\n\r\n速度 12.5\r\n",  // a value grows
        "日時 00:00:02\r\nLONG_NAME_X TRUE\r\nnow here\r\n速度 2\r\n",   // one shrinks, an empty line fills
        "日時 𠮷00:00:03\r\nLONG_NAME_Y TRUE\r\n\r\n速度 𠮷\r\n",        // surrogate pairs come
        "日時 𠮸00:00:03\r\nA_B TRUE\r\n\r\n\r\n",                       // one pair for another
        "one line only\r\n",                                             // fewer lines: the whole text
    };
    QTextCursor selection = detail->m_textEdit->textCursor();
    for (const std::string& text : texts) {
        detail->SetDetailText(text);
        detail->FlushDisplay();
        if (!selection.hasSelection()) {
            // A selection of the first line's label, which no text changes.
            selection = QTextCursor(detail->m_textEdit->document());
            selection.setPosition(0);
            selection.setPosition(2, QTextCursor::KeepAnchor);
            detail->m_textEdit->setTextCursor(selection);
        }
        const QString expected = QString::fromStdString(text).remove(QLatin1Char('\r'));
        ASSERT_EQ(expected, detail->m_textEdit->toPlainText()) << text;
        // Every underscore underlined, nothing else.
        for (QTextBlock block = detail->m_textEdit->document()->begin(); block.isValid(); block = block.next()) {
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                for (QChar c : fragment.text())
                    EXPECT_EQ(c == QLatin1Char('_'), fragment.charFormat().fontUnderline()) << text;
            }
        }
        if (text != texts.back()) {
            EXPECT_EQ(QStringLiteral("日時"), detail->m_textEdit->textCursor().selectedText()) << text;
        }
    }
    detail->DestroyWindow();
}
