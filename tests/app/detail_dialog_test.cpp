// The detail window: opened and closed with button 1007, laid out in dialog
// units and stretched with the window, its two views with their latest
// texts, the keys, and its rectangle handed back to the main dialog and the
// settings file.
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include "app_test_util.h"
#include "detail/detail_dlg.h"
#include "platform/profile.h"
#include "platform/qt/dialog_units.h"
#include "report/detail_text.h"
#include "sensor/memory_report.h"
#include "support/test_time.h"

using apptest::ProcessEvents;
using apptest::SensorSetup;
using apptest::StartDialog;
using apptest::TempDir;

namespace {

// Deletes the objects whose deletion was deferred, as the event loop would.
void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

template <class Pred>
bool RunUntil(Pred pred, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// What the box shows once it has caught up with the latest text.
std::string Shown(const CDetailDlg& detail) {
    apptest::WaitForDisplay([&detail] { return detail.DisplayPending(); });
    return detail.m_textEdit->toPlainText().toStdString();
}

std::string WithoutCr(std::string text) {
    std::erase(text, '\r');
    return text;
}

std::string ListingOf(std::initializer_list<PROPERTYKEY> keys) {
    CPropList list;
    for (const PROPERTYKEY& key : keys) list.SetFromKey(key);
    return list.BuildAvailabilityText();
}

QRect FrameOf(const CRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

const std::initializer_list<PROPERTYKEY> kLatLon = {SENSOR_DATA_TYPE_LATITUDE_DEGREES,
                                                    SENSOR_DATA_TYPE_LONGITUDE_DEGREES};

class DetailDialogTest : public ::testing::Test {
protected:
    DetailDialogTest() : setup(apptest::NamedSensors({"GPS"})) { setup.sensors[0]->SetSupportedFields(kLatLon); }
    ~DetailDialogTest() override { FlushDeletes(); }

    // Opens the detail window with button 1007.
    CDetailDlg* Open(CZantropeDlg& dlg) {
        EXPECT_EQ(nullptr, Inside(dlg).m_detailDlg);
        Inside(dlg).m_detailButton->click();
        EXPECT_NE(nullptr, Inside(dlg).m_detailDlg);
        return Inside(dlg).m_detailDlg;
    }

    // Hands a report to the dialog from the sensor's side and waits until it
    // has been handled.
    void Deliver(CZantropeDlg& dlg, ISensorDataReport* report) {
        const auto before = Inside(dlg).SensorEventPump().GetStats().handled;
        ASSERT_TRUE(setup.sensors[0]->FireDataUpdated(report));
        ASSERT_TRUE(RunUntil([&] { return Inside(dlg).SensorEventPump().GetStats().handled > before; }));
    }

    TempDir dir;
    SensorSetup setup;
};

}  // namespace

TEST_F(DetailDialogTest, FirstRunOpensAtTemplateSizeWithEmptyDetailView) {
    auto dlg = StartDialog(dir.ExePath());
    ASSERT_EQ(ConnectionState::Connected, Inside(dlg).CurrentEnableState());
    CDetailDlg* detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    ProcessEvents();

    EXPECT_TRUE(detail->isVisible());
    EXPECT_EQ(QString::fromUtf8("詳細情報"), detail->windowTitle());
    const DialogBaseUnits units = detail->BaseUnits();
    ASSERT_GT(units.cx, 0);
    ASSERT_GT(units.cy, 0);
    // The template size; narrower only where the screen has no room for it
    // beside the main window (the offscreen screen is 800 pixels wide).
    const QSize templateClient(DluToPixelsX(units, 317), DluToPixelsY(units, 303));
    EXPECT_EQ(templateClient.height(), detail->height());
    EXPECT_LE(detail->width(), templateClient.width());
    EXPECT_GE(detail->width(), detail->MinimumClientSize().width());
    const int narrowed = templateClient.width() - detail->width();

    // Template 129, in template order.
    struct Control {
        QWidget* widget;
        int id;
        const char* text;
        int x, y, width, height;
    } controls[] = {
        {detail->m_detailRadio, 1012, "詳細情報", 8, 5, 56, 20},
        {detail->m_listRadio, 1013, "使用可能情報一覧", 61, 5, 80, 20},
        {detail->m_textEdit, 1009, nullptr, 7, 24, 303, 272},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.widget, detail->findChild<QWidget*>(QStringLiteral("control%1").arg(c.id)));
        // The text box stretches with the window, the buttons stay.
        const QRect expected = DluRectToPixels(units, c.x, c.y, c.width, c.height);
        EXPECT_EQ(c.text ? expected : expected.adjusted(0, 0, -narrowed, 0), c.widget->geometry());
        if (c.text) {
            EXPECT_EQ(QString::fromUtf8(c.text), static_cast<QPushButton*>(c.widget)->text());
        }
    }

    // The detail view is selected and empty; the listing is there already
    // for the other view.
    EXPECT_TRUE(detail->m_detailRadio->isChecked());
    EXPECT_FALSE(detail->m_listRadio->isChecked());
    EXPECT_EQ("", Shown(*detail));
    EXPECT_EQ("", detail->DetailText());
    EXPECT_EQ(ListingOf(kLatLon), detail->AvailabilityText());

    // Nothing was saved: the rectangle is still empty until the window goes.
    EXPECT_EQ(0, Inside(dlg).m_detailRect.Width());
}

TEST_F(DetailDialogTest, WindowKindFontsAndControlStyles) {
    auto dlg = StartDialog(dir.ExePath());
    CDetailDlg* detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);

    // A window of its own: not a child of the main window, which could hide
    // or minimise it along with itself.
    EXPECT_EQ(nullptr, detail->parentWidget());
    const Qt::WindowFlags flags = detail->windowFlags();
    EXPECT_EQ(Qt::Window, flags & Qt::WindowType_Mask);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_NE(detail->minimumSize(), detail->maximumSize());  // resizable
    EXPECT_FALSE(detail->windowIcon().isNull());
    dlg->showMinimized();
    ProcessEvents();
    EXPECT_TRUE(detail->isVisible());

    // The text box shows the template font, a face with Japanese glyphs
    // whose full-width characters are exactly two half-width ones wide, so
    // that the columns of the texts line up: in every line of the listing
    // the data-type name starts at the same x.
    // The face at an even pixel size near 8 points (10.67 pixels at 96
    // dots per inch), so that every glyph sits on whole pixels.
    const QFont boxFont = detail->m_textEdit->font();
    EXPECT_EQ(0, boxFont.pixelSize() % 2);
    EXPECT_NEAR(8.0 * detail->logicalDpiY() / 72.0, boxFont.pixelSize(), 1.0);
    EXPECT_EQ(QStringLiteral("IPAGothic"), QFontInfo(boxFont).family());
    const QFontMetricsF boxMetrics(boxFont);
    EXPECT_DOUBLE_EQ(2 * boxMetrics.horizontalAdvance(QLatin1Char('A')),
                     boxMetrics.horizontalAdvance(QString::fromUtf8("緯")));
    CPropList someFields;
    someFields.SetFromKey(SENSOR_DATA_TYPE_LATITUDE_DEGREES);
    const QStringList lines = QString::fromStdString(someFields.BuildAvailabilityText()).split(QStringLiteral("\r\n"));
    ASSERT_EQ(39, lines.size());
    const qreal column = boxMetrics.horizontalAdvance(lines[0].left(lines[0].indexOf(QStringLiteral("SENSOR_"))));
    EXPECT_GT(column, 0.0);
    for (const QString& line : lines.mid(0, 38)) {
        const QString label = line.left(line.indexOf(QStringLiteral("SENSOR_")));
        EXPECT_DOUBLE_EQ(column, boxMetrics.horizontalAdvance(label)) << line.toStdString();
        for (const char32_t ch : label.toUcs4())
            EXPECT_TRUE(boxMetrics.inFontUcs4(ch)) << std::hex << static_cast<unsigned>(ch);
    }
    // The buttons have the 10-point proportional face.
    for (QPushButton* b : {detail->m_detailRadio, detail->m_listRadio}) {
        EXPECT_EQ(10, b->font().pointSize());
        EXPECT_EQ(QStringLiteral("IPAPGothic"), QFontInfo(b->font()).family());
        EXPECT_TRUE(b->isCheckable());
        EXPECT_FALSE(b->autoDefault());
        EXPECT_FALSE(b->isDefault());
        EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus);
    }
    // One exclusive pair.
    ASSERT_NE(nullptr, detail->m_detailRadio->group());
    EXPECT_EQ(detail->m_detailRadio->group(), detail->m_listRadio->group());
    EXPECT_TRUE(detail->m_detailRadio->group()->exclusive());

    EXPECT_TRUE(detail->m_textEdit->isReadOnly());
    EXPECT_EQ(QPlainTextEdit::NoWrap, detail->m_textEdit->lineWrapMode());
    EXPECT_EQ(Qt::ScrollBarAlwaysOn, detail->m_textEdit->verticalScrollBarPolicy());
    EXPECT_TRUE(detail->m_textEdit->focusPolicy() & Qt::TabFocus);
}

TEST_F(DetailDialogTest, ResizeCloseReopenKeepsPlaceSizeAndLayout) {
    auto dlg = StartDialog(dir.ExePath());
    CDetailDlg* detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    ProcessEvents();
    const DialogBaseUnits units = detail->BaseUnits();
    const QSize templateClient(DluToPixelsX(units, 317), DluToPixelsY(units, 303));
    const QRect templateBox = DluRectToPixels(units, 7, 24, 303, 272);
    const int rightMargin = templateClient.width() - (templateBox.x() + templateBox.width());
    const int bottomMargin = templateClient.height() - (templateBox.y() + templateBox.height());
    const QRect detailButton = DluRectToPixels(units, 8, 5, 56, 20);
    const QRect listButton = DluRectToPixels(units, 61, 5, 80, 20);

    struct Case {
        QPoint at;
        QSize size;
    } cases[] = {
        {{40, 60}, {700, 500}},   // larger
        {{300, 10}, {250, 180}},  // smaller
        {{0, 0}, {templateClient.width() + 1, templateClient.height() - 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << "x" << c.size.height());
        ASSERT_NE(nullptr, detail);
        detail->move(c.at);
        detail->resize(c.size);
        ProcessEvents();
        ASSERT_EQ(c.size, detail->size());

        // The box keeps the template's margins; the buttons keep their place
        // and size.
        const QRect box = detail->m_textEdit->geometry();
        EXPECT_EQ(templateBox.topLeft(), box.topLeft());
        EXPECT_EQ(c.size.width() - rightMargin, box.x() + box.width());
        EXPECT_EQ(c.size.height() - bottomMargin, box.y() + box.height());
        EXPECT_EQ(detailButton, detail->m_detailRadio->geometry());
        EXPECT_EQ(listButton, detail->m_listRadio->geometry());

        // Closing hands the frame rectangle back; reopening restores it.
        const QRect frame = detail->frameGeometry();
        Inside(dlg).m_detailButton->click();
        EXPECT_EQ(nullptr, Inside(dlg).m_detailDlg);
        EXPECT_EQ(frame, FrameOf(Inside(dlg).m_detailRect));
        detail = Open(*dlg);
        ASSERT_NE(nullptr, detail);
        ProcessEvents();
        EXPECT_EQ(frame, detail->frameGeometry());
        EXPECT_EQ(box, detail->m_textEdit->geometry());
        EXPECT_EQ(detailButton, detail->m_detailRadio->geometry());
        EXPECT_EQ(listButton, detail->m_listRadio->geometry());
    }

    // The window cannot be made smaller than both view buttons and a few
    // lines of text.
    detail->resize(10, 10);
    ProcessEvents();
    EXPECT_EQ(detail->MinimumClientSize(), detail->size());
    EXPECT_GT(detail->m_textEdit->height(), 0);
    EXPECT_GE(detail->width(), listButton.x() + listButton.width());
}

TEST_F(DetailDialogTest, SavedRectanglePlacesTheWindowAndHandsItTheListing) {
    dir.Write("zantrope.ini", "[DETAIL]\nXPOS=120\nYPOS=80\nWIDTH=640\nHEIGHT=480\n");
    auto dlg = StartDialog(dir.ExePath());
    CDetailDlg* detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    ProcessEvents();
    EXPECT_EQ(QRect(120, 80, 640, 480), detail->frameGeometry());
    EXPECT_TRUE(detail->isVisible());
    EXPECT_EQ(ListingOf(kLatLon), detail->AvailabilityText());
    // The detail view stays selected.
    EXPECT_EQ("", Shown(*detail));
    detail->m_listRadio->click();
    EXPECT_EQ(WithoutCr(ListingOf(kLatLon)), Shown(*detail));
}

TEST_F(DetailDialogTest, ViewsKeepTheirLatestTextsWhileReportsArrive) {
    auto dlg = StartDialog(dir.ExePath());
    CDetailDlg* detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    Inside(dlg).OnStartReceive();
    ASSERT_EQ(ConnectionState::Receiving, Inside(dlg).CurrentEnableState());

    std::string nmea;
    auto expectedFor = [&](int i) {
        auto report = NumberedReport(i);
        return BuildDetailText(report.Get(), Inside(dlg).m_reports.SupportedFields(),
                               Inside(dlg).m_reports.TimeZoneBias(), FALSE, FALSE, nmea);
    };

    Deliver(*dlg, NumberedReport(1).Get());
    EXPECT_EQ(WithoutCr(expectedFor(1)), Shown(*detail));

    detail->m_listRadio->click();
    EXPECT_TRUE(detail->m_listRadio->isChecked());
    EXPECT_FALSE(detail->m_detailRadio->isChecked());
    const std::string listing = WithoutCr(ListingOf(kLatLon));
    EXPECT_EQ(listing, Shown(*detail));
    for (int i = 2; i <= 4; ++i) {
        Deliver(*dlg, NumberedReport(i).Get());
        EXPECT_EQ(listing, Shown(*detail)) << i;
        EXPECT_EQ(expectedFor(i), detail->DetailText()) << i;
    }

    // Back to the detail view: the latest text at once, with no new report.
    detail->m_detailRadio->click();
    EXPECT_TRUE(detail->m_detailRadio->isChecked());
    EXPECT_FALSE(detail->m_listRadio->isChecked());
    EXPECT_EQ(WithoutCr(expectedFor(4)), Shown(*detail));
    // Clicking the selected button again shows the same text.
    detail->m_detailRadio->click();
    EXPECT_TRUE(detail->m_detailRadio->isChecked());
    EXPECT_EQ(WithoutCr(expectedFor(4)), Shown(*detail));
    Inside(dlg).OnStopReceive();
}

TEST_F(DetailDialogTest, ReportsShowTheirExactDetailText) {
    // More fields than latitude and longitude: enumerations, a satellite
    // count and the sensor's own sentences, which gather over reports that
    // share a time stamp.
    const std::initializer_list<PROPERTYKEY> fields = {
        SENSOR_DATA_TYPE_LATITUDE_DEGREES, SENSOR_DATA_TYPE_LONGITUDE_DEGREES, SENSOR_DATA_TYPE_FIX_QUALITY,
        SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, SENSOR_DATA_TYPE_NMEA_SENTENCE};
    setup.sensors[0]->SetSupportedFields(fields);
    auto dlg = StartDialog(dir.ExePath());
    CDetailDlg* detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    Inside(dlg).OnStartReceive();

    auto make = [](int second, int milliseconds, const char* sentence) {
        auto r = MemoryReport::Create();
        r->SetTimestamp(MakeStamp(2021, 6, 30, 23, 59, second, milliseconds));
        r->SetDouble(SENSOR_DATA_TYPE_LATITUDE_DEGREES, 35.681236);
        r->SetDouble(SENSOR_DATA_TYPE_LONGITUDE_DEGREES, 139.767125);
        r->SetInt(SENSOR_DATA_TYPE_FIX_QUALITY, 1);
        r->SetInt(SENSOR_DATA_TYPE_SATELLITES_USED_COUNT, 7);
        r->SetText(SENSOR_DATA_TYPE_NMEA_SENTENCE, sentence);
        return r;
    };
    const auto first = make(58, 0, "$GPGGA,235958.00,3540.8742,N*00\r\n");
    const auto second = make(58, 0, "$GPRMC,235958.00,A*00\r\n");  // same time stamp
    const auto third = make(59, 500, "$GPGGA,235959.50,3540.8742,N*00\r\n");

    std::string nmea;
    struct Step {
        MemoryReport* report;
        BOOL sameTime;
    } steps[] = {{first.Get(), FALSE}, {second.Get(), TRUE}, {third.Get(), FALSE}};
    for (const Step& s : steps) {
        Deliver(*dlg, s.report);
        const std::string expected = BuildDetailText(s.report, Inside(dlg).m_reports.SupportedFields(),
                                                     Inside(dlg).m_reports.TimeZoneBias(), FALSE, s.sameTime, nmea);
        EXPECT_EQ(expected, detail->DetailText());
        EXPECT_EQ(WithoutCr(expected), Shown(*detail));
    }
    EXPECT_NE(std::string::npos, detail->DetailText().find("$GPGGA,235959.50"));
    Inside(dlg).OnStopReceive();

    // The status check hands its on-demand report over as well.
    const auto onDemand = make(30, 0, "$GPGSA,A,3*00\r\n");
    setup.sensors[0]->SetLatestReport(onDemand.Get());
    Inside(dlg).OnCheckStatus();
    std::string nmeaCopy = nmea;
    const std::string expected = BuildDetailText(onDemand.Get(), Inside(dlg).m_reports.SupportedFields(),
                                                 Inside(dlg).m_reports.TimeZoneBias(), TRUE, FALSE, nmeaCopy);
    EXPECT_EQ(expected, detail->DetailText());
    EXPECT_EQ(WithoutCr(expected), Shown(*detail));
}

TEST_F(DetailDialogTest, KeysSwitchTheViewsAndTheButtonsShowTheFocus) {
    auto dlg = StartDialog(dir.ExePath());
    CDetailDlg* detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    detail->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(detail));
    const QRect buttons[] = {detail->m_detailRadio->geometry(), detail->m_listRadio->geometry(),
                             detail->m_skyRadio->geometry()};
    ASSERT_EQ(0, detail->CurrentView());

    // From the text box (where the focus is when the window opens) and from
    // a button: each key moves to the view the table names.
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int view;  // the view afterwards
    } steps[] = {
        {Qt::Key_Tab, Qt::ControlModifier, 1},
        {Qt::Key_Tab, Qt::ControlModifier, 2},
        {Qt::Key_Tab, Qt::ControlModifier, 3},
        {Qt::Key_Tab, Qt::ControlModifier, 0},  // round
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 3},
        {Qt::Key_PageUp, Qt::ControlModifier, 2},
        {Qt::Key_PageDown, Qt::ControlModifier, 3},
        {Qt::Key_PageDown, Qt::ControlModifier, 0},
        {Qt::Key_3, Qt::AltModifier, 2},
        {Qt::Key_4, Qt::AltModifier, 3},
        {Qt::Key_1, Qt::AltModifier, 0},
        {Qt::Key_2, Qt::AltModifier, 1},
    };
    for (QWidget* focus : {static_cast<QWidget*>(detail->m_textEdit), static_cast<QWidget*>(detail->m_listRadio)}) {
        focus->setFocus(Qt::TabFocusReason);
        for (const Step& step : steps) {
            SCOPED_TRACE(QKeySequence(step.key | step.modifiers).toString().toStdString());
            QTest::keyClick(QApplication::focusWidget(), step.key, step.modifiers);
            EXPECT_EQ(step.view, detail->CurrentView());
            EXPECT_EQ(step.view == 2, detail->m_skyView->isVisible());
            EXPECT_EQ(step.view == 3, detail->m_accuracyView->isVisible());
            EXPECT_EQ(step.view < 2, detail->m_textEdit->isVisible());
        }
        // Back to the first view for the next round.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_1, Qt::AltModifier);
    }
    // The listing view shows the listing's text.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(QString::fromStdString(detail->AvailabilityText()).remove(QLatin1Char('\r')),
              detail->m_textEdit->toPlainText());

    // Tab from the text box reaches the buttons, and the arrows move along
    // them, choosing the view; the focused button is drawn differently.
    detail->m_detailRadio->click();
    detail->m_textEdit->setFocus(Qt::TabFocusReason);
    const QImage unfocused = detail->m_detailRadio->grab().toImage();
    QTest::keyClick(detail->m_textEdit, Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused == detail->m_detailRadio || focused == detail->m_listRadio || focused == detail->m_skyRadio ||
                focused == detail->m_accuracyRadio);
    detail->m_detailRadio->setFocus(Qt::TabFocusReason);
    EXPECT_NE(unfocused, detail->m_detailRadio->grab().toImage()) << "no focus shown on the button";
    QTest::keyClick(detail->m_detailRadio, Qt::Key_Right);
    EXPECT_TRUE(detail->m_listRadio->hasFocus());
    EXPECT_EQ(1, detail->CurrentView());
    QTest::keyClick(detail->m_listRadio, Qt::Key_Right);
    EXPECT_EQ(2, detail->CurrentView());
    QTest::keyClick(detail->m_skyRadio, Qt::Key_Left);
    EXPECT_EQ(1, detail->CurrentView());

    // The buttons stay where the layout put them.
    EXPECT_EQ(buttons[0], detail->m_detailRadio->geometry());
    EXPECT_EQ(buttons[1], detail->m_listRadio->geometry());
    EXPECT_EQ(buttons[2], detail->m_skyRadio->geometry());
}

TEST_F(DetailDialogTest, EnterDoesNothingEscapeCloseBoxAndButtonClose) {
    auto dlg = StartDialog(dir.ExePath());

    // Enter, on the window and on its focused text box, leaves it open.
    CDetailDlg* detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    QPointer<CDetailDlg> watch(detail);
    for (QWidget* target : {static_cast<QWidget*>(detail), static_cast<QWidget*>(detail->m_textEdit),
                            static_cast<QWidget*>(detail->m_listRadio)}) {
        QTest::keyClick(target, Qt::Key_Return);
        QTest::keyClick(target, Qt::Key_Enter);
    }
    ProcessEvents();
    FlushDeletes();
    ASSERT_FALSE(watch.isNull());
    EXPECT_EQ(detail, Inside(dlg).m_detailDlg);
    EXPECT_TRUE(detail->isVisible());
    EXPECT_TRUE(detail->m_detailRadio->isChecked());  // no button was pressed

    // The ways to close it, each handing back the rectangle.
    struct Way {
        const char* name;
        void (*close)(CZantropeDlg&, CDetailDlg&);
    } ways[] = {
        {"Escape on the window", [](CZantropeDlg&, CDetailDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"Escape in the text box", [](CZantropeDlg&, CDetailDlg& d) { QTest::keyClick(d.m_textEdit, Qt::Key_Escape); }},
        {"close box", [](CZantropeDlg&, CDetailDlg& d) { d.close(); }},
        {"button 1007", [](CZantropeDlg& m, CDetailDlg&) { Inside(m).m_detailButton->click(); }},
    };
    int offset = 0;
    for (const Way& w : ways) {
        SCOPED_TRACE(w.name);
        if (!Inside(dlg).m_detailDlg) Open(*dlg);
        CDetailDlg* d = Inside(dlg).m_detailDlg;
        ASSERT_NE(nullptr, d);
        offset += 17;
        d->move(50 + offset, 40 + offset);
        d->resize(500 + offset, 400);
        ProcessEvents();
        const QRect frame = d->frameGeometry();
        QPointer<CDetailDlg> gone(d);
        w.close(*dlg, *d);
        // The owner forgets it at once, before any event is handled.
        EXPECT_EQ(nullptr, Inside(dlg).m_detailDlg);
        EXPECT_EQ(frame, FrameOf(Inside(dlg).m_detailRect));
        ProcessEvents();
        FlushDeletes();
        EXPECT_TRUE(gone.isNull());
    }
}

TEST_F(DetailDialogTest, ClosingTheMainWindowClosesTheDetailWindowAndSavesItsRectangle) {
    auto dlg = StartDialog(dir.ExePath());
    CDetailDlg* detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    detail->PlaceWindow(CRect{123, 45, 123 + 600, 45 + 400});
    ProcessEvents();
    QPointer<CDetailDlg> watch(detail);

    dlg->close();
    // Gone at once, not later: it never outlives the main window.
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(nullptr, Inside(dlg).m_detailDlg);
    const ProfileFile ini(dir.IniPath());
    EXPECT_EQ("123", ini.Get("DETAIL", "XPOS", "?"));
    EXPECT_EQ("45", ini.Get("DETAIL", "YPOS", "?"));
    EXPECT_EQ("600", ini.Get("DETAIL", "WIDTH", "?"));
    EXPECT_EQ("400", ini.Get("DETAIL", "HEIGHT", "?"));

    // The next run opens it there.
    dlg.reset();
    auto next = StartDialog(dir.ExePath());
    CDetailDlg* again = Open(*next);
    ASSERT_NE(nullptr, again);
    ProcessEvents();
    EXPECT_EQ(QRect(123, 45, 600, 400), again->frameGeometry());

    // Destroying the main dialog without closing it takes the window along.
    QPointer<CDetailDlg> watchAgain(again);
    next.reset();
    EXPECT_TRUE(watchAgain.isNull());
}

TEST_F(DetailDialogTest, ConnectionWhileOpenRefreshesTheListing) {
    auto a = ScriptedSensor::Create("A");
    a->SetSupportedFields(kLatLon);
    auto b = ScriptedSensor::Create("B");
    const std::initializer_list<PROPERTYKEY> bFields = {
        SENSOR_DATA_TYPE_LATITUDE_DEGREES, SENSOR_DATA_TYPE_SATELLITES_IN_VIEW, SENSOR_DATA_TYPE_NMEA_SENTENCE};
    b->SetSupportedFields(bFields);
    setup.SetSensors({a, b});
    auto dlg = StartDialog(dir.ExePath());
    CDetailDlg* detail = Open(*dlg);
    ASSERT_NE(nullptr, detail);
    detail->m_listRadio->click();
    EXPECT_EQ(WithoutCr(ListingOf(kLatLon)), Shown(*detail));

    Inside(dlg).m_sensorCombo->setCurrentIndex(1);
    Inside(dlg).OnSelchangeSensor();
    ASSERT_EQ("B", Inside(dlg).m_gpsName);
    EXPECT_EQ(ListingOf(bFields), detail->AvailabilityText());
    EXPECT_EQ(WithoutCr(ListingOf(bFields)), Shown(*detail));

    // A failed attempt leaves the listing as it was.
    a->SetState(SENSOR_STATE_ACCESS_DENIED);
    Inside(dlg).m_sensorCombo->setCurrentIndex(0);
    Inside(dlg).OnSelchangeSensor();
    ASSERT_EQ(ConnectionState::NoSensor, Inside(dlg).CurrentEnableState());
    EXPECT_EQ(ListingOf(bFields), detail->AvailabilityText());
    EXPECT_EQ(WithoutCr(ListingOf(bFields)), Shown(*detail));

    // With the detail view selected the new listing is kept, not shown.
    a->SetState(SENSOR_STATE_READY);
    detail->m_detailRadio->click();
    Inside(dlg).m_sensorCombo->setCurrentIndex(0);
    Inside(dlg).OnSelchangeSensor();
    EXPECT_EQ(ListingOf(kLatLon), detail->AvailabilityText());
    EXPECT_EQ("", Shown(*detail));

    // A connection while the window is closed hands nothing over, and
    // reopening builds the listing afresh.
    Inside(dlg).m_detailButton->click();
    ASSERT_EQ(nullptr, Inside(dlg).m_detailDlg);
    Inside(dlg).m_sensorCombo->setCurrentIndex(1);
    Inside(dlg).OnSelchangeSensor();
    CDetailDlg* reopened = Open(*dlg);
    ASSERT_NE(nullptr, reopened);
    EXPECT_EQ(ListingOf(bFields), reopened->AvailabilityText());
}

TEST(DetailDialog, TextsShowWithoutCarriageReturnsAndSurviveBadBytes) {
    CDetailDlg* slot = nullptr;
    CRect rect;
    slot = new CDetailDlg(&slot, &rect);
    CDetailDlg* detail = slot;
    detail->SetDetailText("a\r\nb\r\n\r\nc");
    EXPECT_EQ("a\nb\n\nc", Shown(*detail));
    detail->SetDetailText(std::string("x\xff\xfe\r\n", 5));
    EXPECT_EQ("x\xEF\xBF\xBD\xEF\xBF\xBD\n", Shown(*detail));
    EXPECT_EQ(std::string("x\xff\xfe\r\n", 5), detail->DetailText());
    detail->SetAvailabilityText("");
    EXPECT_EQ("x\xEF\xBF\xBD\xEF\xBF\xBD\n", Shown(*detail));

    // Its owner's slot and rectangle are all it touches when it goes.
    detail->move(7, 9);
    detail->resize(300, 200);
    ProcessEvents();
    const QRect frame = detail->frameGeometry();
    EXPECT_EQ(QPoint(7, 9), frame.topLeft());
    detail->DestroyWindow();
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(frame, FrameOf(rect));
}

TEST_F(DetailDialogTest, TakesInputWhileTheMainWindowRunsItsLoop) {
    auto dlg = StartDialog(dir.ExePath());
    bool listSelected = false;
    bool ran = false;
    QTimer::singleShot(0, dlg.get(), [&] {
        ran = true;
        CDetailDlg* detail = Open(*dlg);
        if (detail) {
            ProcessEvents();
            // A click as the window system delivers it, which a modal window
            // elsewhere would block.
            QPushButton* list = detail->m_listRadio;
            const QPoint at = list->mapTo(detail, list->rect().center());
            QTest::mouseClick(detail->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
            listSelected = list->isChecked();
        }
        dlg->close();
    });
    dlg->DoModal();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(listSelected);
    EXPECT_EQ(nullptr, Inside(dlg).m_detailDlg);
}

TEST(DetailDialog, ABurstOfTextsIsDrawnOnceAndAnUnchangedTextNotAgain) {
    CDetailDlg* slot = nullptr;
    CRect rect;
    slot = new CDetailDlg(&slot, &rect);
    CDetailDlg* detail = slot;
    ProcessEvents();
    int changes = 0;
    QObject::connect(detail->m_textEdit, &QPlainTextEdit::textChanged, [&changes] { ++changes; });

    // Texts faster than the screen: each is kept, only the last is drawn.
    for (int i = 0; i < 500; ++i) {
        detail->SetDetailText("緯度 " + std::to_string(i) + "\r\n");
        ASSERT_EQ("緯度 " + std::to_string(i) + "\r\n", detail->DetailText());
    }
    EXPECT_EQ(0, changes);
    EXPECT_EQ("緯度 499\n", Shown(*detail));
    EXPECT_EQ(1, changes);

    // The same text again leaves the box alone, with the user's selection.
    QTextCursor selection = detail->m_textEdit->textCursor();
    selection.setPosition(0);
    selection.setPosition(2, QTextCursor::KeepAnchor);
    detail->m_textEdit->setTextCursor(selection);
    detail->SetDetailText("緯度 499\r\n");
    EXPECT_EQ("緯度 499\n", Shown(*detail));
    EXPECT_EQ(1, changes);
    EXPECT_TRUE(detail->m_textEdit->textCursor().hasSelection());

    // With the listing selected, a new detail text is kept but not drawn;
    // the listing stays.
    detail->SetAvailabilityText("一覧\r\n");
    detail->m_listRadio->click();
    detail->SetDetailText("緯度 500\r\n");
    EXPECT_EQ("一覧\n", Shown(*detail));
    detail->m_detailRadio->click();
    EXPECT_EQ("緯度 500\n", Shown(*detail));
    detail->DestroyWindow();
    EXPECT_EQ(nullptr, slot);
}

// The listing's names are joined by underscores: each must leave ink in its
// cell, or the names read as separate words.
TEST(DetailDialog, UnderscoresOfTheListingHaveInk) {
    CDetailDlg* slot = nullptr;
    CRect rect;
    slot = new CDetailDlg(&slot, &rect);
    slot->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(slot));
    slot->SetAvailabilityText("緯度  SENSOR_DATA_TYPE_LATITUDE_DEGREES\r\n___\r\nA_B_C\r\n");
    slot->m_listRadio->click();
    ProcessEvents();
    QPlainTextEdit* box = slot->m_textEdit;
    const QImage shot = box->viewport()->grab().toImage();
    const QColor base = box->palette().color(QPalette::Base);
    const QString text = box->toPlainText();
    int underscores = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('_')) continue;
        ++underscores;
        QTextCursor cursor(box->document());
        cursor.setPosition(static_cast<int>(i));
        const QRect left = box->cursorRect(cursor);
        cursor.setPosition(static_cast<int>(i + 1));
        const QRect right = box->cursorRect(cursor);
        // The character's cell below the baseline (where no neighbour's
        // ink reaches): at least one pixel of clear ink, darker than the
        // background by half the way to black, across most of the cell.
        const double dpr = shot.devicePixelRatio();
        const int baseline = static_cast<int>(std::ceil((left.top() + QFontMetricsF(box->font()).ascent()) * dpr));
        int widest = 0;
        for (int y = baseline; y <= static_cast<int>((left.bottom() + 1) * dpr) - 1; ++y) {
            int ink = 0;
            for (int x = static_cast<int>(left.left() * dpr); x < static_cast<int>(right.left() * dpr); ++x)
                if (x >= 0 && y >= 0 && x < shot.width() && y < shot.height() &&
                    qGray(shot.pixel(x, y)) < qGray(base.rgb()) / 2)
                    ++ink;
            widest = std::max(widest, ink);
        }
        EXPECT_GE(widest, static_cast<int>((right.left() - left.left()) * dpr * 0.6))
            << "no clear ink for the underscore at " << i;
    }
    EXPECT_EQ(9, underscores);
    slot->DestroyWindow();
    FlushDeletes();
}
