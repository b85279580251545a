#pragma once
// TInputForm and InputText: one line of text asked for in a small modal window whose title is
// the prompt. The field is an editable combo box offering the texts accepted before (the input
// history in the settings store). Prompts that ask for a password or a card code hide what is
// typed and are never remembered. The field is named by the prompt for screen readers; Escape
// and the close glyph (named "Cancel") cancel.
#include "dialogs/Dialog.h"

#include <string>

class QComboBox;
class QFrame;
class QPushButton;

class TInputForm : public TDialogForm {
    Q_OBJECT
public:
    explicit TInputForm(QWidget* parent = nullptr);

    QFrame* Panel1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QComboBox* Edit1 = nullptr;

    // When the modal window is shown: focus, the history into the list, focus to the field.
    virtual void FormShow(QObject* Sender);
    // Closes through the base, then ends the modal run with cancel.
    void CloseImageClick(QObject* Sender) override;

protected:
    void showEvent(QShowEvent* e) override;
    bool EscapeCancels() const override { return true; }
    // Enter in the field presses the OK button with the text shown; the editable drop-down would
    // otherwise take the key and swap in a history entry.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildPanel();
};

// Set while InputText runs, null otherwise.
extern TInputForm* InputForm;
// The text the last plain (not masked) InputText accepted; empty after a cancelled one.
extern std::string LastInput;

// True for prompts whose text must not be shown or remembered: an upper-cased prompt holding
// "PASSORD" or "PASSWORD", or exactly "Skann/les inn kort" or "Kortkode:".
bool MaskedPrompt(const std::string& Prompt);

// Shows the dialog modally and returns the text; empty when the user cancelled or accepted an
// empty field. Default "BLANK" asks for an empty field; an empty Default offers the last input.
std::string InputText(const std::string& Prompt, const std::string& Default);
