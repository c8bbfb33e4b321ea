// The settings file: what is read at start, what is written at exit, and
// files that cannot be used.
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "app_test_util.h"
#include "platform/profile.h"

using apptest::ProcessEvents;
using apptest::SensorSetup;
using apptest::StartDialog;
using apptest::TempDir;

namespace {

// Runs the dialog against a zantrope.ini in a temporary folder and checks how it reads the file at
// start and what it leaves there at exit. A test usually writes the file, starts the dialog in an
// inner block, looks at its state through Inside(), and lets the block end. The end of the block
// destroys the dialog and stands for the program's exit, so checks on the saved file must come
// after it. Those checks use Value() for single keys and dir.Read() where order, bytes or foreign
// lines matter. Files that cannot be used are held to the same ExpectDefaults() as a missing one.
class SettingsTest : public ::testing::Test {
protected:
    // A second call in the same test acts as the next program start, on whatever file the first
    // one left. The caller owns the dialog and decides by its scope when the exit happens.
    std::unique_ptr<CZantropeDlg> Start() { return StartDialog(dir.ExePath()); }
    // Parses the file anew on each call, so it shows what is on disk at that moment. The fallback
    // text tells an absent key from one saved with an empty value, which comes back as "".
    std::string Value(const char* section, const char* key) const {
        return ProfileFile(dir.IniPath()).Get(section, key, "<missing>");
    }
    TempDir dir;
    // Lives as long as the test, so sensors set before the first start are still there for a
    // second one.
    SensorSetup sensors;
};

void ExpectDefaults(const CZantropeDlg& dlg) {
    // Qt sets this attribute once a widget gets an explicit position. False therefore means that
    // no saved position was applied, which a look at pos() alone could not tell.
    EXPECT_FALSE(dlg.testAttribute(Qt::WA_Moved));
    EXPECT_EQ("", Inside(dlg).m_gpsName);
    EXPECT_FALSE(Inside(dlg).m_allEventShow);
    EXPECT_EQ(0, Inside(dlg).m_detailRect.left);
    EXPECT_EQ(0, Inside(dlg).m_detailRect.top);
    EXPECT_EQ(0, Inside(dlg).m_detailRect.Width());
    EXPECT_EQ(0, Inside(dlg).m_detailRect.Height());
    EXPECT_FALSE(Inside(dlg).m_nmeaLogCheck->isChecked());
    EXPECT_EQ(QString(), Inside(dlg).m_folderEdit->text());
    EXPECT_TRUE(Inside(dlg).m_reports.CalcSpeed());
}

}  // namespace

TEST_F(SettingsTest, NoFileGivesDefaultsAndExitWritesTheThreeSections) {
    {
        auto dlg = Start();
        ExpectDefaults(*dlg);
    }
    const std::string text = dir.Read("zantrope.ini");
    const auto general = text.find("[GENERAL]");
    const auto detail = text.find("[DETAIL]");
    const auto log = text.find("[LOG]");
    ASSERT_NE(std::string::npos, general);
    ASSERT_NE(std::string::npos, detail);
    ASSERT_NE(std::string::npos, log);
    EXPECT_LT(general, detail);
    EXPECT_LT(detail, log);
    // Keys in the order they are written.
    const char* keys[] = {"XPOS=",   "YPOS=",    "GPSNAME=", "ALL_EVENT_SHOW=0", "XPOS=0",      "YPOS=0",
                          "WIDTH=0", "HEIGHT=0", "LOGOUT=0", "LOGDIR=",          "CALC_SPEED=1"};
    // The search goes on behind the last hit, so the keys must follow one another. That is also
    // why XPOS= can stand in the list twice: the first hit is in GENERAL, and the second, searched
    // for after ALL_EVENT_SHOW=0, must be the one in DETAIL.
    std::size_t at = 0;
    for (const char* key : keys) {
        const auto found = text.find(key, at);
        ASSERT_NE(std::string::npos, found) << key;
        at = found + 1;
    }
    // The key has to be there with nothing after the equals sign; an absent key would give
    // "<missing>".
    EXPECT_EQ("", Value("GENERAL", "GPSNAME"));
}

// One coordinate of -9999 is enough to drop the whole position, even if the other is usable.
TEST_F(SettingsTest, WindowPositionOnlyWithoutTheSentinel) {
    struct Case {
        const char* general;
        bool moved;
        // (-1, -1) means that the exact place depends on the screen and is checked against its
        // area instead. Not looked at when moved is false.
        QPoint at;
    } cases[] = {
        {"XPOS=-9999\nYPOS=300\n", false, {}},
        {"XPOS=300\nYPOS=-9999\n", false, {}},
        {"XPOS=abc\nYPOS=abc\n", true, {0, 0}},  // not a number reads as 0, a valid place
        {"XPOS=120\nYPOS=80\n", true, {120, 80}},
        {"XPOS= -40\nYPOS=+25px\n", true, {0, 25}},  // partly off the screen: moved onto it
        {"XPOS=5000\nYPOS=4000\n", true, {-1, -1}},  // off every screen: moved onto the nearest
        {"XPOS=-3000\nYPOS=20\n", true, {-1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.general);
        // Replaces what the previous case's exit wrote, so no position carries over from one case
        // to the next.
        dir.Write("zantrope.ini", std::string("[GENERAL]\n") + c.general);
        auto dlg = Start();
        EXPECT_EQ(c.moved, dlg->testAttribute(Qt::WA_Moved));
        if (c.moved && c.at != QPoint(-1, -1)) {
            EXPECT_EQ(c.at, dlg->pos());
        } else if (c.moved) {
            // Wholly on the screen it is nearest to, as close as it gets to
            // the saved place.
            const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
            EXPECT_TRUE(area.contains(QRect(dlg->pos(), dlg->size()))) << dlg->pos().x() << "," << dlg->pos().y();
            // QRect::right() is left + width - 1, hence the + 1. On an area 800 wide from 0,
            // right() is 799, and a window 300 wide touches that edge at x = 500, as 500 + 300 =
            // 799 + 1.
            EXPECT_TRUE(dlg->pos().x() == area.left() || dlg->pos().x() + dlg->width() == area.right() + 1);
            // Two heights are accepted: 20, which one case saves and which needs no correction, or
            // the lowest place where the window still fits, which is where YPOS=4000 ends up.
            EXPECT_EQ(dlg->pos().y() == 20 ? 20 : area.bottom() + 1 - dlg->height(), dlg->pos().y());
        }
    }
}

TEST_F(SettingsTest, ValuesRoundTrip) {
    dir.Write("zantrope.ini",
              "[GENERAL]\nXPOS=120\nYPOS=80\nGPSNAME=Garmin GPS 18x\nALL_EVENT_SHOW=5\n"
              "[DETAIL]\nXPOS=5\nYPOS=6\nWIDTH=0\nHEIGHT=40\n"
              "[LOG]\nLOGOUT=1\nLOGDIR=/no/such/folder\nCALC_SPEED=0\n");
    {
        // Looked at before WM_SENSOR_INIT, which replaces the name with the
        // connected sensor's.
        auto dlg = std::make_unique<CZantropeDlg>(dir.ExePath());
        EXPECT_EQ(QPoint(120, 80), dlg->pos());
        EXPECT_EQ("Garmin GPS 18x", Inside(dlg).m_gpsName);
        EXPECT_TRUE(Inside(dlg).m_allEventShow);
        EXPECT_EQ(5, Inside(dlg).m_detailRect.left);
        EXPECT_EQ(6, Inside(dlg).m_detailRect.top);
        // The file holds a size but the rectangle holds edges: right is 5 + 0 = 5, and bottom is 6
        // + 40 = 46.
        EXPECT_EQ(5, Inside(dlg).m_detailRect.right);
        EXPECT_EQ(46, Inside(dlg).m_detailRect.bottom);
        EXPECT_TRUE(Inside(dlg).m_nmeaLogCheck->isChecked());
        // A folder that does not exist is shown as it is.
        EXPECT_EQ(QStringLiteral("/no/such/folder"), Inside(dlg).m_folderEdit->text());
        EXPECT_FALSE(Inside(dlg).m_reports.CalcSpeed());
        // Lets the pending start messages run, so the exit below saves what is left after the
        // sensor search and not merely the values just read.
        ProcessEvents();
    }
    EXPECT_EQ("120", Value("GENERAL", "XPOS"));
    EXPECT_EQ("80", Value("GENERAL", "YPOS"));
    // No sensor is present: the receiver chosen stays remembered for when it
    // is there again.
    EXPECT_EQ("Garmin GPS 18x", Value("GENERAL", "GPSNAME"));
    // Read as a flag, so the 5 in the file comes back as 1.
    EXPECT_EQ("1", Value("GENERAL", "ALL_EVENT_SHOW"));
    EXPECT_EQ("5", Value("DETAIL", "XPOS"));
    EXPECT_EQ("6", Value("DETAIL", "YPOS"));
    EXPECT_EQ("0", Value("DETAIL", "WIDTH"));
    EXPECT_EQ("40", Value("DETAIL", "HEIGHT"));
    EXPECT_EQ("1", Value("LOG", "LOGOUT"));
    EXPECT_EQ("/no/such/folder", Value("LOG", "LOGDIR"));
    EXPECT_EQ("0", Value("LOG", "CALC_SPEED"));
}

TEST_F(SettingsTest, ChangesMadeWhileRunningAreSaved) {
    sensors.SetSensors(apptest::NamedSensors({"A", "センサー B"}));
    {
        auto dlg = Start();
        dlg->move(33, 44);
        Inside(dlg).m_sensorCombo->setCurrentIndex(1);
        // Setting the index from code does not emit activated(), the signal of a user's choice, so
        // the handler is called by hand.
        Inside(dlg).OnSelchangeSensor();
        Inside(dlg).m_nmeaLogCheck->setChecked(true);
        Inside(dlg).m_folderEdit->setText(QStringLiteral("/tmp/ログ"));
        // Left and top are not zero, so that a saved size differs from a saved edge: 410 - 10 =
        // 400 and 320 - 20 = 300.
        Inside(dlg).m_detailRect = CRect{10, 20, 410, 320};
    }
    EXPECT_EQ("33", Value("GENERAL", "XPOS"));
    EXPECT_EQ("44", Value("GENERAL", "YPOS"));
    EXPECT_EQ("センサー B", Value("GENERAL", "GPSNAME"));
    EXPECT_EQ("1", Value("LOG", "LOGOUT"));
    EXPECT_EQ("/tmp/ログ", Value("LOG", "LOGDIR"));
    EXPECT_EQ("400", Value("DETAIL", "WIDTH"));
    EXPECT_EQ("300", Value("DETAIL", "HEIGHT"));

    // The next start connects to the saved sensor.
    auto dlg = Start();
    // Index 1 shows that the saved name was used; without a usable name the first sensor, index 0,
    // is taken.
    EXPECT_EQ(1, Inside(dlg).m_sensorCombo->currentIndex());
}

TEST_F(SettingsTest, MinimisedExitKeepsTheSavedPosition) {
    dir.Write("zantrope.ini", "[GENERAL]\nXPOS=11\nYPOS=22\nALL_EVENT_SHOW=0\n");
    {
        auto dlg = Start();
        dlg->move(300, 200);
        // Changed along with the position to show that a minimised exit leaves out only the
        // position and still saves the other settings.
        Inside(dlg).m_allEventShow = TRUE;
        dlg->showMinimized();
        ProcessEvents();
        // If the platform did not minimise the window, the checks below would be testing an
        // ordinary exit, so the test stops here.
        ASSERT_TRUE(dlg->isMinimized());
        dlg->close();
    }
    EXPECT_EQ("11", Value("GENERAL", "XPOS"));
    EXPECT_EQ("22", Value("GENERAL", "YPOS"));
    EXPECT_EQ("1", Value("GENERAL", "ALL_EVENT_SHOW"));
    // The file had no [DETAIL] section, so this value can only come from the exit.
    EXPECT_EQ("0", Value("DETAIL", "WIDTH"));
}

TEST_F(SettingsTest, OtherSectionsKeysAndCommentsAreKept) {
    dir.Write("zantrope.ini",
              "; written by hand\n[OTHER]\nkey=value\n[general]\nxpos=7\nypos=8\nCOLOUR=blue\n"
              "; end of general\n[LOG]\nLOGDIR=/var/log/gps\n");
    {
        auto dlg = Start();
        // Section and key names compare without case.
        EXPECT_EQ(QPoint(7, 8), dlg->pos());
        EXPECT_EQ(QStringLiteral("/var/log/gps"), Inside(dlg).m_folderEdit->text());
    }
    const std::string text = dir.Read("zantrope.ini");
    // Found at offset 0: nothing was put in front of the foreign comment and section, and their
    // lines are unchanged.
    EXPECT_EQ(0u, text.find("; written by hand\n[OTHER]\nkey=value\n"));
    EXPECT_NE(std::string::npos, text.find("COLOUR=blue"));
    EXPECT_NE(std::string::npos, text.find("; end of general"));
    EXPECT_EQ("blue", Value("GENERAL", "COLOUR"));
    EXPECT_EQ("value", Value("OTHER", "key"));
    EXPECT_EQ("7", Value("GENERAL", "XPOS"));
    EXPECT_EQ("/var/log/gps", Value("LOG", "LOGDIR"));
}

TEST_F(SettingsTest, ExtremeNumbersAreHeldWithoutOverflow) {
    dir.Write("zantrope.ini",
              "[GENERAL]\nALL_EVENT_SHOW=99999999999999999999\n"
              "[DETAIL]\nXPOS=2147483647\nYPOS=-2147483648\nWIDTH=2147483647\nHEIGHT=-5\n"
              "[LOG]\nCALC_SPEED=-1\n");
    {
        auto dlg = Start();
        // The number does not fit in 64 bits, yet it must still count as non-zero and not wrap
        // round to 0.
        EXPECT_TRUE(Inside(dlg).m_allEventShow);
        EXPECT_TRUE(Inside(dlg).m_reports.CalcSpeed());
        // Left plus width would be 4294967294, so the edge stops at the largest int. Right then
        // equals left, and the width saved below is 0.
        EXPECT_EQ(2147483647, Inside(dlg).m_detailRect.right);
        // Written as a subtraction because 2147483648 does not fit in an int, and the minus sign
        // is applied only after the literal.
        EXPECT_EQ(-2147483647 - 1, Inside(dlg).m_detailRect.top);
        // Top plus height would be -2147483653, below the smallest int, so bottom is held at the
        // same value as top and the saved height is 0.
        EXPECT_EQ(-2147483647 - 1, Inside(dlg).m_detailRect.bottom);
    }
    EXPECT_EQ("1", Value("GENERAL", "ALL_EVENT_SHOW"));
    EXPECT_EQ("2147483647", Value("DETAIL", "XPOS"));
    // The edges are clamped to the int range, so the sizes shrink to fit.
    EXPECT_EQ("0", Value("DETAIL", "WIDTH"));
    EXPECT_EQ("0", Value("DETAIL", "HEIGHT"));
    EXPECT_EQ("1", Value("LOG", "CALC_SPEED"));
}

TEST_F(SettingsTest, BadLinesCostOnlyThemselvesAndUnreadableFilesGiveDefaults) {
    // A bad line (binary bytes, a NUL, text that is neither UTF-8 nor the
    // Japanese code page) is skipped; every valid key is still read and the
    // bad line is written back unchanged.
    std::string binary = "[GENERAL]\nXPOS=10\nYPOS=10\n";
    // The length is needed because the text begins with a NUL; without it the string would be
    // empty.
    binary += std::string("\0\x01\x02\xff\xfe", 5);
    // Neither UTF-8 nor code page 932 (a lead byte before a blank).
    const std::string badUtf8 = "[GENERAL]\nXPOS=10\nYPOS=10\nGPSNAME=\x81\x20x\n";
    for (const std::string& bytes : {binary, badUtf8}) {
        dir.Write("zantrope.ini", bytes);
        {
            auto dlg = Start();
            EXPECT_EQ(QPoint(10, 10), dlg->pos());
            EXPECT_EQ(ConnectionState::NoSensor, Inside(dlg).CurrentEnableState());
        }
        const std::string text = dir.Read("zantrope.ini");
        if (bytes == binary) {
            EXPECT_NE(std::string::npos, text.find(std::string("\0\x01\x02\xff\xfe", 5)));
        } else {
            EXPECT_NE(std::string::npos, text.find("GPSNAME=\x81\x20x\n"));
        }
        // A key that was not in the input proves that the file was written at exit, so the bad
        // line survived a real save and not just an untouched file.
        EXPECT_NE(std::string::npos, text.find("CALC_SPEED=1"));
    }
    // Too large to read, or nothing of the format: defaults, and the file is
    // not replaced by the program's keys alone.
    std::string huge = "[GENERAL]\nXPOS=10\nYPOS=10\nGPSNAME=A\n";
    // The valid keys stand in front of the filler, so a start that used only the first part of the
    // file would show a position and a name and fail ExpectDefaults().
    huge += std::string(2 * 1024 * 1024, 'x');
    dir.Write("zantrope.ini", huge);
    {
        auto dlg = Start();
        ExpectDefaults(*dlg);
    }
    // Compares the whole file, so not even an added section is allowed here.
    EXPECT_EQ(huge, dir.Read("zantrope.ini"));
    const std::string garbage = "\x89PNG\r\n\x1a\n\x7f\x7f\x7f]]]]=[[[[\n===\n[";
    dir.Write("zantrope.ini", garbage);
    {
        auto dlg = Start();
        ExpectDefaults(*dlg);
    }
    // Only the beginning is compared: the old bytes must stay, but the program may add its own
    // keys behind them.
    EXPECT_EQ(0u, dir.Read("zantrope.ini").find(garbage));
}

TEST_F(SettingsTest, FileOfTheWindowsToolKeepsItsEncodingAndEverythingInIt) {
    // Code page 932 with CR LF: ログ as folder, a comment and a section of
    // another program.
    const std::string sjis =
        "[GENERAL]\r\nXPOS=40\r\nYPOS=50\r\n; \x83\x52\x83\x81\x83\x93\x83\x67\r\n"
        "[LOG]\r\nLOGOUT=1\r\nLOGDIR=/data/\x83\x8D\x83\x4F\r\n[OTHER]\r\nA=\x82\xA0\r\n";
    dir.Write("zantrope.ini", sjis);
    {
        auto dlg = Start();
        EXPECT_EQ(QPoint(40, 50), dlg->pos());
        EXPECT_EQ(QStringLiteral("/data/ログ"), Inside(dlg).m_folderEdit->text());
        EXPECT_TRUE(Inside(dlg).m_nmeaLogCheck->isChecked());
    }
    const std::string text = dir.Read("zantrope.ini");
    EXPECT_EQ(0u, text.find("[GENERAL]\r\nXPOS=40\r\nYPOS=50\r\n"));
    EXPECT_NE(std::string::npos, text.find("; \x83\x52\x83\x81\x83\x93\x83\x67\r\n"));
    // The box held the folder as Unicode, so this shows that it was turned back into the file's
    // own code page.
    EXPECT_NE(std::string::npos, text.find("LOGDIR=/data/\x83\x8D\x83\x4F\r\n"));
    EXPECT_NE(std::string::npos, text.find("[OTHER]\r\nA=\x82\xA0\r\n"));
    // A section that the program adds itself must take over the file's CR LF line ends too.
    EXPECT_NE(std::string::npos, text.find("[DETAIL]\r\nXPOS=0\r\n"));
}

TEST_F(SettingsTest, LongJapaneseFoldersSurviveAndTooLongValuesAreNamedNotCut) {
    const std::string ji = "\xE5\xAD\x97";  // 字
    // Each character takes three bytes in UTF-8, so with the slash the folders are 259, 301, 382
    // and 901 bytes long. A cut at a fixed byte count could also split a character.
    for (const int characters : {86, 100, 127, 300}) {
        SCOPED_TRACE(characters);
        std::string folder = "/";
        for (int i = 0; i < characters; ++i) folder += ji;
        dir.Write("zantrope.ini", "[LOG]\nLOGDIR=" + folder + "\n");
        {
            auto dlg = Start();
            EXPECT_EQ(folder, Inside(dlg).m_folderEdit->text().toStdString());
            EXPECT_EQ(std::string::npos, dlg->LogText().find("LOGDIR"));
        }
        EXPECT_EQ(folder, ProfileFile(dir.IniPath()).GetValue("LOG", "LOGDIR", "", 8192).text);
    }
    // Longer than any path the system takes: one line says so, the box stays
    // empty, and the file keeps the value as it was.
    std::string tooLong = "/";
    // Gives 1 + 1400 * 3 = 4201 bytes. The message below must name this byte count, not the 1401
    // characters.
    for (int i = 0; i < 1400; ++i) tooLong += ji;
    const std::string longName(300, 'n');
    dir.Write("zantrope.ini", "[GENERAL]\nGPSNAME=" + longName + "\n[LOG]\nLOGDIR=" + tooLong + "\n");
    {
        auto dlg = Start();
        EXPECT_EQ(QString(), Inside(dlg).m_folderEdit->text());
        EXPECT_NE(std::string::npos, dlg->LogText().find("設定ファイルの[LOG] LOGDIRが長すぎるため使いません(" +
                                                         std::to_string(tooLong.size()) + "バイト)\r\n"));
        EXPECT_NE(std::string::npos, dlg->LogText().find("[GENERAL] GPSNAMEが長すぎるため使いません(300バイト)"));
    }
    EXPECT_EQ(longName, ProfileFile(dir.IniPath()).GetValue("GENERAL", "GPSNAME", "", 4096).text);
    EXPECT_EQ(tooLong, ProfileFile(dir.IniPath()).GetValue("LOG", "LOGDIR", "", 8192).text);
    // A folder chosen by the user replaces it.
    {
        auto dlg = Start();
        // An empty box left the old value alone in the exit above; a text in it is taken as a new
        // choice and saved.
        Inside(dlg).m_folderEdit->setText(QStringLiteral("/tmp"));
    }
    EXPECT_EQ("/tmp", Value("LOG", "LOGDIR"));
}

TEST_F(SettingsTest, AFolderInPlaceOfTheFileGivesDefaults) {
    std::filesystem::create_directory(dir.IniPath());
    {
        auto dlg = Start();
        ExpectDefaults(*dlg);
    }
    // The exit must fail to save without removing the folder or putting a file in its place.
    EXPECT_TRUE(std::filesystem::is_directory(dir.IniPath()));
}

TEST_F(SettingsTest, AReadOnlyFileIsReadAndNeverReplaced) {
    const std::string text = "; mine\n[GENERAL]\nALL_EVENT_SHOW=1\n[LOG]\nLOGOUT=1\nLOGDIR=/tmp\n";
    dir.Write("zantrope.ini", text);
    // Done after the write, since the test itself needs write access to create the content.
    ASSERT_EQ(0, ::chmod(dir.IniPath().c_str(), 0444));
    {
        auto dlg = Start();
        EXPECT_TRUE(Inside(dlg).m_allEventShow);
        EXPECT_TRUE(Inside(dlg).m_nmeaLogCheck->isChecked());
        EXPECT_EQ(QStringLiteral("/tmp"), Inside(dlg).m_folderEdit->text());
        const std::string line = "設定ファイル" + dir.IniPath() + "は読み取り専用のため、設定を保存しません\r\n";
        const std::string log = dlg->LogText();
        ASSERT_NE(std::string::npos, log.find(line)) << log;
        EXPECT_EQ(log.find(line), log.rfind(line));  // one line
        // Makes the dialog's state differ from the file; otherwise a save that did happen could go
        // unnoticed in the comparison below.
        Inside(dlg).m_folderEdit->setText(QStringLiteral("/var/tmp"));
    }
    std::ifstream in(dir.IniPath(), std::ios::binary);
    EXPECT_EQ(text, std::string(std::istreambuf_iterator<char>(in), {}));
    struct stat st {};
    ASSERT_EQ(0, ::stat(dir.IniPath().c_str(), &st));
    // The mask drops the file type bits, which st_mode also holds. Unchanged permissions show that
    // no new file with other rights took its place.
    EXPECT_EQ(0444u, st.st_mode & 07777);
    ::chmod(dir.IniPath().c_str(), 0644);
}

TEST_F(SettingsTest, ATooLongSensorNameStaysUntilTheUserChoosesASensor) {
    sensors.SetSensors(apptest::NamedSensors({"GPS A", "GPS B"}));
    const std::string longName(300, 'n');
    dir.Write("zantrope.ini", "[GENERAL]\r\nGPSNAME=" + longName + "\r\n");
    {
        // The first sensor is taken meanwhile; the file keeps the name.
        auto dlg = Start();
        EXPECT_EQ("GPS A", Inside(dlg).m_gpsName);
    }
    EXPECT_EQ(longName, ProfileFile(dir.IniPath()).GetValue("GENERAL", "GPSNAME", "", 4096).text);
    {
        // Chosen by the user: saved.
        auto dlg = Start();
        QComboBox* combo = Inside(dlg).m_sensorCombo;
        // Makes sure that index 1 exists before it is chosen.
        ASSERT_EQ(2, combo->count());
        combo->setCurrentIndex(1);
        // Goes through the signal that a user's choice sends, so the connection to the handler is
        // tested as well. This is what separates a choice from the sensor taken automatically
        // above.
        emit combo->activated(1);
        ProcessEvents();
        EXPECT_EQ("GPS B", Inside(dlg).m_gpsName);
    }
    EXPECT_EQ("GPS B", Value("GENERAL", "GPSNAME"));
}

// [ACCURACY] REFERENCE: read once into the accuracy view, never written; a
// value of another form is named in the message log and left as it was.
TEST_F(SettingsTest, AccuracyReferenceIsReadAndKeptAsWritten) {
    // The second value has decimal commas and a semicolon between the coordinates, a form that
    // must be refused as a whole and not read in part.
    const struct {
        const char* value;
        bool used;
    } cases[] = {{"35.6812362, 139.7671248, 40", true}, {"35,6812362;139,7671248", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        dir.Write("zantrope.ini", std::string("[ACCURACY]\nREFERENCE=") + c.value + "\n; kept\n");
        {
            auto dlg = Start();
            // Refers to data inside the dialog, so it may be used only until this block ends.
            const std::optional<GeoPosition>& reference = Inside(dlg).m_reports.Accuracy().Reference();
            ASSERT_EQ(c.used, reference.has_value());
            if (reference) {
                EXPECT_DOUBLE_EQ(35.6812362, reference->lat);
                EXPECT_DOUBLE_EQ(139.7671248, reference->lon);
                EXPECT_EQ(std::optional<double>(40.0), reference->alt);
            }
            // Compares two truth values: the message must appear for the refused value and must be
            // absent for the accepted one.
            EXPECT_EQ(!c.used, dlg->LogText().find("[ACCURACY] REFERENCE=") != std::string::npos);
        }
        EXPECT_EQ(c.value, Value("ACCURACY", "REFERENCE"));
        // The search text runs over the line end into the next comment, so anything added to the
        // value or put between the two lines would make it fail.
        EXPECT_NE(std::string::npos, dir.Read("zantrope.ini").find(std::string("REFERENCE=") + c.value + "\n; kept"));
    }
}
