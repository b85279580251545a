// Desktops: which Qt platform the program asks for, what its log line says, and how a window
// behaves where the platform cannot place it (native Wayland) or where the window system takes
// a drag over (startSystemMove).
#include "app/DisplayPlatform.h"
#include "dialogs/Dialog.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

// Gives EXPECT_STREQ readable names on failure; "?" covers values outside the switch.
const char* ReasonName(DisplayReason reason) {
    switch (reason) {
    case DisplayReason::UserEnvironment: return "UserEnvironment";
    case DisplayReason::NoWayland: return "NoWayland";
    case DisplayReason::XWayland: return "XWayland";
    case DisplayReason::NoXWayland: return "NoXWayland";
    case DisplayReason::NoXcbPlugin: return "NoXcbPlugin";
    }
    return "?";
}

// No WAYLAND_DISPLAY gives empty Platforms with NoWayland. Wayland with DISPLAY and the xcb plugin
// gives "xcb;wayland" with XWayland. Wayland without DISPLAY gives "wayland" with NoXWayland,
// whether or not xcb exists. Wayland with DISPLAY but no xcb gives "wayland" with NoXcbPlugin. Any
// non-empty QT_QPA_PLATFORM, even a list, gives empty Platforms with UserEnvironment.
TEST(DisplayPlatformChoice, PrefersXWaylandAndKeepsTheUsersChoice) {
    using R = DisplayReason;
    const struct {
        const char* name;
        DisplayEnvironment environment; // QT_QPA_PLATFORM, WAYLAND_DISPLAY, DISPLAY, xcb
        const char* platforms;
        DisplayReason reason;
    } cases[] = {
        {"X11 desktop", {"", "", ":0", true}, "", R::NoWayland},
        {"no desktop at all", {"", "", "", false}, "", R::NoWayland},
        {"Wayland with XWayland", {"", "wayland-0", ":0", true}, "xcb;wayland", R::XWayland},
        {"Wayland, no XWayland", {"", "wayland-0", "", true}, "wayland", R::NoXWayland},
        {"Wayland, neither XWayland nor xcb", {"", "wayland-0", "", false}, "wayland", R::NoXWayland},
        {"Wayland with XWayland, xcb missing", {"", "wayland-0", ":0", false}, "wayland", R::NoXcbPlugin},
        {"user chose wayland", {"wayland", "wayland-0", ":0", true}, "", R::UserEnvironment},
        {"user chose xcb, no XWayland", {"xcb", "wayland-0", "", true}, "", R::UserEnvironment},
        {"user chose offscreen", {"offscreen", "", "", false}, "", R::UserEnvironment},
        {"user chose a list", {"wayland;xcb", "wayland-0", ":0", true}, "", R::UserEnvironment},
    };
    for (const auto& c : cases) {
        const DisplayChoice choice = ChooseDisplayPlatform(c.environment);
        EXPECT_EQ(choice.Platforms, c.platforms) << c.name;
        EXPECT_STREQ(ReasonName(choice.Reason), ReasonName(c.reason)) << c.name;
    }
}

// The text depends on both the reason and the platform Qt actually started. The same XWayland
// choice gives one line when xcb is in use and another when Qt fell through to wayland.
TEST(DisplayPlatformChoice, TheLogLineNamesThePlatformInUse) {
    using R = DisplayReason;
    const struct {
        DisplayChoice choice;
        const char* inUse;
        const char* line;
    } cases[] = {
        {{"xcb;wayland", R::XWayland}, "xcb", "Vindussystem: xcb (Wayland-skrivebord, gjennom XWayland)"},
        // Asked for X11, but the X server behind DISPLAY did not answer and Qt went on to wayland.
        {{"xcb;wayland", R::XWayland}, "wayland", "Vindussystem: wayland (XWayland svarte ikke)"},
        {{"wayland", R::NoXWayland}, "wayland", "Vindussystem: wayland (XWayland finnes ikke)"},
        {{"", R::UserEnvironment}, "offscreen", "Vindussystem: offscreen (valgt med QT_QPA_PLATFORM)"},
        {{"", R::NoWayland}, "xcb", "Vindussystem: xcb"},
    };
    // The platform in use is streamed so a failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(DisplayPlatformLogText(c.choice, c.inUse), c.line) << c.inUse;
}

// A window whose drag by the title the test answers in place of the window system.
class SystemMoveForm : public TDialogForm {
public:
    SystemMoveForm() : TDialogForm(QStringLiteral("TestForm")) {}
    bool Accept = true;
    int Requests = 0;

protected:
    bool StartSystemMove() override {
        ++Requests;
        return Accept;
    }
};

// The constructor writes a settings file with an INI_SELF section and opens it. The desktop bounds
// set here match the centre (99,138) expected below. The destructor clears DesktopBounds so later
// tests start from the default.
class WindowPlacementTest : public testing::Test {
protected:
    WindowPlacementTest() {
        TempWorld::WriteFile(world.WorkDir + "/kveldor.ini", "[INI_SELF]\nMODIFIED_TIME=x\n");
        OpenSettings(world.WorkDir + "/kveldor.ini");
        DesktopBounds = {800, 600, 0, 0};
    }
    ~WindowPlacementTest() override { DesktopBounds = {}; }

    // Stores a placement as a dragged window would leave it, with SIZED 1 meaning the place was
    // chosen by the user.
    static void Save(int left, int top, int sized) {
        WriteSettingInteger("TestForm_LEFT", left);
        WriteSettingInteger("TestForm_TOP", top);
        WriteSettingInteger("TestForm_SIZED", sized);
    }
    // An unset or cleared key reads as "".
    static std::string Key(const std::string& suffix) { return ReadSettingString("TestForm" + suffix); }
    static void Mouse(TDialogForm& form, QEvent::Type type, QPoint at, Qt::MouseButton button,
                      Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, form.HeaderLabel->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(form.HeaderLabel, &event);
    }
    // The button is held from press through move, and the release reports no buttons, as a real
    // drag does.
    static void Drag(TDialogForm& form, Qt::MouseButton button, QPoint by) {
        Mouse(form, QEvent::MouseButtonPress, {10, 10}, button, button);
        Mouse(form, QEvent::MouseMove, QPoint(10, 10) + by, button, button);
        Mouse(form, QEvent::MouseButtonRelease, QPoint(10, 10) + by, button, Qt::NoButton);
    }

    RecordingUi ui;
    TempWorld world;
};

// When ui.PlacesWindows is false, a new window stays at (0,0) with IsSized 0, and closing it after
// a drag leaves the record untouched. Holding Ctrl and Shift changes nothing in this case.
TEST_F(WindowPlacementTest, WithoutWindowPositionsTheSavedPlaceIsNeitherAppliedNorOverwritten) {
    const struct {
        const char* name;
        bool saved;
        bool ctrlShift;
    } cases[] = {
        {"nothing saved", false, false},
        {"a dragged place saved under X11", true, false},
        {"Ctrl and Shift held", true, true},
    };
    for (const auto& c : cases) {
        // All four keys are cleared so each row starts with no record.
        for (const char* suffix : {"_LEFT", "_TOP", "_SIZED", "_MONITOR"})
            WriteSettingString(std::string("TestForm") + suffix, "");
        if (c.saved) Save(300, 200, 1);
        ui.PlacesWindows = false;
        ui.KeysHeld = {c.ctrlShift, c.ctrlShift};
        {
            std::unique_ptr<TDialogForm> form(CreateForm<TDialogForm>(QStringLiteral("TestForm")));
            // Left where Qt made it: neither the saved place nor our centre.
            EXPECT_EQ(form->pos(), QPoint(0, 0)) << c.name;
            EXPECT_EQ(form->IsSized, 0) << c.name;
            form->show();
            Drag(*form, Qt::LeftButton, {40, 30});
            form->close();
        }
        EXPECT_EQ(Key("_LEFT"), c.saved ? "300" : "") << c.name;
        EXPECT_EQ(Key("_TOP"), c.saved ? "200" : "") << c.name;
        EXPECT_EQ(Key("_SIZED"), c.saved ? "1" : "") << c.name;
        EXPECT_EQ(Key("_MONITOR"), "") << c.name;

        // The next start on X11 finds the record as it was.
        ui.PlacesWindows = true;
        ui.KeysHeld = {};
        std::unique_ptr<TDialogForm> next(CreateForm<TDialogForm>(QStringLiteral("TestForm")));
        EXPECT_EQ(next->pos(), c.saved ? QPoint(300, 200) : QPoint(400 - 301, 300 - 162)) << c.name;
    }
}

// A left-button drag on the title first asks StartSystemMove. When the system takes the drag, the
// window does not follow the mouse and the title keeps its text. When it refuses, the window's own
// drag moves it by (40,30) and shows the position. The right button never asks, so the own drag
// always applies.
TEST_F(WindowPlacementTest, ALeftDragGoesToTheWindowSystemWhenItTakesIt) {
    const struct {
        const char* name;
        Qt::MouseButton button;
        bool accept;
        int requests;
        bool followsTheMouse;
    } cases[] = {
        {"taken over", Qt::LeftButton, true, 1, false},
        {"refused (no window manager)", Qt::LeftButton, false, 1, true},
        {"right button", Qt::RightButton, true, 0, true},
    };
    for (const auto& c : cases) {
        std::unique_ptr<SystemMoveForm> form(CreateForm<SystemMoveForm>());
        form->HeaderLabel->setText("Title");
        form->Accept = c.accept;
        form->show();
        const QPoint start = form->pos();
        Mouse(*form, QEvent::MouseButtonPress, {10, 10}, c.button, c.button);
        Mouse(*form, QEvent::MouseMove, {50, 40}, c.button, c.button);
        EXPECT_EQ(form->Requests, c.requests) << c.name;
        EXPECT_EQ(form->Dragging(), c.followsTheMouse) << c.name;
        EXPECT_EQ(form->pos(), c.followsTheMouse ? start + QPoint(40, 30) : start) << c.name;
        EXPECT_EQ(form->HeaderLabel->text() == "Title", !c.followsTheMouse) << c.name;
        Mouse(*form, QEvent::MouseButtonRelease, {50, 40}, c.button, Qt::NoButton);
        // Whichever path was taken, the release leaves the original title.
        EXPECT_EQ(form->HeaderLabel->text(), "Title") << c.name;
    }
}

// A press with no move saves SIZED 0 and the centred x. A move made while the system holds the
// drag sets IsSized to 1 and saves the new place. A reopened window is centred by F11 with IsSized
// back to 0, even when a late move report arrives after the centring.
TEST_F(WindowPlacementTest, AWindowTheWindowSystemMovedIsSavedAsPlaced) {
    {
        // Only a click: the window system took the drag, but the window stayed where it was.
        std::unique_ptr<SystemMoveForm> form(CreateForm<SystemMoveForm>());
        form->show();
        const QPoint centred = form->pos();
        Drag(*form, Qt::LeftButton, {0, 0});
        form->close();
        EXPECT_EQ(Key("_SIZED"), "0");
        EXPECT_EQ(Key("_LEFT"), std::to_string(centred.x()));
    }
    {
        std::unique_ptr<SystemMoveForm> form(CreateForm<SystemMoveForm>());
        form->show();
        Mouse(*form, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
        // The window manager moves the window; our own handlers see no mouse moves.
        const QPoint moved = form->pos() + QPoint(120, -35);
        form->move(moved);
        // Delivers the move event that marks the window as placed by the user.
        QCoreApplication::processEvents();
        EXPECT_EQ(form->IsSized, 1);
        form->close();
        EXPECT_EQ(Key("_SIZED"), "1");
        EXPECT_EQ(Key("_LEFT"), std::to_string(moved.x()));
        EXPECT_EQ(Key("_TOP"), std::to_string(moved.y()));
    }
    {
        // Opened at that place; a system drag, then F11: centred, and the centring itself is no
        // drag of the user's, also when an X server reports the new place only afterwards.
        std::unique_ptr<SystemMoveForm> form(CreateForm<SystemMoveForm>());
        form->show();
        const QPoint saved = form->pos();
        Mouse(*form, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
        QTest::keyClick(form.get(), Qt::Key_F11);
        // The event reports a move from the saved place to the centred one, as an X server might
        // do after the F11 centring.
        QMoveEvent reported(form->pos(), saved);
        QApplication::sendEvent(form.get(), &reported);
        EXPECT_EQ(form->pos(), QPoint(400 - 301, 300 - 162));
        EXPECT_EQ(form->IsSized, 0);
        form->close();
        EXPECT_EQ(Key("_SIZED"), "0");
    }
}

} // namespace
