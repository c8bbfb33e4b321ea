// The detail window: a modeless, resizable window that shows the detail
// text of the latest location report, the listing of the data fields the
// connected sensor supports, the sky view of the satellites, or the
// accuracy of the fixes while the receiver stands. Four
// push-like buttons at the top choose the view; the window keeps the latest
// copy of both texts and of the sky model, so switching needs no new data.
// The buttons take the focus with Tab; Ctrl+Tab, Ctrl+PgDn/PgUp and Alt with
// the view's number switch views from anywhere in the window.
//
// It is a top-level window of its own (no Qt parent), so it is neither
// hidden nor minimised with the main window. Its owner holds a pointer to it
// and a rectangle; when the window goes, it writes its frame rectangle into
// the owner's rectangle and clears the owner's pointer at once, then deletes
// itself. The owner never deletes it, but destroys it (DestroyWindow) before
// the owner itself goes.
//
// Threads: every member is used on the thread that owns the windows only.
// Report handling runs there too (sensor events are handed over through the
// dialog's event pump), so SetDetailText is never called from a sensor
// thread, and the owner's pointer cannot be cleared while a text is being
// handed over.
#pragma once

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QMargins>
#include <QRect>
#include <QString>
#include <string>

#include "detail/accuracy_view.h"
#include "detail/move_param.h"
#include "detail/sky_view.h"
#include "platform/qt/dialog_units.h"

class CFrameThrottle;
class QButtonGroup;
class QCloseEvent;
class QEvent;
class QKeyEvent;
class QPlainTextEdit;
class QPushButton;
class QResizeEvent;
struct CRect;

// Control ids of the detail window's template, in template order.
enum DetailControlId : int {
    IDC_DETAIL_RADIO = 1012,
    IDC_LIST_RADIO = 1013,
    IDC_DETAIL_EDIT = 1009,
    IDC_SKY_RADIO = 1014,
    IDC_ACCURACY_RADIO = 1015,
};

class CDetailDlg : public QDialog {
    Q_OBJECT
public:
    // Creates the window, hidden: the opener places it (PlaceWindow or
    // PlaceBeside) and then shows it, so that the window system maps it
    // where it belongs. ownerSlot and ownerRect are the
    // owner's pointer to this window and the rectangle that receives the
    // window's place when it goes; both must outlive the window. parent is
    // left NULL for a window of its own.
    CDetailDlg(CDetailDlg** ownerSlot, CRect* ownerRect, QWidget* parent = nullptr);
    ~CDetailDlg() override;

    // Keeps the text as the latest detail text and shows it when the detail
    // view is selected: at the next display frame, so that texts coming
    // faster than the screen shows them cost no drawing. Texts are UTF-8
    // with CR LF line ends.
    void SetDetailText(const std::string& text);
    // Whether the box has yet to show the latest detail text, and showing
    // it now.
    bool DisplayPending() const;
    void FlushDisplay();
    // Shows it now if a frame has passed since the box last changed: for the
    // end of a batch of reports, so that the box catches up in the same turn
    // of the event loop rather than in one more.
    void FlushDisplayIfDue();
    // Keeps the text as the latest listing and shows it when the listing
    // view is selected.
    void SetAvailabilityText(const std::string& text);
    // Keeps a copy of the sky model; the sky view repaints only while it is
    // shown.
    void SetSkyModel(const CSkyModel& model);
    // The accuracy model the accuracy view shows (it is read, not copied, so
    // it must outlive the window); and that it took a report.
    void SetAccuracyModel(CAccuracyModel* model);
    void AccuracyUpdated();

    // Places the window with its frame at rect (screen coordinates, right
    // and bottom exclusive; the same rectangle WindowRect gives), limited to
    // the screen and to the smallest size of the layout and moved onto the
    // nearest screen, and shows it. frameHint: the frame's extent around the
    // client area as far as known (the window system tells it only once the
    // window is shown; the size is corrected then if it differs).
    void PlaceWindow(const CRect& rect, const QMargins& frameHint = {});
    // Places the window at its template size beside the frame "other" (the
    // main window), so that it covers as little of it as the screen allows,
    // and shows it.
    void PlaceBeside(const QRect& other, const QMargins& frameHint = {});
    // The smallest client size: both view buttons and a few lines of text.
    QSize MinimumClientSize() const;

    // Destroys the window: hands the rectangle to the owner, clears the
    // owner's pointer and deletes the object (at once when called from
    // outside the window's own event handling, otherwise as soon as that
    // has returned). Nothing of the object may be used afterwards.
    void DestroyWindow();

    // Enter does nothing; Escape and the close box destroy the window.
    void OnOK();
    void OnCancel();

    // The view shown: 0 the detail text, 1 the listing, 2 the sky view, 3
    // the accuracy view; and choosing one as its button does (from the
    // keyboard: Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+PgDn/PgUp, Alt+1..4, arrows on
    // the buttons).
    static constexpr int kViewCount = 4;
    int CurrentView() const;
    void ChooseView(int index);
    // The next view (step 1) or the previous one (-1), round.
    void StepView(int step);

    // The window's frame rectangle in screen coordinates.
    CRect WindowRect() const;

    // The dialog base units of the template font, in pixels.
    const DialogBaseUnits& BaseUnits() const { return m_baseUnits; }
    // The latest texts, as handed over.
    const std::string& DetailText() const { return m_detailText; }
    const std::string& AvailabilityText() const { return m_availText; }

    QIcon m_hIcon;
    QPushButton* m_detailRadio = nullptr;
    QPushButton* m_listRadio = nullptr;
    QPlainTextEdit* m_textEdit = nullptr;
    CDetailDlg** m_ownerSlot = nullptr;
    CRect* m_ownerRect = nullptr;
    CMoveParam m_editAnchor;
    CMoveParam m_detailRadioAnchor;
    CMoveParam m_listRadioAnchor;
    std::string m_detailText;
    std::string m_availText;
    QFont m_font;
    // The third view: its button right of the listing's, and the sky view in
    // the place of the text box.
    QPushButton* m_skyRadio = nullptr;
    CSkyView* m_skyView = nullptr;
    CMoveParam m_skyRadioAnchor;
    CMoveParam m_skyViewAnchor;
    // The fourth view: the accuracy of the fixes while the receiver stands.
    QPushButton* m_accuracyRadio = nullptr;
    CAccuracyView* m_accuracyView = nullptr;
    CMoveParam m_accuracyRadioAnchor;
    CMoveParam m_accuracyViewAnchor;

public slots:
    void accept() override;
    void reject() override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    bool OnInitDialog();
    void OnDestroy();
    void PostNcDestroy();
    void ShowText(const std::string& text);
    // Puts the text into the box line by line where it has as many lines as
    // the box (only the lines that differ); false, doing nothing, when not.
    bool ReplaceChangedLines(const QString& shown);
    // Underlines the box's underscores, which the face draws too thin.
    void MarkUnderscores();
    // Shows one of the text box, the sky view and the accuracy view in the
    // client area.
    void ShowPane(QWidget* pane);
    void ShowPlaced(const QRect& frame, const QMargins& margins, const QRect& besideOf);
    void CorrectFrameOnce();
    // The frame the window was placed at, until the window system has shown
    // it and its size has been corrected for the real frame.
    QRect m_wantedFrame;
    // The frame's extent guessed when it was placed, and the window it was
    // placed beside (empty when it was placed at a saved rectangle).
    QMargins m_besideGuess;
    QRect m_besideOf;
    void FlushDetailView();
    CFrameThrottle* m_detailFrame = nullptr;
    std::string m_shownText;  // the text the box shows

    DialogBaseUnits m_baseUnits;
    QButtonGroup* m_viewGroup = nullptr;
    // How deep the window is inside its own event handling; the object may
    // be deleted only at depth 0.
    int m_eventDepth = 0;
    bool m_destroying = false;
};
