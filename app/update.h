#pragma once
// TUpdateForm: the updater's main window. Four tabs list the catalogue programs, one row each
// (icon, caption, status, Download button); a fifth tab chooses the 32/64-bit folder and offers
// "Download all programs" and the manual download. UpdateForm is the single instance.
//
// Every control is reached with Tab in reading order and named for screen readers by what it
// does to what: a row's icon "Start Vokta", its button "Download Vokta" with the row's status as
// its description. The tabs and the Setup tab's controls carry mnemonics (Alt+letter). No button
// is a default button: Enter acts only on the focused control, which is the tab bar at start.
#include "app/Catalogue.h"
#include "dialogs/Dialog.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class StatusRefresh;

class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QToolButton;
class QWidget;

// The three states a row's status label shows.
enum class RowStatus { NotDownloaded, Updated, NewVersion };

class TUpdateForm : public TDialogForm {
    Q_OBJECT
public:
    explicit TUpdateForm(QWidget* parent = nullptr);
    ~TUpdateForm() override;

    // The controls of one catalogue row. The icon is a flat button showing the program's picture.
    struct RowControls {
        const CatalogueRow* Row = nullptr;
        QToolButton* Icon = nullptr;
        QLabel* Caption = nullptr;
        QLabel* Status = nullptr;
        QPushButton* Button = nullptr;
    };

    // The header picture, a flat button like the row icons.
    QToolButton* Image1 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QWidget* TabSheet4 = nullptr;
    QWidget* TabSheet5 = nullptr;
    QRadioButton* i32 = nullptr;
    QRadioButton* i64 = nullptr;
    QLabel* Label32 = nullptr;
    QLabel* Label33 = nullptr;
    QPushButton* Button17 = nullptr;
    QPushButton* Button6 = nullptr;
    QWidget* Panel11 = nullptr;
    QLabel* VerLabel = nullptr;
    QLabel* Label16 = nullptr;
    // What the user should know about the server's catalogue (an expired one, say); hidden when
    // there is nothing to say.
    QLabel* CatalogueNotice = nullptr;

    // One entry per catalogue row, in catalogue order.
    const std::vector<RowControls>& Rows() const { return m_rows; }
    const RowControls& RowOf(const CatalogueRow& row) const;

    // Sets a row's status label ("Not downloaded" blue, "Updated" green, "New version!" maroon,
    // each dark enough to read on the window's grey) and gives its Download button the same text
    // as accessible description, so a screen reader hears the change.
    static void ShowStatus(const RowControls& row, RowStatus status);

    // Runs once, when the window is first shown: the English texts. Once the window is on
    // screen, FirstShown() goes on with the statuses, the start-up download and the radio group.
    virtual void FormShow(QObject* Sender);
    // True once the work after the first paint has ended: the first refresh has ended and the
    // start-up download, if any, has begun (or the program was asked to end).
    bool FirstShowDone() const { return m_firstShowDone; }
    // Refreshes the status of every row against the download server: sends the questions and
    // returns; each row shows its answer as it arrives, then onEnd runs. A newer refresh
    // replaces a running one.
    void UpdateStatus(QObject* Sender, std::function<void()> onEnd = {});
    // True while a refresh waits for answers.
    bool Refreshing() const;

    // A row's Download button (Button1 ... Button19, not Button6): fetch when due, start the
    // program, refresh every row. While a download runs, every control that would start another
    // or change what it fetches is disabled.
    virtual void RowButtonClick(QObject* Sender);
    // A row's icon (Image2 ... Image18): start that row's program; nothing is fetched.
    virtual void RowIconClick(QObject* Sender);
    // The header picture: the maker's update page in the browser.
    virtual void Image1Click(QObject* Sender);
    // "Download all programs": every program but Markolt.exe, in the catalogue's own order, from
    // the folder in use when clicked, as one download: nothing started and no refresh; a cancel
    // stops the whole batch.
    virtual void Button17Click(QObject* Sender);
    // The notice line double-clicked, or "Manual Download": a program by its typed file name.
    virtual void Label16DblClick(QObject* Sender);
    // Either radio button chosen: switch between the 32- and 64-bit folders and refresh.
    virtual void i32Click(QObject* Sender);

protected:
    void showEvent(QShowEvent* e) override;
    // Closing the window while a download runs cancels it: the program is ending.
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildHeaderPicture();
    void BuildPages();
    QWidget* BuildTab(CatalogueTab tab);
    QWidget* BuildRow(QWidget* page, const CatalogueRow& row);
    QWidget* BuildSetupTab();
    void BuildFooter();
    void FirstShown();
    void DrawHiddenIcons();
    void StartupDownload();
    void TabStopOnChosenFolder();
    // True (after telling the user, without waiting) when a download is running.
    bool RefusedWhileDownloading();
    // The user acts: servers found silent are asked again (a start-up download is no user's act).
    void AskSilentServersAgain();
    void DownloadStateChanged(bool running);
    void ShowCatalogueNotice(const std::string& notice);
    void ConnectActions();
    // The row whose button or icon the sender is; null for any other control.
    const RowControls* RowOfControl(const QObject* control) const;

    std::vector<RowControls> m_rows;
    // Where the focus was when a download disabled it, and where Qt moved it then.
    QPointer<QWidget> m_focusBeforeDownload;
    QPointer<QWidget> m_focusDuringDownload;
    bool m_shown = false;
    bool m_firstShowDone = false;
    std::unique_ptr<StatusRefresh> m_refresh;
};

// The main window; set by the entry routine, lives for the whole run.
extern TUpdateForm* UpdateForm;
