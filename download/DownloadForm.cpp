#include "download/DownloadForm.h"

#include "dialogs/Fonts.h"
#include "dialogs/Glyphs.h"
#include "platform/UiServices.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

THttpDownloadForm* HttpDownloadForm = nullptr;

THttpDownloadForm* EnsureDownloadForm() {
    if (HttpDownloadForm == nullptr) HttpDownloadForm = CreateForm<THttpDownloadForm>();
    return HttpDownloadForm;
}

THttpDownloadForm::THttpDownloadForm(QWidget* parent)
    : TDialogForm(QStringLiteral("HttpDownloadForm"), parent) {
    HeaderLabel->setText(QStringLiteral("Laster ned . . . "));
    CloseImage->setAccessibleName(QStringLiteral("Cancel download"));
    Image1 = new QLabel(Headerpanel);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(DownloadPicture());
    Image1->setFixedSize(72, 55);
    Image1->setAlignment(Qt::AlignCenter);
    Headerpanel->layout()->addWidget(Image1);
    BuildPanel();
    setFixedSize(778, 169);
}

THttpDownloadForm::~THttpDownloadForm() = default;

void THttpDownloadForm::BuildPanel() {
    Panel1 = new QWidget(FirstPanel);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFont(PixelFont(QStringLiteral("Segoe UI Light"), 16));
    auto* column = new QVBoxLayout(Panel1);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    // Not acted on, but where the focus waits: Enter there does nothing, and a screen reader
    // names the download and reads its percentage.
    ProgressBar1->setFocusPolicy(Qt::TabFocus);
    auto* barRow = new QHBoxLayout;
    barRow->setContentsMargins(30, 8, 30, 4);
    barRow->addWidget(ProgressBar1);
    column->addLayout(barRow, 1);

    LPercent = new QLabel(QStringLiteral("0%"), Panel1);
    LPercent->setObjectName(QStringLiteral("LPercent"));
    LPercent->setAlignment(Qt::AlignCenter);
    LPercent->setFixedHeight(28);
    column->addWidget(LPercent);

    LFileName = new QLabel(Panel1);
    LFileName->setObjectName(QStringLiteral("LFileName"));
    LFileName->setAlignment(Qt::AlignCenter);
    LFileName->setWordWrap(true);
    LFileName->setFixedHeight(44);
    LFileName->setFont(PixelFont(QStringLiteral("Segoe UI Light"), 15));
    column->addWidget(LFileName);

    Body()->insertWidget(Body()->count() - 1, Panel1, 1);
}

void THttpDownloadForm::Watch(const std::string& file, const std::string& url) {
    if (!DownloadPath.empty() && DownloadPath.back() != '/') DownloadPath += '/';
    DownloadFile = file;
    DownloadURL = url;
    DownLoadResult = false;
    const QString title = QStringLiteral("Downloading ") + QString::fromStdString(DownloadFile);
    setWindowTitle(title);
    setAccessibleName(title);
    ProgressBar1->setAccessibleName(title);
    LFileName->setText(QString::fromStdString(DownloadFile));
    LPercent->setText(QStringLiteral("0%"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    m_watching = true;
    ProgressBar1->setFocus();
    show();
    raise();
    activateWindow();
}

void THttpDownloadForm::FileEnded(const std::string& /*file*/, DownloadJob::Result outcome,
                                  const std::string& told, const std::string& /*why*/) {
    Settle();
    DownLoadResult = outcome == DownloadJob::Result::Installed;
    if (told.empty()) return;
    platform::Ui().SetCursor(platform::CursorShape::Default);
    platform::Ui().ShowMessage(told, "hentraEn");
}

void THttpDownloadForm::FormActivate(QObject* /*Sender*/) {
    setWindowTitle(accessibleName());
}

void THttpDownloadForm::Settle() {
    m_watching = false;
    close();
}

// A double-click while a download runs must not touch it: the unit answers only when none does.
void THttpDownloadForm::FormDblClick(QObject* /*Sender*/) {
    if (!m_watching && RepeatRequested) RepeatRequested();
}

void THttpDownloadForm::IdHTTP1WorkBegin(QObject* /*ASender*/, int /*AWorkMode*/,
                                         std::int64_t AWorkCountMax) {
    DownLoadSize = AWorkCountMax;
    // An unknown size shows the bar's busy pattern.
    ProgressBar1->setRange(0, AWorkCountMax > 0 ? 100 : 0);
}

void THttpDownloadForm::IdHTTP1Work(QObject* /*ASender*/, int /*AWorkMode*/, std::int64_t AWorkCount) {
    // The event loop runs while the body arrives, so clicks and repaints need no pumping here.
    if (DownLoadSize > 0) {
        const std::int64_t percent = AWorkCount * 100 / DownLoadSize;
        // The bar announces each new value to screen readers itself.
        ProgressBar1->setValue(static_cast<int>(percent));
        LPercent->setText(QString::number(percent) + QStringLiteral("%"));
    }
    repaint();
}

void THttpDownloadForm::IdHTTP1WorkEnd(QObject* /*ASender*/, int /*AWorkMode*/, bool keepShowing) {
    if (!keepShowing) Settle();
}

// Closing the window any way while it watches cancels the download, instead of letting it run
// on unseen.
void THttpDownloadForm::closeEvent(QCloseEvent* e) {
    if (m_watching) {
        m_watching = false;
        if (CancelRequested) CancelRequested();
    }
    TDialogForm::closeEvent(e);
}

void THttpDownloadForm::FormClose(QObject* /*Sender*/, TCloseAction& /*Action*/) {
    platform::Ui().SetCursor(platform::CursorShape::Default);
}

// Only a double click on the window's own surface (the frame around its panel) runs a transfer.
void THttpDownloadForm::mouseDoubleClickEvent(QMouseEvent* e) {
    if (childAt(e->position().toPoint()) == nullptr) FormDblClick(this);
}
