// The anchor for start-up time and memory: a minimal Qt dialog with the
// main window's controls, fonts and Japanese texts, and nothing behind them
// (no sensors, no settings, no files). tools/measure_startup.sh measures it
// with TARGET=zantrope_minimal_dialog next to the program.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "controls/log_view.h"
#include "platform/qt/dialog_units.h"
#include "platform/qt/font_faces.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Zantrope minimal"));
    const QFont font = MakePointFont(QString::fromUtf8("MS UI Gothic"), 12);
    dialog.setFont(font);
    const DialogBaseUnits units = BaseUnitsFromFont(font);
    dialog.setFixedSize(DluToPixelsX(units, 162), DluToPixelsY(units, 203));
    auto place = [&](QWidget* w, int x, int y, int width, int height) {
        w->setGeometry(DluRectToPixels(units, x, y, width, height));
    };

    auto* combo = new QComboBox(&dialog);
    combo->setFont(MakePointFont(QString::fromUtf8("ＭＳ Ｐゴシック"), 18));
    combo->addItem(QString::fromUtf8("NMEAリプレイ"));
    place(combo, 7, 7, 147, 14);
    place(new QCheckBox(QString::fromUtf8("NMEAログ出力"), &dialog), 7, 27, 62, 10);
    place(new QLabel(QString::fromUtf8("出力ﾌｫﾙﾀﾞをｴｸｽﾌﾟﾛｰﾗからﾄﾞﾗｯｸﾞしてください"), &dialog), 7, 37, 147, 10);
    place(new QLineEdit(&dialog), 7, 46, 147, 14);
    place(new QPushButton(QString::fromUtf8("受信開始"), &dialog), 7, 65, 46, 45);
    place(new QPushButton(QString::fromUtf8("受信停止"), &dialog), 58, 65, 46, 19);
    place(new QPushButton(QStringLiteral("realtime.html"), &dialog), 108, 65, 46, 19);
    place(new QPushButton(QString::fromUtf8("ｽﾃｰﾀｽ確認"), &dialog), 58, 90, 46, 19);
    place(new QPushButton(QString::fromUtf8("詳細情報"), &dialog), 108, 90, 46, 19);
    auto* log = new CLogView(&dialog);
    log->SetText(QString::fromUtf8("NMEAリプレイ\n"));
    place(log, 7, 113, 147, 84);

    dialog.show();
    return app.exec();
}
