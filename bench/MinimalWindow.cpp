// The peer of the start-up benchmark: the least a Qt program does to show a borderless window
// of the updater's size, then end as soon as it is shown.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setFixedSize(643, 716);
    window.show();
    QTimer::singleShot(0, &app, &QApplication::quit);
    return app.exec();
}
