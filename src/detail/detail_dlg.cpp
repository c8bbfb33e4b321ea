#include "detail/detail_dlg.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <climits>
#include <cstdint>

#include "app/zantrope_dlg.h"
#include "platform/qt/font_faces.h"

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

// Anchor types: the text box keeps its distance to all four edges, the two
// buttons keep their place and size.
constexpr int kStretch = 3;
constexpr int kFixed = 0;

int ClampToInt(std::int64_t value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

// Outside any namespace, as the resource registration requires.
static void InitDetailResources() { Q_INIT_RESOURCE(zantrope); }

CDetailDlg::CDetailDlg(CDetailDlg** ownerSlot, CRect* ownerRect, QWidget* parent)
    : QDialog(parent), m_ownerSlot(ownerSlot), m_ownerRect(ownerRect) {
    InitDetailResources();
    m_hIcon.addFile(QStringLiteral(":/zantrope/icon_32.png"), QSize(32, 32));
    m_hIcon.addFile(QStringLiteral(":/zantrope/icon_16.png"), QSize(16, 16));
    CreateControls();
    OnInitDialog();
    // The window shows itself as soon as it exists.
    show();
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
    // Glyph advances are kept fractional (no horizontal hinting), so that a
    // full-width character stays exactly two half-width ones wide at any
    // pixel size and the columns of the texts line up.
    templateFont.setHintingPreference(QFont::PreferVerticalHinting);
    setFont(templateFont);
    m_baseUnits = BaseUnitsFromFont(templateFont);
    resize(DluToPixelsX(m_baseUnits, kDialogWidth), DluToPixelsY(m_baseUnits, kDialogHeight));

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
        // Not reached with Tab, but focused when clicked.
        button->setFocusPolicy(Qt::ClickFocus);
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
    m_textEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textEdit->setUndoRedoEnabled(false);
    m_textEdit->setTabChangesFocus(true);
    m_textEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_textEdit->setFocusPolicy(Qt::StrongFocus);
    place(m_textEdit, IDC_DETAIL_EDIT, 7, 24, 303, 272);

    // The sky view takes the text box's place while its button is checked.
    m_skyView = new CSkyView(this);
    m_skyView->setObjectName(QStringLiteral("skyView"));
    m_skyView->setGeometry(m_textEdit->geometry());
    m_skyView->hide();

    // The template's controls overlap a little; the earlier one lies on top,
    // so the first button covers the second and both cover the text box.
    m_skyRadio->raise();
    m_listRadio->raise();
    m_detailRadio->raise();

    // One radio pair: checking one releases the other.
    m_viewGroup = new QButtonGroup(this);
    m_viewGroup->setExclusive(true);
    m_viewGroup->addButton(m_detailRadio, IDC_DETAIL_RADIO);
    m_viewGroup->addButton(m_listRadio, IDC_LIST_RADIO);
    m_viewGroup->addButton(m_skyRadio, IDC_SKY_RADIO);

    // A click shows the view's latest text, also when it was selected already.
    connect(m_detailRadio, &QPushButton::clicked, this, [this] {
        ShowSkyView(false);
        ShowText(m_detailText);
    });
    connect(m_listRadio, &QPushButton::clicked, this, [this] {
        ShowSkyView(false);
        ShowText(m_availText);
    });
    connect(m_skyRadio, &QPushButton::clicked, this, [this] { ShowSkyView(true); });
}

bool CDetailDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);

    // The buttons get their own face; the text box keeps the template font.
    m_font = MakePointFont(QString::fromUtf8(kButtonFace), kButtonPoints);
    m_detailRadio->setFont(m_font);
    m_listRadio->setFont(m_font);
    m_skyRadio->setFont(m_font);
    // The sky view's legend and numbers read better in the buttons' face.
    m_skyView->setFont(m_font);

    m_editAnchor.Attach(this, m_textEdit, kStretch);
    m_detailRadioAnchor.Attach(this, m_detailRadio, kFixed);
    m_listRadioAnchor.Attach(this, m_listRadio, kFixed);
    m_skyRadioAnchor.Attach(this, m_skyRadio, kFixed);
    m_skyViewAnchor.Attach(this, m_skyView, kStretch);

    // The detail view is selected; the box stays empty until a text arrives.
    m_detailRadio->setChecked(true);
    m_listRadio->setChecked(false);
    m_skyRadio->setChecked(false);

    m_textEdit->setFocus(Qt::OtherFocusReason);
    return true;
}

void CDetailDlg::SetDetailText(const std::string& text) {
    m_detailText = text;
    if (m_detailRadio->isChecked()) ShowText(m_detailText);
}

void CDetailDlg::SetAvailabilityText(const std::string& text) {
    m_availText = text;
    if (m_listRadio->isChecked()) ShowText(m_availText);
}

void CDetailDlg::SetSkyModel(const CSkyModel& model) { m_skyView->SetModel(model); }

void CDetailDlg::ShowSkyView(bool sky) {
    if (sky == !m_skyView->isHidden()) return;
    // Shown before the other is hidden, so the area never flashes empty.
    if (sky) {
        m_skyView->show();
        m_textEdit->hide();
    } else {
        m_textEdit->show();
        m_skyView->hide();
    }
}

void CDetailDlg::ShowText(const std::string& text) {
    // The box breaks lines at LF; the CR of each CR LF is dropped.
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    shown.remove(QLatin1Char('\r'));
    m_textEdit->setPlainText(shown);
}

void CDetailDlg::PlaceWindow(const CRect& rect) {
    // The rectangle is the frame's; the client area is smaller by the frame
    // as far as the window system has told us about it.
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    const int extraWidth = frame.width() - client.width();
    const int extraHeight = frame.height() - client.height();
    move(rect.left, rect.top);
    resize(ClampToInt(std::int64_t{rect.Width()} - extraWidth), ClampToInt(std::int64_t{rect.Height()} - extraHeight));
    raise();
    show();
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
}
