#pragma once
// TDialogForm: the borderless base window of every window of the program. It gives a 55-pixel
// header with a close glyph and a centred title that drags the window, F11 to re-centre, the
// rotate gesture to close, and the title copied into the window caption on activation.
//
// Every window is usable from the keyboard: the focused control is framed (FocusMark), Enter or
// Space acts on a focused button, Escape cancels the windows that say so (EscapeCancels), and F11
// reaches the window from any control that lets it through.
//
// Handlers are virtual members under their event names, so a derived window replaces one by
// declaring a member of the same name (and calls the base one only if it wants it). Create
// windows with CreateForm<T>(), which runs FormCreate once the whole object exists.
#include "platform/UiServices.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <optional>
#include <string>
#include <utility>

class FocusMark;
class QFrame;
class QLabel;
class QProgressBar;
class QToolButton;
class QVBoxLayout;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// The shift state of an event: modifier keys and the mouse buttons that are down.
enum TShiftFlag : unsigned {
    ssShift = 1u << 0,
    ssAlt = 1u << 1,
    ssCtrl = 1u << 2,
    ssLeft = 1u << 3,
    ssRight = 1u << 4,
    ssMiddle = 1u << 5,
};
using TShiftState = unsigned;

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// Interactive gestures are reported as 256 + the system's gesture number.
constexpr int igiZoom = 259;
constexpr int igiPan = 260;
constexpr int igiRotate = 261;
constexpr int igiPressAndTap = 263;

struct TGestureEventInfo {
    int GestureID = 0;
};

constexpr unsigned short VK_F11 = 0x7A;

class TDialogForm : public QDialog {
    Q_OBJECT
public:
    // name is the component name ("UpdateForm"), used as the object name.
    explicit TDialogForm(const QString& name = QStringLiteral("DialogForm"), QWidget* parent = nullptr);

    QFrame* FirstPanel = nullptr;
    QFrame* Headerpanel = nullptr;
    QLabel* WhiteMenuImage = nullptr;
    // A flat button showing the glyph; its accessible name says what closing this window does.
    QToolButton* CloseImage = nullptr;
    QLabel* ApplyImage = nullptr;
    QLabel* CancelImage = nullptr;
    QLabel* HeaderLabel = nullptr;
    QProgressBar* Bar = nullptr;

    // 1 when the position was set by a drag or restored, 0 when the window was centred.
    int IsSized = 0;
    // The title saved at mouse-down on the title, put back at mouse-up.
    QString LastHeader;

    virtual void CloseImageClick(QObject* Sender);
    virtual void FormCreate(QObject* Sender);
    virtual void HeaderLabelMouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void HeaderLabelMouseMove(QObject* Sender, TShiftState Shift, int X, int Y);
    virtual void HeaderLabelMouseUp(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void FormClose(QObject* Sender, TCloseAction& Action);
    virtual void FormActivate(QObject* Sender);
    virtual void FormDeactivate(QObject* Sender);
    virtual void FormGesture(QObject* Sender, const TGestureEventInfo& EventInfo, bool& Handled);
    virtual void FormKeyDown(QObject* Sender, unsigned short& Key, TShiftState Shift);
    // Centres on the primary monitor's work area (its size only, not its origin).
    void CenterWindow();
    virtual void LoadDefaultColors(QObject* Sender);

    bool Dragging() const { return Drag; }
    // The frame around the focused control.
    FocusMark* Mark() const { return m_focusMark; }

protected:
    // Where derived windows put their controls: FirstPanel's column between header and Bar.
    QVBoxLayout* Body() const { return m_body; }

    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void done(int result) override;
    // Whether Escape does what the close glyph does (a dialog or a cancellable wait); the main
    // window is not closed by a stray Escape.
    virtual bool EscapeCancels() const { return false; }
    // Hands a drag by the title to the window system (Wayland compositor, X11 window manager);
    // false when it cannot take it, and the window then follows the mouse itself.
    virtual bool StartSystemMove();

private:
    void BuildHeader();
    // Puts the window where it was last closed, or centres it (see FormCreate).
    void RestorePlacement(bool keepSavedPlace);
    // Shrinks the window to the area where it is wider or taller (a window of fixed size stays
    // fixed, at the smaller size); a window that fits keeps its size. True when it shrank.
    bool FitInto(const platform::Rect& area);
    // The settings key of this window's placement: component name + suffix ("UpdateForm_LEFT").
    std::string SettingName(const char* suffix) const;
    bool RunCloseHandler();
    bool DispatchHeaderMouse(QEvent* e);
    bool DispatchGesture(QEvent* e);

    int StartY = 0;
    int StartX = 0;
    bool Drag = false;
    // Where the window stood when the window system last took a drag over; a move away from
    // there counts as placed by the user.
    std::optional<QPoint> m_systemMoveFrom;

    QVBoxLayout* m_body = nullptr;
    FocusMark* m_focusMark = nullptr;
    // The window that had the keyboard when this one was shown; it gets it back at the hide.
    QPointer<QWidget> m_activeBefore;
    bool m_closeRan = false;
};

// Constructs a window and runs its creation handler, as the toolkit does after loading a form.
template <class Form, class... Args> Form* CreateForm(Args&&... args) {
    auto* form = new Form(std::forward<Args>(args)...);
    form->FormCreate(form);
    return form;
}

// The index, in the platform's list, of the monitor that holds most of the rectangle (0 when
// none does), and that monitor's full rectangle.
int MonitorIndexOf(const QRect& window);
platform::Rect MonitorOf(const QRect& window);
// The primary monitor's full rectangle (the platform lists it first); its work area when no
// monitor is known.
platform::Rect PrimaryMonitor();

// 0x00BBGGRR as a colour.
QColor ColorFromBGR(int bgr);

// The text colours on the palette's light dialog grey: the grey of a window's title (large text,
// 4:1), and the black of every other label (the desktop theme's text colour may be light).
QColor HeaderGrey();
QColor LabelInk();
