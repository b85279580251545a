// Build tool, not installed: draws the program's icon for the hicolor theme from the main
// window's own header picture (PaintHeaderPicture), as an SVG and as PNGs of the sizes asked.
//   make_icons OUTDIR ICONNAME SIZE...
// writes OUTDIR/scalable/apps/ICONNAME.svg and OUTDIR/<SIZE>x<SIZE>/apps/ICONNAME.png.
#include "app/Pictures.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgGenerator>
#include <cstdio>

namespace {

// The SVG's own size in pixels at 1x: about the header picture's.
constexpr int SvgSide = 56;

bool WriteSvg(const QString& file, int side) {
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
    PaintProgramIcon(p, side);
    return p.end();
}

bool WritePng(const QString& file, int size) {
    return ProgramIcon(size).save(file, "PNG");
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

    const QString scalable = out + QStringLiteral("/scalable/apps");
    if (!QDir().mkpath(scalable) || !WriteSvg(scalable + '/' + name + QStringLiteral(".svg"), SvgSide)) {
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
        if (!QDir().mkpath(folder) || !WritePng(folder + '/' + name + QStringLiteral(".png"), size)) {
            std::fprintf(stderr, "make_icons: cannot write the %dx%d icon in %s\n", size, size, qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
