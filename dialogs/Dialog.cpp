#include "dialogs/Dialog.h"

#include "dialogs/FocusMark.h"
#include "dialogs/Fonts.h"
#include "dialogs/Glyphs.h"
#include "platform/UiServices.h"
#include "runtime/Palette.h"
#include "runtime/vt_basic.h"
#include "runtime/vt_reg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGestureEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPanGesture>
#include <QPinchGesture>
#include <QProgressBar>
#include <QShowEvent>
#include <QTapAndHoldGesture>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace {

constexpr int HeaderHeight = 55;
constexpr int FramePadding = 2;
// How far a restored window may stand from the right and bottom of the desktop.
constexpr int RestoreMarginLeft = 100;
constexpr int RestoreMarginTop = 30;

TShiftState ShiftStateOf(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
    TShiftState state = 0;
    if (mods.testFlag(Qt::ShiftModifier)) state |= ssShift;
    if (mods.testFlag(Qt::AltModifier)) state |= ssAlt;
    if (mods.testFlag(Qt::ControlModifier)) state |= ssCtrl;
    if (buttons.testFlag(Qt::LeftButton)) state |= ssLeft;
    if (buttons.testFlag(Qt::RightButton)) state |= ssRight;
    if (buttons.testFlag(Qt::MiddleButton)) state |= ssMiddle;
    return state;
}

TMouseButton ButtonOf(Qt::MouseButton button) {
    switch (button) {
    case Qt::RightButton: return TMouseButton::mbRight;
    case Qt::MiddleButton: return TMouseButton::mbMiddle;
    default: return TMouseButton::mbLeft;
    }
}

// The virtual key codes the handlers compare against; keys nobody handles map to 0.
unsigned short VirtualKeyOf(int qtKey) {
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return static_cast<unsigned short>(0x70 + (qtKey - Qt::Key_F1));
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return static_cast<unsigned short>(qtKey);
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Escape: return 0x1B;
    default: return 0;
    }
}

QLabel* GlyphLabel(QWidget* parent, const char* name, const QPixmap& glyph, int side) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setPixmap(glyph);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(side, side);
    label->setCursor(Qt::PointingHandCursor);
    return label;
}

// A glyph that is acted on: a flat button, reached with Tab and pressed with Enter or Space too.
QToolButton* GlyphButton(QWidget* parent, const char* name, const QPixmap& glyph, int side) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(glyph);
    button->setIconSize(glyph.deviceIndependentSize().toSize());
    button->setAutoRaise(true);
    button->setFixedSize(side, side);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

int Overlap(const platform::Rect& a, const QRect& b) {
    const QRect common = QRect(a.Left, a.Top, a.Width, a.Height).intersected(b);
    return common.isEmpty() ? 0 : common.width() * common.height();
}

// The work area of the monitor that holds most of the window (the primary's when none does).
platform::Rect WorkAreaOf(const QRect& window) {
    const std::vector<platform::Rect> areas = platform::Ui().WorkAreas();
    const auto index = static_cast<std::size_t>(MonitorIndexOf(window));
    return index < areas.size() ? areas[index] : platform::Ui().PrimaryWorkArea();
}

// The nearest place to at where a window of this size lies inside area, as far as it fits.
QPoint KeptInside(QPoint at, QSize size, const platform::Rect& area) {
    if (area.Width <= 0 || area.Height <= 0) return at;
    const auto inside = [](int from, int length, int start, int room) {
        return std::max(start, std::min(from, start + room - length));
    };
    return {inside(at.x(), size.width(), area.Left, area.Width),
            inside(at.y(), size.height(), area.Top, area.Height)};
}

} // namespace

int MonitorIndexOf(const QRect& window) {
    const std::vector<platform::Rect> monitors = platform::Ui().Monitors();
    int best = 0;
    int bestArea = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const int area = Overlap(monitors[i], window);
        if (area > bestArea) {
            bestArea = area;
            best = static_cast<int>(i);
        }
    }
    return best;
}

platform::Rect MonitorOf(const QRect& window) {
    const std::vector<platform::Rect> monitors = platform::Ui().Monitors();
    if (monitors.empty()) return platform::Ui().PrimaryWorkArea();
    return monitors[static_cast<std::size_t>(MonitorIndexOf(window))];
}

platform::Rect PrimaryMonitor() {
    const std::vector<platform::Rect> monitors = platform::Ui().Monitors();
    return monitors.empty() ? platform::Ui().PrimaryWorkArea() : monitors.front();
}

QColor ColorFromBGR(int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

QColor HeaderGrey() { return {0x69, 0x69, 0x69}; }

QColor LabelInk() { return {0x00, 0x00, 0x00}; }

TDialogForm::TDialogForm(const QString& name, QWidget* parent) : QDialog(parent) {
    setObjectName(name);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFont(PixelFont(QStringLiteral("Segoe UI"), 16));
    resize(603, 324);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);

    FirstPanel = new QFrame(this);
    FirstPanel->setObjectName(QStringLiteral("FirstPanel"));
    FirstPanel->setFrameShape(QFrame::NoFrame);
    FirstPanel->setAutoFillBackground(true);
    outer->addWidget(FirstPanel);

    m_body = new QVBoxLayout(FirstPanel);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);
    BuildHeader();

    Bar = new QProgressBar(FirstPanel);
    Bar->setObjectName(QStringLiteral("Bar"));
    Bar->setFixedHeight(6);
    Bar->setTextVisible(false);
    Bar->hide();
    m_body->addWidget(Bar);

    for (Qt::GestureType gesture : {Qt::PinchGesture, Qt::PanGesture, Qt::TapAndHoldGesture})
        grabGesture(gesture);
    m_focusMark = new FocusMark(this, FirstPanel);
}

void TDialogForm::BuildHeader() {
    Headerpanel = new QFrame(FirstPanel);
    Headerpanel->setObjectName(QStringLiteral("Headerpanel"));
    Headerpanel->setFrameShape(QFrame::NoFrame);
    Headerpanel->setFixedHeight(HeaderHeight);
    Headerpanel->setFont(PixelFont(QStringLiteral("Segoe UI Light"), 16));
    m_body->addWidget(Headerpanel);

    auto* row = new QHBoxLayout(Headerpanel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    WhiteMenuImage = GlyphLabel(Headerpanel, "WhiteMenuImage", MenuGlyph(), HeaderHeight);
    WhiteMenuImage->hide();
    CloseImage = GlyphButton(Headerpanel, "CloseImage", CloseGlyph(), HeaderHeight);
    CloseImage->setAccessibleName(QStringLiteral("Close"));
    connect(CloseImage, &QToolButton::clicked, this, [this] { CloseImageClick(CloseImage); });

    HeaderLabel = new QLabel(QStringLiteral("HeaderLabel"), Headerpanel);
    HeaderLabel->setObjectName(QStringLiteral("HeaderLabel"));
    HeaderLabel->setAlignment(Qt::AlignCenter);
    HeaderLabel->setFont(PixelFont(QStringLiteral("Segoe UI"), 24));
    HeaderLabel->setStyleSheet(QStringLiteral("color: %1;").arg(HeaderGrey().name()));
    HeaderLabel->setCursor(Qt::SizeAllCursor);
    HeaderLabel->installEventFilter(this);

    row->addWidget(WhiteMenuImage);
    row->addWidget(CloseImage);
    row->addWidget(HeaderLabel, 1);

    // Not in the row: fixed places, hidden in every window of this program.
    ApplyImage = GlyphLabel(Headerpanel, "ApplyImage", ApplyGlyph(), 32);
    ApplyImage->setGeometry(436, 8, 32, 32);
    ApplyImage->hide();
    CancelImage = GlyphLabel(Headerpanel, "CancelImage", CancelGlyph(), 32);
    CancelImage->setGeometry(466, 8, 32, 32);
    CancelImage->hide();
}

void TDialogForm::FormCreate(QObject* /*Sender*/) {
    const bool keepSavedPlace = ReadSettingBool("NotAdjustWindowToScreen");
    LastHeader.clear();
    setWindowState(Qt::WindowNoState);
    // The platform centres a new window on the screen it opens on; nothing to choose here.
    LoadDefaultColors(this);
    Drag = false;
    layout()->setContentsMargins(FramePadding, FramePadding, FramePadding, FramePadding);
    RestorePlacement(keepSavedPlace);
    // Never larger than the work area it opens in (a small screen, or a large scale): the window
    // shrinks, and a window that was centred is centred again at its new size.
    if (IsSized == 1)
        FitInto(WorkAreaOf(frameGeometry()));
    else if (FitInto(platform::Ui().PrimaryWorkArea()) && platform::Ui().CanPlaceWindows())
        CenterWindow();
}

std::string TDialogForm::SettingName(const char* suffix) const { return objectName().toStdString() + suffix; }

void TDialogForm::RestorePlacement(bool keepSavedPlace) {
    // Where the compositor places the windows there is neither a saved place to go back to
    // nor a centre of ours: it decides.
    if (!platform::Ui().CanPlaceWindows()) {
        IsSized = 0;
        return;
    }
    // Ctrl and Shift held together open the window centred, whatever was saved.
    if (CtrlKeyDown() && ShiftKeyDown()) {
        CenterWindow();
        return;
    }
    int left = ReadSettingInteger(SettingName("_LEFT"));
    int top = ReadSettingInteger(SettingName("_TOP"));
    if (ReadSettingInteger(SettingName("_SIZED")) != 1) {
        CenterWindow();
        return;
    }
    // The window still stands at its design place, the desktop's corner, until it is moved.
    move(0, 0);
    if (!keepSavedPlace && (left < DesktopBounds.MinLeft || left > DesktopBounds.MaxWidth - RestoreMarginLeft))
        left = MonitorOf(frameGeometry()).Left;
    move(left, y());
    if (!keepSavedPlace && (top < DesktopBounds.MinTop || top > DesktopBounds.MaxHeight - RestoreMarginTop))
        top = MonitorOf(frameGeometry()).Top;
    move(x(), top);
    IsSized = 1;
}

bool TDialogForm::FitInto(const platform::Rect& area) {
    const QSize room(area.Width, area.Height);
    const QSize fitted = size().boundedTo(room);
    if (room.isEmpty() || fitted == size()) return false;
    setMinimumSize(minimumSize().boundedTo(fitted));
    setMaximumSize(maximumSize().boundedTo(fitted));
    resize(fitted);
    return true;
}

void TDialogForm::LoadDefaultColors(QObject* /*Sender*/) {
    QPalette own = palette();
    own.setColor(QPalette::Window, ColorFromBGR(DesktopColors.Frame));
    setPalette(own);
    setAutoFillBackground(true);

    // The labels stand on the palette's grey whatever the desktop's theme: their text is dark too.
    QPalette panel = FirstPanel->palette();
    panel.setColor(QPalette::Window, ColorFromBGR(DesktopColors.Dialog));
    panel.setColor(QPalette::WindowText, LabelInk());
    FirstPanel->setPalette(panel);
}

void TDialogForm::CenterWindow() {
    m_systemMoveFrom.reset();
    const platform::Rect work = platform::Ui().PrimaryWorkArea();
    move(work.Width / 2 - width() / 2, y());
    move(x(), work.Height / 2 - height() / 2);
    IsSized = 0;
}

void TDialogForm::CloseImageClick(QObject* /*Sender*/) { close(); }

void TDialogForm::HeaderLabelMouseDown(QObject* /*Sender*/, TMouseButton Button, TShiftState /*Shift*/,
                                       int X, int Y) {
    // A left-button drag goes to the window system where it takes it: on Wayland that is the
    // only way to move a window at all. The title then stays as it is.
    if (Button == TMouseButton::mbLeft && StartSystemMove()) {
        m_systemMoveFrom = pos();
        Drag = false;
        return;
    }
    StartX = X;
    StartY = Y;
    Drag = true;
    LastHeader = HeaderLabel->text();
}

void TDialogForm::HeaderLabelMouseMove(QObject* /*Sender*/, TShiftState /*Shift*/, int X, int Y) {
    if (!Drag) return;
    move(x() + X - StartX, y());
    move(x(), y() + Y - StartY);
    IsSized = 1;
    HeaderLabel->setText(QStringLiteral("%1x%2").arg(x()).arg(y()));
}

void TDialogForm::HeaderLabelMouseUp(QObject* /*Sender*/, TMouseButton /*Button*/, TShiftState /*Shift*/,
                                     int /*X*/, int /*Y*/) {
    Drag = false;
    if (!LastHeader.isEmpty()) {
        HeaderLabel->setText(LastHeader);
        LastHeader.clear();
    }
}

// Remembers where the window was, under its component name, for its next creation. Not where
// positions cannot be read (they read as 0,0): the place saved under X11 stays for the next run
// there.
void TDialogForm::FormClose(QObject* /*Sender*/, TCloseAction& /*Action*/) {
    if (!platform::Ui().CanPlaceWindows()) return;
    WriteSettingInteger(SettingName("_LEFT"), x());
    WriteSettingInteger(SettingName("_TOP"), y());
    WriteSettingInteger(SettingName("_SIZED"), IsSized);
    WriteSettingInteger(SettingName("_MONITOR"), MonitorIndexOf(frameGeometry()));
}

void TDialogForm::FormActivate(QObject* /*Sender*/) { setWindowTitle(HeaderLabel->text()); }

void TDialogForm::FormDeactivate(QObject* /*Sender*/) {}

void TDialogForm::FormGesture(QObject* /*Sender*/, const TGestureEventInfo& EventInfo, bool& /*Handled*/) {
    if (EventInfo.GestureID == igiRotate) close();
}

void TDialogForm::FormKeyDown(QObject* /*Sender*/, unsigned short& Key, TShiftState Shift) {
    if (Key == VK_F11 && Shift == 0) CenterWindow();
}

bool TDialogForm::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::WindowActivate: FormActivate(this); break;
    case QEvent::WindowDeactivate: FormDeactivate(this); break;
    case QEvent::Move:
        if (m_systemMoveFrom && pos() != *m_systemMoveFrom) IsSized = 1;
        break;
    case QEvent::Gesture:
        if (DispatchGesture(e)) return true;
        break;
    default: break;
    }
    return QDialog::event(e);
}

bool TDialogForm::DispatchGesture(QEvent* e) {
    auto* gestureEvent = static_cast<QGestureEvent*>(e);
    std::vector<int> ids;
    if (auto* pinch = static_cast<QPinchGesture*>(gestureEvent->gesture(Qt::PinchGesture))) {
        if (pinch->changeFlags().testFlag(QPinchGesture::RotationAngleChanged)) ids.push_back(igiRotate);
        if (pinch->changeFlags().testFlag(QPinchGesture::ScaleFactorChanged)) ids.push_back(igiZoom);
    }
    if (gestureEvent->gesture(Qt::PanGesture) != nullptr) ids.push_back(igiPan);
    if (gestureEvent->gesture(Qt::TapAndHoldGesture) != nullptr) ids.push_back(igiPressAndTap);
    for (int id : ids) {
        bool handled = false;
        FormGesture(this, TGestureEventInfo{id}, handled);
        if (handled) return true;
    }
    // Not handled: the platform's own handling goes on.
    return false;
}

bool TDialogForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == HeaderLabel && DispatchHeaderMouse(e)) return true;
    return QDialog::eventFilter(watched, e);
}

bool TDialogForm::DispatchHeaderMouse(QEvent* e) {
    const QEvent::Type type = e->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(e);
    const QPoint at = mouse->position().toPoint();
    const TShiftState shift = ShiftStateOf(mouse->modifiers(), mouse->buttons());
    if (type == QEvent::MouseButtonPress)
        HeaderLabelMouseDown(HeaderLabel, ButtonOf(mouse->button()), shift, at.x(), at.y());
    else if (type == QEvent::MouseMove)
        HeaderLabelMouseMove(HeaderLabel, shift, at.x(), at.y());
    else
        HeaderLabelMouseUp(HeaderLabel, ButtonOf(mouse->button()), shift, at.x(), at.y());
    return true;
}

// Keys arrive here when the form has the focus itself or when the focused control let them
// through: a control keeps the keys it uses, so F11 still centres from anywhere in the window.
void TDialogForm::keyPressEvent(QKeyEvent* e) {
    unsigned short key = VirtualKeyOf(e->key());
    FormKeyDown(this, key, ShiftStateOf(e->modifiers(), QGuiApplication::mouseButtons()));
    const bool plain = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && plain) {
        // Enter acts on the focused button, as Space does; no button is pressed for another one
        // (a push button that is not the default lets Enter through).
        auto* button = qobject_cast<QAbstractButton*>(focusWidget());
        if (button != nullptr && button->isEnabled() && button->isVisible()) {
            button->click();
            return;
        }
        // Otherwise a dialog's default button, when it has one.
        QDialog::keyPressEvent(e);
        return;
    }
    if (e->key() == Qt::Key_Escape && plain && EscapeCancels()) {
        CloseImageClick(CloseImage);
        return;
    }
    e->ignore();
}

bool TDialogForm::RunCloseHandler() {
    TCloseAction action = TCloseAction::caHide;
    FormClose(this, action);
    return action != TCloseAction::caNone;
}

void TDialogForm::closeEvent(QCloseEvent* e) {
    if (!RunCloseHandler()) {
        e->ignore();
        return;
    }
    // Ends a modal run with cancel; done() must not run the close handler a second time.
    m_closeRan = true;
    QDialog::closeEvent(e);
    m_closeRan = false;
}

// A window that was not placed by the user or from its saved place is centred on the primary
// monitor each time it is shown, with the size it has by then (a dialog may change its width
// after creation), and kept inside the work area, clear of task bars. Any window is first
// shrunk to the work area it is shown in. The compositor places it where we cannot.
void TDialogForm::showEvent(QShowEvent* e) {
    if (!e->spontaneous()) {
        const bool centred = IsSized == 0 && platform::Ui().CanPlaceWindows();
        const platform::Rect work =
            IsSized == 0 ? platform::Ui().PrimaryWorkArea() : WorkAreaOf(frameGeometry());
        FitInto(work);
        if (centred) {
            const platform::Rect screen = PrimaryMonitor();
            const QPoint centre(screen.Left + screen.Width / 2 - width() / 2,
                                screen.Top + screen.Height / 2 - height() / 2);
            move(KeptInside(centre, size(), work));
        }
    }
    if (!e->spontaneous()) {
        QWidget* active = QApplication::activeWindow();
        m_activeBefore = active != this ? active : nullptr;
    }
    QDialog::showEvent(e);
}

// The keyboard goes back to the window it came from (the main window after a download or the
// input dialog), instead of to no window at all where the desktop does not choose one.
void TDialogForm::hideEvent(QHideEvent* e) {
    QDialog::hideEvent(e);
    if (e->spontaneous() || !m_activeBefore || !m_activeBefore->isVisible()) return;
    QWidget* active = QApplication::activeWindow();
    if (active == nullptr || active == this) m_activeBefore->activateWindow();
    m_activeBefore = nullptr;
}

bool TDialogForm::StartSystemMove() {
    QWindow* window = windowHandle();
    return window != nullptr && window->startSystemMove();
}

void TDialogForm::done(int result) {
    // A modal result set by a button closes the window too, and runs its close handling.
    if (!m_closeRan && !RunCloseHandler()) return;
    QDialog::done(result);
}
