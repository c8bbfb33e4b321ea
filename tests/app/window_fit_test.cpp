// Windows the user can reach and read: saved places and sizes kept on the
// screen and within the layout's limits, the detail window beside the main
// window on its first open, its text keeping the reader's place, and every
// position line of the message log seen whole.
//
// The RealWm tests run under a real window manager only (the script
// tools/run-under-openbox.sh starts Xvfb with openbox and runs them on the
// xcb platform); elsewhere they skip.
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include "app/log_width.h"
#include "app_test_util.h"
#include "detail/detail_dlg.h"
#include "platform/profile.h"
#include "platform/qt/dialog_units.h"
#include "platform/qt/message_box.h"
#include "platform/qt/screen_fit.h"
#include "sensor/memory_report.h"
#include "support/test_time.h"

using apptest::ProcessEvents;
using apptest::SensorSetup;
using apptest::StartDialog;
using apptest::TempDir;

namespace {

// Checks pred before the clock, so a condition that already holds returns true with no event
// processed, and one that comes true in the last slice still counts. Between checks it processes
// events in short slices, which lets expose events and queued signals arrive. On timeout it
// returns false and does not fail the test itself, so callers wrap it in ASSERT_TRUE.
template <class Pred>
bool RunUntil(Pred pred, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Lets the window manager finish what it does to freshly mapped windows.
void Settle(int ms = 300) {
    // There is no condition to watch for here, so the whole span is spent, however soon the
    // windows come to rest.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Built from a corner and a size. QRect's two-corner constructor counts the bottom right pixel as
// inside, so giving it the edges of r would make the result one pixel too wide and too high.
QRect FrameOf(const CRect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

// The available area leaves out panels and docks where the platform reports them, so a window
// inside it is not hidden behind one.
QRect ScreenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Goes by the platform name alone. On the offscreen platform, which the test program sets by
// default, this is false and the RealWm tests skip.
bool RealWindowManager() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Gives each test a folder of its own for zantrope.ini and one sensor named GPS. The dialogs are
// locals of the test bodies, so they are gone before the destructor runs and before setup and dir
// are torn down.
class WindowFitTest : public ::testing::Test {
protected:
    WindowFitTest() : setup(apptest::NamedSensors({"GPS"})) {}
    // Deferred deletes are asked for by type because an ordinary processEvents call can leave them
    // queued, and a window would then live on into the next test.
    ~WindowFitTest() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Goes through the button as a user does. The result is the main dialog's own pointer and is
    // null if no window opened, so callers check it first. It must not be used after Close.
    CDetailDlg* Open(CZantropeDlg& dlg) {
        Inside(dlg).m_detailButton->click();
        return Inside(dlg).m_detailDlg;
    }
    void Close(CZantropeDlg& dlg) {
        // The same button opens and closes the detail window, so it is clicked only while one is
        // open; otherwise Close would open one.
        if (Inside(dlg).m_detailDlg) Inside(dlg).m_detailButton->click();
        // Has the old window really deleted before a following Open makes the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TempDir dir;
    SensorSetup setup;
};

}  // namespace

TEST(ScreenFit, SizesAndPlacesAreKeptOnTheNearestScreen) {
    // The second screen covers x from 1920 up to 3200. A frame 640 wide at x 9000 therefore ends
    // up at 3200 - 640 = 2560, and one 480 high below it at 1024 - 480 = 544. The frame at x 1800
    // has 120 pixels on the first screen and 520 on the second, so it belongs to the second and
    // moves to 1920.
    const QList<QRect> areas = {QRect(0, 0, 1920, 1050), QRect(1920, 0, 1280, 1024)};
    const QSize minimum(200, 150);
    const struct {
        const char* what;
        QRect frame;
        QRect expected;
    } cases[] = {
        {"fits already", {100, 100, 640, 480}, {100, 100, 640, 480}},
        {"huge", {0, 0, 100000, 100000}, {0, 0, 1920, 1050}},
        {"zero height", {100, 100, 500, 0}, {100, 100, 500, 150}},
        {"negative size", {100, 100, -50, -50}, {100, 100, 200, 150}},
        {"title bar above the screen", {300, -25, 640, 480}, {300, 0, 640, 480}},
        {"far right of the second screen", {9000, 500, 640, 480}, {2560, 500, 640, 480}},
        {"mostly on the second screen", {1800, 100, 640, 480}, {1920, 100, 640, 480}},
        {"below both, nearer the second", {2400, 5000, 640, 480}, {2400, 544, 640, 480}},
        {"larger than the second screen", {2000, 10, 1500, 1100}, {1920, 0, 1280, 1024}},
    };
    // The minimum size raises what is too small, zero and negative sizes included, and the
    // screen's size cuts what is too large.
    for (const auto& c : cases) EXPECT_EQ(c.expected, FitOnScreens(c.frame, minimum, areas)) << c.what;
    // No screens at all: left as it is.
    EXPECT_EQ(QRect(5, 5, 10, 10), FitOnScreens(QRect(5, 5, 10, 10), minimum, {}));
}

TEST(ScreenFit, BesideTheOtherWindowWhereThereIsRoom) {
    // With a width of 500 wanted and 250 the least allowed, a window ending at x 1000 leaves 1280
    // - 1000 = 280, enough for a narrowed one. A window ending at 1200 leaves only 80, so the
    // place is below it. The slid case starts at 1024 - 450 = 574 to end at the screen's bottom.
    const QList<QRect> areas = {QRect(0, 0, 1280, 1024)};
    const QSize size(500, 450);
    const struct {
        const char* what;
        QRect other;
        QRect expected;
    } cases[] = {
        {"right of it", {100, 100, 300, 400}, {400, 100, 500, 450}},
        {"left of it", {900, 100, 300, 400}, {400, 100, 500, 450}},
        {"slid up into the screen", {100, 800, 300, 200}, {400, 574, 500, 450}},
        {"right of a wider window", {100, 100, 500, 400}, {600, 100, 500, 450}},
        {"narrowed to the room right of a wide window", {0, 100, 1000, 400}, {1000, 100, 280, 450}},
        {"below it when neither side has room", {0, 0, 1200, 300}, {0, 300, 500, 450}},
    };
    for (const auto& c : cases) {
        const QRect placed = BesideFrame(c.other, size, QSize(250, 200), areas);
        EXPECT_EQ(c.expected, placed) << c.what;
        // Frames that only touch share no pixel and do not intersect, so a place directly at the
        // other window's edge passes.
        EXPECT_FALSE(placed.intersects(c.other)) << c.what;
    }
}

TEST_F(WindowFitTest, SavedDetailSizesAreKeptWithinTheScreenAndTheLayout) {
    const struct {
        const char* what;
        const char* detail;
    } cases[] = {
        {"huge", "XPOS=0\nYPOS=0\nWIDTH=100000\nHEIGHT=100000\n"},
        {"zero height", "XPOS=10\nYPOS=10\nWIDTH=500\nHEIGHT=0\n"},
        {"negative", "XPOS=10\nYPOS=10\nWIDTH=500\nHEIGHT=-300\n"},
        {"tiny", "XPOS=10\nYPOS=10\nWIDTH=3\nHEIGHT=3\n"},
        {"off the screen", "XPOS=-5000\nYPOS=9000\nWIDTH=400\nHEIGHT=300\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.Write("zantrope.ini", std::string("[DETAIL]\n") + c.detail);
        {
            // The dialog lives in a block of its own, so the file is read back only after it is
            // gone and has saved what it saves on its way out.
            auto dlg = StartDialog(dir.ExePath());
            CDetailDlg* detail = Open(*dlg);
            ASSERT_NE(nullptr, detail);
            ProcessEvents();
            EXPECT_TRUE(detail->isVisible());
            const QRect frame = detail->frameGeometry();
            EXPECT_TRUE(ScreenArea().contains(frame))
                << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
            // The layout's minimum is a client size, so it is compared with width() and height(),
            // while the screen check above takes the frame with its title bar.
            EXPECT_GE(detail->width(), detail->MinimumClientSize().width());
            EXPECT_GE(detail->height(), detail->MinimumClientSize().height());
            // The text box is there to read.
            EXPECT_GT(detail->m_textEdit->height(), 0);
            EXPECT_GT(detail->m_textEdit->width(), 0);
        }
        // What is saved back is the sane rectangle, not the bad one.
        const ProfileFile ini(dir.IniPath());
        EXPECT_LE(ini.GetInt("DETAIL", "WIDTH", 0), ScreenArea().width());
        EXPECT_LE(ini.GetInt("DETAIL", "HEIGHT", 0), ScreenArea().height());
        // A missing key reads as the default 0, which would pass the two upper bounds; this line
        // is the one that fails then.
        EXPECT_GT(ini.GetInt("DETAIL", "HEIGHT", 0), 0);
    }
}

TEST_F(WindowFitTest, FirstOpenLeavesTheMainWindowInSight) {
    auto dlg = StartDialog(dir.ExePath());
    // No zantrope.ini was written, so there is no saved place to open at, and the corner leaves
    // the room on one side of the main window in one piece.
    dlg->move(0, 0);
    dlg->show();
    ProcessEvents();
    CDetailDlg* detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    ProcessEvents();
    const QRect main = dlg->frameGeometry();
    const QRect shown = detail->frameGeometry();
    EXPECT_FALSE(shown.intersects(main)) << shown.x() << "," << shown.y();
    EXPECT_TRUE(ScreenArea().contains(shown));
}

TEST_F(WindowFitTest, DetailTextKeepsTheReadersPlaceAndSelection) {
    auto dlg = StartDialog(dir.ExePath());
    CDetailDlg* detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    ProcessEvents();
    auto text = [](int n) {
        std::string t;
        for (int i = 0; i < 120; ++i) t += "行" + std::to_string(i) + " 値=" + std::to_string(n + i) + "\r\n";
        return t;
    };
    detail->SetDetailText(text(0));
    apptest::WaitForDisplay([detail] { return detail->DisplayPending(); });
    QScrollBar* bar = detail->m_textEdit->verticalScrollBar();
    // Without a real scroll range the checks on the bar below would hold whatever the box did.
    ASSERT_GT(bar->maximum(), 10);

    // Scrolled down with a selection: both stay while reports arrive.
    bar->setValue(bar->maximum() - 3);
    QTextCursor cursor(detail->m_textEdit->document());
    cursor.setPosition(40);
    cursor.setPosition(55, QTextCursor::KeepAnchor);
    detail->m_textEdit->setTextCursor(cursor);
    // Setting the cursor can scroll the box to show it, so the bar is put back. Three steps short
    // of the end, a jump to either end would be noticed.
    bar->setValue(bar->maximum() - 3);
    const int scrolled = bar->value();
    for (int n = 1; n <= 3; ++n) {
        detail->SetDetailText(text(n));
        apptest::WaitForDisplay([detail] { return detail->DisplayPending(); });
        EXPECT_EQ(scrolled, bar->value());
        EXPECT_EQ(40, detail->m_textEdit->textCursor().anchor());
        EXPECT_EQ(55, detail->m_textEdit->textCursor().position());
    }
    // The box shows exactly the latest text (without its CRs).
    std::string latest = text(3);
    std::erase(latest, '\r');
    EXPECT_EQ(latest, detail->m_textEdit->toPlainText().toStdString());

    // At the top the box stays at the top.
    bar->setValue(0);
    detail->SetDetailText(text(4));
    apptest::WaitForDisplay([detail] { return detail->DisplayPending(); });
    EXPECT_EQ(0, bar->value());

    // A shorter text clamps the place and the selection.
    detail->SetDetailText("a\r\nb\r\n");
    apptest::WaitForDisplay([detail] { return detail->DisplayPending(); });
    EXPECT_EQ("a\nb\n", detail->m_textEdit->toPlainText().toStdString());
    // The text has four characters, so 4 is the last valid position; the old 55 is far past it.
    EXPECT_LE(detail->m_textEdit->textCursor().position(), 4);
}

TEST_F(WindowFitTest, ChosenViewButtonStandsOutAndTextBoxGlyphsSitOnWholePixels) {
    auto dlg = StartDialog(dir.ExePath());
    CDetailDlg* detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    ProcessEvents();
    auto buttonColour = [](QPushButton* b) { return b->palette().color(QPalette::Button); };
    EXPECT_NE(buttonColour(detail->m_detailRadio), buttonColour(detail->m_listRadio));
    // The colour is taken from the button chosen at first and must move to the other one with the
    // click.
    const QColor chosen = buttonColour(detail->m_detailRadio);
    detail->m_listRadio->click();
    EXPECT_EQ(chosen, buttonColour(detail->m_listRadio));
    EXPECT_NE(chosen, buttonColour(detail->m_detailRadio));

    // Whole-pixel advances with full-width exactly two half-width ones, so
    // the columns line up and thin marks are not smeared across pixels.
    const QFont font = detail->m_textEdit->font();
    // Also fails for a font sized in points, whose pixelSize() is -1. An even size lets a
    // half-width character take a whole number of pixels, as 8 in a font of 16.
    EXPECT_EQ(0, font.pixelSize() % 2);
    EXPECT_EQ(QFont::PreferFullHinting, font.hintingPreference());
    const QFontMetricsF metrics(font);
    const qreal half = metrics.horizontalAdvance(QStringLiteral("."));
    EXPECT_EQ(half, std::round(half));
    EXPECT_EQ(half, metrics.horizontalAdvance(QStringLiteral("_")));
    EXPECT_EQ(2 * half, metrics.horizontalAdvance(QString::fromUtf8("：")));
}

TEST_F(WindowFitTest, EveryPositionLineIsSeenWholeAtTheDefaultSize) {
    auto dlg = StartDialog(dir.ExePath());
    dlg->show();
    ProcessEvents();
    const CLogView& log = *Inside(dlg).m_logEdit;
    const QFontMetrics metrics(log.font());
    // The text margin is taken off on both sides; the caret's width comes off separately, since it
    // needs room after the last character.
    const int available = log.viewport()->width() - 2 * log.TextMargin();
    EXPECT_EQ(available - log.CaretWidth(), LineWidthOf(log));
    // The last line is no real date: it has the length of the longest real one, with both minus
    // signs, and eights for all its digits.
    for (const char* line :
         {"2026/12/17 03:02:48 35.681236 139.772990", "2026/12/17 03:02:48 -35.681236 -139.772990",
          "2026/12/17 03:02:48 -89.999999 -179.999999", "8888/88/88 88:88:88 -88.888888 -888.888888"}) {
        EXPECT_LE(metrics.horizontalAdvance(QString::fromLatin1(line)) + log.CaretWidth(), available) << line;
    }
}

TEST_F(WindowFitTest, RefusalMessageBoxBlocksOnlyItsOwnWindow) {
    auto dlg = StartDialog(dir.ExePath());
    dlg->show();
    ProcessEvents();
    // Starts as a value the test does not accept, so it passes only if the lambda below found a
    // box and read its modality.
    Qt::WindowModality modality = Qt::NonModal;
    // Queued before the box is shown, because ShowMessageBox does not return while the box is
    // open. The timer fires in the event loop run by the box, and closing the box there lets the
    // call come back.
    QTimer::singleShot(0, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            modality = box->windowModality();
            box->close();
        }
        // Looks through the top-level windows too, so that a message box still visible is ended
        // even if it was not the active modal widget.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                modality = box->windowModality();
                box->done(0);
            }
        }
    });
    ShowMessageBox(dlg.get(), "text", "caption");
    EXPECT_EQ(Qt::WindowModal, modality);
}

// --- under a real window manager ---

TEST_F(WindowFitTest, RealWmDetailWindowReopensWhereItWasClosed) {
    if (!RealWindowManager()) GTEST_SKIP() << "needs a window manager (tools/run-under-openbox.sh)";
    dir.Write("zantrope.ini", "[DETAIL]\nXPOS=420\nYPOS=130\nWIDTH=600\nHEIGHT=500\n");
    auto dlg = StartDialog(dir.ExePath());
    dlg->move(20, 20);
    dlg->show();
    // Geometry is read only once the window is exposed; before that the window manager may not
    // have framed or placed it.
    ASSERT_TRUE(RunUntil([&] { return dlg->windowHandle() && dlg->windowHandle()->isExposed(); }));
    Settle();
    // Repeated because a mix-up of frame and client place would shift the window by its border or
    // title bar at each reopening.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        CDetailDlg* detail = Open(*dlg);
        ASSERT_NE(nullptr, detail);
        ASSERT_TRUE(RunUntil([&] { return detail->windowHandle() && detail->windowHandle()->isExposed(); }));
        Settle();
        EXPECT_EQ(QRect(420, 130, 600, 500), detail->frameGeometry());
        // If the window had no frame, both sizes would be equal and the comparison above would say
        // nothing about frames.
        EXPECT_GT(detail->frameGeometry().height(), detail->height());  // really framed
        Close(*dlg);
        // Closing has stored the frame, not the client area, in the rectangle the next opening
        // starts from.
        EXPECT_EQ(QRect(420, 130, 600, 500), FrameOf(Inside(dlg).m_detailRect));
    }
}

TEST_F(WindowFitTest, RealWmFirstOpenBesideTheMainWindowAndLargeSizesFit) {
    if (!RealWindowManager()) GTEST_SKIP() << "needs a window manager (tools/run-under-openbox.sh)";
    auto dlg = StartDialog(dir.ExePath());
    dlg->move(30, 40);
    dlg->show();
    ASSERT_TRUE(RunUntil([&] { return dlg->windowHandle() && dlg->windowHandle()->isExposed(); }));
    Settle();
    CDetailDlg* detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    ASSERT_TRUE(RunUntil([&] { return detail->windowHandle() && detail->windowHandle()->isExposed(); }));
    Settle();
    EXPECT_FALSE(detail->frameGeometry().intersects(dlg->frameGeometry()));
    EXPECT_TRUE(ScreenArea().contains(detail->frameGeometry()));
    // With room beside the main window it has its template size.
    EXPECT_EQ(QSize(DluToPixelsX(detail->BaseUnits(), 317), DluToPixelsY(detail->BaseUnits(), 303)), detail->size());
    // Made huge by hand: closing and reopening keeps it within the screen.
    Inside(dlg).m_detailRect = CRect{-100, -100, 100000, 100000};
    Close(*dlg);
    // Set a second time because closing stores the window's real frame over the first value; this
    // is the one the next Open reads.
    Inside(dlg).m_detailRect = CRect{-100, -100, 100000, 100000};
    // The pointer is fetched again since Close has deleted the window it named.
    detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    ASSERT_TRUE(RunUntil([&] { return detail->windowHandle() && detail->windowHandle()->isExposed(); }));
    Settle();
    EXPECT_TRUE(ScreenArea().contains(detail->frameGeometry()));
    // This time the rectangle is left alone, so the corrected place itself must survive closing
    // and reopening unchanged.
    const QRect first = detail->frameGeometry();
    Close(*dlg);
    detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    ASSERT_TRUE(RunUntil([&] { return detail->windowHandle() && detail->windowHandle()->isExposed(); }));
    Settle();
    EXPECT_EQ(first, detail->frameGeometry());
}

TEST_F(WindowFitTest, RealWmMainWindowPlaceRoundTripsAndOffScreenIsBroughtBack) {
    if (!RealWindowManager()) GTEST_SKIP() << "needs a window manager (tools/run-under-openbox.sh)";
    // The first place is an ordinary one; the second lies far to the right of and above the
    // screen.
    for (const char* place : {"XPOS=200\nYPOS=150\n", "XPOS=6000\nYPOS=-3000\n"}) {
        SCOPED_TRACE(place);
        dir.Write("zantrope.ini", std::string("[GENERAL]\n") + place);
        // Kept outside the block because it is compared with the file and with the second dialog
        // after the first is gone.
        QRect frame;
        {
            auto dlg = StartDialog(dir.ExePath());
            dlg->show();
            ASSERT_TRUE(RunUntil([&] { return dlg->windowHandle() && dlg->windowHandle()->isExposed(); }));
            Settle();
            frame = dlg->frameGeometry();
            EXPECT_TRUE(ScreenArea().contains(frame)) << frame.x() << "," << frame.y();
        }
        const ProfileFile ini(dir.IniPath());
        // Compared with where the window really stood, not with the values written at the start,
        // so for the second place the corrected position must have replaced 6000 and -3000.
        EXPECT_EQ(frame.x(), ini.GetInt("GENERAL", "XPOS", 0));
        EXPECT_EQ(frame.y(), ini.GetInt("GENERAL", "YPOS", 0));
        // Started again at the saved place, it stays there.
        auto again = StartDialog(dir.ExePath());
        again->show();
        ASSERT_TRUE(RunUntil([&] { return again->windowHandle() && again->windowHandle()->isExposed(); }));
        Settle();
        EXPECT_EQ(frame, again->frameGeometry());
    }
}
