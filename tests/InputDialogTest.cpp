// The input dialog: what each kind of prompt shows, what it stores and what it returns, driven
// through its modal run with real clicks.
#include "dialogs/Fonts.h"
#include "dialogs/input.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string DownloadPrompt = "Enter the filename of the application you want to download:";

// What the window showed while it was open.
struct Shown {
    int Width = 0;
    int Height = 0;
    int Left = 0;
    QString Title;
    QString Text;
    QString Selected;
    QColor TextColor;
    bool Dots = false; // drawn as a password
    QStringList Items;
};

class InputDialogTest : public testing::Test {
protected:
    InputDialogTest() {
        TempWorld::WriteFile(world.WorkDir + "/kveldor.ini", "[INI_SELF]\nMODIFIED_TIME=x\n");
        OpenSettings(world.WorkDir + "/kveldor.ini");
        // The primary monitor is listed first; its work area is narrower (a task bar at the left).
        ui.MonitorList = {{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}};
        ui.WorkArea = {60, 0, 1220, 1024};
        LastInput.clear();
    }
    ~InputDialogTest() override { LastInput.clear(); }

    // Runs InputText; once the window is up, records what it shows and lets act answer it.
    std::string Run(const std::string& prompt, const std::string& initial,
                    const std::function<void(TInputForm&)>& act) {
        QTimer::singleShot(0, [&] {
            if (InputForm == nullptr || !InputForm->isVisible()) {
                ADD_FAILURE() << "no input window while InputText runs";
                if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
                return;
            }
            TInputForm& form = *InputForm;
            shown.Width = form.width();
            shown.Height = form.height();
            shown.Left = form.x();
            shown.Title = form.HeaderLabel->text();
            shown.Text = form.Edit1->currentText();
            shown.Selected = form.Edit1->lineEdit()->selectedText();
            shown.TextColor = form.Edit1->lineEdit()->palette().color(QPalette::Text);
            shown.Dots = form.Edit1->lineEdit()->echoMode() == QLineEdit::Password;
            shown.Items.clear();
            for (int i = 0; i < form.Edit1->count(); ++i)
                shown.Items << form.Edit1->itemText(i);
            act(form);
            if (form.isVisible()) {
                ADD_FAILURE() << "the window is still open after the test's answer";
                form.reject();
            }
        });
        const std::string result = InputText(prompt, initial);
        EXPECT_EQ(InputForm, nullptr);
        return result;
    }

    static void Type(TInputForm& form, const QString& text) {
        QTest::keyClicks(form.Edit1->lineEdit(), text);
    }
    static void ClickOk(TInputForm& form) { QTest::mouseClick(form.BitBtn1, Qt::LeftButton); }
    static void ClickClose(TInputForm& form) { QTest::mouseClick(form.CloseImage, Qt::LeftButton); }

    // The prompt's width in the window's font plus the close glyph's 55 pixels on each side.
    static int TitleRoom(const std::string& prompt) {
        return QFontMetrics(PixelFont("Segoe UI", 19)).horizontalAdvance(QString::fromStdString(prompt)) +
               110;
    }

    static std::vector<std::string> History() {
        std::vector<std::string> history;
        LoadHistory("InputStr", history);
        return history;
    }

    RecordingUi ui;
    TempWorld world;
    Shown shown;
};

TEST_F(InputDialogTest, EachKindOfPromptShowsStoresAndReturnsAsItShould) {
    // Longer than 600 - 110 pixels in any font of this size, so the window must widen for it.
    const std::string longPrompt =
        "Enter the full path and the file name of the program that you want to fetch "
        "from the download server now:";
    ASSERT_GT(TitleRoom(longPrompt), 600);
    const struct {
        std::string Prompt;
        std::string Default;
        int Width;       // the window's width
        bool AtLeft;     // the window stands at the work area's left edge
        QString Initial; // the field's text when the window opens, all of it selected
        bool Masked;
    } cases[] = {
        {DownloadPrompt, "", std::max(600, TitleRoom(DownloadPrompt)), false, "last", false},
        {longPrompt, "", TitleRoom(longPrompt), false, "last", false},
        {"Tal", "", 300, false, "last", false},
        // As wide as the primary screen, less the task bar beside it: no window is larger than
        // the work area it opens in.
        {"Perform SQL:", "", 1220, true, "last", false},
        {"Name:", "BLANK", 600, false, "", false},
        {"Name:", "given", 600, false, "given", false},
        {"Password:", "", 600, false, "", true},
        {"Nytt passord", "secret", 600, false, "secret", true},
        {"Kortkode:", "", 600, false, "", true},
        {"Kortkode", "", 600, false, "last", false},
    };
    for (const auto& c : cases) {
        for (const bool ok : {true, false}) {
            SCOPED_TRACE(c.Prompt + " / " + c.Default + (ok ? " / OK" : " / close glyph"));
            WriteSettingString("LastInputStr", "last");
            WriteSettingString("InputStr0", "older");
            for (int i = 1; i <= MaxHistoryIndex; ++i)
                WriteSettingString("InputStr" + std::to_string(i), "");
            LastInput = "remembered";

            const std::string result = Run(c.Prompt, c.Default, [&](TInputForm& form) {
                Type(form, "typed");
                if (ok)
                    ClickOk(form);
                else
                    ClickClose(form);
            });

            EXPECT_EQ(shown.Width, c.Width);
            EXPECT_GE(shown.Width, TitleRoom(c.Prompt));
            EXPECT_EQ(shown.Height, 168);
            if (c.AtLeft) {
                EXPECT_EQ(shown.Left, 60);
            }
            EXPECT_EQ(shown.Title, QString::fromStdString(c.Prompt));
            EXPECT_EQ(shown.Text, c.Initial);
            EXPECT_EQ(shown.Selected, c.Initial);
            EXPECT_EQ(shown.TextColor, c.Masked ? QColor(Qt::white) : QColor(Qt::black));
            EXPECT_EQ(shown.Dots, c.Masked);

            // A masked field is returned whatever the answer; a plain one only on OK.
            EXPECT_EQ(result, c.Masked || ok ? "typed" : "");
            const bool stored = ok && !c.Masked;
            EXPECT_EQ(ReadSettingString("LastInputStr"), stored ? "typed" : "last");
            const std::vector<std::string> history =
                stored ? std::vector<std::string>{"typed", "older"} : std::vector<std::string>{"older"};
            EXPECT_EQ(History(), history);
            // A masked OK leaves the last plain input as it was; every cancel clears it.
            EXPECT_EQ(LastInput, !ok ? "" : c.Masked ? "remembered" : "typed");
        }
    }
}

TEST_F(InputDialogTest, AcceptingAnEmptyFieldWritesAnEmptyLastInputAndKeepsTheHistory) {
    WriteSettingString("LastInputStr", "last");
    WriteSettingString("InputStr0", "older");
    const std::string result = Run(DownloadPrompt, "", [](TInputForm& form) {
        QTest::keyClick(form.Edit1->lineEdit(), Qt::Key_Delete);
        ClickOk(form);
    });
    EXPECT_EQ(shown.Text, "last");
    EXPECT_EQ(result, "");
    EXPECT_EQ(ReadSettingString("LastInputStr"), "");
    EXPECT_EQ(History(), std::vector<std::string>{"older"});
}

TEST_F(InputDialogTest, EnterInTheFieldAccepts) {
    const std::string result = Run("Name:", "BLANK", [](TInputForm& form) {
        Type(form, "entered");
        QTest::keyClick(form.Edit1->lineEdit(), Qt::Key_Return);
    });
    EXPECT_EQ(result, "entered");
    EXPECT_EQ(ReadSettingString("LastInputStr"), "entered");
}

// Enter takes the text that is shown, whatever the history around it: the drop-down must not
// swap in another entry first (which a second Enter would then download and remember).
TEST_F(InputDialogTest, EnterAcceptsTheOfferedTextWhateverTheHistory) {
    std::vector<std::string> full;
    for (int i = 0; i <= 20; ++i)
        full.push_back("prog" + std::to_string(100 + i) + ".exe");
    const struct {
        const char* Case;
        std::vector<std::string> History; // InputStr0, InputStr1, ...
        std::string Last;
    } cases[] = {
        {"last input sorts after another entry", {"regna.exe", "dunka.exe"}, "regna.exe"},
        {"a full history of 21", full, "prog117.exe"},
        {"last input not in the history", {"dunka.exe", "Mennly.exe"}, "skrivo.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        for (int i = 0; i <= 20; ++i)
            WriteSettingString("InputStr" + std::to_string(i), i < int(c.History.size()) ? c.History[i] : "");
        WriteSettingString("LastInputStr", c.Last);
        bool closedByFirstEnter = false;
        const std::string result = Run(DownloadPrompt, "", [&](TInputForm& form) {
            QTest::keyClick(form.Edit1, Qt::Key_Return);
            closedByFirstEnter = !form.isVisible();
            if (!closedByFirstEnter) QTest::keyClick(form.Edit1, Qt::Key_Return);
        });
        EXPECT_EQ(shown.Text, QString::fromStdString(c.Last));
        EXPECT_TRUE(closedByFirstEnter);
        EXPECT_EQ(result, c.Last);
        EXPECT_EQ(ReadSettingString("LastInputStr"), c.Last);
    }
}

TEST_F(InputDialogTest, TheDropDownOffersTheHistorySortedAndKeepsTheFieldText) {
    WriteSettingString("InputStr0", "b");
    WriteSettingString("InputStr1", "");
    WriteSettingString("InputStr2", "a");
    Run("Name:", "zeta", [](TInputForm& form) { ClickClose(form); });
    EXPECT_EQ(shown.Items, (QStringList{"a", "b"}));
    // Filling the list neither empties the field nor puts an item in it.
    EXPECT_EQ(shown.Text, "zeta");
    EXPECT_EQ(shown.Selected, "zeta");
    // The window kept its placement under its own name.
    EXPECT_NE(ReadSettingString("InputForm_LEFT"), "");
}

TEST(MaskedPromptTest, PasswordWordsInAnyCaseAndTheTwoCardPromptsExactly) {
    const struct {
        const char* Prompt;
        bool Masked;
    } cases[] = {
        {"Password:", true},        {"Nytt passord", true},
        {"gammelt PassOrd?", true}, {"Skann/les inn kort", true},
        {"Kortkode:", true},        {"Kortkode", false},
        {"kortkode:", false},       {"Skann/les inn kort:", false},
        {"Pass word", false},       {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskedPrompt(c.Prompt), c.Masked) << c.Prompt;
}

} // namespace
