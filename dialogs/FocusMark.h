#pragma once
// FocusMark: a dark frame around the control of a window that has the keyboard focus (around
// the current tab when a tab bar has it), there from the moment the window opens, whatever the
// widget style. The styles mark the focus only after the first Tab, and in a blue too pale for
// the windows' light grey. The frame stays inside the window's body, draws over its controls
// and takes no clicks; screen readers do not see it.
#include <QColor>
#include <QFocusFrame>
#include <QMetaObject>

class FocusMark : public QFocusFrame {
    Q_OBJECT
public:
    // Follows the focus inside window; body is the part of the window the frame may cover.
    FocusMark(QWidget* window, QWidget* body);

    // The frame's colour: at least 3:1 against the windows' greys, the buttons and white fields.
    static QColor Color();
    static constexpr int Width = 2;

    // Puts the frame around the window's focus widget now, or hides it when there is none.
    void Follow();
    // What the frame is drawn around, in the window's coordinates (empty when hidden).
    QRect MarkedRect() const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QWidget* m_window;
    QWidget* m_body;
    QMetaObject::Connection m_tabChanges;
};
