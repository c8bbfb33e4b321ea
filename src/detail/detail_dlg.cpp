#include "detail/detail_dlg.h"

#include <QButtonGroup>
#include <QGuiApplication>
#include <QScreen>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "platform/int_clamp.h"
#include "platform/rect.h"
#include "platform/qt/font_faces.h"
#include "platform/qt/screen_fit.h"
#include "platform/qt/frame_throttle.h"

namespace {

// The template font: a fixed-pitch face, on which the columns of the detail
// text and of the listing rely.
const char* const kTemplateFace = "ＭＳ ゴシック";
constexpr int kTemplatePoints = 8;
// The face of the two view buttons.
const char* const kButtonFace = "ＭＳ Ｐゴシック";
constexpr int kButtonPoints = 10;

// Client area of the window in dialog units.
constexpr int kDialogWidth = 317;
constexpr int kDialogHeight = 303;
// The smallest client area: both view buttons and a few lines of text.
constexpr int kMinDialogWidth = 150;
constexpr int kMinDialogHeight = 80;

// The frame the window system last drew around a detail window; the best
// guess for the next one before it is shown.
QMargins g_knownFrame;

// The text box's font: the template face at an even pixel size near the
// template's point size, with full hinting. Half-width characters are then
// a whole number of pixels wide (and full-width ones exactly twice that), so
// the columns of the texts line up while every glyph sits on whole pixels.
// (Its underscore does not survive that hinting; see MarkUnderscores.)
QFont TextBoxFont(const QFont& templateFont) {
    QFont font = templateFont;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    const double pixels = templateFont.pointSizeF() * dpi / 72.0;
    const int even = std::max(8, static_cast<int>(std::lround(pixels / 2.0)) * 2);
    font.setPixelSize(even);
    font.setHintingPreference(QFont::PreferFullHinting);
    // Japanese labels and numbers read right without a font's optional
    // rules (kerning, ligatures); laid out without them, the lines redrawn
    // with every fix cost a fraction of the work.
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

// Anchor types: the text box keeps its distance to all four edges, the two
// buttons keep their place and size.
constexpr int kStretch = 3;
constexpr int kFixed = 0;

}  // namespace

// Outside any namespace, as the resource registration requires.
static void InitDetailResources() { Q_INIT_RESOURCE(zantrope); }

CDetailDlg::CDetailDlg(CDetailDlg** ownerSlot, CRect* ownerRect, QWidget* parent)
    : QDialog(parent), m_ownerSlot(ownerSlot), m_ownerRect(ownerRect) {
    InitDetailResources();
    m_detailFrame = new CFrameThrottle([this] { FlushDetailView(); }, this);
    m_hIcon.addFile(QStringLiteral(":/zantrope/icon_32.png"), QSize(32, 32));
    m_hIcon.addFile(QStringLiteral(":/zantrope/icon_16.png"), QSize(16, 16));
    CreateControls();
    OnInitDialog();
    // Shown by the opener once placed.
}

CDetailDlg::~CDetailDlg() {
    // Deleted by other means than DestroyWindow (which cannot happen in the
    // program, but must not leave the owner with a dangling pointer).
    if (!m_destroying) {
        m_destroying = true;
        OnDestroy();
        if (m_ownerSlot && *m_ownerSlot == this) *m_ownerSlot = nullptr;
    }
}

void CDetailDlg::CreateControls() {
    // Caption, window menu and close box, a sizing border; no minimise or
    // maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8("詳細情報"));
    setSizeGripEnabled(false);

    QFont templateFont = MakePointFont(QString::fromUtf8(kTemplateFace), kTemplatePoints);
    // Glyph advances are kept fractional for the layout (no horizontal
    // hinting), so that the dialog units follow the point size exactly.
    templateFont.setHintingPreference(QFont::PreferVerticalHinting);
    setFont(templateFont);
    m_baseUnits = BaseUnitsFromFont(templateFont);
    resize(DluToPixelsX(m_baseUnits, kDialogWidth), DluToPixelsY(m_baseUnits, kDialogHeight));
    setMinimumSize(MinimumClientSize());

    auto place = [this](QWidget* control, int id, int x, int y, int width, int height) {
        control->setProperty("controlId", id);
        control->setObjectName(QStringLiteral("control%1").arg(id));
        control->setGeometry(DluRectToPixels(m_baseUnits, x, y, width, height));
    };
    auto makeViewButton = [this, &place](int id, const char* text, int x, int y, int width, int height) {
        auto* button = new QPushButton(QString::fromUtf8(text), this);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setDefault(false);
        // Reached with Tab like any button; the arrow keys then move along
        // the three and choose the view (the group is exclusive).
        button->setFocusPolicy(Qt::StrongFocus);
        place(button, id, x, y, width, height);
        return button;
    };

    // Created in template order.
    m_detailRadio = makeViewButton(IDC_DETAIL_RADIO, "詳細情報", 8, 5, 56, 20);
    m_listRadio = makeViewButton(IDC_LIST_RADIO, "使用可能情報一覧", 61, 5, 80, 20);
    m_skyRadio = makeViewButton(IDC_SKY_RADIO, "衛星配置", 138, 5, 56, 20);

    m_textEdit = new QPlainTextEdit(this);
    m_textEdit->setReadOnly(true);
    m_textEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_textEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A line wider than the box (many satellites used) is reached sideways.
    m_textEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_textEdit->setUndoRedoEnabled(false);
    m_textEdit->setTabChangesFocus(true);
    m_textEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_textEdit->setFocusPolicy(Qt::StrongFocus);
    m_textEdit->setFont(TextBoxFont(templateFont));
    place(m_textEdit, IDC_DETAIL_EDIT, 7, 24, 303, 272);

    // The sky view takes the text box's place while its button is checked.
    m_skyView = new CSkyView(this);
    m_skyView->setObjectName(QStringLiteral("skyView"));
    m_skyView->setGeometry(m_textEdit->geometry());
    m_skyView->hide();

    // The accuracy view likewise, with its own button right of the sky's.
    m_accuracyRadio = makeViewButton(IDC_ACCURACY_RADIO, "測位精度", 191, 5, 56, 20);
    m_accuracyView = new CAccuracyView(this);
    m_accuracyView->setObjectName(QStringLiteral("accuracyView"));
    m_accuracyView->setGeometry(m_textEdit->geometry());
    m_accuracyView->hide();

    // The template's controls overlap a little; the earlier one lies on top,
    // so the first button covers the second and both cover the text box.
    m_accuracyRadio->raise();
    m_skyRadio->raise();
    m_listRadio->raise();
    m_detailRadio->raise();

    // One radio pair: checking one releases the other.
    m_viewGroup = new QButtonGroup(this);
    m_viewGroup->setExclusive(true);
    m_viewGroup->addButton(m_detailRadio, IDC_DETAIL_RADIO);
    m_viewGroup->addButton(m_listRadio, IDC_LIST_RADIO);
    m_viewGroup->addButton(m_skyRadio, IDC_SKY_RADIO);
    m_viewGroup->addButton(m_accuracyRadio, IDC_ACCURACY_RADIO);

    // A click shows the view's latest text, also when it was selected already.
    connect(m_detailRadio, &QPushButton::clicked, this, [this] {
        ShowPane(m_textEdit);
        ShowText(m_detailText);
    });
    connect(m_listRadio, &QPushButton::clicked, this, [this] {
        ShowPane(m_textEdit);
        ShowText(m_availText);
    });
    connect(m_skyRadio, &QPushButton::clicked, this, [this] { ShowPane(m_skyView); });
    connect(m_accuracyRadio, &QPushButton::clicked, this, [this] { ShowPane(m_accuracyView); });

    // The keys a tabbed window answers to: Ctrl+Tab and Ctrl+PgDn go to the
    // next view, Ctrl+Shift+Tab and Ctrl+PgUp to the previous one, round;
    // Alt with the view's number chooses it.
    // Each key once: the platform's own keys for the next and previous
    // child window may be among them, and a key bound twice is ambiguous.
    QList<QKeySequence> bound;
    const auto addKey = [this, &bound](const QKeySequence& keys, auto action) {
        if (keys.isEmpty() || bound.contains(keys)) return;
        bound.append(keys);
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    QList<QKeySequence> next = {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)};
    next += QKeySequence::keyBindings(QKeySequence::NextChild);
    QList<QKeySequence> previous = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                                    QKeySequence(Qt::CTRL | Qt::Key_PageUp)};
    previous += QKeySequence::keyBindings(QKeySequence::PreviousChild);
    for (const QKeySequence& keys : next) addKey(keys, [this] { StepView(1); });
    for (const QKeySequence& keys : previous) addKey(keys, [this] { StepView(-1); });
    QPushButton* const views[] = {m_detailRadio, m_listRadio, m_skyRadio, m_accuracyRadio};
    for (int i = 0; i < kViewCount; ++i) {
        addKey(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_1 + i)), [this, i] { ChooseView(i); });
        views[i]->setToolTip(QStringLiteral("Alt+%1").arg(i + 1));
    }

    // The chosen view's button stands out in the selection colours.
    for (QPushButton* button : {m_detailRadio, m_listRadio, m_skyRadio, m_accuracyRadio}) {
        connect(button, &QPushButton::toggled, this, [this, button](bool checked) {
            QPalette palette = this->palette();
            if (checked) {
                palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
                palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
            }
            button->setPalette(palette);
        });
    }
}

bool CDetailDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);

    // The buttons get their own face; the text box keeps the template font.
    m_font = MakePointFont(QString::fromUtf8(kButtonFace), kButtonPoints);
    m_detailRadio->setFont(m_font);
    m_listRadio->setFont(m_font);
    m_skyRadio->setFont(m_font);
    m_accuracyRadio->setFont(m_font);
    // The sky view's legend and numbers read better in the buttons' face.
    m_skyView->setFont(m_font);
    m_accuracyView->setFont(m_font);
    m_listRadio->setChecked(true);  // so that the detail button's toggle below marks it

    m_editAnchor.Attach(this, m_textEdit, kStretch);
    m_detailRadioAnchor.Attach(this, m_detailRadio, kFixed);
    m_listRadioAnchor.Attach(this, m_listRadio, kFixed);
    m_skyRadioAnchor.Attach(this, m_skyRadio, kFixed);
    m_skyViewAnchor.Attach(this, m_skyView, kStretch);
    m_accuracyRadioAnchor.Attach(this, m_accuracyRadio, kFixed);
    m_accuracyViewAnchor.Attach(this, m_accuracyView, kStretch);

    // The detail view is selected; the box stays empty until a text arrives.
    m_detailRadio->setChecked(true);
    m_listRadio->setChecked(false);
    m_skyRadio->setChecked(false);
    m_accuracyRadio->setChecked(false);

    m_textEdit->setFocus(Qt::OtherFocusReason);
    return true;
}

void CDetailDlg::SetDetailText(const std::string& text) {
    m_detailText = text;
    // The box shows the latest text at the next frame; texts that come
    // faster than that are kept but not drawn.
    if (m_detailRadio->isChecked()) m_detailFrame->Request();
}

void CDetailDlg::FlushDetailView() {
    // A text equal to the one shown is not set again, so the box keeps
    // its place and is not repainted.
    if (m_detailRadio->isChecked() && m_detailText != m_shownText) ShowText(m_detailText);
}

bool CDetailDlg::DisplayPending() const { return m_detailFrame->Pending(); }

void CDetailDlg::FlushDisplay() { m_detailFrame->FlushNow(); }

void CDetailDlg::FlushDisplayIfDue() { m_detailFrame->FlushIfDue(); }

void CDetailDlg::SetAvailabilityText(const std::string& text) {
    m_availText = text;
    if (m_listRadio->isChecked()) ShowText(m_availText);
}

void CDetailDlg::SetSkyModel(const CSkyModel& model) { m_skyView->SetModel(model); }

void CDetailDlg::SetAccuracyModel(CAccuracyModel* model) { m_accuracyView->SetModel(model); }

void CDetailDlg::AccuracyUpdated() { m_accuracyView->ModelChanged(); }

void CDetailDlg::ShowPane(QWidget* pane) {
    // Shown before the others are hidden, so the area never flashes empty.
    pane->show();
    for (QWidget* other :
         {static_cast<QWidget*>(m_textEdit), static_cast<QWidget*>(m_skyView), static_cast<QWidget*>(m_accuracyView)})
        if (other != pane) other->hide();
}

void CDetailDlg::ShowText(const std::string& text) {
    m_shownText = text;
    // The box breaks lines at LF; the CR of each CR LF is dropped.
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    shown.remove(QLatin1Char('\r'));
    if (shown == m_textEdit->toPlainText()) return;

    // The user keeps the place read and the text selected across updates;
    // at the top the box stays at the top.
    QScrollBar* vertical = m_textEdit->verticalScrollBar();
    QScrollBar* horizontal = m_textEdit->horizontalScrollBar();
    const int top = vertical->value();
    const int left = horizontal->value();
    const QTextCursor before = m_textEdit->textCursor();
    const int anchor = before.anchor();
    const int position = before.position();

    if (!ReplaceChangedLines(shown)) {
        m_textEdit->setPlainText(shown);
        MarkUnderscores();
    }

    if (anchor != 0 || position != 0) {
        QTextCursor cursor(m_textEdit->document());
        const int end = static_cast<int>(shown.size());
        cursor.setPosition(std::min(anchor, end));
        cursor.setPosition(std::min(position, end), QTextCursor::KeepAnchor);
        m_textEdit->setTextCursor(cursor);
    }
    vertical->setValue(top);
    horizontal->setValue(left);
}

int CDetailDlg::CurrentView() const {
    if (m_listRadio->isChecked()) return 1;
    if (m_skyRadio->isChecked()) return 2;
    if (m_accuracyRadio->isChecked()) return 3;
    return 0;
}

void CDetailDlg::ChooseView(int index) {
    QPushButton* const views[] = {m_detailRadio, m_listRadio, m_skyRadio, m_accuracyRadio};
    QPushButton* button = views[std::clamp(index, 0, kViewCount - 1)];
    // As a click does it: checked, its view shown; the focus goes to the
    // button when it was on one of the three, so it shows which is chosen.
    const bool onButtons = focusWidget() == m_detailRadio || focusWidget() == m_listRadio ||
                           focusWidget() == m_skyRadio || focusWidget() == m_accuracyRadio;
    button->click();
    if (onButtons) button->setFocus(Qt::ShortcutFocusReason);
}

void CDetailDlg::StepView(int step) { ChooseView((CurrentView() + step + kViewCount) % kViewCount); }

bool CDetailDlg::ReplaceChangedLines(const QString& shown) {
    // The detail text of one fix and the next differ in a few values (time,
    // position, speed): with the same number of lines, only the characters
    // that differ are replaced, and the box repaints only their lines, not
    // the whole box.
    QTextDocument* document = m_textEdit->document();
    const QStringList lines = shown.split(QLatin1Char('\n'));
    if (document->isEmpty() || document->blockCount() != lines.size()) return false;
    QTextCharFormat underlined;
    underlined.setFontUnderline(true);
    QTextBlock block = document->begin();
    for (const QString& line : lines) {
        const QString old = block.text();
        if (old != line) {
            // Each line is its own small edit: the box then repaints that
            // line alone (an edit that spans more than its line, or several
            // lines in one, repaints everything).
            qsizetype prefix = 0;
            while (prefix < old.size() && prefix < line.size() && old[prefix] == line[prefix]) ++prefix;
            qsizetype suffix = 0;
            while (suffix < old.size() - prefix && suffix < line.size() - prefix &&
                   old[old.size() - 1 - suffix] == line[line.size() - 1 - suffix])
                ++suffix;
            // Never split a surrogate pair.
            if (prefix > 0 && line[prefix - 1].isHighSurrogate()) --prefix;
            if (suffix > 0 && line[line.size() - suffix].isLowSurrogate()) --suffix;
            const int start = block.position() + static_cast<int>(prefix);
            QTextCursor edit(document);
            edit.setPosition(start);
            edit.setPosition(start + static_cast<int>(old.size() - prefix - suffix), QTextCursor::KeepAnchor);
            const QString inserted = line.mid(prefix, line.size() - prefix - suffix);
            // Plain, as the whole text is set; its underscores as
            // MarkUnderscores marks them.
            edit.insertText(inserted, QTextCharFormat());
            for (qsizetype at = inserted.indexOf(QLatin1Char('_')); at >= 0;
                 at = inserted.indexOf(QLatin1Char('_'), at + 1)) {
                QTextCursor mark(document);
                mark.setPosition(start + static_cast<int>(at));
                mark.setPosition(start + static_cast<int>(at) + 1, QTextCursor::KeepAnchor);
                mark.mergeCharFormat(underlined);
            }
            block = document->findBlock(block.position());
        }
        block = block.next();
    }
    return true;
}

void CDetailDlg::MarkUnderscores() {
    // The face's underscore is a hairline that hinting at the box's size
    // snaps to nothing, so the listing's names (SENSOR_DATA_TYPE_...) would
    // read as separate words. The toolkit's own underline, a whole pixel at
    // the face's underline position, is drawn under each one instead.
    QTextDocument* document = m_textEdit->document();
    QTextCharFormat underlined;
    underlined.setFontUnderline(true);
    for (QTextCursor found = document->find(QStringLiteral("_")); !found.isNull();
         found = document->find(QStringLiteral("_"), found))
        found.mergeCharFormat(underlined);
}

QSize CDetailDlg::MinimumClientSize() const {
    return QSize(DluToPixelsX(m_baseUnits, kMinDialogWidth), DluToPixelsY(m_baseUnits, kMinDialogHeight));
}

void CDetailDlg::PlaceWindow(const CRect& rect, const QMargins& frameHint) {
    const QMargins margins = g_knownFrame.isNull() ? frameHint : g_knownFrame;
    const QSize minimumFrame = MinimumClientSize().grownBy(margins);
    const QRect saved(rect.left, rect.top, std::max(rect.Width(), 0), std::max(rect.Height(), 0));
    ShowPlaced(FitOnScreens(saved, minimumFrame, AvailableScreenAreas()), margins, QRect());
}

void CDetailDlg::PlaceBeside(const QRect& other, const QMargins& frameHint) {
    const QMargins margins = g_knownFrame.isNull() ? frameHint : g_knownFrame;
    const QList<QRect> areas = AvailableScreenAreas();
    const QRect beside = BesideFrame(other, size().grownBy(margins), MinimumClientSize().grownBy(margins), areas);
    // The size comes from the layout, not from a saved frame: when the real
    // frame differs from the guess, the client size stays and the frame is
    // placed beside the other window again.
    ShowPlaced(FitOnScreens(beside, MinimumClientSize().grownBy(margins), areas), margins, other);
}

void CDetailDlg::ShowPlaced(const QRect& frame, const QMargins& margins, const QRect& besideOf) {
    // The frame's place is given (the window system puts the frame's corner
    // there); the client area is the frame less the frame's extent.
    m_wantedFrame = frame;
    m_besideGuess = margins;
    m_besideOf = besideOf;
    move(frame.topLeft());
    resize(frame.size().shrunkBy(margins).expandedTo(minimumSize()));
    show();
    raise();
    if (QWindow* window = windowHandle()) window->installEventFilter(this);
    // Without a window system that frames windows it is final already.
    if (isVisible() && !FrameMargins(*this).isNull()) CorrectFrameOnce();
}

void CDetailDlg::CorrectFrameOnce() {
    if (m_wantedFrame.isNull()) return;
    const QMargins margins = FrameMargins(*this);
    if (margins.isNull()) return;  // not framed yet
    g_knownFrame = margins;
    QRect wanted = m_wantedFrame;
    m_wantedFrame = QRect();
    if (!m_besideOf.isNull()) {
        const QList<QRect> areas = AvailableScreenAreas();
        const QSize minimumFrame = MinimumClientSize().grownBy(margins);
        wanted = FitOnScreens(
            BesideFrame(m_besideOf, wanted.size().shrunkBy(m_besideGuess).grownBy(margins), minimumFrame, areas),
            minimumFrame, areas);
        m_besideOf = QRect();
    }
    if (frameGeometry().size() != wanted.size()) resize(wanted.size().shrunkBy(margins).expandedTo(minimumSize()));
    if (frameGeometry().topLeft() != wanted.topLeft()) move(wanted.topLeft());
}

bool CDetailDlg::eventFilter(QObject* watched, QEvent* e) {
    // The window system has mapped and framed the window: its frame is
    // known now.
    if (watched == windowHandle() && e->type() == QEvent::Expose && !m_wantedFrame.isNull()) CorrectFrameOnce();
    return QDialog::eventFilter(watched, e);
}

CRect CDetailDlg::WindowRect() const {
    const QRect frame = frameGeometry();
    return CRect{frame.x(), frame.y(), ClampToInt(std::int64_t{frame.x()} + frame.width()),
                 ClampToInt(std::int64_t{frame.y()} + frame.height())};
}

void CDetailDlg::DestroyWindow() {
    if (m_destroying) return;
    m_destroying = true;
    OnDestroy();
    PostNcDestroy();
}

void CDetailDlg::OnDestroy() {
    const QMargins margins = FrameMargins(*this);
    if (!margins.isNull()) g_knownFrame = margins;
    if (m_ownerRect) *m_ownerRect = WindowRect();
    hide();
}

void CDetailDlg::PostNcDestroy() {
    // The owner forgets the window at once, so nothing hands a text to a
    // window on its way out.
    if (m_ownerSlot && *m_ownerSlot == this) *m_ownerSlot = nullptr;
    if (m_eventDepth > 0)
        deleteLater();
    else
        delete this;
}

void CDetailDlg::OnOK() { DestroyWindow(); }

void CDetailDlg::OnCancel() { DestroyWindow(); }

void CDetailDlg::accept() { OnOK(); }

void CDetailDlg::reject() { OnCancel(); }

bool CDetailDlg::event(QEvent* e) {
    // The deferred deletion deletes the object inside the call.
    if (e->type() == QEvent::DeferredDelete) return QDialog::event(e);
    ++m_eventDepth;
    const bool handled = QDialog::event(e);
    --m_eventDepth;
    return handled;
}

void CDetailDlg::keyPressEvent(QKeyEvent* e) {
    // Enter neither presses a button nor closes the window; Escape goes on
    // to the base class, which cancels.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void CDetailDlg::closeEvent(QCloseEvent* e) {
    e->accept();
    OnCancel();
}

void CDetailDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    m_editAnchor.Reposition();
    m_detailRadioAnchor.Reposition();
    m_listRadioAnchor.Reposition();
    m_skyRadioAnchor.Reposition();
    m_skyViewAnchor.Reposition();
    m_accuracyRadioAnchor.Reposition();
    m_accuracyViewAnchor.Reposition();
}
