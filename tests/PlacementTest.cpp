// Where a window opens: its saved place, pulled back onto the desktop unless the user said not
// to, or centred; and what it saves when it closes.
#include "dialogs/Dialog.h"
#include "dialogs/input.h"
#include "download/DownloadForm.h"
#include "download/HttpDownload.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

// A desktop of one 800 x 600 monitor; the base window is 603 x 324, so centred is (99, 138).
constexpr int CentredLeft = 800 / 2 - 603 / 2;
// Integer division truncates each half, so 603 / 2 is 301 and the left is 400 - 301 = 99, while
// the top is 300 - 162 = 138.
constexpr int CentredTop = 600 / 2 - 324 / 2;

// Each test gets its own temporary world, a settings file with no saved window places, and a
// desktop of one 800 x 600 monitor.
class PlacementTest : public testing::Test {
protected:
    PlacementTest() {
        // The settings file is written before OpenSettings so every test starts from the same
        // known file.
        TempWorld::WriteFile(world.WorkDir + "/kveldor.ini", "[INI_SELF]\nMODIFIED_TIME=x\n");
        OpenSettings(world.WorkDir + "/kveldor.ini");
        DesktopBounds = {800, 600, 0, 0};
    }
    // DesktopBounds is not a member of the fixture, so it is cleared here to keep later tests from
    // inheriting this desktop.
    ~PlacementTest() override { DesktopBounds = {}; }

    // The form is named TestForm, which is the prefix of the settings keys that Save writes and
    // Key reads back.
    static std::unique_ptr<TDialogForm> Create() {
        std::unique_ptr<TDialogForm> form(CreateForm<TDialogForm>(QStringLiteral("TestForm")));
        return form;
    }
    static void Save(int left, int top, int sized) {
        WriteSettingInteger("TestForm_LEFT", left);
        WriteSettingInteger("TestForm_TOP", top);
        WriteSettingInteger("TestForm_SIZED", sized);
    }
    // The event goes straight to the header label, the part a user drags the window by; its global
    // position is mapped from that label so the move lands on screen.
    static void Mouse(TDialogForm& form, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, form.HeaderLabel->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(form.HeaderLabel, &event);
    }
    static std::string Key(const std::string& suffix) { return ReadSettingString("TestForm" + suffix); }

    RecordingUi ui;
    TempWorld world;
};

// A saved place is used only when SIZED is exactly 1; each coordinate is checked on its own, so
// 701 resets only the left to 0 (700 is the last accepted left, 570 the last accepted top), and
// Ctrl and Shift held together discard the saved place and clear IsSized.
TEST_F(PlacementTest, CreationRestoresTheSavedPlaceWithinTheDesktop) {
    const struct {
        const char* name;
        int left, top, sized;
        bool notAdjust;
        bool ctrl, shift;
        QPoint expected;
        int isSized;
    } cases[] = {
        {"nothing saved yet", 0, 0, 0, false, false, false, {CentredLeft, CentredTop}, 0},
        {"saved while centred", 300, 200, 0, false, false, false, {CentredLeft, CentredTop}, 0},
        {"sized other than 1", 300, 200, 2, false, false, false, {CentredLeft, CentredTop}, 0},
        {"inside", 300, 200, 1, false, false, false, {300, 200}, 1},
        {"left at the margin", 700, 200, 1, false, false, false, {700, 200}, 1},
        {"left past the margin", 701, 200, 1, false, false, false, {0, 200}, 1},
        {"left off to the left", -1, 200, 1, false, false, false, {0, 200}, 1},
        {"top at the margin", 300, 570, 1, false, false, false, {300, 570}, 1},
        {"top past the margin", 300, 571, 1, false, false, false, {300, 0}, 1},
        {"top above the desktop", 300, -1, 1, false, false, false, {300, 0}, 1},
        {"not adjusted", -5000, 9000, 1, true, false, false, {-5000, 9000}, 1},
        {"Ctrl and Shift held", 300, 200, 1, false, true, true, {CentredLeft, CentredTop}, 0},
        {"Ctrl alone", 300, 200, 1, false, true, false, {300, 200}, 1},
        {"Shift alone", 300, 200, 1, false, false, true, {300, 200}, 1},
    };
    // One fixture serves every case, so each case rewrites all saved keys, the flag and the held
    // keys before creating its form.
    for (const auto& c : cases) {
        Save(c.left, c.top, c.sized);
        WriteSettingBool("NotAdjustWindowToScreen", c.notAdjust);
        ui.KeysHeld = {c.ctrl, c.shift};
        const auto form = Create();
        EXPECT_EQ(form->pos(), c.expected) << c.name;
        EXPECT_EQ(form->IsSized, c.isSized) << c.name;
    }
}

TEST_F(PlacementTest, AWindowPulledBackTakesTheEdgesOfItsMonitor) {
    // A second monitor to the left: the desktop starts at -1024, and a top past the margin is
    // replaced by the top of the monitor the window stands on after its left was set.
    ui.MonitorList = {{0, 0, 800, 600}, {-1024, 100, 1024, 768}};
    // The desktop is recomputed from both monitors so it starts at -1024; with the fixture's 800 x
    // 600 bounds, a left of -1000 would be pulled back to 0.
    DesktopBounds = ScanMonitors(ui.MonitorList);
    Save(-1000, 5000, 1);
    const auto form = Create();
    EXPECT_EQ(form->pos(), QPoint(-1000, 100));
}

TEST_F(PlacementTest, ClosingSavesThePlaceForTheNextCreation) {
    ui.MonitorList = {{0, 0, 800, 600}, {800, 0, 800, 600}};
    {
        const auto first = Create();
        first->show();
        first->close();
    }
    EXPECT_EQ(Key("_LEFT"), std::to_string(CentredLeft));
    EXPECT_EQ(Key("_TOP"), std::to_string(CentredTop));
    EXPECT_EQ(Key("_SIZED"), "0");
    EXPECT_EQ(Key("_MONITOR"), "0");
    {
        // Dragged by the title onto the second monitor, with the place check turned off.
        WriteSettingBool("NotAdjustWindowToScreen", true);
        const auto second = Create();
        // The first close saved SIZED 0, so the second form opens centred again.
        EXPECT_EQ(second->pos(), QPoint(CentredLeft, CentredTop));
        second->show();
        Mouse(*second, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
        // The move is 900 right and 20 up, putting the window at (999, 118), on the second
        // monitor, which starts at x 800.
        Mouse(*second, QEvent::MouseMove, {10 + 900, 10 - 20}, Qt::LeftButton);
        Mouse(*second, QEvent::MouseButtonRelease, {10 + 900, 10 - 20}, Qt::NoButton);
        ASSERT_EQ(second->pos(), QPoint(CentredLeft + 900, CentredTop - 20));
        second->close();
    }
    EXPECT_EQ(Key("_SIZED"), "1");
    EXPECT_EQ(Key("_MONITOR"), "1");
    // The not-adjust flag is still set, so a left of 999, past the 700 margin, is kept.
    const auto third = Create();
    EXPECT_EQ(third->pos(), QPoint(CentredLeft + 900, CentredTop - 20));
    EXPECT_EQ(third->IsSized, 1);
}

TEST_F(PlacementTest, CtrlShiftLeavesTheSavedPlaceUntilTheWindowCloses) {
    Save(300, 200, 1);
    ui.KeysHeld = {true, true};
    const auto form = Create();
    // Creating with Ctrl and Shift held leaves the saved keys alone; only the close overwrites
    // them with the centred place.
    EXPECT_EQ(Key("_SIZED"), "1");
    form->show();
    form->close();
    EXPECT_EQ(Key("_SIZED"), "0");
    EXPECT_EQ(Key("_LEFT"), std::to_string(CentredLeft));
}

TEST_F(PlacementTest, TheDownloadWindowNeverSavesItsPlace) {
    std::unique_ptr<THttpDownloadForm> form(CreateForm<THttpDownloadForm>());
    form->show();
    form->close();
    for (const char* suffix : {"_LEFT", "_TOP", "_SIZED", "_MONITOR"})
        EXPECT_EQ(ReadSettingString(std::string("HttpDownloadForm") + suffix), "") << suffix;
}

TEST_F(PlacementTest, ASecondInputDialogOpensWhereTheFirstWasDragged) {
    std::vector<QPoint> shownAt;
    const auto answer = [&](bool drag) {
        // The timer fires inside the dialog's own event loop once InputText shows it; drag is
        // copied because answer's parameter is gone by then, while shownAt outlives both dialogs.
        QTimer::singleShot(0, [&, drag] {
            ASSERT_NE(InputForm, nullptr);
            shownAt.push_back(InputForm->pos());
            if (drag) {
                Mouse(*InputForm, QEvent::MouseButtonPress, {40, 20}, Qt::LeftButton);
                Mouse(*InputForm, QEvent::MouseMove, {40 + 30, 20 - 10}, Qt::LeftButton);
                Mouse(*InputForm, QEvent::MouseButtonRelease, {40 + 30, 20 - 10}, Qt::NoButton);
            }
            // Clicking BitBtn1 ends the dialog, letting InputText return.
            QTest::mouseClick(InputForm->BitBtn1, Qt::LeftButton);
        });
    };
    answer(true);
    InputText("Tal", "1");
    answer(false);
    InputText("Tal", "2");
    // The first opened centred with its own width of 300 (not the design width), the second
    // where the first was left.
    ASSERT_EQ(shownAt.size(), 2u);
    // The dialog is 168 high, so it first opens at (250, 216).
    EXPECT_EQ(shownAt[0], QPoint(400 - 150, 300 - 168 / 2));
    EXPECT_EQ(shownAt[1], shownAt[0] + QPoint(30, -10));
    EXPECT_EQ(ReadSettingInteger("InputForm_SIZED"), 1);
}

} // namespace
