// The borderless base window: dragging by the title, F11, gestures, caption, colours.
#include "dialogs/Dialog.h"
#include "runtime/Palette.h"
#include "tests/fixtures/RecordingUi.h"

#include <QApplication>
#include <QFrame>
#include <QGestureEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPanGesture>
#include <QPinchGesture>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Every test gets a form titled "Title" at (100,200), so drag positions can be computed. The form
// is declared after ui and is therefore destroyed before it.
class DialogTest : public testing::Test {
protected:
    void SetUp() override {
        form.reset(CreateForm<TDialogForm>());
        form->HeaderLabel->setText("Title");
        form->move(100, 200);
    }

    // The event goes to HeaderLabel, which handles the dragging. `at` is in label coordinates, and
    // the global position is derived from it. The button is always LeftButton; only the held
    // buttons vary.
    void SendMouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, form->HeaderLabel->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(form->HeaderLabel, &event);
    }

    RecordingUi ui;
    std::unique_ptr<TDialogForm> form;
};

// The window has a fixed size of 603x324. In an 800x600 work area it is centred at (400-301,
// 300-162) = (99,138) using integer halves. IsSized 0 marks a window the user has not moved.
TEST_F(DialogTest, CreationCentresTheWindowInThePaletteColours) {
    ui.WorkArea = {0, 0, 800, 600};
    std::unique_ptr<TDialogForm> fresh(CreateForm<TDialogForm>());
    EXPECT_EQ(fresh->size(), QSize(603, 324));
    EXPECT_EQ(fresh->pos(), QPoint(400 - 301, 300 - 162));
    EXPECT_EQ(fresh->IsSized, 0);
    EXPECT_EQ(fresh->palette().color(QPalette::Window), ColorFromBGR(0x101010));
    EXPECT_EQ(fresh->FirstPanel->palette().color(QPalette::Window), QColor(0xDC, 0xDC, 0xDC));
    EXPECT_EQ(fresh->layout()->contentsMargins(), QMargins(2, 2, 2, 2));
    EXPECT_TRUE(fresh->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Only the close glyph and the title are visible in the header.
    EXPECT_FALSE(fresh->WhiteMenuImage->isVisibleTo(fresh.get()));
    EXPECT_FALSE(fresh->ApplyImage->isVisibleTo(fresh.get()));
    EXPECT_FALSE(fresh->CancelImage->isVisibleTo(fresh.get()));
    EXPECT_FALSE(fresh->Bar->isVisibleTo(fresh.get()));
    EXPECT_TRUE(fresh->CloseImage->isVisibleTo(fresh.get()));
}

// Pressing at (100,20) and moving to (130,10) shifts the window by (+30,-10), from (100,200) to
// (130,190). While dragging, the title shows the position as "XxY". The release puts the saved
// title back and empties LastHeader.
TEST_F(DialogTest, DraggingTheTitleMovesTheWindowAndShowsThePosition) {
    SendMouse(QEvent::MouseButtonPress, {100, 20}, Qt::LeftButton);
    SendMouse(QEvent::MouseMove, {130, 10}, Qt::LeftButton);
    EXPECT_EQ(form->pos(), QPoint(130, 190));
    EXPECT_EQ(form->HeaderLabel->text(), "130x190");
    EXPECT_EQ(form->IsSized, 1);
    EXPECT_TRUE(form->Dragging());

    SendMouse(QEvent::MouseButtonRelease, {100, 20}, Qt::NoButton);
    EXPECT_EQ(form->HeaderLabel->text(), "Title");
    EXPECT_TRUE(form->LastHeader.isEmpty());
    EXPECT_FALSE(form->Dragging());
    // Moves after the release do nothing.
    SendMouse(QEvent::MouseMove, {200, 200}, Qt::NoButton);
    EXPECT_EQ(form->pos(), QPoint(130, 190));
}

// With an empty title there is nothing to restore, so the position text (100+5, 200+2) stays after
// the release.
TEST_F(DialogTest, AnEmptyTitleKeepsThePositionTextAfterTheDrag) {
    form->HeaderLabel->setText("");
    SendMouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    SendMouse(QEvent::MouseMove, {15, 12}, Qt::LeftButton);
    SendMouse(QEvent::MouseButtonRelease, {15, 12}, Qt::NoButton);
    EXPECT_EQ(form->HeaderLabel->text(), "105x202");
}

// A release without a matching press changes neither the title nor the position.
TEST_F(DialogTest, MouseUpWithoutMouseDownChangesNothing) {
    SendMouse(QEvent::MouseButtonRelease, {10, 10}, Qt::NoButton);
    EXPECT_EQ(form->HeaderLabel->text(), "Title");
    EXPECT_EQ(form->pos(), QPoint(100, 200));
    EXPECT_FALSE(form->Dragging());
}

TEST_F(DialogTest, F11CentresOnlyWithoutModifiers) {
    const struct {
        Qt::KeyboardModifiers modifiers;
        bool centres;
    } cases[] = {{Qt::NoModifier, true},
                 {Qt::ShiftModifier, false},
                 {Qt::ControlModifier, false},
                 {Qt::AltModifier, false}};
    ui.WorkArea = {0, 0, 800, 600};
    // Sent to the window itself, or to a control of it that lets the key through.
    for (QWidget* target : {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(form->CloseImage)}) {
        for (const auto& c : cases) {
            form->move(5, 6);
            // IsSized is set to 1 before each key, so a reset to 0 proves that centring happened.
            form->IsSized = 1;
            QTest::keyClick(target, Qt::Key_F11, c.modifiers);
            const std::string to = target->objectName().toStdString();
            EXPECT_EQ(form->pos() != QPoint(5, 6), c.centres) << to << c.modifiers;
            EXPECT_EQ(form->IsSized, c.centres ? 0 : 1) << to << c.modifiers;
        }
    }
}

// The origin x of 60 is ignored. The result is (800/2 - 301/2, 601/2 - 200/2) = (400-150, 300-100)
// = (250,200), with both .5 halves truncated.
TEST_F(DialogTest, CentringUsesIntegerHalvesOfTheWorkAreaSizeOnly) {
    // A task bar at the left moves the work area's origin; only its size counts.
    ui.WorkArea = {60, 0, 800, 601};
    form->setFixedSize(301, 200);
    form->CenterWindow();
    EXPECT_EQ(form->pos(), QPoint(250, 200));
}

// A pan gesture leaves the window open; a pinch flagged as a rotation closes it.
TEST_F(DialogTest, RotateGestureClosesAndPanDoesNot) {
    form->show();
    QPanGesture pan;
    QGestureEvent panEvent({&pan});
    QApplication::sendEvent(form.get(), &panEvent);
    EXPECT_TRUE(form->isVisible());

    QPinchGesture pinch;
    pinch.setChangeFlags(QPinchGesture::RotationAngleChanged);
    QGestureEvent rotateEvent({&pinch});
    QApplication::sendEvent(form.get(), &rotateEvent);
    EXPECT_FALSE(form->isVisible());
}

// Changing the label alone does not touch the caption; the next WindowActivate copies the new
// title.
TEST_F(DialogTest, CaptionFollowsTheTitleAtActivationOnly) {
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(form.get(), &activate);
    EXPECT_EQ(form->windowTitle(), "Title");
    form->HeaderLabel->setText("Later");
    EXPECT_EQ(form->windowTitle(), "Title");
    QApplication::sendEvent(form.get(), &activate);
    EXPECT_EQ(form->windowTitle(), "Later");
}

// A derived window replaces a base handler by declaring one of the same name.
class CountingForm : public TDialogForm {
public:
    // The click override counts and then calls the base class, so the window still closes.
    // FormClose is replaced outright and only counts.
    void CloseImageClick(QObject* Sender) override {
        ++clicks;
        TDialogForm::CloseImageClick(Sender);
    }
    void FormClose(QObject*, TCloseAction&) override { ++closes; }
    int clicks = 0;
    int closes = 0;
};

// One click must reach the derived handler once and the close handler once.
TEST_F(DialogTest, CloseGlyphRunsTheMostDerivedHandlerAndClosesOnce) {
    std::unique_ptr<CountingForm> counting(CreateForm<CountingForm>());
    counting->show();
    QTest::mouseClick(counting->CloseImage, Qt::LeftButton);
    EXPECT_EQ(counting->clicks, 1);
    EXPECT_EQ(counting->closes, 1);
    EXPECT_FALSE(counting->isVisible());
}

TEST_F(DialogTest, ModalRunEndsWithCancelWhenClosedAndRunsCloseHandlingOnAccept) {
    std::unique_ptr<CountingForm> counting(CreateForm<CountingForm>());
    // A zero-delay timer fires only once exec's event loop is running, so the click lands inside
    // the modal run.
    QTimer::singleShot(0, counting.get(), [&] { QTest::mouseClick(counting->CloseImage, Qt::LeftButton); });
    EXPECT_EQ(counting->exec(), QDialog::Rejected);
    EXPECT_EQ(counting->closes, 1);

    // Accepting also goes through FormClose, which raises the count to 2.
    QTimer::singleShot(0, counting.get(), [&] { counting->accept(); });
    EXPECT_EQ(counting->exec(), QDialog::Accepted);
    EXPECT_EQ(counting->closes, 2);
}

} // namespace
