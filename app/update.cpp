#include "app/update.h"

#include "app/FirstPaint.h"
#include "app/Pictures.h"
#include "dialogs/FocusMark.h"
#include "dialogs/Fonts.h"
#include "dialogs/input.h"
#include "download/HttpDownload.h"
#include "platform/Url.h"
#include "platform/DateTime.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/UiServices.h"
#include "runtime/Felles.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

TUpdateForm* UpdateForm = nullptr;

namespace {

constexpr int RowHeight = 76;
constexpr int RowSideMargin = 50;
constexpr int BevelSideMargin = 40;

// The status colours keep their hues, dark enough for 4.5:1 on the palette's grey 0xDCDCDC:
// blue 6.3:1, green 5.4:1 (the design's 0x008000 gave 3.8:1), maroon 8.0:1.
const struct {
    const char* text;
    QColor color;
} StatusLooks[] = {
    {"Not downloaded", QColor(0, 0, 255)}, {"Updated", QColor(0, 100, 0)}, {"New version!", QColor(128, 0, 0)}};
const QColor StatusGreen = StatusLooks[static_cast<int>(RowStatus::Updated)].color;

void SetTextColor(QLabel& label, const QColor& color) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

template <class Widget> Widget* Named(Widget* widget, std::string_view name) {
    widget->setObjectName(Text(name));
    return widget;
}

// Tabs drawn as flat buttons, the chosen tab looks pressed. The sheet is the tab bar's alone: on
// the tab widget it would style every control of every page, and cost that at every start.
const char* const FlatTabsStyle = R"(
QTabBar::tab { background: transparent; border: 1px solid transparent; border-radius: 3px;
               padding: 5px 12px; margin: 0 4px 6px 0; }
QTabBar::tab:hover { border-color: #a8a8a8; }
QTabBar::tab:selected { background: #c4c4c4; border-color: #8c8c8c; }
)";

// A tab's page inside an area that scrolls when the window is smaller than the page (a small
// screen, a large scale). When everything fits it looks as the page alone: no frame, no bar, the
// page control's background.
QScrollArea* Scrolled(QWidget* page) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setWidget(page);
    page->setAutoFillBackground(false);
    area->viewport()->setAutoFillBackground(false);
    // No stop of its own for Tab: the focus goes from control to control, and the area scrolls
    // to the control that takes it.
    area->setFocusPolicy(Qt::NoFocus);
    return area;
}

QFrame* Bevel(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

void TUpdateForm::ShowStatus(const RowControls& row, RowStatus status) {
    const auto& look = StatusLooks[static_cast<int>(status)];
    QLabel& label = *row.Status;
    // Polished first: a label on a page not shown yet is polished later, from the event loop, and
    // the style sheet's polish would put back the colour the label had before.
    label.ensurePolished();
    label.setText(QString::fromLatin1(look.text));
    SetTextColor(label, look.color);
    // Announced to screen readers as a description change of the row's button.
    row.Button->setAccessibleDescription(label.text());
}

TUpdateForm::TUpdateForm(QWidget* parent) : TDialogForm(QStringLiteral("UpdateForm"), parent) {
    setFont(PixelFont(QStringLiteral("Tahoma"), 11));
    HeaderLabel->setFont(PixelFont(QStringLiteral("Segoe UI"), 21, true));
    HeaderLabel->setStyleSheet(QStringLiteral("color: black;"));
    BuildHeaderPicture();
    BuildPages();
    BuildFooter();
    // Client area 643 x 716 inside the frame's padding.
    setFixedSize(643, 716);
    ConnectActions();
    WatchDownloadRunning([this](bool running) { DownloadStateChanged(running); });
    // The focus starts on the tabs, framed from the first paint; Enter there does nothing.
    PageControl1->tabBar()->setFocus();
}

TUpdateForm::~TUpdateForm() {
    WatchDownloadRunning(nullptr);
}

void TUpdateForm::ConnectActions() {
    for (const RowControls& row : m_rows) {
        connect(row.Button, &QPushButton::clicked, this, [this, button = row.Button] { RowButtonClick(button); });
        connect(row.Icon, &QToolButton::clicked, this, [this, icon = row.Icon] { RowIconClick(icon); });
    }
    connect(Image1, &QToolButton::clicked, this, [this] { Image1Click(Image1); });
    // A tab shown before its pictures were drawn gets them now (nothing when they are there).
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { DrawHiddenIcons(); });
    Label16->installEventFilter(this);
    connect(Button17, &QPushButton::clicked, this, [this] { Button17Click(Button17); });
    connect(Button6, &QPushButton::clicked, this, [this] { Label16DblClick(Button6); });
    // Runs when either button becomes the chosen one, by mouse or keyboard; the state set at
    // show time is set with the signals blocked.
    for (QRadioButton* radio : {i32, i64})
        connect(radio, &QRadioButton::toggled, this, [this, radio](bool checked) {
            if (!checked) return;
            TabStopOnChosenFolder();
            i32Click(radio);
        });
}

// The notice line is a label: its double-click comes through here. The keyboard's way to the
// same dialog is "Manual Download" on the Setup tab.
bool TUpdateForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == Label16 && e->type() == QEvent::MouseButtonDblClick) {
        Label16DblClick(Label16);
        return true;
    }
    return TDialogForm::eventFilter(watched, e);
}

namespace {

// A picture that is acted on: a flat button showing it, reached with Tab, pressed with Enter or
// Space, named for screen readers by what it does.
QToolButton* PictureButton(QWidget* parent, const QString& accessibleName) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(accessibleName);
    return button;
}

void ShowPicture(QToolButton& button, const QPixmap& picture) {
    button.setIcon(picture);
    button.setIconSize(picture.deviceIndependentSize().toSize());
}

// Enter presses only the focused button: a Download button that became the dialog's default
// when the window opened would start a download on the first Enter.
QPushButton* PlainButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setAutoDefault(false);
    return button;
}

} // namespace

void TUpdateForm::BuildHeaderPicture() {
    Image1 = Named(PictureButton(Headerpanel, QStringLiteral("Open the maker's web page")), "Image1");
    const QPixmap picture = HeaderPicture();
    // Proportional inside the header less its 4-pixel margins.
    ShowPicture(*Image1, picture.scaledToHeight(qRound((55 - 2 * 4) * picture.devicePixelRatio()),
                                                Qt::SmoothTransformation));
    Image1->setFixedSize(58 + 2 * 4, 55);
    Headerpanel->layout()->addWidget(Image1);
}

void TUpdateForm::BuildPages() {
    PageControl1 = Named(new QTabWidget(FirstPanel), "PageControl1");
    PageControl1->tabBar()->setStyleSheet(QString::fromLatin1(FlatTabsStyle));
    PageControl1->tabBar()->setDrawBase(false);
    PageControl1->setDocumentMode(true);
    // The tab bar takes the focus; the frame around the pages would be a second, nameless stop
    // for screen readers. (The frame hands its policy on to the bar, so the bar's comes after.)
    PageControl1->setFocusPolicy(Qt::NoFocus);
    PageControl1->tabBar()->setFocusPolicy(Qt::TabFocus);

    m_rows.resize(Catalogue.size());
    TabSheet1 = Scrolled(BuildTab(CatalogueTab::Administrative));
    TabSheet2 = Scrolled(BuildTab(CatalogueTab::Technical));
    TabSheet3 = Scrolled(BuildTab(CatalogueTab::SmallTools));
    TabSheet4 = Scrolled(BuildTab(CatalogueTab::SystemAdministration));
    QWidget* setup = BuildSetupTab();
    // Its controls stand at fixed places: the page scrolls once it is smaller than they reach.
    const QRect reach = setup->childrenRect();
    setup->setMinimumSize(reach.right() + 1, reach.bottom() + 1);
    TabSheet5 = Scrolled(setup);
    const std::pair<QWidget*, const char*> pages[] = {
        {TabSheet1, "TabSheet1"}, {TabSheet2, "TabSheet2"}, {TabSheet3, "TabSheet3"},
        {TabSheet4, "TabSheet4"}, {TabSheet5, "TabSheet5"}};
    for (const auto& [page, name] : pages)
        PageControl1->addTab(Named(page, name), QString::fromLatin1(name));
    PageControl1->setCurrentWidget(TabSheet1);

    auto* centre = new QWidget(FirstPanel);
    auto* margins = new QVBoxLayout(centre);
    margins->setContentsMargins(20, 20, 20, 20);
    margins->addWidget(PageControl1);
    Body()->insertWidget(Body()->count() - 1, centre, 1);
}

QWidget* TUpdateForm::BuildTab(CatalogueTab tab) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bool first = true;
    for (const CatalogueRow* row : RowsOfTab(tab)) {
        if (!first) {
            auto* bevelRow = new QHBoxLayout;
            bevelRow->setContentsMargins(BevelSideMargin, 0, BevelSideMargin, 0);
            bevelRow->addWidget(Bevel(page));
            column->addLayout(bevelRow);
        }
        auto* holder = new QHBoxLayout;
        holder->setContentsMargins(RowSideMargin, first ? 30 : 2, RowSideMargin, 2);
        holder->addWidget(BuildRow(page, *row));
        column->addLayout(holder);
        first = false;
    }
    column->addStretch(1);
    return page;
}

QWidget* TUpdateForm::BuildRow(QWidget* page, const CatalogueRow& row) {
    auto* panel = new QFrame(page);
    panel->setFixedHeight(RowHeight);

    RowControls controls;
    controls.Row = &row;
    const QString caption = Text(row.Caption);
    controls.Icon = Named(PictureButton(panel, QStringLiteral("Start ") + caption), row.Icon);
    // The first tab's icons are drawn now; the others while the first statuses are asked for.
    if (row.Tab == CatalogueTab::Administrative) ShowPicture(*controls.Icon, RowIcon(row.FileName));
    controls.Icon->setFixedSize(50, 50);

    controls.Caption = Named(new QLabel(caption, panel), row.CaptionLabel);
    controls.Caption->setFont(PixelFont(QStringLiteral("Segoe UI"), 19));
    controls.Status = Named(new QLabel(QStringLiteral("?"), panel), row.StatusLabel);
    controls.Status->setFont(PixelFont(QStringLiteral("Segoe UI"), 19));
    controls.Status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetTextColor(*controls.Status, StatusGreen);
    controls.Button = Named(PlainButton(panel), row.Button);
    controls.Button->setFixedSize(120, 32);
    controls.Button->setAccessibleName(QStringLiteral("Download ") + caption);
    controls.Button->setAccessibleDescription(QStringLiteral("Not checked yet"));

    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->addWidget(controls.Icon, 0, 0, 2, 1, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(controls.Caption, 0, 1);
    grid->addWidget(controls.Status, 0, 2);
    grid->addWidget(controls.Button, 1, 1, 1, 2, Qt::AlignRight);
    grid->setColumnMinimumWidth(0, 50 + 15);
    grid->setColumnStretch(1, 1);
    grid->setRowMinimumHeight(1, 32);

    m_rows[static_cast<std::size_t>(&row - Catalogue.data())] = controls;
    return panel;
}

QWidget* TUpdateForm::BuildSetupTab() {
    auto* page = new QWidget;
    const QFont big = PixelFont(QStringLiteral("Segoe UI"), 19);
    const QFont buttons = PixelFont(QStringLiteral("Segoe UI"), 13);

    i32 = Named(new QRadioButton(page), "i32");
    i32->setGeometry(56, 56, 233, 41);
    i32->setFont(big);
    Label32 = Named(new QLabel(page), "Label32");
    Label32->move(72, 95);
    i64 = Named(new QRadioButton(page), "i64");
    i64->setGeometry(56, 152, 233, 41);
    i64->setFont(big);
    Label33 = Named(new QLabel(page), "Label33");
    Label33->move(72, 191);
    Button17 = Named(PlainButton(page), "Button17");
    Button17->setGeometry(72, 279, 191, 41);
    Button17->setFont(buttons);
    Button6 = Named(PlainButton(page), "Button6");
    Button6->setGeometry(72, 352, 191, 41);
    Button6->setFont(buttons);
    // Radio buttons with one parent form one group; neither is checked until the window shows.
    i32->setAutoExclusive(true);
    i64->setAutoExclusive(true);
    return page;
}

void TUpdateForm::BuildFooter() {
    const QFont footer = PixelFont(QStringLiteral("Tahoma"), 12);
    Panel11 = Named(new QWidget(FirstPanel), "Panel11");
    Panel11->setFixedHeight(30);
    auto* panelLayout = new QVBoxLayout(Panel11);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    VerLabel = Named(new QLabel(Panel11), "VerLabel");
    VerLabel->setAlignment(Qt::AlignCenter);
    VerLabel->setFont(footer);
    panelLayout->addWidget(VerLabel);

    Label16 = Named(new QLabel(FirstPanel), "Label16");
    Label16->setFixedHeight(36);
    Label16->setAlignment(Qt::AlignCenter);
    Label16->setWordWrap(true);
    Label16->setFont(footer);
    for (QLabel* label : {VerLabel, Label16})
        label->setStyleSheet(QStringLiteral("color: black;"));

    // Shown only when the server's catalogue stopped vouching for the statuses.
    CatalogueNotice = Named(new QLabel(FirstPanel), "CatalogueNotice");
    CatalogueNotice->setAlignment(Qt::AlignCenter);
    CatalogueNotice->setWordWrap(true);
    CatalogueNotice->setFont(footer);
    CatalogueNotice->setStyleSheet(QStringLiteral("color: #800000;"));
    CatalogueNotice->hide();

    Body()->insertWidget(Body()->count() - 1, CatalogueNotice);
    Body()->insertWidget(Body()->count() - 1, Panel11);
    Body()->insertWidget(Body()->count() - 1, Label16);
}

void TUpdateForm::ShowCatalogueNotice(const std::string& notice) {
    CatalogueNotice->setText(QString::fromStdString(notice));
    CatalogueNotice->setVisible(!notice.empty());
}

const TUpdateForm::RowControls& TUpdateForm::RowOf(const CatalogueRow& row) const {
    return m_rows.at(static_cast<std::size_t>(&row - Catalogue.data()));
}

void TUpdateForm::showEvent(QShowEvent* e) {
    if (!m_shown) {
        m_shown = true;
        FormShow(this);
    }
    TDialogForm::showEvent(e);
}

// The tabs and the Setup tab's controls carry mnemonics (the underlined letter, Alt+letter); the
// words are the design's.
void TUpdateForm::FormShow(QObject* /*Sender*/) {
    HeaderLabel->setText(QStringLiteral("Kveldor Software"));
    VerLabel->setText(QStringLiteral("Version 11.46/64-3069  15.04.2024"));
    Label16->setText(QStringLiteral("Double-click here to download a program by its file name.   "
                                    "\u00A9 Kveldor Software ") +
                     // Our own text: the four-digit year, not a cut of the locale's short date.
                     QString::number(platform::Now().Year));
    for (const RowControls& row : m_rows)
        row.Button->setText(QStringLiteral("Download"));
    Button6->setText(QStringLiteral("&Manual Download"));
    PageControl1->setTabText(0, QStringLiteral("&Administrative"));
    PageControl1->setTabText(2, QStringLiteral("&Small tools"));
    PageControl1->setTabText(3, QStringLiteral("S&ystem Administration"));
    PageControl1->setTabText(1, QStringLiteral("&Technical"));
    PageControl1->setTabText(4, QStringLiteral("Set&up"));
    i32->setText(QStringLiteral("&32 bit software"));
    i64->setText(QStringLiteral("&64 bit software"));
    Label32->setText(QStringLiteral("Software for older computers."));
    Label33->setText(QStringLiteral("Software for new computers."));
    Label32->adjustSize();
    Label33->adjustSize();
    Button17->setText(QStringLiteral("&Download all programs"));
    // The rest waits for the window to be on screen: the network must never keep it from the user.
    AfterNextPaint(*this, [this] { FirstShown(); }, std::chrono::milliseconds(500));
}

void TUpdateForm::FirstShown() {
    Milestone("window-painted");
    // A start-up download decides and ends the program: the other tabs' pictures would only hold
    // up its requests, and are drawn when a tab is first shown instead. Otherwise they are drawn
    // while the refresh below waits for the server, once its requests are out.
    const bool startupDownload = !platform::CommandLine().empty();
    if (!startupDownload) QTimer::singleShot(20, this, [this] { DrawHiddenIcons(); });
    UpdateStatus(this, [this, startupDownload] {
        if (MilestonesWanted()) {
            // The statuses are on screen once the window has painted them.
            AfterNextPaint(*this, [] { Milestone("statuses-painted"); }, std::chrono::milliseconds(500));
            update();
        }
        // Closed while the statuses were asked for: the user has ended the program.
        if (isVisible() && startupDownload) StartupDownload();
        if (!startupDownload) DrawHiddenIcons(); // when the refresh had nothing to wait for
        m_firstShowDone = true;
    });
    // Shows the folder in use; does not switch it or refresh again.
    QRadioButton* inUse = BaseURL == URL32 ? i32 : i64;
    const QSignalBlocker quiet(inUse);
    inUse->setChecked(true);
    TabStopOnChosenFolder();
}

// Tab enters the pair of radio buttons at the chosen one; the arrow keys move between them.
void TUpdateForm::TabStopOnChosenFolder() {
    for (QRadioButton* radio : {i32, i64})
        radio->setFocusPolicy(radio->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void TUpdateForm::DrawHiddenIcons() {
    for (const RowControls& row : m_rows)
        if (row.Icon->icon().isNull()) ShowPicture(*row.Icon, RowIcon(row.Row->FileName));
}

void TUpdateForm::UpdateStatus(QObject* /*Sender*/, std::function<void()> onEnd) {
    const std::string folder = platform::ProgramsFolder();
    const std::string base = BaseURL;
    std::vector<const RowControls*> asked;
    std::vector<std::string> locals;
    std::vector<std::string> urls;
    for (const CatalogueRow* row : RowsInCheckOrder()) {
        const std::string local = folder + std::string(row->FileName);
        if (!platform::FileExists(local)) {
            ShowStatus(RowOf(*row), RowStatus::NotDownloaded);
            continue;
        }
        asked.push_back(&RowOf(*row));
        locals.push_back(local);
        urls.push_back(FileURL(base, std::string(row->FileName)));
    }
    // The folder's signed catalogue answers every row in one round trip; without one, all present
    // files are asked at once and each row shows its answer as it arrives. A refresh still
    // running is dropped: its late answers must not paint over this one's.
    m_refresh = RefreshFolder(
        base, locals,
        // A row the server could not vouch for reads "Updated", as a failed check always has.
        [asked](std::size_t index, const StatusAnswer& answer) {
            ShowStatus(*asked[index], answer.Status == StatusAnswer::Verdict::NewVersion ? RowStatus::NewVersion
                                                                                        : RowStatus::Updated);
        },
        [this](const std::string& notice) { ShowCatalogueNotice(notice); },
        [onEnd = std::move(onEnd)] {
            if (onEnd) onEnd();
        });
}

bool TUpdateForm::Refreshing() const {
    return m_refresh && !m_refresh->Ended();
}

void TUpdateForm::StartupDownload() { DownloadProgram(platform::CommandLine().front(), true, true); }

const TUpdateForm::RowControls* TUpdateForm::RowOfControl(const QObject* control) const {
    for (const RowControls& row : m_rows)
        if (row.Button == control || row.Icon == control) return &row;
    return nullptr;
}

void TUpdateForm::RowButtonClick(QObject* Sender) {
    const RowControls* row = RowOfControl(Sender);
    if (row == nullptr || RefusedWhileDownloading()) return;
    AskSilentServersAgain();
    // The bare catalogue name: fetched into, and started from, the working folder.
    DownloadProgram(std::string(row->Row->FileName), false, true, [this](bool) { UpdateStatus(this); });
}

void TUpdateForm::RowIconClick(QObject* Sender) {
    const RowControls* row = RowOfControl(Sender);
    if (row == nullptr) return;
    const std::string file(row->Row->FileName);
    // Started now, it could run the half-replaced file or hold the old one in place.
    if (DownloadMayReplace(file) && RefusedWhileDownloading()) return;
    ShellOpen(file, "", "");
}

void TUpdateForm::Image1Click(QObject* /*Sender*/) {
    ShellOpen(MakerWebSite + "/index.php?valgtside=oppdater.php", "", "");
}

void TUpdateForm::Button17Click(QObject* /*Sender*/) {
    if (RefusedWhileDownloading()) return;
    std::vector<std::string> files;
    for (const CatalogueRow* row : RowsInAllOrder())
        files.emplace_back(row->FileName);
    AskSilentServersAgain();
    DownloadPrograms(files);
}

void TUpdateForm::Label16DblClick(QObject* /*Sender*/) {
    if (RefusedWhileDownloading()) return;
    const std::string file = InputText("Enter the filename of the application you want to download:", "");
    if (file.empty()) return;
    AskSilentServersAgain();
    DownloadProgram(file, false, true);
}

void TUpdateForm::i32Click(QObject* /*Sender*/) {
    // The folder of a running download is its own; the buttons are disabled meanwhile.
    if (DownloadRunning()) return;
    AskSilentServersAgain();
    BaseURL = i32->isChecked() ? URL32 : URL64;
    UpdateStatus(this);
}

// A server that did not answer earlier in the run is not asked again on its own; when the user acts,
// it is: it may answer now.
void TUpdateForm::AskSilentServersAgain() {
    DownloadClient().ForgetSilentServers();
}

// One download at a time: a second action is answered once, plainly, and nothing waits for the
// answer, so the running download goes on meanwhile.
bool TUpdateForm::RefusedWhileDownloading() {
    if (!DownloadRunning()) return false;
    platform::Ui().ShowNotice(DownloadAlreadyRunning, "hentraEn");
    return true;
}

void TUpdateForm::DownloadStateChanged(bool running) {
    QWidget* const focusBefore = focusWidget();
    for (const RowControls& row : m_rows)
        row.Button->setEnabled(!running);
    for (QWidget* control : std::initializer_list<QWidget*>{i32, i64, Button17, Button6})
        control->setEnabled(!running);
    // A disabled control loses the focus to the next one (the next row's icon, after a row's
    // Download button). It comes back once the download has ended, so a second Enter downloads
    // again instead of starting another program.
    if (running) {
        m_focusBeforeDownload = focusBefore;
        m_focusDuringDownload = focusWidget();
    } else if (m_focusBeforeDownload && m_focusBeforeDownload != m_focusDuringDownload &&
               focusWidget() == m_focusDuringDownload && m_focusBeforeDownload->isVisible()) {
        m_focusBeforeDownload->setFocus();
    }
    // The window is usually not the active one here (the download window or a message is), and
    // focus moves in an inactive window are not announced.
    Mark()->Follow();
}

void TUpdateForm::closeEvent(QCloseEvent* e) {
    if (DownloadRunning()) CancelDownload(true);
    TDialogForm::closeEvent(e);
}
