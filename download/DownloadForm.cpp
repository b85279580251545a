#include "download/HttpDownload.h"

#include "dialogs/Application.h"
#include "dialogs/Fonts.h"
#include "dialogs/Glyphs.h"
#include "download/Verification.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/LockedOutputFile.h"
#include "platform/StreamDigest.h"
#include "platform/UiServices.h"
#include "runtime/textfil.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QProgressBar>
#include <QVBoxLayout>
#include <climits>
#include <ctime>
#include <stdexcept>

THttpDownloadForm* HttpDownloadForm = nullptr;

THttpDownloadForm* EnsureDownloadForm() {
    if (HttpDownloadForm == nullptr) HttpDownloadForm = CreateForm<THttpDownloadForm>();
    return HttpDownloadForm;
}

THttpDownloadForm::THttpDownloadForm(QWidget* parent)
    : TDialogForm(QStringLiteral("HttpDownloadForm"), parent), IdHTTP1(std::make_unique<platform::HttpClient>()) {
    HeaderLabel->setText(QStringLiteral("Laster ned . . . "));
    Image1 = new QLabel(Headerpanel);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(DownloadPicture());
    Image1->setFixedSize(72, 55);
    Image1->setAlignment(Qt::AlignCenter);
    Headerpanel->layout()->addWidget(Image1);
    BuildPanel();
    setFixedSize(778, 169);

    IdHTTP1->Work.Begin = [this](std::int64_t expected) { IdHTTP1WorkBegin(this, 0, expected); };
    IdHTTP1->Work.Progress = [this](std::int64_t count) { IdHTTP1Work(this, 0, count); };
    IdHTTP1->Work.End = [this] { IdHTTP1WorkEnd(this, 0); };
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

namespace {

// A failure whose reason the user is told after the URL; every other failure is told as the URL
// alone, its technical cause going to the session log.
class DownloadRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

const char* const NoLengthReason = "the server did not say how long the file is";
// The verdict of a check the user cancelled: told as a plain failed download.
const char* const CancelledReason = "cancelled";

// A date more than a day ahead of our clock is a wrong server clock; stamped on the file, it would
// hide every later update of the same size.
constexpr std::int64_t FutureAllowance = 24 * 60 * 60;

bool TrustedDate(std::int64_t instant) {
    return instant <= static_cast<std::int64_t>(std::time(nullptr)) + FutureAllowance;
}

// The reason the user reads for a failed transfer; empty when the URL alone says enough.
std::string ReasonOf(const std::exception& error) {
    if (dynamic_cast<const DownloadRefusal*>(&error) != nullptr) return error.what();
    const auto* http = dynamic_cast<const platform::HttpError*>(&error);
    if (http != nullptr && http->Failure() == platform::HttpError::Kind::Compressed)
        return "the server sent the file compressed";
    return {};
}

} // namespace

void THttpDownloadForm::FormDblClick(QObject* /*Sender*/) {
    if (!DownloadPath.empty() && DownloadPath.back() != '/') DownloadPath += '/';
    const std::string target = DownloadPath + DownloadFile;
    setWindowTitle(QStringLiteral("Hentra 11.46/64 (3069)"));
    DownLoadResult = false;
    show();
    LFileName->setText(QString::fromStdString(DownloadFile));
    LFileName->repaint();
    LPercent->setText(QStringLiteral("0%"));
    ProgressBar1->setValue(0);
    LPercent->repaint();
    platform::Ui().SetCursor(platform::CursorShape::Busy);

    // A setting meant to name trusted keys that names none must not turn checking off.
    if (CurrentTrust() == TrustState::UnusableSetting) {
        Fail("Error downloading: " + DownloadURL + ": " + UnusableSettingReason());
        return;
    }

    // The lock on the ".part" file holds until it has taken the old file's place, so a second
    // updater cannot empty it in between.
    std::optional<platform::LockedOutputFile> part;
    std::optional<platform::StreamDigest> digest;
    if (CurrentTrust() == TrustState::Keys) digest.emplace();
    // A checked download keeps the window up, cancellable, until its verdict.
    m_checkFollows = digest.has_value();
    try {
        part.emplace(target + ".part");
        Fetch(*part, digest ? &*digest : nullptr);
    } catch (const std::exception& error) {
        // Whatever failed, the old file is untouched; the partial ".part" stays for inspection and
        // is emptied by the next attempt.
        part.reset();
        m_checkFollows = false;
        LogProc("Download of " + DownloadURL + " failed: " + error.what());
        const std::string reason = ReasonOf(error);
        Fail("Error downloading: " + DownloadURL + (reason.empty() ? "" : ": " + reason));
        return;
    }
    if (!digest) {
        Replace(*part, target);
        return;
    }
    const SignatureVerdict verdict = Verify(*part, digest->Finish());
    if (!verdict.Refusal.empty()) {
        // Content that failed its check is never kept where it could be started or installed.
        part->Discard();
        Fail("Error downloading: " + DownloadURL + (verdict.Refusal == CancelledReason ? "" : ": " + verdict.Refusal));
        return;
    }
    Replace(*part, target);
}

// The signature check, with the window up and its close cancelling until the verdict; then the
// accepted signing time is saved before anything takes the old file's place.
SignatureVerdict THttpDownloadForm::Verify(const platform::LockedOutputFile& part, const platform::Digest& digest) {
    SignatureVerdict verdict;
    {
        struct Done {
            THttpDownloadForm& Form;
            ~Done() {
                Form.m_checkFollows = false;
                Form.m_cancellable = false;
            }
        } done{*this};
        m_cancellable = true;
        verdict = VerifyDownload(DownloadURL, *IdHTTP1, digest, part);
        if (m_cancelledByUser) return {CancelledReason, 0};
    }
    close();
    if (verdict.Refusal.empty() && !RecordAcceptedSignature(SignedName(DownloadURL), verdict.Timestamp))
        verdict.Refusal = UnrecordedSignatureReason;
    return verdict;
}

void THttpDownloadForm::Fetch(platform::LockedOutputFile& part, platform::StreamDigest* digest) {
    m_cancellable = true;
    m_cancelledByUser = false;
    struct Done {
        bool& Flag;
        ~Done() { Flag = false; }
    } done{m_cancellable};
    const platform::HttpResponse head = IdHTTP1->Head(DownloadURL);
    m_lastModified = head.LastModified;
    std::int64_t received = 0;
    const platform::HttpResponse response = IdHTTP1->Get(DownloadURL, [&](std::string_view piece) {
        part.Write(piece);
        if (digest != nullptr) digest->Add(piece);
        received += static_cast<std::int64_t>(piece.size());
    });
    CheckWhole(response, head, received);
    part.Sync();
}

// A body is whole only when its length is known and reached: a connection that closes early
// looks, to the protocol, exactly like a body without a length that has ended.
void THttpDownloadForm::CheckWhole(const platform::HttpResponse& get, const platform::HttpResponse& head,
                                   std::int64_t received) {
    if (get.ContentLength >= 0) {
        if (received != get.ContentLength) throw std::runtime_error("the body is shorter than its Content-Length");
        return;
    }
    if (get.Framed) return;
    if (head.ContentLength < 0) throw DownloadRefusal(NoLengthReason);
    if (received != head.ContentLength)
        throw DownloadRefusal("the transfer ended after " + std::to_string(received) + " of " +
                              std::to_string(head.ContentLength) + " bytes");
}

// The ".part" file takes the old file's place in one step, so the old program is there until the
// new one is. A replacement that does not happen is a failure the user must hear about, never a
// silent success. The date goes to the open file, so it lands on what was written even if the
// name is taken over meanwhile.
bool THttpDownloadForm::Replace(platform::LockedOutputFile& part, const std::string& target) {
    const std::string partName = target + ".part";
    if (part.MoveTo(target) != 0) {
        Fail("Unable to rename " + partName + " --> " + target + DownloadURL);
        return false;
    }
    if (m_lastModified && TrustedDate(*m_lastModified))
        part.SetModifiedTime(*m_lastModified);
    else if (m_lastModified)
        LogProc("The server dates " + DownloadURL + " more than a day ahead (" + std::to_string(*m_lastModified) +
                "); the file keeps the time it was written");
    platform::Ui().SetCursor(platform::CursorShape::Default);
    DownLoadResult = true;
    return true;
}

void THttpDownloadForm::Fail(const std::string& message) {
    platform::Ui().SetCursor(platform::CursorShape::Default);
    platform::Ui().ShowMessage(message, "hentraEn");
    close();
}

void THttpDownloadForm::IdHTTP1WorkBegin(QObject* /*ASender*/, int /*AWorkMode*/, std::int64_t AWorkCountMax) {
    DownLoadSize = AWorkCountMax;
    // The bar counts in int; very large files are shown in coarser steps. An unknown size shows
    // the bar's busy pattern.
    m_progressScale = AWorkCountMax > INT_MAX ? AWorkCountMax / INT_MAX + 1 : 1;
    ProgressBar1->setRange(0, AWorkCountMax > 0 ? static_cast<int>(AWorkCountMax / m_progressScale) : 0);
}

void THttpDownloadForm::IdHTTP1Work(QObject* /*ASender*/, int /*AWorkMode*/, std::int64_t AWorkCount) {
    // The event loop runs while the body arrives, so clicks and repaints need no pumping here.
    if (ProgressBar1->maximum() > 0) ProgressBar1->setValue(static_cast<int>(AWorkCount / m_progressScale));
    if (DownLoadSize > 0) LPercent->setText(QString::number(AWorkCount * 100 / DownLoadSize) + QStringLiteral("%"));
    repaint();
}

void THttpDownloadForm::IdHTTP1WorkEnd(QObject* /*ASender*/, int /*AWorkMode*/) {
    if (m_checkFollows) return;
    m_cancellable = false;
    close();
}

void THttpDownloadForm::closeEvent(QCloseEvent* e) {
    if (m_cancellable) {
        m_cancellable = false;
        m_cancelledByUser = true;
        IdHTTP1->Disconnect();
    }
    TDialogForm::closeEvent(e);
}

void THttpDownloadForm::ShowAsking(const std::string& file) {
    setWindowTitle(QStringLiteral("Hentra 11.46/64 (3069)"));
    LFileName->setText(QString::fromStdString(file));
    LPercent->setText(QStringLiteral("0%"));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    m_cancellable = true;
    m_cancelledByUser = false;
    show();
}

void THttpDownloadForm::Settled() {
    m_cancellable = false;
}

void THttpDownloadForm::CloseImageClick(QObject* Sender) {
    TDialogForm::CloseImageClick(Sender);
    IdHTTP1->Disconnect();
}

void THttpDownloadForm::FormClose(QObject* /*Sender*/, TCloseAction& /*Action*/) {
    platform::Ui().SetCursor(platform::CursorShape::Default);
}

// Only a double click on the window's own surface (the frame around its panel) runs a transfer.
void THttpDownloadForm::mouseDoubleClickEvent(QMouseEvent* e) {
    if (childAt(e->position().toPoint()) == nullptr) FormDblClick(this);
}
