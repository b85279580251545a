// The windows on screens of every size and scale: never larger than the work area they open in,
// every row of the catalogue reachable by scrolling, a saved place off the screen pulled back, and
// the pictures drawn for the screen's pixel ratio. The screens are given as Qt reports them, in
// logical pixels: 1920 x 1080 at scale 2 is a 960 x 540 screen.
#include "app/update.h"
#include "download/DownloadForm.h"
#include "download/HttpDownload.h"
#include "runtime/vt_basic.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/ShowMainWindow.h"
#include "tests/fixtures/TempWorld.h"

#include <QApplication>
#include <QAbstractButton>
#include <QToolButton>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

const QSize DesignSize(643, 716);

QRect ToQRect(const platform::Rect& r) {
    return {r.Left, r.Top, r.Width, r.Height};
}

struct Screen {
    const char* name;
    std::vector<platform::Rect> monitors;
    platform::Rect workArea; // the primary's
};

// A task bar at the bottom (about 40 screen pixels high) unless the name says otherwise.
const Screen Screens[] = {
    {"1920x1080 at scale 1", {{0, 0, 1920, 1080}}, {0, 0, 1920, 1040}},
    {"1920x1080 at scale 2", {{0, 0, 960, 540}}, {0, 0, 960, 520}},
    {"1366x768 at scale 1.25", {{0, 0, 1093, 614}}, {0, 0, 1093, 582}},
    {"1366x768 at scale 1, task bar at the top", {{0, 0, 1366, 768}}, {0, 28, 1366, 740}},
    {"1280x800 at scale 2, narrower than the window", {{0, 0, 640, 400}}, {0, 0, 640, 376}},
    {"3840x2160 at scale 3, a second monitor at its left",
     {{0, 0, 1280, 720}, {-1920, 0, 1920, 1080}},
     {0, 0, 1280, 696}},
};

class ScreenTest : public testing::Test {
protected:
    ScreenTest() {
        TempWorld::WriteFile(world.WorkDir + "/kveldor.ini", "[INI_SELF]\nMODIFIED_TIME=x\n");
        OpenSettings(world.WorkDir + "/kveldor.ini");
        StartBasicHelpers();
        StartDownloadUnit();
    }
    ~ScreenTest() override {
        StopDownloadUnit();
        StopBasicHelpers();
        DesktopBounds = {};
    }

    void Use(const Screen& screen) {
        ui.MonitorList = screen.monitors;
        ui.WorkArea = screen.workArea;
        DesktopBounds = ScanMonitors(screen.monitors);
    }

    RecordingUi ui;
    TempWorld world;
};

// Scrolls the page to the control and tells whether all of it is then in sight: inside the
// page's visible part, which lies inside the window.
bool Reachable(QScrollArea& page, QWidget& control) {
    page.ensureWidgetVisible(&control, 0, 0);
    QWidget* window = control.window();
    const QRect shown(control.mapTo(window, QPoint(0, 0)), control.size());
    const QRect visible(page.viewport()->mapTo(window, QPoint(0, 0)), page.viewport()->size());
    return visible.contains(shown) && window->rect().contains(visible);
}

TEST_F(ScreenTest, TheMainWindowFitsTheWorkAreaAndEveryRowCanBeScrolledTo) {
    for (const Screen& screen : Screens) {
        SCOPED_TRACE(screen.name);
        Use(screen);
        std::unique_ptr<TUpdateForm> form(CreateForm<TUpdateForm>());
        ASSERT_TRUE(ShowAndSettle(*form));

        const QRect work = ToQRect(screen.workArea);
        EXPECT_EQ(form->size(), DesignSize.boundedTo(work.size()));
        EXPECT_TRUE(work.contains(form->frameGeometry()))
            << form->frameGeometry().x() << "," << form->frameGeometry().y() << " " << form->width() << "x"
            << form->height();

        QWidget* const tabOf[] = {form->TabSheet1, form->TabSheet2, form->TabSheet3, form->TabSheet4};
        for (const CatalogueRow& row : Catalogue) {
            auto* page = qobject_cast<QScrollArea*>(tabOf[static_cast<int>(row.Tab)]);
            ASSERT_NE(page, nullptr);
            form->PageControl1->setCurrentWidget(page);
            QWidget& panel = *form->RowOf(row).Button->parentWidget();
            EXPECT_TRUE(Reachable(*page, panel)) << row.FileName;
        }
        auto* setup = qobject_cast<QScrollArea*>(form->TabSheet5);
        ASSERT_NE(setup, nullptr);
        form->PageControl1->setCurrentWidget(setup);
        QWidget* const setupControls[] = {form->i32, form->i64, form->Button17, form->Button6};
        for (QWidget* control : setupControls)
            EXPECT_TRUE(Reachable(*setup, *control)) << control->objectName().toStdString();

        // Where the design size fits, the pages look as they always did: nothing to scroll.
        if (form->size() == DesignSize) {
            for (QWidget* tab :
                 {form->TabSheet1, form->TabSheet2, form->TabSheet3, form->TabSheet4, form->TabSheet5}) {
                form->PageControl1->setCurrentWidget(tab);
                auto* page = static_cast<QScrollArea*>(tab);
                EXPECT_FALSE(page->verticalScrollBar()->isVisible()) << tab->objectName().toStdString();
                EXPECT_FALSE(page->horizontalScrollBar()->isVisible()) << tab->objectName().toStdString();
            }
        }
    }
}

TEST_F(ScreenTest, TheDownloadWindowFitsTheWorkArea) {
    for (const Screen& screen : Screens) {
        SCOPED_TRACE(screen.name);
        Use(screen);
        std::unique_ptr<THttpDownloadForm> form(CreateForm<THttpDownloadForm>());
        form->show();
        const QRect work = ToQRect(screen.workArea);
        EXPECT_EQ(form->size(), QSize(778, 169).boundedTo(work.size()));
        EXPECT_TRUE(work.contains(form->frameGeometry()));
        form->close();
    }
}

// A place saved on a larger screen (or at scale 1) comes back on a smaller one: pulled onto the
// monitor as the placement memory does, the window shrunk to the work area of the monitor it then
// stands on.
TEST_F(ScreenTest, APlaceSavedOffTheScreenIsPulledOnAndTheWindowFitsThere) {
    const Screen& scale2 = Screens[1];
    const Screen& twoMonitors = Screens[5];
    const struct {
        const char* name;
        const Screen& screen;
        QPoint saved;
        QPoint expected;
        QSize size;
    } cases[] = {
        {"right of and below a 960x540 screen", scale2, {1270, 700}, {0, 0}, {643, 520}},
        {"left of and above it", scale2, {-700, -400}, {0, 0}, {643, 520}},
        {"on a larger second monitor", twoMonitors, {-1800, 100}, {-1800, 100}, DesignSize},
        {"mostly on the smaller primary", twoMonitors, {300, 20}, {300, 20}, {643, 696}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Use(c.screen);
        WriteSettingInteger("UpdateForm_LEFT", c.saved.x());
        WriteSettingInteger("UpdateForm_TOP", c.saved.y());
        WriteSettingInteger("UpdateForm_SIZED", 1);
        std::unique_ptr<TUpdateForm> form(CreateForm<TUpdateForm>());
        ASSERT_TRUE(ShowAndSettle(*form));
        EXPECT_EQ(form->pos(), c.expected);
        EXPECT_EQ(form->size(), c.size);
        EXPECT_EQ(form->IsSized, 1);
    }
}

// Run at scale 1 and, as windows_scale2, at scale 2: every picture the windows show has a pixel
// for each of the screen's, at the size the design gives it.
TEST_F(ScreenTest, ThePicturesOfTheWindowsAreDrawnForTheScreensPixelRatio) {
    const qreal ratio = qApp->devicePixelRatio();
    std::unique_ptr<TUpdateForm> form(CreateForm<TUpdateForm>());
    ASSERT_TRUE(ShowAndSettle(*form));
    std::unique_ptr<THttpDownloadForm> download(CreateForm<THttpDownloadForm>());

    struct Shown {
        std::string name;
        const QWidget* label; // a picture (QLabel) or a control showing one (its icon)
        QSize size;           // in logical pixels
    };
    const auto pictureOf = [ratio](const QWidget& widget) {
        if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
            return button->icon().pixmap(button->iconSize(), ratio);
        return qobject_cast<const QLabel*>(&widget)->pixmap();
    };
    std::vector<Shown> pictures{
        // 58 x 55 fitted to the header's height less its margins.
        {"header picture", form->Image1, {50, 55 - 2 * 4}},
        {"close glyph", form->CloseImage, {40, 40}},
        {"download picture", download->Image1, {72, 55}},
        {"download close glyph", download->CloseImage, {40, 40}},
    };
    for (const auto& row : form->Rows())
        pictures.push_back({std::string(row.Row->FileName), row.Icon, {50, 44}});
    for (const Shown& shown : pictures) {
        SCOPED_TRACE(shown.name);
        ASSERT_NE(shown.label, nullptr);
        const QPixmap pixmap = pictureOf(*shown.label);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), shown.size);
    }
}

} // namespace
