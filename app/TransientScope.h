#pragma once
// Moves a started program into a transient systemd scope of its own, as desktop launchers do, so
// it leaves the control group of whatever started it: the daily check's service, whose stop,
// restart and resource accounting would otherwise take the program along. Speaks to the user's
// service manager (org.freedesktop.systemd1) on the bus it is given: Subscribe, then
// StartTransientUnit "app-hentraen-<16 random hex digits>.scope" in mode "fail" with the
// program's process id, a description and CollectMode "inactive-or-failed". The scope is there
// once the job that call returns is removed with the result "done"; that is awaited at most
// Patience, since with the default kill mode systemd kills what is left in the service's group as
// soon as the check ends.
//
// Start() reports once through its callback, from the event loop of the calling thread; nothing
// is reported after the object is gone.
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>

class QDBusPendingCallWatcher;

enum class ScopeOutcome {
    Placed,    // the job ended "done"
    NoManager, // nobody owns org.freedesktop.systemd1 on the bus: nothing was asked
    Failed,    // an error answer, another job result, or no answer in time (the reason says which)
};

class TransientScope : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds Patience{5};
    using OnEnd = std::function<void(ScopeOutcome outcome, const std::string& reason)>;

    explicit TransientScope(QDBusConnection bus);

    void Start(pid_t program, OnEnd onEnd);

private slots:
    void OnJobRemoved(uint id, const QDBusObjectPath& job, const QString& unit, const QString& result);

private:
    void OwnerAnswered(QDBusPendingCallWatcher* call);
    void Subscribed(QDBusPendingCallWatcher* call);
    void JobAnswered(QDBusPendingCallWatcher* call);
    void JobEnded(const QString& result);
    void Fail(const std::string& reason);
    void Finish(ScopeOutcome outcome, const std::string& reason);

    QDBusConnection m_bus;
    OnEnd m_onEnd;
    pid_t m_program = -1;
    QString m_unit;
    QString m_owner;
    QString m_job;
    // Jobs of our unit removed before StartTransientUnit's answer named ours, with their results.
    std::map<QString, QString> m_early;
    QTimer m_limit;
    bool m_ended = false;
};
