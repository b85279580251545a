// The windows from the keyboard and through a screen reader's eyes: every control a user acts on
// is named by what it does, has its role and takes the focus; Tab visits the controls in reading
// order; Enter and Space act on the focused control only; Escape cancels the input dialog and a
// download; the focus is framed from the first moment; the texts and the frame stand out from
// the window's grey.
#include "app/update.h"
#include "dialogs/FocusMark.h"
#include "dialogs/input.h"
#include "download/DownloadForm.h"
#include "download/HttpDownload.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/LocaleFormats.h"
#include "runtime/Palette.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/AwaitDownload.h"
#include "tests/fixtures/FakeLauncher.h"
#include "tests/fixtures/MainWindowWorld.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/ShowMainWindow.h"
#include "tests/fixtures/TempWorld.h"
#include "tests/fixtures/TestServer.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

namespace {

using platform::DateTime;

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What a screen reader finds of a control it can move the focus to.
struct Reached {
    QString Name;
    QAccessible::Role Role;
    bool operator==(const Reached&) const = default;
};

void PrintTo(const Reached& r, std::ostream* os) {
    *os << "{\"" << r.Name.toStdString() << "\", 0x" << std::hex << int(r.Role) << std::dec << "}";
}

void Collect(QAccessibleInterface* node, std::vector<Reached>& found) {
    const QAccessible::State state = node->state();
    if (state.invisible) return;
    if (state.focusable) found.push_back({node->text(QAccessible::Name), node->role()});
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* child = node->child(i)) Collect(child, found);
}

// The visible controls of a window that take the focus, in the accessible tree's order.
std::vector<Reached> FocusableControls(QWidget* window) {
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
    std::vector<Reached> found;
    for (int i = 0; i < root->childCount(); ++i)
        Collect(root->child(i), found);
    return found;
}

// The WCAG 2 contrast ratio of two colours.
double Luminance(const QColor& colour) {
    const auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}
double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pixel colour the window shows at a point of its own.
QColor Painted(QWidget& window, QPoint at) {
    return window.grab().toImage().pixelColor(at);
}

// The focus is framed: the frame follows the focused control, surrounds it (the current tab of a
// tab bar), and is on screen in its colour.
void ExpectFramed(TDialogForm& window) {
    QWidget* focus = window.focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(window.Mark()->widget(), focus) << focus->objectName().toStdString();
    QRect control(focus->mapTo(&window, QPoint(0, 0)), focus->size());
    if (auto* tabs = qobject_cast<QTabBar*>(focus))
        control = tabs->tabRect(tabs->currentIndex()).translated(control.topLeft());
    const QRect frame = window.Mark()->MarkedRect();
    EXPECT_TRUE(frame.contains(control.intersected(window.FirstPanel->geometry())))
        << focus->objectName().toStdString();
    EXPECT_EQ(Painted(window, {frame.center().x(), frame.top()}), FocusMark::Color())
        << focus->objectName().toStdString();
    EXPECT_EQ(Painted(window, {frame.left(), frame.center().y()}), FocusMark::Color())
        << focus->objectName().toStdString();
}

// The main window's world, its window active, as a keyboard user finds it.
class AccessibilityTest : public MainWindowWorld {
protected:
    void SetUp() override {
        MainWindowWorld::SetUp();
        if (HasFatalFailure()) return;
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // A key pressed where the focus is, as the keyboard sends it.
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "no control has the focus";
        QTest::keyClick(focus, key, modifiers);
    }
    static QString FocusName() {
        QWidget* focus = QApplication::focusWidget();
        return focus == nullptr ? QStringLiteral("(none)") : focus->objectName();
    }
    // The controls Tab visits from the focus until it is back there; the frame follows each.
    static QStringList TabCycle(TDialogForm& window) {
        const QWidget* start = QApplication::focusWidget();
        QStringList visited;
        for (int i = 0; i < 60; ++i) {
            Press(Qt::Key_Tab);
            EXPECT_EQ(window.Mark()->widget(), QApplication::focusWidget()) << FocusName().toStdString();
            if (QApplication::focusWidget() == start) return visited;
            visited << FocusName();
        }
        ADD_FAILURE() << "Tab never came back: " << visited.join(' ').toStdString();
        return visited;
    }
    // A program beside the running executable, where the status check looks.
    void PlaceBesideProgram(std::string_view name, const DateTime& modified) {
        const std::string path = platform::ExecutableFolder() + std::string(name);
        placed.push_back(path);
        TempWorld::WriteFile(path, Body(name));
        ASSERT_TRUE(platform::SetModifiedTime(path, modified));
    }
    // A transfer that lasts: 64 KiB at 1 KiB every 20 ms.
    void ServeSlowly(std::string_view name) {
        server.Serve("/ftp/64/" + std::string(name),
                     {std::string(64 * 1024, 's'), Utc(ServerTime), ServedFile::Fault::Trickle});
    }
    // Runs action once, at the download window's first progress notice.
    void AtFirstProgress(std::function<void(THttpDownloadForm&)> action) {
        THttpDownloadForm* window = EnsureDownloadForm();
        auto once = std::make_shared<bool>(false);
        QObject::connect(window->ProgressBar1, &QProgressBar::valueChanged, form.get(),
                         [once, window, action = std::move(action)](int value) {
                             if (value == 0 || *once) return;
                             *once = true;
                             action(*window);
                         });
    }
    // Runs act once the next input dialog is up and has the focus, from the dialog's own wait.
    void AtInputDialog(std::function<void(TInputForm&)> act) {
        auto* watch = new QTimer(form.get());
        QObject::connect(watch, &QTimer::timeout, watch, [watch, act = std::move(act)] {
            if (InputForm == nullptr || !InputForm->isVisible()) return;
            watch->stop();
            watch->deleteLater();
            EXPECT_TRUE(QTest::qWaitForWindowActive(InputForm)) << "the input dialog has not the focus";
            act(*InputForm);
            if (InputForm != nullptr && InputForm->isVisible()) {
                ADD_FAILURE() << "the input dialog is still up";
                InputForm->reject();
            }
        });
        watch->start(0);
    }
    void Settle() const {
        RunUntil([this] { return !DownloadRunning() && !form->Refreshing(); });
    }
    std::vector<std::string> Gets() const { return ProgramGets(server.Requests()); }
};

TEST_F(AccessibilityTest, EveryControlOfTheMainWindowIsNamedWithItsRoleAndTakesTheFocus) {
    const std::vector<Reached> header{{"Close", QAccessible::Button},
                                      {"Open the maker's web page", QAccessible::Button}};
    const QStringList tabs{"Administrative", "Technical", "Small tools", "System Administration", "Setup"};
    const CatalogueTab catalogueTabs[] = {CatalogueTab::Administrative, CatalogueTab::Technical,
                                          CatalogueTab::SmallTools, CatalogueTab::SystemAdministration};
    for (int page = 0; page < 5; ++page) {
        SCOPED_TRACE(tabs[page].toStdString());
        form->PageControl1->setCurrentIndex(page);
        std::vector<Reached> expected = header;
        if (page < 4) {
            for (const CatalogueRow* row : RowsOfTab(catalogueTabs[page])) {
                expected.push_back({"Start " + Q(row->Caption), QAccessible::Button});
                expected.push_back({"Download " + Q(row->Caption), QAccessible::Button});
            }
        } else {
            expected.insert(expected.end(), {{"32 bit software", QAccessible::RadioButton},
                                             {"64 bit software", QAccessible::RadioButton},
                                             {"Download all programs", QAccessible::Button},
                                             {"Manual Download", QAccessible::Button}});
        }
        expected.push_back({tabs[page], QAccessible::PageTabList});
        for (const QString& tab : tabs)
            expected.push_back({tab, QAccessible::PageTab});
        EXPECT_EQ(FocusableControls(form.get()), expected);
    }
}

TEST_F(AccessibilityTest, TheInputDialogNamesItsFieldByThePrompt) {
    const std::string prompt = "Enter the filename of the application you want to download:";
    std::vector<Reached> reached;
    QString windowName;
    AtInputDialog([&](TInputForm& dialog) {
        reached = FocusableControls(&dialog);
        windowName = QAccessible::queryAccessibleInterface(&dialog)->text(QAccessible::Name);
        ExpectFramed(dialog);
        QTest::mouseClick(dialog.CloseImage, Qt::LeftButton);
    });
    EXPECT_EQ(InputText(prompt, "BLANK"), "");
    EXPECT_EQ(windowName, Q(prompt));
    EXPECT_EQ(reached, (std::vector<Reached>{{"Cancel", QAccessible::Button},
                                             {Q(prompt), QAccessible::ComboBox},
                                             {Q(prompt), QAccessible::EditableText},
                                             {"Ok", QAccessible::Button}}));
}

// While a download runs its window has the focus, on a bar that says what is fetched and how far
// it is, in percent; its only control cancels.
TEST_F(AccessibilityTest, TheDownloadWindowNamesTheDownloadAndHasTheFocus) {
    ServeSlowly("dunka.exe");
    std::vector<Reached> reached;
    QString title, windowName, barValue;
    int barMaximum = 0;
    QWidget* focus = nullptr;
    AtFirstProgress([&](THttpDownloadForm& window) {
        reached = FocusableControls(&window);
        title = window.windowTitle();
        windowName = QAccessible::queryAccessibleInterface(&window)->text(QAccessible::Name);
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(window.ProgressBar1);
        barValue = bar->valueInterface()->currentValue().toString();
        barMaximum = bar->valueInterface()->maximumValue().toInt();
        focus = QApplication::focusWidget();
        ExpectFramed(window);
        QTest::mouseClick(window.CloseImage, Qt::LeftButton);
    });
    QTest::mouseClick(form->RowOf(RowNamed("dunka.exe")).Button, Qt::LeftButton);
    Settle();
    EXPECT_EQ(reached, (std::vector<Reached>{{"Cancel download", QAccessible::Button},
                                             {"Downloading dunka.exe", QAccessible::ProgressBar}}));
    EXPECT_EQ(title, "Downloading dunka.exe");
    EXPECT_EQ(windowName, "Downloading dunka.exe");
    EXPECT_EQ(barMaximum, 100);
    EXPECT_GE(barValue.toInt(), 1) << barValue.toStdString();
    EXPECT_LE(barValue.toInt(), 100) << barValue.toStdString();
    EXPECT_EQ(focus, HttpDownloadForm->ProgressBar1);
}

// A row's Download button carries the row's status as its description (what a screen reader
// says after the button's name), and it follows every refresh.
TEST_F(AccessibilityTest, EachDownloadButtonIsDescribedByItsRowsStatus) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string_view, DateTime>> beside; // the programs beside the updater
        std::vector<std::pair<std::string_view, const char*>> described;
    } refreshes[] = {
        {"two present",
         {{"Vokta.exe", ServerTime}, {"spora.exe", DateTime{2024, 4, 14, 9, 0, 0}}},
         {{"Vokta.exe", "Updated"}, {"spora.exe", "New version!"}, {"dunka.exe", "Not downloaded"}}},
        {"all gone again", {}, {{"Vokta.exe", "Not downloaded"}, {"spora.exe", "Not downloaded"}}},
    };
    for (const auto& refresh : refreshes) {
        SCOPED_TRACE(refresh.name);
        for (const std::string& path : placed)
            fs::remove(path);
        for (const auto& [name, modified] : refresh.beside)
            PlaceBesideProgram(name, modified);
        form->UpdateStatus(form.get());
        Settle();
        for (const auto& [name, status] : refresh.described)
            EXPECT_EQ(form->RowOf(RowNamed(name)).Status->text(), status) << name;
        for (const auto& row : form->Rows()) {
            QAccessibleInterface* button = QAccessible::queryAccessibleInterface(row.Button);
            EXPECT_EQ(button->text(QAccessible::Description), row.Status->text()) << row.Row->FileName;
        }
    }
}

// Enter right after the start presses nothing: no button is the window's default, and the focus
// is on the tabs. Only the input dialog's OK is a default button.
TEST_F(AccessibilityTest, EnterAtTheStartPressesNothing) {
    EXPECT_EQ(QApplication::focusWidget(), form->PageControl1->tabBar());
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
        Press(key);
    EXPECT_FALSE(DownloadRunning());
    EXPECT_TRUE(HttpDownloadForm == nullptr || !HttpDownloadForm->isVisible());
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(launcher.SettledCalls().empty());
    EXPECT_EQ(form->PageControl1->currentIndex(), 0);

    std::vector<std::string> defaults;
    const auto collectDefaults = [&defaults](QWidget& window) {
        for (QPushButton* button : window.findChildren<QPushButton*>())
            if (button->isDefault() || button->autoDefault())
                defaults.push_back(window.objectName().toStdString() + "." +
                                   button->objectName().toStdString());
    };
    collectDefaults(*form);
    collectDefaults(*EnsureDownloadForm());
    AtInputDialog([&](TInputForm& dialog) {
        collectDefaults(dialog);
        dialog.reject();
    });
    InputText("Name:", "BLANK");
    EXPECT_EQ(defaults, std::vector<std::string>{"InputForm.BitBtn1"});
}

// Tab goes through the header, the tabs and the rows of the tab shown, in reading order, and
// around again; the frame follows.
TEST_F(AccessibilityTest, TabVisitsEveryControlInReadingOrder) {
    const CatalogueTab catalogueTabs[] = {CatalogueTab::Administrative, CatalogueTab::Technical,
                                          CatalogueTab::SmallTools, CatalogueTab::SystemAdministration};
    for (int page = 0; page < 5; ++page) {
        SCOPED_TRACE(page);
        form->PageControl1->tabBar()->setFocus();
        form->PageControl1->setCurrentIndex(page);
        QStringList expected;
        if (page < 4) {
            for (const CatalogueRow* row : RowsOfTab(catalogueTabs[page]))
                expected << Q(row->Icon) << Q(row->Button);
        } else {
            expected << "i64"
                     << "Button17"
                     << "Button6"; // the chosen folder's radio button
        }
        expected << "CloseImage"
                 << "Image1";
        EXPECT_EQ(TabCycle(*form), expected);
    }
}

TEST_F(AccessibilityTest, TabGoesRoundTheDialogAndTheDownloadWindow) {
    QStringList inDialog;
    AtInputDialog([&](TInputForm& dialog) {
        EXPECT_EQ(QApplication::focusWidget(), dialog.Edit1);
        inDialog = TabCycle(dialog);
        dialog.reject();
    });
    InputText("Name:", "BLANK");
    EXPECT_EQ(inDialog, (QStringList{"BitBtn1", "CloseImage"}));

    ServeSlowly("dunka.exe");
    QStringList inDownload;
    AtFirstProgress([&](THttpDownloadForm& window) {
        EXPECT_EQ(QApplication::focusWidget(), window.ProgressBar1);
        inDownload = TabCycle(window);
        window.close();
    });
    QTest::mouseClick(form->RowOf(RowNamed("dunka.exe")).Button, Qt::LeftButton);
    Settle();
    EXPECT_EQ(inDownload, QStringList{"CloseImage"});
}

// Enter and Space act on the focused control: an icon starts its program, a Download button
// downloads and starts it; afterwards the focus is back on the button pressed.
TEST_F(AccessibilityTest, EnterAndSpaceActOnTheFocusedRowControl) {
    const struct {
        Qt::Key key;
        bool icon; // the row's icon, else its Download button
        std::string_view file;
    } presses[] = {
        {Qt::Key_Return, true, "Vokta.exe"}, {Qt::Key_Enter, true, "Mennly.exe"},
        {Qt::Key_Space, true, "Linor.exe"},  {Qt::Key_Return, false, "dunka.exe"},
        {Qt::Key_Space, false, "Sikra.exe"},
    };
    std::size_t launches = 0;
    for (const auto& press : presses) {
        SCOPED_TRACE(std::string(press.file) + (press.icon ? " icon" : " button"));
        const auto& row = form->RowOf(RowNamed(press.file));
        QWidget* control = press.icon ? static_cast<QWidget*>(row.Icon) : row.Button;
        form->PageControl1->setCurrentIndex(static_cast<int>(row.Row->Tab));
        control->setFocus();
        server.ClearRequests();
        Press(press.key);
        Settle();
        const auto calls = launcher.Calls(++launches);
        ASSERT_EQ(calls.size(), launches);
        EXPECT_EQ(calls.back(), world.WorkDir + "|" + std::string(press.file));
        EXPECT_EQ(Gets(), press.icon ? std::vector<std::string>{}
                                     : std::vector<std::string>{"/ftp/64/" + std::string(press.file)});
        EXPECT_EQ(QApplication::focusWidget(), control) << FocusName().toStdString();
    }
    EXPECT_TRUE(ui.Messages.empty());
}

// Escape cancels the input dialog, wherever its focus is, and a running download, which has the
// focus; the main window stays.
TEST_F(AccessibilityTest, EscapeCancelsTheDialogAndTheDownload) {
    for (const char* focusOn : {"Edit1", "BitBtn1", "CloseImage"}) {
        SCOPED_TRACE(focusOn);
        WriteSettingString("LastInputStr", "before");
        AtInputDialog([&](TInputForm& dialog) {
            dialog.findChild<QWidget*>(focusOn)->setFocus();
            QTest::keyClicks(dialog.Edit1->lineEdit(), "typed");
            Press(Qt::Key_Escape);
            EXPECT_FALSE(dialog.isVisible());
        });
        EXPECT_EQ(InputText("Name:", "BLANK"), "");
        EXPECT_EQ(ReadSettingString("LastInputStr"), "before");
    }

    const struct {
        const char* name;
        std::function<void()> start;
        std::string slow;
        std::vector<std::string> messages;
    } downloads[] = {
        {"a row's download",
         [this] { QTest::mouseClick(form->RowOf(RowNamed("dunka.exe")).Button, Qt::LeftButton); },
         "dunka.exe",
         {"Error downloading: " + URL64 + "dunka.exe"}},
        {"Download all programs",
         [this] { QTest::mouseClick(form->Button17, Qt::LeftButton); },
         std::string(RowsInAllOrder().front()->FileName),
         {DownloadCancelled}},
    };
    for (const auto& download : downloads) {
        SCOPED_TRACE(download.name);
        ui.Messages.clear();
        server.ClearRequests();
        ServeSlowly(download.slow);
        AtFirstProgress([](THttpDownloadForm& window) {
            EXPECT_EQ(QApplication::focusWidget(), window.ProgressBar1);
            Press(Qt::Key_Escape);
        });
        download.start();
        Settle();
        EXPECT_EQ(ui.Messages, download.messages);
        EXPECT_EQ(Gets(), std::vector<std::string>{"/ftp/64/" + download.slow});
        EXPECT_FALSE(fs::exists(download.slow));
        EXPECT_FALSE(HttpDownloadForm->isVisible());
    }

    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    Press(Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
}

// Alt and the underlined letter choose a tab, a folder, or start what the Setup tab offers; the
// Setup tab's letters do nothing while another tab is shown. (A button's letter presses it the
// way a click would, visibly: it is released, and acts, a moment later.)
TEST_F(AccessibilityTest, MnemonicsChooseTabsAndTheSetupControls) {
    const struct {
        Qt::Key letter;
        int tab; // shown afterwards
    } tabs[] = {{Qt::Key_T, 1}, {Qt::Key_S, 2}, {Qt::Key_Y, 3}, {Qt::Key_U, 4}, {Qt::Key_A, 0}};
    for (const auto& tab : tabs) {
        Press(tab.letter, Qt::AltModifier);
        EXPECT_EQ(form->PageControl1->currentIndex(), tab.tab) << tab.letter;
    }
    for (Qt::Key letter : {Qt::Key_3, Qt::Key_6, Qt::Key_D, Qt::Key_M})
        Press(letter, Qt::AltModifier);
    for (QAbstractButton* button :
         std::initializer_list<QAbstractButton*>{form->i32, form->i64, form->Button17, form->Button6})
        EXPECT_FALSE(button->isDown()) << button->objectName().toStdString();

    Press(Qt::Key_U, Qt::AltModifier);
    Press(Qt::Key_3, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return BaseURL == URL32; }));
    EXPECT_TRUE(form->i32->isChecked());
    Press(Qt::Key_6, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return BaseURL == URL64; }));
    Settle();

    bool dialogUp = false;
    AtInputDialog([&](TInputForm& dialog) {
        dialogUp = true;
        dialog.reject();
    });
    Press(Qt::Key_M, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialogUp; }));
    // The keyboard is back in the main window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    server.ClearRequests();
    Press(Qt::Key_D, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([] { return DownloadRunning(); }));
    Settle();
    EXPECT_EQ(Gets().size(), Catalogue.size() - 1);
}

// The focus is framed from the first moment, and the frame goes where the focus goes.
TEST_F(AccessibilityTest, TheFocusIsFramedFromTheStart) {
    ExpectFramed(*form);
    Press(Qt::Key_Right);
    EXPECT_EQ(form->PageControl1->currentIndex(), 1);
    ExpectFramed(*form);
    Press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->RowOf(RowNamed("tuvmain.exe")).Icon);
    ExpectFramed(*form);
}

// Every text stands out from the window's grey by 4.5:1 (3:1 for the large titles), the focus
// frame by 3:1 from everything it is drawn on, in both palettes a window may get.
TEST_F(AccessibilityTest, TextsAndTheFocusFrameStandOutFromTheirBackground) {
    EXPECT_NEAR(Contrast(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(Contrast(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);

    for (void (*palette)() : {SetStandardPalette, SetFirstRunPalette}) {
        palette();
        std::unique_ptr<TUpdateForm> main(CreateForm<TUpdateForm>());
        std::unique_ptr<THttpDownloadForm> download(CreateForm<THttpDownloadForm>());
        std::unique_ptr<TInputForm> input(CreateForm<TInputForm>());
        const QColor grey = main->FirstPanel->palette().color(QPalette::Window);
        const auto ink = [](QWidget* widget) {
            widget->ensurePolished();
            return widget->palette().color(QPalette::WindowText);
        };
        const TUpdateForm::RowControls& row = main->Rows().front();
        std::vector<std::pair<std::string, QColor>> texts{
            {"status before the first answer", ink(row.Status)},
            {"caption", ink(row.Caption)},
            {"Setup label", ink(main->Label32)},
            {"version", ink(main->VerLabel)},
            {"notice line", ink(main->Label16)},
            {"percentage", ink(download->LPercent)},
            {"file name", ink(download->LFileName)},
            {"input title", ink(input->HeaderLabel)},
        };
        for (RowStatus status : {RowStatus::NotDownloaded, RowStatus::Updated, RowStatus::NewVersion}) {
            TUpdateForm::ShowStatus(row, status);
            texts.emplace_back(row.Status->text().toStdString(), ink(row.Status));
        }
        for (const auto& [what, colour] : texts)
            EXPECT_GE(Contrast(colour, grey), 4.5) << what << " " << colour.name().toStdString();
        for (TDialogForm* window : std::initializer_list<TDialogForm*>{main.get(), download.get()})
            EXPECT_GE(Contrast(ink(window->HeaderLabel), grey), 3.0) << window->objectName().toStdString();

        for (const QColor& under : {grey, input->Panel1->palette().color(QPalette::Window),
                                    row.Button->palette().color(QPalette::Button), QColor(Qt::white)})
            EXPECT_GE(Contrast(FocusMark::Color(), under), 3.0) << under.name().toStdString();
    }
    SetStandardPalette();
}

} // namespace
