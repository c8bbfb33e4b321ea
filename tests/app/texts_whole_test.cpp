// Every text the windows show can be read whole: long message-log lines
// wrap in the box and copy as one line, the detail text scrolls sideways,
// the sensor list fits its longest entry, and the toolkit's own menus speak
// Japanese. With ZANTROPE_SCREENSHOT_DIR set (the TextsWholeOnXvfb tests,
// at scale 1 and 2), each case leaves a picture of what the user sees.
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "app_test_util.h"
#include "controls/fitting_combo.h"
#include "detail/detail_dlg.h"
#include "platform/qt/toolkit_translation.h"
#include "platform/rect.h"

using apptest::ProcessEvents;
using apptest::SensorSetup;
using apptest::StartDialog;
using apptest::TempDir;

namespace {

// Saves what widget shows as NAME-<scale>x.png in the screenshot folder,
// when one is named.
void Screenshot(QWidget& widget, const QString& name) {
    const char* folder = std::getenv("ZANTROPE_SCREENSHOT_DIR");
    if (!folder || !*folder) return;
    QDir().mkpath(QString::fromUtf8(folder));
    const QPixmap shot = widget.grab();
    shot.save(QStringLiteral("%1/%2-%3x.png").arg(QString::fromUtf8(folder), name).arg(shot.devicePixelRatio()));
}

void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

const std::string kBinaryReceiver =
    "シリアル: /dev/ttyUSB42（データを受信していますが、NMEAセンテンスがありません: バイナリ形式の受信機？）";
const std::string kFolderFails =
    "NMEAファイルを出力フォルダー/media/user/USB DISK/gps/logs/に書けません（No space left on device）";

}  // namespace

TEST(TextsWhole, LongLogLinesWrapInTheBoxAndCopyAsOneLine) {
    TempDir dir;
    SensorSetup setup(apptest::NamedSensors({"NMEAリプレイ"}));
    auto dlg = StartDialog(dir.ExePath());
    dlg->show();
    dlg->AppendLog("2026/12/18 08:00:00 35.681236 139.767125\r\n");
    dlg->AppendLog(kBinaryReceiver + "\r\n");
    dlg->AppendLog(kFolderFails + "\r\n");
    dlg->AppendLog("2026/12/18 08:00:01 -35.681236 -139.767125\r\n");
    apptest::WaitForDisplay(*dlg);
    ProcessEvents();

    CLogView* box = Inside(dlg).m_logEdit;
    const QFontMetrics metrics(box->font());
    const int last = box->LineCount() - 1;  // the empty line after the last CR LF
    ASSERT_GE(last, 4);
    // The position lines take a row each; the two long ones wrap, and every
    // row of them is within the box.
    EXPECT_EQ(1, box->RowsOf(last - 1));
    EXPECT_EQ(1, box->RowsOf(last - 4));
    for (int line : {last - 3, last - 2}) {
        EXPECT_GE(box->RowsOf(line), 2) << box->LineAt(line).toStdString();
        for (int row = 0; row < box->RowCount(); ++row) {
            const CLogView::Row at = box->RowAt(row);
            if (at.line != line) continue;
            const QString piece = box->LineAt(line).mid(at.from, at.to - at.from).trimmed();
            const int indent = at.from > 0 ? box->ContinuationIndent() : 0;
            EXPECT_LE(metrics.horizontalAdvance(piece) + indent, box->LineWidth()) << piece.toStdString();
        }
    }
    EXPECT_EQ(QString::fromStdString(kBinaryReceiver), box->LineAt(last - 3));
    EXPECT_EQ(QString::fromStdString(kFolderFails), box->LineAt(last - 2));
    EXPECT_TRUE(box->IsScrolledToEnd());
    Screenshot(*dlg, QStringLiteral("log-long-lines"));

    // Selected with the mouse from its first row to its last, the folder's
    // line is copied as the one line it is.
    QWidget* port = box->viewport();
    int firstRow = -1;
    int lastRow = -1;
    for (int row = 0; row < box->RowCount(); ++row) {
        if (box->RowAt(row).line != last - 2) continue;
        if (firstRow < 0) firstRow = row;
        lastRow = row;
    }
    const int top = box->verticalScrollBar()->value();
    ASSERT_GE(firstRow, top) << "the line is in view";
    const int lh = box->LineHeight();
    const int m = box->TextMargin();
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, QPoint(m, m + (firstRow - top) * lh + lh / 2));
    const QPointF to(port->width() - 2, m + (lastRow - top) * lh + lh / 2);
    QMouseEvent drag(QEvent::MouseMove, to, port->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &drag);
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, to.toPoint());
    QApplication::clipboard()->clear();
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QString::fromStdString(kFolderFails), QApplication::clipboard()->text());
    ProcessEvents();
    Screenshot(*dlg, QStringLiteral("log-long-line-selected"));
}

TEST(TextsWhole, DetailTextScrollsSidewaysWithFortySatellitesUsed) {
    CDetailDlg* slot = nullptr;
    CRect rect;
    slot = new CDetailDlg(&slot, &rect);
    CDetailDlg* detail = slot;
    detail->show();
    auto text = [](int second) {
        std::string used;
        for (int i = 1; i <= 40; ++i) {
            // GPS, GLONASS (65-96) and SBAS (120-158) numbers, as receivers send them.
            const int prn = i <= 20 ? i : i <= 32 ? 44 + i : 100 + i;
            used += (i == 1 ? "" : ", ") + ("(" + std::to_string(i) + ")" + std::to_string(prn));
        }
        return "日時(UTC)       ：2026/12/18 08:00:" + std::to_string(10 + second) +
               ".000\r\n日時(Local)     ：2026/12/18 17:00:" + std::to_string(10 + second) +
               ".000\r\n緯度            ： 35.681236\r\n経度            ：139.767125\r\n使用衛星数      ：40\r\n"
               "使用衛星番号    ：" +
               used + "\r\n可視衛星数      ：40\r\n";
    };
    detail->SetDetailText(text(0));
    apptest::WaitForDisplay([detail] { return detail->DisplayPending(); });
    ProcessEvents();

    QPlainTextEdit* box = detail->m_textEdit;
    QScrollBar* sideways = box->horizontalScrollBar();
    EXPECT_TRUE(sideways->isVisible());
    ASSERT_GT(sideways->maximum(), 0);
    // Scrolled to its end, the longest line's end is in view.
    const QString longest = box->document()->findBlockByNumber(5).text();
    ASSERT_TRUE(longest.startsWith(QStringLiteral("使用衛星番号"))) << longest.toStdString();
    EXPECT_LE(QFontMetrics(box->font()).horizontalAdvance(longest), sideways->maximum() + box->viewport()->width());
    Screenshot(*detail, QStringLiteral("detail-40-satellites"));

    // The place read sideways stays while fixes arrive.
    sideways->setValue(sideways->maximum());
    for (int second = 1; second <= 3; ++second) {
        detail->SetDetailText(text(second));
        apptest::WaitForDisplay([detail] { return detail->DisplayPending(); });
        EXPECT_EQ(sideways->maximum(), sideways->value()) << second;
    }
    Screenshot(*detail, QStringLiteral("detail-40-satellites-scrolled"));

    // A text that fits has no bar.
    detail->SetDetailText("緯度            ： 35.681236\r\n");
    apptest::WaitForDisplay([detail] { return detail->DisplayPending(); });
    ProcessEvents();
    EXPECT_FALSE(sideways->isVisible());
    detail->DestroyWindow();
    FlushDeletes();
}

TEST(TextsWhole, SensorListFitsItsLongestEntryOrShortensItWithTheNameInTheTooltip) {
    const std::string port =
        "シリアル: /dev/serial/by-id/usb-u-blox_AG_-_www.u-blox.com_u-blox_7_-_GPS_GNSS_Receiver-if00";
    const std::string unusable =
        port + "（読む権限なし: sudo usermod -aG dialout $USER で dialout グループに入り、ログインし直してください）";
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        bool fits;  // at a size of the font no smaller than the dialog's
    } cases[] = {
        {"short", {"NMEAリプレイ"}, true},
        {"gpsd-auto", {"gpsd: 自動（127.0.0.1:29701）", "gpsd: /dev/ttyACM0", "NMEAリプレイ"}, true},
        {"unusable-port", {unusable, "NMEAリプレイ"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<ComPtr<ScriptedSensor>> sensors;
        for (const std::string& name : c.entries) sensors.push_back(ScriptedSensor::Create(name));
        SensorSetup setup(sensors);
        auto dlg = StartDialog(dir.ExePath());
        dlg->show();
        ProcessEvents();
        CFittingCombo* combo = Inside(dlg).m_sensorCombo;
        ASSERT_EQ(static_cast<int>(c.entries.size()), combo->count());

        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = false;
        option.subControls = QStyle::SC_All;
        const QRect arrow =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo);
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        EXPECT_LE(field.right(), arrow.left());
        EXPECT_LE(combo->font().pointSizeF(), 18.0);
        EXPECT_GE(combo->font().pointSizeF(), dlg->font().pointSizeF());
        if (c.fits) {
            // Each entry whole between the frame and the arrow.
            EXPECT_LE(combo->WidestEntry(), combo->TextRoom());
            EXPECT_GE(combo->width(), combo->WidestEntry() + arrow.width());
            for (int i = 0; i < combo->count(); ++i)
                EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)), field.width() - 2) << i;
        } else {
            // Too long even at the dialog's size: shortened in the box, the
            // whole name in the tooltips.
            EXPECT_DOUBLE_EQ(dlg->font().pointSizeF(), combo->font().pointSizeF());
            EXPECT_EQ(QString::fromStdString(unusable), combo->itemData(0, Qt::ToolTipRole).toString());
            EXPECT_EQ(QString::fromStdString(unusable), combo->toolTip());
        }
        // A short list keeps the full size.
        if (std::string(c.name) == "short") {
            EXPECT_DOUBLE_EQ(18.0, combo->font().pointSizeF());
        }
        Screenshot(*dlg, QStringLiteral("sensor-list-%1").arg(QString::fromUtf8(c.name)));

        // The list that drops down is as wide as its widest entry needs
        // (within the screen).
        combo->showPopup();
        ProcessEvents();
        QAbstractItemView* list = combo->view();
        ASSERT_TRUE(list->isVisible());
        const int screenWidth = combo->screen()->availableGeometry().width();
        EXPECT_GE(list->viewport()->width(), std::min(list->sizeHintForColumn(0), screenWidth - 40));
        if (c.fits) {
            EXPECT_GE(list->viewport()->width(), combo->WidestEntry());
        }
        Screenshot(*list->window(), QStringLiteral("sensor-list-%1-open").arg(QString::fromUtf8(c.name)));
        combo->hidePopup();
        ProcessEvents();
    }
}

TEST(TextsWhole, ToolkitMenusAreJapaneseWithTheToolkitsTranslation) {
    QTranslator* translation = InstallToolkitTranslation(*QCoreApplication::instance());
    if (!translation) GTEST_SKIP() << "Qt's Japanese translation (qt6-translations-l10n) is not installed";
    TempDir dir;
    SensorSetup setup(apptest::NamedSensors({"NMEAリプレイ"}));
    auto dlg = StartDialog(dir.ExePath());
    // The output folder's context menu, as the toolkit makes it.
    QMenu* menu = Inside(dlg).m_folderEdit->createStandardContextMenu();
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) texts << action->text();
    delete menu;
    const QString all = texts.join(QLatin1Char('|'));
    EXPECT_TRUE(all.contains(QStringLiteral("元に戻す"))) << all.toStdString();      // Undo
    EXPECT_TRUE(all.contains(QStringLiteral("貼り付け"))) << all.toStdString();      // Paste
    EXPECT_TRUE(all.contains(QStringLiteral("すべてを選択"))) << all.toStdString();  // Select All
    EXPECT_FALSE(all.contains(QStringLiteral("Paste"))) << all.toStdString();
    // The log's own menu takes the toolkit's words too.
    EXPECT_TRUE(QCoreApplication::translate("QWidgetTextControl", "&Copy").contains(QStringLiteral("コピー")));

    QCoreApplication::removeTranslator(translation);
    delete translation;
    EXPECT_EQ(QStringLiteral("&Copy"), QCoreApplication::translate("QWidgetTextControl", "&Copy"));

    // A folder without the translation: none installed, English stays.
    QTemporaryDir empty;
    EXPECT_EQ(nullptr,
              InstallToolkitTranslation(*QCoreApplication::instance(), QLocale(QLocale::Japanese), empty.path()));
}
