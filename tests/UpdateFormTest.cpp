// The main window as it is first shown: size, texts, tabs, rows and the Setup tab.
#include "app/update.h"
#include "download/DownloadForm.h"
#include "download/HttpDownload.h"
#include "platform/LocaleFormats.h"
#include "runtime/vt_basic.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/ShowMainWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A control's text as the screen shows it: the '&' before a mnemonic letter underlines that letter.
QString Shown(QString text) { return text.remove('&'); }

class UpdateFormTest : public testing::Test {
protected:
    void SetUp() override {
        // A screen with room for the design size.
        ui.MonitorList = {{0, 0, 1280, 1024}};
        ui.WorkArea = {0, 0, 1280, 1024};
        StartBasicHelpers();
        StartDownloadUnit();
        form.reset(CreateForm<TUpdateForm>());
        ASSERT_TRUE(ShowAndSettle(*form));
    }
    void TearDown() override {
        form.reset();
        StopBasicHelpers();
    }

    RecordingUi ui;
    std::unique_ptr<TUpdateForm> form;
};

// Shown strips '&' from button and tab texts only; labels are compared as they are, so a '&' in a
// label's text would fail these checks.
TEST_F(UpdateFormTest, ShowsTheEnglishTextsAtTheDesignSize) {
    EXPECT_EQ(form->size(), QSize(643, 716));
    EXPECT_EQ(form->HeaderLabel->text(), "Kveldor Software");
    EXPECT_EQ(form->VerLabel->text(), "Version 11.46/64-3069  15.04.2024");
    // Here the footer only has to name the company somewhere; its exact ending is checked by the
    // next test.
    EXPECT_TRUE(form->Label16->text().contains("Kveldor"));
    EXPECT_EQ(Shown(form->Button6->text()), "Manual Download");
    EXPECT_EQ(Shown(form->Button17->text()), "Download all programs");
}

// The footer is our own text: the year in four digits, whatever the short date looks like (the C
// locale's is "%m/%d/%y", a year-first one puts the day where the year was).
TEST_F(UpdateFormTest, TheFooterEndsWithTheFourDigitYearInAnyDateFormat) {
    // The expected year comes from platform::Now while the test runs, so the test holds in any
    // year.
    const QString year = QString::number(platform::Now().Year);
    for (const char* date : {"dd.MM.yyyy", "MM/dd/yy", "yyyy-MM-dd"}) {
        SCOPED_TRACE(date);
        // Each pass sets a new short-date pattern before a fresh form is built, so that form's
        // footer is made under it; the time pattern is the same in every pass.
        platform::OverrideLocaleFormats(platform::LocaleFormats{date, "HH:mm:ss"});
        StartBasicHelpers();
        // CreateForm runs before reset, so the new form exists before the previous one (from SetUp
        // or the last pass) is destroyed.
        form.reset(CreateForm<TUpdateForm>());
        // Plain show() rather than ShowAndSettle: the footer is read right after showing, with no
        // wait for the form to settle.
        form->show();
        EXPECT_TRUE(form->Label16->text().endsWith(QStringLiteral("\u00A9 Kveldor Software ") + year))
            << form->Label16->text().toStdString();
    }
    // Clearing the override sends later tests back to the default formats; a failed EXPECT in the
    // loop does not return, so this line still runs.
    platform::OverrideLocaleFormats(std::nullopt);
}

// Each of the five pages is matched by widget identity and by shown tab text, in index order, and
// the first page must be current right after showing.
TEST_F(UpdateFormTest, TabsComeInPageOrderWithAdministrativeActive) {
    const std::pair<QWidget*, const char*> pages[] = {{form->TabSheet1, "Administrative"},
                                                      {form->TabSheet2, "Technical"},
                                                      {form->TabSheet3, "Small tools"},
                                                      {form->TabSheet4, "System Administration"},
                                                      {form->TabSheet5, "Setup"}};
    // ASSERT stops the test before the loop calls widget(i) on a count other than five.
    ASSERT_EQ(form->PageControl1->count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(form->PageControl1->widget(i), pages[i].first);
        EXPECT_EQ(Shown(form->PageControl1->tabText(i)), pages[i].second);
    }
    EXPECT_EQ(form->PageControl1->currentWidget(), form->TabSheet1);
}

// First every row's controls are checked against the catalogue's object names, its caption and the
// tab chosen by row.Tab; then the rows of each tab are checked for layout.
TEST_F(UpdateFormTest, EveryCatalogueRowStandsOnItsTabInPositionOrder) {
    // Indexed by the CatalogueTab value cast to int, so the entries must follow the enum's order;
    // the Setup page holds no catalogue rows.
    QWidget* const tabOf[] = {form->TabSheet1, form->TabSheet2, form->TabSheet3, form->TabSheet4};
    for (const CatalogueRow& row : Catalogue) {
        const auto& controls = form->RowOf(row);
        const QString name = QString::fromUtf8(row.FileName.data(), static_cast<qsizetype>(row.FileName.size()));
        QWidget* tab = tabOf[static_cast<int>(row.Tab)];
        // isAncestorOf, not a parent check, because the button sits inside its row's panel rather
        // than directly on the tab.
        EXPECT_TRUE(tab->isAncestorOf(controls.Button)) << row.FileName;
        EXPECT_EQ(controls.Caption->text().toStdString(), row.Caption);
        EXPECT_EQ(controls.Caption->objectName().toStdString(), row.CaptionLabel);
        EXPECT_EQ(controls.Button->objectName().toStdString(), row.Button);
        EXPECT_EQ(controls.Icon->objectName().toStdString(), row.Icon);
        EXPECT_EQ(controls.Button->text(), "Download") << row.FileName;
        EXPECT_EQ(controls.Button->size(), QSize(120, 32));
        // No catalogue program stands beside the test program, so showing found every one missing.
        EXPECT_EQ(controls.Status->text(), "Not downloaded");
        EXPECT_EQ(controls.Status->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        EXPECT_FALSE(controls.Icon->icon().isNull());
    }
    // Rows are 76-pixel panels 50 pixels in from the sides, 30 below the tab's top for the first.
    for (CatalogueTab tab : {CatalogueTab::Administrative, CatalogueTab::Technical, CatalogueTab::SmallTools,
                             CatalogueTab::SystemAdministration}) {
        // Each tab is made current before its rows are measured.
        form->PageControl1->setCurrentWidget(tabOf[static_cast<int>(tab)]);
        // -1 stands for no row seen yet: the first row must then sit at y 30, and each later row
        // strictly below the one before it.
        int lastTop = -1;
        for (const CatalogueRow* row : RowsOfTab(tab)) {
            const QWidget* panel = form->RowOf(*row).Button->parentWidget();
            EXPECT_EQ(panel->height(), 76);
            EXPECT_EQ(panel->x(), 50);
            // A 50-pixel margin on each side: on a 600-pixel-wide page the panel is 500 wide.
            EXPECT_EQ(panel->width(), panel->parentWidget()->width() - 100);
            if (lastTop < 0) {
                EXPECT_EQ(panel->y(), 30) << row->FileName;
            }
            EXPECT_GT(panel->y(), lastTop) << row->FileName;
            lastTop = panel->y();
        }
    }
}

TEST_F(UpdateFormTest, SetupTabControlsStandAtTheirPlaces) {
    const struct {
        QWidget* control;
        QRect geometry;
        QString text;
    } controls[] = {
        {form->i32, {56, 56, 233, 41}, "32 bit software"},
        {form->i64, {56, 152, 233, 41}, "64 bit software"},
        {form->Button17, {72, 279, 191, 41}, "Download all programs"},
        {form->Button6, {72, 352, 191, 41}, "Manual Download"},
    };
    for (const auto& c : controls) {
        EXPECT_EQ(c.control->geometry(), c.geometry) << c.text.toStdString();
        // Reading "text" through the property system checks radio buttons and push buttons with
        // one call and no casts.
        EXPECT_EQ(Shown(c.control->property("text").toString()), c.text);
        EXPECT_TRUE(form->TabSheet5->isAncestorOf(c.control)) << c.text.toStdString();
    }
    EXPECT_EQ(form->Label32->pos(), QPoint(72, 95));
    EXPECT_EQ(form->Label32->text(), "Software for older computers.");
    EXPECT_EQ(form->Label33->pos(), QPoint(72, 191));
    EXPECT_EQ(form->Label33->text(), "Software for new computers.");
}

// The default BaseURL checks the 64-bit choice; after BaseURL is set to URL32, a second form
// checks the 32-bit choice, and showing that form leaves BaseURL as it was.
TEST_F(UpdateFormTest, RadioGroupShowsTheFolderInUse) {
    EXPECT_TRUE(form->i64->isChecked());
    EXPECT_FALSE(form->i32->isChecked());

    // BaseURL is global and must be set before the second form is created.
    BaseURL = URL32;
    std::unique_ptr<TUpdateForm> second(CreateForm<TUpdateForm>());
    ASSERT_TRUE(ShowAndSettle(*second));
    EXPECT_TRUE(second->i32->isChecked());
    EXPECT_EQ(BaseURL, URL32);
    // Restores the default so later tests start from URL64.
    BaseURL = URL64;
}

} // namespace
