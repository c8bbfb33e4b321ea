// The settings file beside the executable: read once while the dialog is
// initialised, written once when it closes.
#include <QCheckBox>
#include <QComboBox>
#include <QPoint>
#include <QRect>
#include <QString>
#include <climits>
#include <cstdint>
#include <limits.h>

#include "app/program_ends.h"
#include "app/zantrope_dlg.h"
#include "platform/format.h"
#include "platform/int_clamp.h"
#include "platform/profile.h"
#include "platform/qt/screen_fit.h"

namespace {

const char* const kGeneral = "GENERAL";
const char* const kXPos = "XPOS";
const char* const kYPos = "YPOS";
const char* const kGpsName = "GPSNAME";
const char* const kAllEventShow = "ALL_EVENT_SHOW";
const char* const kDetail = "DETAIL";
const char* const kWidth = "WIDTH";
const char* const kHeight = "HEIGHT";
const char* const kLog = "LOG";
const char* const kLogOut = "LOGOUT";
const char* const kLogDir = "LOGDIR";
const char* const kCalcSpeed = "CALC_SPEED";
// Read only: the surveyed point the accuracy view measures from.
const char* const kAccuracy = "ACCURACY";
const char* const kReference = "REFERENCE";

// No saved position of the main window.
constexpr int kNoPosition = -9999;

int SaturatedAdd(int a, int b) { return ClampToInt(static_cast<std::int64_t>(a) + b); }

std::string IntText(int value) { return Format("%d", value); }

// The output folder may be as long as any path the system takes (in UTF-8,
// as the system counts); other values keep the limit of the file format.
constexpr std::size_t kMaxFolderBytes = PATH_MAX - 1;

}  // namespace

// A value too long to be used is named in the log, and is neither used nor
// saved back cut: unless the user changes it, the file keeps it as it is.
// cp932Bytes: the file format's limit, in bytes of code page 932; utf8Bytes:
// a limit of the value as the program holds it.
static ProfileFile::Value ReadLimited(const ProfileFile& ini, const char* section, const char* key,
                                      std::size_t cp932Bytes, std::size_t utf8Bytes, CZantropeDlg& dlg) {
    ProfileFile::Value value = ini.GetValue(section, key, "", cp932Bytes);
    if (value.cut || value.bytes > utf8Bytes) {
        dlg.AppendLog(
            Format("設定ファイルの[%s] %sが長すぎるため使いません(%zuバイト)\r\n", section, key, value.bytes));
        value.text.clear();
        value.cut = true;
    }
    return value;
}

namespace {}  // namespace

void CZantropeDlg::LoadSettings() {
    // A file that cannot be used reads as missing: every key its default.
    const ProfileFile ini(m_iniPath);
    // A file the user made read-only is read and left as it is.
    if (ini.ReadOnly())
        AppendLog(Format("設定ファイル%sは読み取り専用のため、設定を保存しません\r\n", m_iniPath.c_str()));

    const int x = ini.GetInt(kGeneral, kXPos, kNoPosition);
    const int y = ini.GetInt(kGeneral, kYPos, kNoPosition);
    if (x != kNoPosition && y != kNoPosition) {
        // A place no screen shows (another monitor, another resolution) is
        // moved onto the nearest screen, so the window can be reached.
        move(FitOnScreens(QRect(QPoint(x, y), size()), size(), AvailableScreenAreas()).topLeft());
        // Its frame, known once shown, is kept on the screen too.
        KeepFrameOnScreenWhenShown(*this);
    }

    const ProfileFile::Value gpsName =
        ReadLimited(ini, kGeneral, kGpsName, kMaxProfileValueBytes, static_cast<std::size_t>(-1), *this);
    m_gpsName = gpsName.text;
    m_rememberedName = gpsName.text;
    m_settingsKept.gpsNameTooLong = gpsName.cut;
    // The value stays in the file until the user chooses a sensor; the one
    // taken meanwhile by default is not saved over it.
    if (gpsName.cut)
        connect(m_sensorCombo, &QComboBox::activated, this, [this] { m_settingsKept.gpsNameTooLong = false; });
    m_allEventShow = ini.GetInt(kGeneral, kAllEventShow, 0) != 0 ? TRUE : FALSE;

    const int left = ini.GetInt(kDetail, kXPos, 0);
    const int top = ini.GetInt(kDetail, kYPos, 0);
    const int width = ini.GetInt(kDetail, kWidth, 0);
    const int height = ini.GetInt(kDetail, kHeight, 0);
    m_detailRect = CRect{left, top, SaturatedAdd(left, width), SaturatedAdd(top, height)};

    m_nmeaLogCheck->setChecked(ini.GetInt(kLog, kLogOut, 0) != 0);
    const ProfileFile::Value logDir =
        ReadLimited(ini, kLog, kLogDir, static_cast<std::size_t>(-1), kMaxFolderBytes, *this);
    m_folderEdit->setText(QString::fromStdString(logDir.text));
    m_settingsKept.logDirTooLong = logDir.cut;
    m_reports.SetCalcSpeed(ini.GetInt(kLog, kCalcSpeed, 1) != 0 ? TRUE : FALSE);

    // The reference position: kept in the file as the user wrote it (the
    // settings are saved over the file as read, so it is never rewritten).
    if (ini.Has(kAccuracy, kReference)) {
        const std::string text = ini.Get(kAccuracy, kReference, "");
        if (const std::optional<GeoPosition> reference = ParseReferencePosition(text))
            m_reports.SetAccuracyReference(reference);
        else
            AppendLog(Format("設定ファイルの[%s] %s=%sは「緯度,経度[,高度]」でないため、平均位置から測ります\r\n",
                             kAccuracy, kReference, text.c_str()));
    }
}

void CZantropeDlg::SaveSettings() {
    // Read afresh so that every other section, key and comment is kept; the
    // file is written once, replaced as a whole.
    ProfileFile ini(m_iniPath);

    // Minimised, the window keeps the last position saved while it was not;
    // where the window system tells no places (Wayland), the saved places
    // are kept for the next session that has them.
    const bool places = WindowSystemHasPlaces();
    if (!isMinimized() && places) {
        const QPoint frame = pos();
        ini.Set(kGeneral, kXPos, IntText(frame.x()));
        ini.Set(kGeneral, kYPos, IntText(frame.y()));
    }
    // The receiver the user chose, even when it was missing this time and
    // another one stood in for it; a value too long to use stays in the
    // file as it was until the user chooses one.
    if (!m_settingsKept.gpsNameTooLong) ini.Set(kGeneral, kGpsName, m_rememberedName);
    ini.Set(kGeneral, kAllEventShow, IntText(m_allEventShow ? 1 : 0));

    if (places) {
        ini.Set(kDetail, kXPos, IntText(m_detailRect.left));
        ini.Set(kDetail, kYPos, IntText(m_detailRect.top));
    }
    ini.Set(kDetail, kWidth, IntText(m_detailRect.Width()));
    ini.Set(kDetail, kHeight, IntText(m_detailRect.Height()));

    ini.Set(kLog, kLogOut, m_nmeaLogCheck->isChecked() ? "1" : "0");
    const std::string folder = m_folderEdit->text().toStdString();
    if (!(m_settingsKept.logDirTooLong && folder.empty())) ini.Set(kLog, kLogDir, folder);
    ini.Set(kLog, kCalcSpeed, IntText(m_reports.CalcSpeed() ? 1 : 0));

    // A signal that ends the program at once waits for the write, so the
    // file is whole (it is replaced in one rename, and a kill leaves only a
    // temporary file, removed at the next start).
    const EndingDeferred whole;
    ini.Save();
}
