// The main dialog as it starts: layout in dialog units, texts, fonts, tab
// order, window kind, paths, and the keys that must not close it.
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>

#include "app_test_util.h"
#include "platform/qt/dialog_units.h"
#include "platform/qt/font_faces.h"

using apptest::ProcessEvents;
using apptest::SensorSetup;
using apptest::StartDialog;
using apptest::TempDir;

namespace {

struct TemplateControl {
    int id;
    const char* text;  // nullptr: no text to check
    int x, y, width, height;
};

// Template 102, in template order.
const TemplateControl kTemplate[] = {
    {1001, nullptr, 7, 7, 147, 46},      {1004, "NMEAログ出力", 7, 27, 62, 10},
    {1005, nullptr, 7, 46, 147, 14},     {1002, "受信開始", 7, 65, 46, 45},
    {1003, "受信停止", 58, 65, 46, 19},  {1009, "realtime.html", 108, 65, 46, 19},
    {1006, "ｽﾃｰﾀｽ確認", 58, 90, 46, 19}, {1007, "詳細情報", 108, 90, 46, 19},
    {1008, nullptr, 7, 113, 147, 84},    {1011, "出力ﾌｫﾙﾀﾞをｴｸｽﾌﾟﾛｰﾗからﾄﾞﾗｯｸﾞしてください", 7, 37, 147, 10},
};

QWidget* Control(CZantropeDlg& dlg, int id) { return dlg.findChild<QWidget*>(QStringLiteral("control%1").arg(id)); }

QString ControlText(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    return {};
}

}  // namespace

TEST(DialogUnits, MulDivRoundsHalvesAwayFromZero) {
    struct Case {
        int a, b, c, expected;
    } cases[] = {
        {7, 6, 4, 11},    // 10.5 rounds up
        {5, 6, 4, 8},     // 7.5
        {1, 6, 4, 2},     // 1.5
        {4, 13, 8, 7},    // 6.5
        {3, 13, 8, 5},    // 4.875
        {-7, 6, 4, -11},  // away from zero
        {162, 10, 4, 405},
        {5, 5, 0, 0},                    // no division by zero
        {2147483647, 2, 1, 2147483647},  // clamps instead of overflowing
        {-2147483647 - 1, 2, 1, -2147483647 - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, MulDiv(c.a, c.b, c.c)) << c.a << "*" << c.b << "/" << c.c;

    const DialogBaseUnits units{6, 13};
    EXPECT_EQ(QRect(11, 5, 11, 7), DluRectToPixels(units, 7, 3, 7, 4));
}

TEST(DialogUnits, AverageWidthIsTheRoundedUpMeanOfTheLetters) {
    const QFont font = MakePointFont(QStringLiteral("MS UI Gothic"), 12);
    const QFontMetrics metrics(font);
    int sum = 0;
    for (const char* letters : {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"})
        for (const char* p = letters; *p; ++p) sum += metrics.horizontalAdvance(QLatin1Char(*p));
    const DialogBaseUnits units = BaseUnitsFromFont(font);
    EXPECT_EQ((sum + 51) / 52, units.cx);
    EXPECT_GE(units.cx * 52, sum);
    EXPECT_LT((units.cx - 1) * 52, sum);
    EXPECT_EQ(metrics.ascent() + metrics.descent(), units.cy);
}

TEST(FontFaces, WindowsFacesMapToInstalledJapaneseFaces) {
    struct Case {
        const char* windowsFace;
        const char* first;
    } cases[] = {
        {"MS UI Gothic", "IPAPGothic"}, {"ＭＳ Ｐゴシック", "IPAPGothic"}, {"MS PGothic", "IPAPGothic"},
        {"ＭＳ ゴシック", "IPAGothic"}, {"MS Gothic", "IPAGothic"},        {"ＭＳ 明朝", "IPAMincho"},
        {"ＭＳ Ｐ明朝", "IPAPMincho"},  {"DejaVu Sans", "DejaVu Sans"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QString::fromUtf8(c.first), MapFontFace(QString::fromUtf8(c.windowsFace)).front()) << c.windowsFace;
}

class MainDialogTest : public ::testing::Test {
protected:
    TempDir dir;
    SensorSetup sensors;
};

TEST_F(MainDialogTest, ControlsStandWhereTheTemplatePutsThemInDialogUnits) {
    auto dlg = StartDialog(dir.ExePath());
    const DialogBaseUnits units = Inside(dlg).BaseUnits();
    ASSERT_GT(units.cx, 0);
    ASSERT_GT(units.cy, 0);
    EXPECT_EQ(BaseUnitsFromFont(dlg->font()).cx, units.cx);

    // Client area 162 x 203, and the window cannot be resized.
    EXPECT_EQ(QSize(DluToPixelsX(units, 162), DluToPixelsY(units, 203)), dlg->size());
    EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize());

    for (const TemplateControl& c : kTemplate) {
        SCOPED_TRACE(c.id);
        QWidget* w = Control(*dlg, c.id);
        ASSERT_NE(nullptr, w);
        EXPECT_EQ(c.id, w->property("controlId").toInt());
        const QRect expected = DluRectToPixels(units, c.x, c.y, c.width, c.height);
        EXPECT_EQ(expected.topLeft(), w->geometry().topLeft());
        EXPECT_EQ(expected.width(), w->width());
        if (c.id == 1001) {
            // The template height includes the drop-down list; the box itself
            // is one line of its font high.
            EXPECT_EQ(Inside(dlg).m_sensorCombo->sizeHint().height(), w->height());
            EXPECT_LT(w->height(), expected.height());
        } else {
            EXPECT_EQ(expected.height(), w->height());
        }
        if (c.text) {
            EXPECT_EQ(QString::fromUtf8(c.text), ControlText(w));
        }
    }
    EXPECT_EQ(Inside(dlg).m_sensorCombo, Control(*dlg, 1001));
    EXPECT_EQ(Inside(dlg).m_startButton, Control(*dlg, 1002));
    EXPECT_EQ(Inside(dlg).m_stopButton, Control(*dlg, 1003));
    EXPECT_EQ(Inside(dlg).m_nmeaLogCheck, Control(*dlg, 1004));
    EXPECT_EQ(Inside(dlg).m_folderEdit, Control(*dlg, 1005));
    EXPECT_EQ(Inside(dlg).m_statusButton, Control(*dlg, 1006));
    EXPECT_EQ(Inside(dlg).m_detailButton, Control(*dlg, 1007));
    EXPECT_EQ(Inside(dlg).m_logEdit, Control(*dlg, 1008));
    EXPECT_EQ(Inside(dlg).m_realtimeButton, Control(*dlg, 1009));
    EXPECT_EQ(Inside(dlg).m_folderHint, Control(*dlg, 1011));
}

TEST_F(MainDialogTest, WindowKindFontsIconAndStyles) {
    auto dlg = StartDialog(dir.ExePath());
    const Qt::WindowFlags flags = dlg->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_EQ(Qt::Window, flags & Qt::WindowType_Mask);

    // Dialog font 12 points of the face standing in for MS UI Gothic; the
    // sensor list alone has 18 points of the one for MS PGothic.
    EXPECT_EQ(12, dlg->font().pointSize());
    EXPECT_EQ(QStringLiteral("IPAPGothic"), QFontInfo(dlg->font()).family());
    EXPECT_EQ(18, Inside(dlg).m_sensorCombo->font().pointSize());
    EXPECT_EQ(QStringLiteral("IPAPGothic"), QFontInfo(Inside(dlg).m_sensorCombo->font()).family());
    for (QWidget* w :
         {static_cast<QWidget*>(Inside(dlg).m_startButton), static_cast<QWidget*>(Inside(dlg).m_folderHint),
          static_cast<QWidget*>(Inside(dlg).m_folderEdit)})
        EXPECT_EQ(12, w->font().pointSize());
    // The log has the dialog's face, at most as large, small enough for a
    // whole position line.
    EXPECT_EQ(QStringLiteral("IPAPGothic"), QFontInfo(Inside(dlg).m_logEdit->font()).family());
    EXPECT_LE(Inside(dlg).m_logEdit->font().pointSizeF(), 12.0);
    EXPECT_GE(Inside(dlg).m_logEdit->font().pointSizeF(), 8.0);

    // Every character of every text has a glyph in the font it is shown in.
    for (const TemplateControl& c : kTemplate) {
        if (!c.text) continue;
        QWidget* w = Control(*dlg, c.id);
        const QFontMetrics metrics(w->font());
        for (const char32_t ch : QString::fromUtf8(c.text).toUcs4())
            EXPECT_TRUE(metrics.inFontUcs4(ch)) << c.id << " U+" << std::hex << static_cast<unsigned>(ch);
    }
    const QFontMetrics comboMetrics(Inside(dlg).m_sensorCombo->font());
    for (const char32_t ch : QStringLiteral("GPSセンサー").toUcs4()) EXPECT_TRUE(comboMetrics.inFontUcs4(ch));

    // The icon comes in both sizes and is the window's icon.
    const QList<QSize> sizes = Inside(dlg).m_hIcon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_FALSE(dlg->windowIcon().isNull());

    // No button is a default button.
    for (QPushButton* b : dlg->findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
        EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
    }
    // The log is read-only, does not wrap, and always shows its vertical bar.
    const QString before = Inside(dlg).m_logEdit->toPlainText();
    QTest::keyClicks(Inside(dlg).m_logEdit, QStringLiteral("typed"));
    EXPECT_EQ(before, Inside(dlg).m_logEdit->toPlainText());
    const int lines = Inside(dlg).m_logEdit->LineCount();
    dlg->AppendLog(std::string(600, 'x') + "\r\n");
    dlg->FlushDisplay();
    EXPECT_EQ(lines + 1, Inside(dlg).m_logEdit->LineCount());  // one line, however long
    EXPECT_EQ(Qt::ScrollBarAlwaysOn, Inside(dlg).m_logEdit->verticalScrollBarPolicy());
    EXPECT_FALSE(Inside(dlg).m_sensorCombo->isEditable());
    EXPECT_EQ(CDropEdit::kFoldersOnly, Inside(dlg).m_folderEdit->m_dropMode);
    EXPECT_TRUE(Inside(dlg).m_folderEdit->acceptDrops());
}

TEST_F(MainDialogTest, TabOrderFollowsTheTemplate) {
    auto dlg = StartDialog(dir.ExePath());
    const int expected[] = {1001, 1004, 1005, 1002, 1003, 1009, 1006, 1007, 1008};
    std::vector<int> order;
    QWidget* w = Inside(dlg).m_sensorCombo;
    for (int i = 0; i < 64 && order.size() < std::size(expected); ++i) {
        if (w->focusPolicy() & Qt::TabFocus) {
            const QVariant id = w->property("controlId");
            if (id.isValid()) order.push_back(id.toInt());
        }
        w = w->nextInFocusChain();
    }
    EXPECT_EQ(std::vector<int>(std::begin(expected), std::end(expected)), order);
    EXPECT_EQ(Qt::NoFocus, Inside(dlg).m_folderHint->focusPolicy());
}

TEST_F(MainDialogTest, PathsComeFromTheExecutablesOwnPath) {
    auto dlg = std::make_unique<CZantropeDlg>(dir.File("logger.bin"));
    EXPECT_EQ(dir.Path() + "/", Inside(dlg).m_exeFolder);
    EXPECT_EQ("logger", Inside(dlg).m_exeName);
    EXPECT_EQ(dir.File("logger.ini"), Inside(dlg).m_iniPath);
    EXPECT_EQ(dir.File("~pos.txt"), Inside(dlg).m_reports.PositionFilePath());
    EXPECT_EQ(dir.File("realtime.html"), Inside(dlg).m_realtimeHtmlPath);
    EXPECT_TRUE(Inside(dlg).m_reports.NmeaLogPath().empty());
    EXPECT_TRUE(Inside(dlg).m_reports.NmeaLogName().empty());
}

// What a user sees before the sensors are set up: every control there with
// its text and enabled, the NMEA box unticked, the folder box, the sensor
// list and the message log empty, and no detail window.
TEST_F(MainDialogTest, ShowsItsControlsWithTheirTextsBeforeTheSensorsAreSetUp) {
    auto dlg = std::make_unique<CZantropeDlg>(dir.ExePath());
    for (const TemplateControl& c : kTemplate) {
        SCOPED_TRACE(c.id);
        QWidget* w = Control(*dlg, c.id);
        ASSERT_NE(nullptr, w);
        EXPECT_TRUE(w->isEnabled());
        if (c.text) {
            EXPECT_EQ(QString::fromUtf8(c.text), ControlText(w));
        }
    }
    EXPECT_FALSE(Inside(dlg).m_nmeaLogCheck->isChecked());
    EXPECT_TRUE(Inside(dlg).m_folderEdit->text().isEmpty());
    EXPECT_EQ(0, Inside(dlg).m_sensorCombo->count());
    EXPECT_TRUE(dlg->LogText().empty());
    EXPECT_EQ(nullptr, Inside(dlg).m_detailDlg);
}

TEST_F(MainDialogTest, ReadsTheZoneBiasOnce) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    auto dlg = std::make_unique<CZantropeDlg>(dir.ExePath());
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // UTC+05:30: -5 hours -30 minutes.
    EXPECT_NEAR(-(5.0 / 24 + 30.0 / 1440), Inside(dlg).m_reports.TimeZoneBias().Days(), 1e-12);
    EXPECT_TRUE(Inside(dlg).m_reports.TimeZoneBias().IsValid());
}

// Enter and Escape, on whichever control has the focus, neither press a
// button nor close the dialog.
TEST_F(MainDialogTest, EnterAndEscapeNeitherPressAButtonNorClose) {
    sensors.SetSensors(apptest::NamedSensors({"A"}));
    auto dlg = StartDialog(dir.ExePath());
    ASSERT_EQ(ConnectionState::Connected, Inside(dlg).CurrentEnableState());
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));

    std::vector<std::unique_ptr<QSignalSpy>> clicks;
    for (QPushButton* b : dlg->findChildren<QPushButton*>())
        clicks.push_back(std::make_unique<QSignalSpy>(b, &QPushButton::clicked));
    QSignalSpy finished(dlg.get(), &QDialog::finished);
    const std::string logBefore = dlg->LogText();

    for (const TemplateControl& c : kTemplate) {
        QWidget* w = Control(*dlg, c.id);
        if (!(w->focusPolicy() & Qt::TabFocus)) continue;
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            w->setFocus();
            QTest::keyClick(w, key);
            ProcessEvents();
            EXPECT_TRUE(dlg->isVisible()) << c.id << " key " << key;
        }
    }
    for (const auto& spy : clicks) EXPECT_EQ(0, spy->count());
    EXPECT_EQ(0, finished.count());
    EXPECT_EQ(logBefore, dlg->LogText());

    // The keys do reach the controls: Space presses a focused button.
    Inside(dlg).m_statusButton->setFocus();
    QTest::keyClick(Inside(dlg).m_statusButton, Qt::Key_Space);
    ProcessEvents();
    EXPECT_EQ(logBefore + "SENSOR_STATE_READY\r\nGPSデータがありません\r\n", dlg->LogText());
}

TEST_F(MainDialogTest, ClosingTearsDownInOrderAndSavesTheSettings) {
    sensors.SetSensors(apptest::NamedSensors({"A"}));
    ScriptedSensor* sensor = sensors.sensors[0].Get();
    const long refsBefore = sensor->RefCountForTest();
    {
        auto dlg = StartDialog(dir.ExePath());
        ASSERT_TRUE(Inside(dlg).m_comInitialized);
        Inside(dlg).OnStartReceive();
        ASSERT_TRUE(sensor->HasSink());
        dlg->show();
        ProcessEvents();
        EXPECT_TRUE(dlg->close());
        // The sink is taken from the sensor and released, the sensor
        // released, COM shut down, and the settings written.
        EXPECT_FALSE(sensor->HasSink());
        EXPECT_EQ(nullptr, Inside(dlg).m_sensorEvents);
        EXPECT_FALSE(Inside(dlg).m_sensor);
        EXPECT_FALSE(Inside(dlg).m_comInitialized);
        EXPECT_EQ(refsBefore, sensor->RefCountForTest());
        EXPECT_TRUE(std::filesystem::exists(dir.IniPath()));
        EXPECT_FALSE(dlg->isVisible());
    }
    // COM was shut down on this thread: a new initialisation is the first.
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CoUninitialize();
}

TEST_F(MainDialogTest, RealtimeOpensThePageUnlessAWindowShowsIt) {
    auto dlg = StartDialog(dir.ExePath());
    const std::string logBefore = dlg->LogText();
    apptest::ShellRecorder shell(WindowSearch::NotFound);
    Inside(dlg).m_realtimeButton->click();
    Inside(dlg).m_realtimeButton->click();
    ASSERT_EQ(2u, shell.Opened().size());
    EXPECT_EQ(dir.File("realtime.html"), shell.Opened()[0]);
    EXPECT_EQ(dir.File("realtime.html"), shell.Searched()[0]);

    shell.SetAnswer(WindowSearch::Found);
    Inside(dlg).OnOpenRealtime();
    Inside(dlg).OnOpenRealtime();
    EXPECT_EQ(2u, shell.Opened().size());

    // Where the desktop cannot tell, the page is opened.
    shell.SetAnswer(WindowSearch::Unavailable);
    Inside(dlg).OnOpenRealtime();
    EXPECT_EQ(3u, shell.Opened().size());
    // Opening reports nothing in the log.
    EXPECT_EQ(logBefore, dlg->LogText());

    // No browser could be started: one line says so, each time.
    shell.SetOpens(false);
    Inside(dlg).OnOpenRealtime();
    EXPECT_EQ(4u, shell.Opened().size());
    const std::string line = "ブラウザーを起動できないため、" + dir.File("realtime.html") + "を開けません\r\n";
    EXPECT_EQ(logBefore + line, dlg->LogText());
}

TEST_F(MainDialogTest, WindowSearchFindsTheProgramsOwnWindowsByExactTitle) {
    QWidget page;
    page.setWindowTitle(QString::fromStdString(dir.File("realtime.html")));
    EXPECT_EQ(WindowSearch::Found, FindTopLevelWindowByTitle(dir.File("realtime.html")));
    // Any other title does not count; offscreen there is no desktop to ask.
    EXPECT_NE(WindowSearch::Found, FindTopLevelWindowByTitle(dir.File("realtime.htm")));
    EXPECT_NE(WindowSearch::Found, FindTopLevelWindowByTitle(dir.File("realtime.html") + " - Browser"));
}
