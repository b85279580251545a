#include "app/FirstPaint.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

// Watches one window for its next paint. The paint reaches the screen when the paint pass ends,
// so the work is posted from the paint event rather than run inside it.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget& window, std::function<void()> then) : QObject(&window), m_then(std::move(then)) {
        window.installEventFilter(this);
    }

    void Fire() {
        if (m_fired) return;
        m_fired = true;
        parent()->removeEventFilter(this);
        QTimer::singleShot(0, parent(), [then = std::move(m_then)] { then(); });
        deleteLater();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == parent() && e->type() == QEvent::Paint) Fire();
        return false;
    }

private:
    std::function<void()> m_then;
    bool m_fired = false;
};

} // namespace

void AfterNextPaint(QWidget& window, std::function<void()> then, std::chrono::milliseconds fallback) {
    QPointer<PaintWatch> watch = new PaintWatch(window, std::move(then));
    QTimer::singleShot(fallback, &window, [watch] {
        if (watch) watch->Fire();
    });
}

bool MilestonesWanted() {
    static const bool wanted = std::getenv("HENTRA_MILESTONES") != nullptr;
    return wanted;
}

void Milestone(const char* name) {
    if (!MilestonesWanted()) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::fprintf(stderr, "hentraEn milestone %s %lld.%06ld\n", name, static_cast<long long>(now.tv_sec),
                 now.tv_nsec / 1000);
    std::fflush(stderr);
}
