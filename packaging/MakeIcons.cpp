// Build tool, not installed: draws the program's icon for the hicolor theme from the main
// window's own header picture (PaintHeaderPicture), as an SVG and as PNGs of the sizes asked.
//   make_icons OUTDIR ICONNAME SIZE...
// writes OUTDIR/scalable/apps/ICONNAME.svg and OUTDIR/<SIZE>x<SIZE>/apps/ICONNAME.png.
#include "app/Pictures.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QString>
#include <QSvgGenerator>
#include <algorithm>
#include <cstdio>

namespace {

// The square the icon shows: centred on what the picture covers (58 x 55, with margins), and
// a pixel and a half wider on every side so the tile's rim is not cut at small sizes.
QRectF IconSquare() {
    QImage picture(58, 55, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        PaintHeaderPicture(p);
    }
    int left = picture.width(), top = picture.height(), right = -1, bottom = -1;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(picture.pixel(x, y)) != 0) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x + 1);
                bottom = std::max(bottom, y + 1);
            }
    const qreal side = std::max(right - left, bottom - top) + 3;
    const QPointF centre((left + right) / 2.0, (top + bottom) / 2.0);
    return QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side);
}

// Paints the square of the picture onto a device of size x size units.
void PaintIcon(QPainter& p, const QRectF& square, int size) {
    p.scale(size / square.width(), size / square.height());
    p.translate(-square.topLeft());
    PaintHeaderPicture(p);
}

bool WriteSvg(const QString& file, const QRectF& square) {
    const int side = qRound(square.width());
    QSvgGenerator svg;
    svg.setFileName(file);
    svg.setTitle(QStringLiteral("hentraEn"));
    svg.setDescription(QStringLiteral("The icon of hentraEn, the program updater of the Kveldor suite"));
    // At 96 dots an inch the SVG's size is one pixel a unit: side x side pixels at 1x.
    svg.setResolution(96);
    svg.setSize(QSize(side, side));
    svg.setViewBox(QRect(0, 0, side, side));
    QPainter p;
    if (!p.begin(&svg)) return false;
    PaintIcon(p, square, side);
    return p.end();
}

bool WritePng(const QString& file, const QRectF& square, int size) {
    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    {
        QPainter p(&icon);
        PaintIcon(p, square, size);
    }
    return icon.save(file, "PNG");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_icons OUTDIR ICONNAME SIZE...\n");
        return 2;
    }
    // No window is shown; the platform is only there for the painter's defaults.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    const QRectF square = IconSquare();

    const QString scalable = out + QStringLiteral("/scalable/apps");
    if (!QDir().mkpath(scalable) || !WriteSvg(scalable + '/' + name + QStringLiteral(".svg"), square)) {
        std::fprintf(stderr, "make_icons: cannot write the SVG icon in %s\n", qPrintable(scalable));
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        bool number = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&number);
        if (!number || size < 16 || size > 1024) {
            std::fprintf(stderr, "make_icons: %s is no icon size\n", argv[i]);
            return 2;
        }
        const QString folder = out + QStringLiteral("/%1x%1/apps").arg(size);
        if (!QDir().mkpath(folder) || !WritePng(folder + '/' + name + QStringLiteral(".png"), square, size)) {
            std::fprintf(stderr, "make_icons: cannot write the %dx%d icon in %s\n", size, size, qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
