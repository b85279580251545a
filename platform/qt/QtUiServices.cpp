#include "platform/qt/QtUiServices.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QScreen>
#include <cstdio>

namespace platform {

namespace {

bool IsHeadless() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

Rect ToRect(const QRect& r) { return Rect{r.left(), r.top(), r.width(), r.height()}; }

} // namespace

void QtUiServices::ShowMessage(const std::string& text, const std::string& caption) {
    // Without a screen nobody could press OK: the text goes to standard error instead.
    if (IsHeadless()) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok);
    // A box without a parent is centred on the primary screen.
    box.exec();
}

// Shown and left to the user: nothing waits for the answer.
void QtUiServices::ShowNotice(const std::string& text, const std::string& caption) {
    if (IsHeadless()) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text),
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void QtUiServices::SetCursor(CursorShape shape) {
    // "Default" means no override at all, not the cursor that was there before.
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();
    if (shape == CursorShape::Busy)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

CursorShape QtUiServices::Cursor() const {
    return QApplication::overrideCursor() != nullptr ? CursorShape::Busy : CursorShape::Default;
}

KeyState QtUiServices::Keys() const {
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    return KeyState{mods.testFlag(Qt::ControlModifier), mods.testFlag(Qt::ShiftModifier)};
}

std::vector<Rect> QtUiServices::Monitors() const {
    std::vector<Rect> result;
    for (const QScreen* screen : QGuiApplication::screens())
        result.push_back(ToRect(screen->geometry()));
    return result;
}

Rect QtUiServices::PrimaryWorkArea() const {
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary != nullptr ? ToRect(primary->availableGeometry()) : Rect{};
}

std::vector<Rect> QtUiServices::WorkAreas() const {
    std::vector<Rect> result;
    for (const QScreen* screen : QGuiApplication::screens())
        result.push_back(ToRect(screen->availableGeometry()));
    return result;
}

// Qt's Wayland plugins are "wayland", "wayland-egl" and the like.
bool QtUiServices::CanPlaceWindows() const {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace platform
