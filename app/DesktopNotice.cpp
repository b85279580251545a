#include "app/DesktopNotice.h"

#include "app/WindowStart.h"
#include "platform/Environment.h"
#include "platform/StartedProgram.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QTimer>
#include <QVariantMap>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

namespace {

const QString NoticeService = QStringLiteral("org.freedesktop.Notifications");
const QString NoticePath = QStringLiteral("/org/freedesktop/Notifications");
const QString NoticeInterface = QStringLiteral("org.freedesktop.Notifications");
const QString ConnectionName = QStringLiteral("hentraEn-notice");
const QString DesktopId = QStringLiteral("no.kveldor.hentraen");

// An address value keeps [-0-9A-Za-z_/.*] as they are and writes every other byte as %XX.
QString AddressValue(const std::string& text) {
    QString value;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || std::string_view("-_/.*").find(c) != std::string_view::npos)
            value += QChar(byte);
        else
            value += QStringLiteral("%%1").arg(byte, 2, 16, QChar('0'));
    }
    return value;
}

// Where libdbus itself looks: the variable, then the bus a systemd user session keeps in its
// runtime folder, which a timer's service may know without the variable. Never an X11
// autolaunch: a check run from a timer must not start a bus of its own.
std::optional<QString> SessionBusAddress() {
    const std::string address = platform::EnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.empty()) return QString::fromStdString(address);
    const std::string runtime = platform::EnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.empty()) return std::nullopt;
    const std::string socket = runtime + "/bus";
    std::error_code ignored;
    if (!std::filesystem::is_socket(socket, ignored)) return std::nullopt;
    return QStringLiteral("unix:path=") + AddressValue(socket);
}

// Servers that understand body markup read '&' and '<' as markup; our bodies are plain text, so
// those characters are written as what they are.
QString PlainBody(const std::string& text) {
    return QString::fromStdString(text)
        .replace('&', QStringLiteral("&amp;"))
        .replace('<', QStringLiteral("&lt;"))
        .replace('>', QStringLiteral("&gt;"));
}

QDBusMessage NotifyCall(const std::string& summary, const std::string& body) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(NoticeService, NoticePath, NoticeInterface, QStringLiteral("Notify"));
    const QStringList actions{QStringLiteral("default"), QStringLiteral("Open"), QStringLiteral("open"),
                              QStringLiteral("Open")};
    const QVariantMap hints{{QStringLiteral("desktop-entry"), DesktopId}};
    call << QStringLiteral("hentraEn") << 0U << DesktopId << QString::fromStdString(summary)
         << PlainBody(body) << actions << hints << -1;
    return call;
}

// One notice from its posting to its end. Signals are watched before the notice is posted, and
// those that arrive before the service has told its id are kept until it has, so an answer can
// never slip in between.
class NoticeWait : public QObject {
    Q_OBJECT

public:
    NoticeWait(QDBusConnection bus, std::string program, std::ostream& err)
        : m_bus(std::move(bus)), m_program(std::move(program)), m_err(err) {}

    int Run(const QDBusMessage& notify, std::chrono::milliseconds longestWait,
            std::function<void()> onPosted) {
        const bool watched =
            m_bus.connect(NoticeService, NoticePath, NoticeInterface, QStringLiteral("ActionInvoked"), this,
                          SLOT(OnActionInvoked(uint, QString))) &&
            m_bus.connect(NoticeService, NoticePath, NoticeInterface, QStringLiteral("NotificationClosed"),
                          this, SLOT(OnClosed(uint, uint)));
        if (!watched) {
            m_err << "No desktop notice: cannot watch the notification service's answers: "
                  << m_bus.lastError().message().toStdString() << '\n';
            return 1;
        }
        // The service that showed the notice going away takes the notice with it.
        QDBusServiceWatcher owner(NoticeService, m_bus, QDBusServiceWatcher::WatchForOwnerChange);
        connect(&owner, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString& oldOwner, const QString&) {
                    if (m_id && oldOwner == m_owner && !Answered()) End(0);
                });
        m_limit.setSingleShot(true);
        m_limit.setInterval(longestWait);
        connect(&m_limit, &QTimer::timeout, this, &NoticeWait::Withdraw);

        m_onPosted = std::move(onPosted);
        auto* posted = new QDBusPendingCallWatcher(m_bus.asyncCall(notify), this);
        connect(posted, &QDBusPendingCallWatcher::finished, this, &NoticeWait::Posted);
        return m_loop.exec();
    }

private slots:
    void OnActionInvoked(uint id, const QString& key) {
        if (Answered()) return;
        if (!m_id) {
            m_early.push_back({id, key});
        } else if (id == *m_id && (key == QLatin1String("open") || key == QLatin1String("default"))) {
            StartProgram();
        }
    }

    void OnClosed(uint id, uint) {
        if (Answered()) return;
        if (!m_id)
            m_early.push_back({id, std::nullopt});
        else if (id == *m_id)
            End(0);
    }

private:
    void Posted(QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QDBusError error(reply);
            m_err << (error.type() == QDBusError::ServiceUnknown
                          ? "No desktop notice: no notification service on the session bus: "
                          : "No desktop notice: the notification service refused it: ")
                  << error.name().toStdString() << ": " << error.message().toStdString() << '\n';
            End(1);
            return;
        }
        const QList<QVariant> arguments = reply.arguments();
        if (arguments.size() != 1 || arguments.front().metaType() != QMetaType::fromType<uint>()) {
            m_err << "No desktop notice: the notification service answered Notify with "
                  << reply.signature().toStdString() << " instead of an id\n";
            End(1);
            return;
        }
        m_id = arguments.front().toUInt();
        m_owner = reply.service();
        if (m_onPosted) m_onPosted();
        m_limit.start();
        for (const auto& [id, action] : std::exchange(m_early, {})) {
            if (action)
                OnActionInvoked(id, *action);
            else
                OnClosed(id, 0);
        }
    }

    // Nobody would act on the notice's button any more: take it off the screen, and end once the
    // service has had it (whatever it answers). Asked of the service that showed it, never of one
    // that took the name since, which knows nothing of this id.
    void Withdraw() {
        QDBusMessage close = QDBusMessage::createMethodCall(m_owner, NoticePath, NoticeInterface,
                                                            QStringLiteral("CloseNotification"));
        close << *m_id;
        auto* closed = new QDBusPendingCallWatcher(m_bus.asyncCall(close), this);
        connect(closed, &QDBusPendingCallWatcher::finished, this, [this] { End(0); });
    }

    // Once opened, the notice's other ends no longer count: the wait is the window start's.
    bool Answered() const { return m_ended || m_start != nullptr; }

    void StartProgram() {
        m_limit.stop();
        m_start = std::make_unique<WindowStart>(m_bus, m_err);
        m_start->Run(m_program.empty() ? platform::StartedProgram() : m_program,
                     [this](int status) { End(status); });
    }

    void End(int status) {
        if (m_ended) return;
        m_ended = true;
        m_limit.stop();
        m_loop.exit(status);
    }

    QDBusConnection m_bus;
    std::string m_program;
    std::ostream& m_err;
    QEventLoop m_loop;
    QTimer m_limit;
    std::optional<uint> m_id;
    QString m_owner;
    std::vector<std::pair<uint, std::optional<QString>>> m_early;
    std::function<void()> m_onPosted;
    bool m_ended = false;
    std::unique_ptr<WindowStart> m_start;
};

} // namespace

int ShowNotice(const std::string& summary, const std::string& body, std::ostream& err,
               const NoticeOptions& options) {
    const std::optional<QString> address = SessionBusAddress();
    if (!address) {
        err << "No desktop notice: no session bus (DBUS_SESSION_BUS_ADDRESS is not set and "
               "$XDG_RUNTIME_DIR/bus is no bus)\n";
        return 1;
    }
    int status = 1;
    {
        const QDBusConnection bus = QDBusConnection::connectToBus(*address, ConnectionName);
        if (!bus.isConnected()) {
            err << "No desktop notice: cannot connect to the session bus at " << address->toStdString()
                << ": " << bus.lastError().message().toStdString() << '\n';
        } else {
            NoticeWait wait(bus, options.Program, err);
            status = wait.Run(NotifyCall(summary, body), options.LongestWait, options.OnPosted);
        }
    }
    QDBusConnection::disconnectFromBus(ConnectionName);
    return status;
}

int ShowNewVersionsNotice(const std::vector<std::string>& captions, std::ostream& err,
                          const NoticeOptions& options) {
    if (captions.empty()) return 0;
    std::string names;
    for (const std::string& caption : captions)
        names += (names.empty() ? "" : ", ") + caption;
    return ShowNotice("New versions of Kveldor programs", names, err, options);
}

#include "DesktopNotice.moc"
