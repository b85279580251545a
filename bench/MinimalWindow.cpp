// The peer of the start-up benchmarks: the least a Qt program does to show a borderless window
// of the updater's size and paint it once; then it ends. With HENTRA_MILESTONES set it prints
// the time of that paint the way the updater does ("hentraEn milestone window-painted
// SECONDS.MICROSECONDS" on standard error).
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Once the window's first paint event has been handled (a zero timer runs after it, so after
// the backing store went to the screen), prints the milestone and quits.
class FirstPaint : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen) {
            seen = true;
            QTimer::singleShot(0, [] {
                if (std::getenv("HENTRA_MILESTONES") == nullptr) {
                    QApplication::quit();
                    return;
                }
                const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
                std::fprintf(stderr, "hentraEn milestone window-painted %lld.%06lld\n",
                             now / 1000000, now % 1000000);
                std::fflush(stderr);
                QApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setFixedSize(643, 716);
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    window.show();
    return app.exec();
}
