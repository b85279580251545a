/*
 * Places a started process into a new systemd transient scope through a chain of asynchronous
 * D-Bus calls. Start asks the bus daemon who owns the manager's name, and OwnerAnswered then
 * watches JobRemoved and sends Subscribe and StartTransientUnit. JobAnswered records the job path
 * that comes back, and OnJobRemoved matches removals of our unit against it. Removals that arrive
 * before that path is known wait in m_early. The single-shot timer started in Start bounds the
 * whole chain, and Finish, guarded by m_ended, reports at most once, stops the timer and drops the
 * signal connection.
 */
#include "app/TransientScope.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QList>
#include <QRandomGenerator>
#include <utility>

namespace {

const QString Manager = QStringLiteral("org.freedesktop.systemd1");
const QString ManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString ManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");

// A unit property as StartTransientUnit takes it: (sv).
struct UnitProperty {
    QString Name;
    QDBusVariant Value;
};
using UnitProperties = QList<UnitProperty>;

// An auxiliary unit started with the scope: (sa(sv)). None is, but the call's signature has them.
struct AuxiliaryUnit {
    QString Name;
    UnitProperties Properties;
};
using AuxiliaryUnits = QList<AuxiliaryUnit>;

} // namespace

// Lets QVariant::fromValue hold these structs; the macro specialises a template, so it has to
// stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(UnitProperty)
Q_DECLARE_METATYPE(AuxiliaryUnit)

namespace {

// The write and read operators, both of which qDBusRegisterMetaType needs, lay out UnitProperty as
// (sv) and AuxiliaryUnit as (sa(sv)).
QDBusArgument& operator<<(QDBusArgument& out, const UnitProperty& property) {
    out.beginStructure();
    out << property.Name << property.Value;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, UnitProperty& property) {
    in.beginStructure();
    in >> property.Name >> property.Value;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const AuxiliaryUnit& unit) {
    out.beginStructure();
    out << unit.Name << unit.Properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, AuxiliaryUnit& unit) {
    in.beginStructure();
    in >> unit.Name >> unit.Properties;
    in.endStructure();
    return in;
}

// The static local's initializer runs once per process, and C++ makes that thread-safe, so later
// constructors only pay a check. The list types are registered too, so a QList<UnitProperty> goes
// out as a(sv).
void RegisterWireTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<UnitProperty>();
        qDBusRegisterMetaType<UnitProperties>();
        qDBusRegisterMetaType<AuxiliaryUnit>();
        qDBusRegisterMetaType<AuxiliaryUnits>();
        return true;
    }();
    (void)registered;
}

// Desktop launchers name an application's scope "app-<launcher or id>-<random>.scope"; the random
// part keeps two windows opened one after another apart, from the system's own random source.
QString ScopeName() {
    // Zero-padded to 16 hex digits, so 0x1f gives "000000000000001f" and every name has the same
    // length.
    const quint64 random = QRandomGenerator::system()->generate64();
    return QStringLiteral("app-hentraen-%1.scope").arg(random, 16, 16, QChar('0'));
}

QDBusMessage StartTransientUnitCall(const QString& owner, const QString& unit, pid_t program) {
    // PIDs is an array of unsigned integers, so the one process id is wrapped in a one-element
    // list.
    const UnitProperties properties{
        {QStringLiteral("Description"),
         QDBusVariant(QStringLiteral("hentraEn, the Kveldor updater, opened from its desktop notice"))},
        {QStringLiteral("PIDs"), QDBusVariant(QVariant::fromValue(QList<uint>{static_cast<uint>(program)}))},
        // Gone once the window has ended, also when it failed: nothing is left to clean up by hand.
        {QStringLiteral("CollectMode"), QDBusVariant(QStringLiteral("inactive-or-failed"))},
    };
    QDBusMessage call = QDBusMessage::createMethodCall(owner, ManagerPath, ManagerInterface,
                                                       QStringLiteral("StartTransientUnit"));
    // The arguments follow StartTransientUnit's signature (ssa(sv)a(sa(sv))): unit name, job mode,
    // properties, auxiliary units.
    call << unit << QStringLiteral("fail") << QVariant::fromValue(properties)
         << QVariant::fromValue(AuxiliaryUnits{});
    return call;
}

// Gives, for example, "org.freedesktop.DBus.Error.AccessDenied: " followed by the bus's message.
std::string ErrorText(const QDBusMessage& reply) {
    const QDBusError error(reply);
    return error.name().toStdString() + ": " + error.message().toStdString();
}

} // namespace

// The timer is single-shot, so it fires at most once. A timeout after the end changes nothing,
// because Finish returns once m_ended is set.
TransientScope::TransientScope(QDBusConnection bus) : m_bus(std::move(bus)) {
    RegisterWireTypes();
    m_limit.setSingleShot(true);
    m_limit.setInterval(Patience);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        Fail("the service manager did not make the scope " + m_unit.toStdString() + " within " +
             std::to_string(Patience.count()) + " s");
    });
}

// The timer starts before any call, so Patience covers the owner lookup as well as the job. Each
// watcher is a child of this object, so destroying the object also deletes its pending watchers.
void TransientScope::Start(pid_t program, OnEnd onEnd) {
    m_onEnd = std::move(onEnd);
    m_program = program;
    m_unit = ScopeName();
    m_limit.start();
    // The owner is asked, never the name: a call to the name would let the bus start a manager.
    QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    owner << Manager;
    auto* asked = new QDBusPendingCallWatcher(m_bus.asyncCall(owner), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this, &TransientScope::OwnerAnswered);
}

// A missing owner is an answer, not an error: nothing is asked and the outcome is NoManager. Any
// other error fails.
void TransientScope::OwnerAnswered(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            Finish(ScopeOutcome::NoManager, {});
        else
            Fail("the bus did not say whether a service manager is on it: " + ErrorText(reply));
        return;
    }
    // The unique connection name, for example ":1.5"; every later call and the JobRemoved match
    // are addressed to it. Finish disconnects only when it is set.
    m_owner = reply.arguments().value(0).toString();
    // Watched before anything is asked, so the job's end cannot come unseen.
    if (!m_bus.connect(m_owner, ManagerPath, ManagerInterface, QStringLiteral("JobRemoved"), this,
                       SLOT(OnJobRemoved(uint, QDBusObjectPath, QString, QString)))) {
        // Nothing has been sent to the manager yet, so failing here leaves no job behind.
        Fail("cannot watch the service manager's jobs: " + m_bus.lastError().message().toStdString());
        return;
    }
    // The manager sends its job signals to subscribers alone. Both calls go out in this order on
    // one connection, so the subscription holds before the job exists.
    auto* subscribed =
        new QDBusPendingCallWatcher(m_bus.asyncCall(QDBusMessage::createMethodCall(
                                        m_owner, ManagerPath, ManagerInterface, QStringLiteral("Subscribe"))),
                                    this);
    connect(subscribed, &QDBusPendingCallWatcher::finished, this, &TransientScope::Subscribed);
    auto* started = new QDBusPendingCallWatcher(
        m_bus.asyncCall(StartTransientUnitCall(m_owner, m_unit, m_program)), this);
    connect(started, &QDBusPendingCallWatcher::finished, this, &TransientScope::JobAnswered);
}

// A successful answer needs nothing more; a refusal ends the attempt, because without a
// subscription the job's removal would never be seen.
void TransientScope::Subscribed(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    if (reply.type() == QDBusMessage::ErrorMessage)
        Fail("the service manager refused to report its jobs: " + ErrorText(reply));
}

// A refused call fails at once. A well-formed answer is exactly one object path, signature "o".
void TransientScope::JobAnswered(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusMessage reply = call->reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        Fail("the service manager refused the scope " + m_unit.toStdString() + ": " + ErrorText(reply));
        return;
    }
    const QList<QVariant> arguments = reply.arguments();
    if (arguments.size() != 1 || arguments.front().metaType() != QMetaType::fromType<QDBusObjectPath>()) {
        // The reason quotes the signature that did arrive, so an empty reply reads "answered
        // StartTransientUnit with  instead of a job".
        Fail("the service manager answered StartTransientUnit with " + reply.signature().toStdString() +
             " instead of a job");
        return;
    }
    m_job = arguments.front().value<QDBusObjectPath>().path();
    // The removal may have arrived before this answer; if it was buffered under this path, it ends
    // the job now.
    if (const auto early = m_early.find(m_job); early != m_early.end()) JobEnded(early->second);
}

// Removals for other units, and any that arrive after the end, are ignored. Until the job path is
// known, each removal of our unit is kept by path, and a later one with the same path overwrites
// it. After that, only our own path counts.
void TransientScope::OnJobRemoved(uint, const QDBusObjectPath& job, const QString& unit,
                                  const QString& result) {
    if (m_ended || unit != m_unit) return;
    if (m_job.isEmpty())
        m_early[job.path()] = result;
    else if (job.path() == m_job)
        JobEnded(result);
}

// Only "done" places the scope. Any other result, such as "failed", is reported with the result in
// quotes.
void TransientScope::JobEnded(const QString& result) {
    if (result == QLatin1String("done"))
        Finish(ScopeOutcome::Placed, {});
    else
        Fail("the service manager's job for the scope " + m_unit.toStdString() + " ended \"" +
             result.toStdString() + "\"");
}

void TransientScope::Fail(const std::string& reason) {
    Finish(ScopeOutcome::Failed, reason);
}

// The timer is stopped so it cannot fire later. The callback runs last, after all state is
// settled.
void TransientScope::Finish(ScopeOutcome outcome, const std::string& reason) {
    if (m_ended) return;
    m_ended = true;
    m_limit.stop();
    if (!m_owner.isEmpty())
        m_bus.disconnect(m_owner, ManagerPath, ManagerInterface, QStringLiteral("JobRemoved"), this,
                         SLOT(OnJobRemoved(uint, QDBusObjectPath, QString, QString)));
    if (m_onEnd) m_onEnd(outcome, reason);
}
