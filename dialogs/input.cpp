/*
 * Asks for one line of text in a modal dialog built on TDialogForm. The constructor adds a panel
 * with an editable combo box and an OK button to the base dialog's body. Each program-initiated
 * show refills the combo from the sorted input history. InputText creates the form, sizes and
 * fills it for the prompt, runs it modally and then stores or drops what was typed. InputForm and
 * LastInput are the state shared with the rest of the program.
 */
#include "dialogs/input.h"

#include "dialogs/Fonts.h"
#include "runtime/vt_reg.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <vector>

TInputForm* InputForm = nullptr;
std::string LastInput;

namespace {

// The history list and the setting below are read and written under these same names, so renaming
// one splits the stored data.
const char* const HistoryName = "InputStr";
const char* const LastInputKey = "LastInputStr";

// Only the height stays at its design value; InputText replaces the width for each prompt.
constexpr int DesignWidth = 703;
constexpr int DesignHeight = 168;
constexpr int NarrowWidth = 300;
constexpr int PlainWidth = 600;

// The list is sorted the way the combo box inserts a typed text (InsertAlphabetically), so
// the history and later entries share one order.
QStringList SortedHistory() {
    std::vector<std::string> history;
    LoadHistory(HistoryName, history);
    QStringList items;
    for (const std::string& text : history)
        items << QString::fromStdString(text);
    // Stable, so entries that differ only in case, such as "abc" and "ABC", keep the order in
    // which they were loaded.
    std::stable_sort(items.begin(), items.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return items;
}

void SetTextColor(QComboBox* field, const QColor& color) {
    // Set on the line edit, which draws the text, not on the combo box around it.
    QPalette palette = field->lineEdit()->palette();
    palette.setColor(QPalette::Text, color);
    field->lineEdit()->setPalette(palette);
}

} // namespace

bool MaskedPrompt(const std::string& Prompt) {
    // Only the password words are compared in upper case; the two card prompts must match exactly,
    // case included. For example, "Ditt passord" becomes "DITT PASSORD" and is masked.
    const QString upper = QString::fromStdString(Prompt).toUpper();
    return upper.contains(QStringLiteral("PASSORD")) || upper.contains(QStringLiteral("PASSWORD")) ||
           Prompt == "Skann/les inn kort" || Prompt == "Kortkode:";
}

TInputForm::TInputForm(QWidget* parent) : TDialogForm(QStringLiteral("InputForm"), parent) {
    setWindowTitle(QStringLiteral("InputForm"));
    setFont(PixelFont(QStringLiteral("Segoe UI"), 19));
    HeaderLabel->setText(QStringLiteral("Input:"));
    HeaderLabel->setFont(PixelFont(QStringLiteral("Segoe UI"), 18));
    HeaderLabel->setStyleSheet(QStringLiteral("color: black;"));
    CloseImage->setAccessibleName(QStringLiteral("Cancel"));
    BuildPanel();
    setFixedSize(DesignWidth, DesignHeight);
}

void TInputForm::BuildPanel() {
    Panel1 = new QFrame(FirstPanel);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::NoFrame);
    QPalette panel = Panel1->palette();
    panel.setColor(QPalette::Window, ColorFromBGR(0xDDDDDD));
    Panel1->setPalette(panel);
    Panel1->setAutoFillBackground(true);

    // Filtered both here and on its line edit, because key presses go to whichever of the two has
    // the focus.
    Edit1 = new QComboBox(Panel1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setEditable(true);
    Edit1->setInsertPolicy(QComboBox::InsertAlphabetically);
    Edit1->setFont(PixelFont(QStringLiteral("Segoe UI Light"), 19));
    SetTextColor(Edit1, Qt::black);
    Edit1->setEditText(QStringLiteral("Edit1"));
    Edit1->installEventFilter(this);
    Edit1->lineEdit()->installEventFilter(this);

    // The ampersand makes Alt+K press the button, and setDefault makes it the dialog's default
    // button.
    BitBtn1 = new QPushButton(QStringLiteral("O&k"), Panel1);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setFixedSize(71, 34);
    BitBtn1->setFont(PixelFont(QStringLiteral("Segoe UI Light"), 16));
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);

    auto* fieldColumn = new QVBoxLayout;
    fieldColumn->setContentsMargins(30, 42, 3, 3);
    fieldColumn->addWidget(Edit1);
    fieldColumn->addStretch(1);
    auto* buttonColumn = new QVBoxLayout;
    buttonColumn->setContentsMargins(3, 40, 30, 25);
    buttonColumn->addWidget(BitBtn1);
    buttonColumn->addStretch(1);

    auto* row = new QHBoxLayout(Panel1);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addLayout(fieldColumn, 1);
    row->addLayout(buttonColumn);

    // Inserted before the body's last item, so that item stays last.
    Body()->insertWidget(Body()->count() - 1, Panel1, 1);
}

bool TInputForm::eventFilter(QObject* watched, QEvent* e) {
    // The type first: other events also arrive while the children are being destroyed.
    if (e->type() == QEvent::KeyPress && (watched == Edit1 || watched == Edit1->lineEdit())) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            BitBtn1->click();
            return true;
        }
    }
    return TDialogForm::eventFilter(watched, e);
}

void TInputForm::showEvent(QShowEvent* e) {
    // Only the program's own show, not the window system's restore of a minimised window.
    if (!e->spontaneous()) FormShow(this);
    TDialogForm::showEvent(e);
}

void TInputForm::FormShow(QObject* /*Sender*/) {
    activateWindow();
    setFocus();
    // Emptying and refilling the list would wipe the field (or put the first item in it), so
    // the text and its selection are put back afterwards.
    QLineEdit* field = Edit1->lineEdit();
    const QString text = field->text();
    // selectionStart is -1 when nothing is selected, and then the selection is not restored.
    const int selectionStart = field->selectionStart();
    const int selectionLength = static_cast<int>(field->selectedText().size());
    Edit1->clear();
    Edit1->addItems(SortedHistory());
    Edit1->setEditText(text);
    if (selectionStart >= 0) field->setSelection(selectionStart, selectionLength);
    Edit1->setFocus();
}

void TInputForm::CloseImageClick(QObject* Sender) {
    TDialogForm::CloseImageClick(Sender);
    setResult(QDialog::Rejected);
}

// The unique_ptr destroys the form on every return path; InputForm points at it only while it
// lives.
std::string InputText(const std::string& Prompt, const std::string& Default) {
    std::unique_ptr<TInputForm> form(CreateForm<TInputForm>());
    InputForm = form.get();

    const bool masked = MaskedPrompt(Prompt);
    std::string initial = Default;
    // A masked prompt never reads the last input, so a secret is never offered in the field.
    if (initial.empty() && !masked) initial = ReadSettingString(LastInputKey);

    // Widths by prompt: 300 for "Tal", 600 for the rest, and the primary monitor's full width at
    // the left edge for "Perform SQL:".
    form->setFixedWidth(Prompt == "Tal" ? NarrowWidth : PlainWidth);
    if (Prompt == "Perform SQL:") {
        form->setFixedWidth(PrimaryMonitor().Width);
        form->move(0, form->y());
    }

    const QString prompt = QString::fromStdString(Prompt);
    form->HeaderLabel->setText(prompt);
    form->Edit1->setAccessibleName(prompt);
    form->Edit1->lineEdit()->setAccessibleName(prompt);
    // Room for the prompt plus two close images. With a 340-pixel prompt and a 40-pixel image,
    // "Tal" grows from 300 to 420.
    const int needed = QFontMetrics(form->font()).horizontalAdvance(prompt) + 2 * form->CloseImage->width();
    if (form->width() < needed) form->setFixedWidth(needed);

    // Checked after the setting is read, so a stored "BLANK" also gives an empty field.
    if (initial == "BLANK") initial.clear();
    form->Edit1->setEditText(QString::fromStdString(initial));
    form->Edit1->lineEdit()->selectAll();
    // On the field's white background a white text cannot be read over the user's shoulder.
    SetTextColor(form->Edit1, masked ? Qt::white : Qt::black);
    if (masked) {
        // A secret is also drawn as dots, so selecting it does not show it, and it is not
        // completed from (or shown beside) the texts typed before.
        form->Edit1->lineEdit()->setEchoMode(QLineEdit::Password);
        form->Edit1->setCompleter(nullptr);
    }

    const bool accepted = form->exec() == QDialog::Accepted;
    const std::string entered = form->Edit1->currentText().toStdString();
    // A plain text is written to the setting and the history only when it is accepted; a masked
    // accept leaves LastInput as it was.
    if (!accepted) {
        LastInput.clear();
    } else if (!masked) {
        LastInput = entered;
        WriteSettingString(LastInputKey, LastInput);
        AddHistory(HistoryName, LastInput);
    }
    const std::string result = masked ? entered : LastInput;

    // The placement was saved when the modal run ended.
    InputForm = nullptr;
    form.reset();
    return result;
}
