#include "app/update.h"

#include "app/FirstPaint.h"
#include "app/Pictures.h"
#include "dialogs/Fonts.h"
#include "dialogs/input.h"
#include "download/HttpDownload.h"
#include "platform/Url.h"
#include "platform/DateTime.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/UiServices.h"
#include "runtime/Felles.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

TUpdateForm* UpdateForm = nullptr;

namespace {

constexpr int RowHeight = 76;
constexpr int RowSideMargin = 50;
constexpr int BevelSideMargin = 40;

const QColor StatusGreen(0, 128, 0);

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

void ShowStatus(QLabel& label, RowStatus status) {
    static const struct {
        const char* text;
        QColor color;
    } looks[] = {{"Not downloaded", QColor(0, 0, 255)}, {"Updated", QColor(0, 128, 0)}, {"New version!", QColor(128, 0, 0)}};
    const auto& look = looks[static_cast<int>(status)];
    // Polished first: a label on a page not shown yet is polished later, from the event loop, and
    // the style sheet's polish would put back the colour the label had before.
    label.ensurePolished();
    label.setText(QString::fromLatin1(look.text));
    SetTextColor(label, look.color);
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
}

TUpdateForm::~TUpdateForm() {
    WatchDownloadRunning(nullptr);
}

void TUpdateForm::ConnectActions() {
    for (const RowControls& row : m_rows) {
        connect(row.Button, &QPushButton::clicked, this, [this, button = row.Button] { RowButtonClick(button); });
        row.Icon->installEventFilter(this);
    }
    Image1->installEventFilter(this);
    Label16->installEventFilter(this);
    connect(Button17, &QPushButton::clicked, this, [this] { Button17Click(Button17); });
    connect(Button6, &QPushButton::clicked, this, [this] { Label16DblClick(Button6); });
    // Runs when either button becomes the chosen one, by mouse or keyboard; the state set at
    // show time is set with the signals blocked.
    for (QRadioButton* radio : {i32, i64})
        connect(radio, &QRadioButton::toggled, this, [this, radio](bool checked) {
            if (checked) i32Click(radio);
        });
}

// Pictures and the notice line are labels: clicks and double-clicks come through here.
bool TUpdateForm::eventFilter(QObject* watched, QEvent* e) {
    const auto* label = qobject_cast<QLabel*>(watched);
    if (label != nullptr && watched == Label16 && e->type() == QEvent::MouseButtonDblClick) {
        Label16DblClick(Label16);
        return true;
    }
    if (label != nullptr && e->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(e);
        const bool inside = label->rect().contains(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && inside) {
            if (watched == Image1) {
                Image1Click(Image1);
                return true;
            }
            if (const RowControls* row = RowOfControl(watched); row != nullptr && row->Icon == watched) {
                RowIconClick(row->Icon);
                return true;
            }
        }
    }
    return TDialogForm::eventFilter(watched, e);
}

void TUpdateForm::BuildHeaderPicture() {
    Image1 = Named(new QLabel(Headerpanel), "Image1");
    const QPixmap picture = HeaderPicture();
    // Proportional inside the header less its 4-pixel margins.
    Image1->setPixmap(
        picture.scaledToHeight(qRound((55 - 2 * 4) * picture.devicePixelRatio()), Qt::SmoothTransformation));
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setFixedSize(58 + 2 * 4, 55);
    Image1->setCursor(Qt::PointingHandCursor);
    Headerpanel->layout()->addWidget(Image1);
}

void TUpdateForm::BuildPages() {
    PageControl1 = Named(new QTabWidget(FirstPanel), "PageControl1");
    PageControl1->tabBar()->setStyleSheet(QString::fromLatin1(FlatTabsStyle));
    PageControl1->tabBar()->setDrawBase(false);
    PageControl1->setDocumentMode(true);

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
    controls.Icon = Named(new QLabel(panel), row.Icon);
    // The first tab's icons are drawn now; the others while the first statuses are asked for.
    if (row.Tab == CatalogueTab::Administrative) controls.Icon->setPixmap(RowIcon(row.FileName));
    controls.Icon->setFixedWidth(50);
    controls.Icon->setAlignment(Qt::AlignCenter);
    controls.Icon->setCursor(Qt::PointingHandCursor);

    controls.Caption = Named(new QLabel(Text(row.Caption), panel), row.CaptionLabel);
    controls.Caption->setFont(PixelFont(QStringLiteral("Segoe UI"), 19));
    controls.Status = Named(new QLabel(QStringLiteral("?"), panel), row.StatusLabel);
    controls.Status->setFont(PixelFont(QStringLiteral("Segoe UI"), 19));
    controls.Status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetTextColor(*controls.Status, StatusGreen);
    controls.Button = Named(new QPushButton(panel), row.Button);
    controls.Button->setFixedSize(120, 32);

    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->addWidget(controls.Icon, 0, 0, 2, 1);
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
    Button17 = Named(new QPushButton(page), "Button17");
    Button17->setGeometry(72, 279, 191, 41);
    Button17->setFont(buttons);
    Button6 = Named(new QPushButton(page), "Button6");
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

    Body()->insertWidget(Body()->count() - 1, Panel11);
    Body()->insertWidget(Body()->count() - 1, Label16);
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

void TUpdateForm::FormShow(QObject* /*Sender*/) {
    HeaderLabel->setText(QStringLiteral("Kveldor Software"));
    VerLabel->setText(QStringLiteral("Version 11.46/64-3069  15.04.2024"));
    Label16->setText(QStringLiteral("Double-click here to download a program by its file name.   "
                                    "\u00A9 Kveldor Software ") +
                     // Our own text: the four-digit year, not a cut of the locale's short date.
                     QString::number(platform::Now().Year));
    for (const RowControls& row : m_rows)
        row.Button->setText(QStringLiteral("Download"));
    Button6->setText(QStringLiteral("Manual Download"));
    PageControl1->setTabText(0, QStringLiteral("Administrative"));
    PageControl1->setTabText(2, QStringLiteral("Small tools"));
    PageControl1->setTabText(3, QStringLiteral("System Administration"));
    PageControl1->setTabText(1, QStringLiteral("Technical"));
    PageControl1->setTabText(4, QStringLiteral("Setup"));
    i32->setText(QStringLiteral("32 bit software"));
    i64->setText(QStringLiteral("64 bit software"));
    Label32->setText(QStringLiteral("Software for older computers."));
    Label33->setText(QStringLiteral("Software for new computers."));
    Label32->adjustSize();
    Label33->adjustSize();
    Button17->setText(QStringLiteral("Download all programs"));
    // The rest waits for the window to be on screen: the network must never keep it from the user.
    AfterNextPaint(*this, [this] { FirstShown(); }, std::chrono::milliseconds(500));
}

void TUpdateForm::FirstShown() {
    Milestone("window-painted");
    // Drawn while the refresh below waits for the server, once its requests are out.
    QTimer::singleShot(20, this, [this] { DrawHiddenIcons(); });
    UpdateStatus(this, [this] {
        if (MilestonesWanted()) {
            // The statuses are on screen once the window has painted them.
            AfterNextPaint(*this, [] { Milestone("statuses-painted"); }, std::chrono::milliseconds(500));
            update();
        }
        // Closed while the statuses were asked for: the user has ended the program.
        if (isVisible() && !platform::CommandLine().empty()) StartupDownload();
        DrawHiddenIcons(); // when the refresh had nothing to wait for
        m_firstShowDone = true;
    });
    // Shows the folder in use; does not switch it or refresh again.
    QRadioButton* inUse = BaseURL == URL32 ? i32 : i64;
    const QSignalBlocker quiet(inUse);
    inUse->setChecked(true);
}

void TUpdateForm::DrawHiddenIcons() {
    for (const RowControls& row : m_rows)
        if (row.Icon->pixmap().isNull()) row.Icon->setPixmap(RowIcon(row.Row->FileName));
}

void TUpdateForm::UpdateStatus(QObject* /*Sender*/, std::function<void()> onEnd) {
    const std::string folder = platform::ExecutableFolder();
    const std::string base = BaseURL;
    std::vector<const RowControls*> asked;
    std::vector<std::string> locals;
    std::vector<std::string> urls;
    for (const CatalogueRow* row : RowsInCheckOrder()) {
        const std::string local = folder + std::string(row->FileName);
        if (!platform::FileExists(local)) {
            ShowStatus(*RowOf(*row).Status, RowStatus::NotDownloaded);
            continue;
        }
        asked.push_back(&RowOf(*row));
        locals.push_back(local);
        urls.push_back(FileURL(base, std::string(row->FileName)));
    }
    // All present files are asked at once; each row shows its answer as it arrives. A refresh
    // still running is dropped: its late answers must not paint over this one's.
    m_refresh = RemoteIsNewerForEach(
        locals, urls,
        [asked](std::size_t index, bool newer) {
            ShowStatus(*asked[index]->Status, newer ? RowStatus::NewVersion : RowStatus::Updated);
        },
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
    DownloadPrograms(files);
}

void TUpdateForm::Label16DblClick(QObject* /*Sender*/) {
    if (RefusedWhileDownloading()) return;
    const std::string file = InputText("Enter the filename of the application you want to download:", "");
    if (file.empty()) return;
    DownloadProgram(file, false, true);
}

void TUpdateForm::i32Click(QObject* /*Sender*/) {
    // The folder of a running download is its own; the buttons are disabled meanwhile.
    if (DownloadRunning()) return;
    BaseURL = i32->isChecked() ? URL32 : URL64;
    UpdateStatus(this);
}

// One download at a time: a second action is answered once, plainly, and nothing waits for the
// answer, so the running download goes on meanwhile.
bool TUpdateForm::RefusedWhileDownloading() {
    if (!DownloadRunning()) return false;
    platform::Ui().ShowNotice(DownloadAlreadyRunning, "hentraEn");
    return true;
}

void TUpdateForm::DownloadStateChanged(bool running) {
    for (const RowControls& row : m_rows)
        row.Button->setEnabled(!running);
    for (QWidget* control : std::initializer_list<QWidget*>{i32, i64, Button17, Button6})
        control->setEnabled(!running);
}

void TUpdateForm::closeEvent(QCloseEvent* e) {
    if (DownloadRunning()) CancelDownload(true);
    TDialogForm::closeEvent(e);
}
