/*
 * Paints the window frame's pictures in code, each on a transparent canvas from PictureCanvas at
 * its logical size times ratio, then turns it into a pixmap. The small helpers below give every
 * picture the same antialiasing, the same round-capped pen and one shared way to draw a cross.
 * Each painter is ended before QPixmap::fromImage so the image is no longer being painted on when
 * it is converted. Coordinates are logical pixels, so the numbers hold at any ratio.
 */
#include "dialogs/Glyphs.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

// Dark enough to read on the light grey 0xDCDCDC header.
constexpr QRgb Ink = 0x262626;
constexpr QRgb SuiteGreen = 0x506050;
constexpr QRgb SuiteDarkGreen = 0x405040;
constexpr QRgb SuiteGold = 0xFFD700;
constexpr QRgb ApplyGreen = 0x2E8B3E;
constexpr QRgb CancelRed = 0xC0392B;

// A canvas sized in logical pixels; at ratio 2, 40 x 40 gives 80 x 80 real pixels.
QImage Canvas(int width, int height, qreal ratio) {
    return PictureCanvas(QSize(width, height), ratio);
}

void Smooth(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
}

// Round caps and joins keep the ends of crosses and check marks soft at thick widths.
QPen Stroke(QRgb colour, qreal width) {
    return QPen(QColor(colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Two diagonals of a square with half-side half; at centre (20, 20) and half 6 they run from (14,
// 14) to (26, 26) and from (14, 26) to (26, 14).
void Cross(QPainter& p, QPointF centre, qreal half) {
    p.drawLine(centre + QPointF(-half, -half), centre + QPointF(half, half));
    p.drawLine(centre + QPointF(-half, half), centre + QPointF(half, -half));
}

} // namespace

QPixmap CloseGlyph(qreal ratio) {
    QImage image = Canvas(40, 40, ratio);
    QPainter p(&image);
    Smooth(p);
    p.setPen(Stroke(Ink, 2.5));
    p.setBrush(Qt::NoBrush);
    // A radius of 14 with a 2.5 pen reaches 20 ± 15.25, so the ring stays inside the 40-pixel
    // canvas.
    p.drawEllipse(QPointF(20, 20), 14, 14);
    Cross(p, QPointF(20, 20), 6);
    p.end();
    return QPixmap::fromImage(image);
}

QPixmap MenuGlyph(qreal ratio) {
    QImage image = Canvas(40, 40, ratio);
    QPainter p(&image);
    Smooth(p);
    // Whole-pixel rows so the bars stay crisp at 1x.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(Ink));
    // Bars 3 high with an 8-pixel step; x from 9 to 31 leaves 9 pixels on each side.
    for (int y : {11, 19, 27})
        p.drawRoundedRect(QRectF(9, y, 22, 3), 1.5, 1.5);
    p.end();
    return QPixmap::fromImage(image);
}

QPixmap ApplyGlyph(qreal ratio) {
    QImage image = Canvas(32, 32, ratio);
    QPainter p(&image);
    Smooth(p);
    p.setPen(Stroke(ApplyGreen, 3.5));
    // Three points make the short and the long stroke of the check mark.
    p.drawPolyline(QPolygonF{{7, 16.5}, {13, 22.5}, {25, 9.5}});
    p.end();
    return QPixmap::fromImage(image);
}

QPixmap CancelGlyph(qreal ratio) {
    QImage image = Canvas(32, 32, ratio);
    QPainter p(&image);
    Smooth(p);
    p.setPen(Stroke(CancelRed, 3.5));
    Cross(p, QPointF(16, 16), 8);
    p.end();
    return QPixmap::fromImage(image);
}

QPixmap DownloadPicture(qreal ratio) {
    QImage image = Canvas(72, 55, ratio);
    QPainter p(&image);
    Smooth(p);

    // Tray: an open box with a slot, in the window's green-grey.
    QPainterPath tray;
    // An open U: the walls stand from y 30 down to the floor at y 49, with no top edge.
    tray.moveTo(12, 30);
    tray.lineTo(12, 49);
    tray.lineTo(60, 49);
    tray.lineTo(60, 30);
    p.setPen(QPen(QColor(SuiteDarkGreen), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tray);
    QLinearGradient base(QPointF(0, 38), QPointF(0, 49));
    base.setColorAt(0, QColor(SuiteGreen).lighter(150));
    base.setColorAt(1, QColor(SuiteGreen));
    p.setPen(Qt::NoPen);
    p.setBrush(base);
    // The 5-pixel pen puts the walls' inner edges at x 14.5 and 57.5 and the floor's at y 46.5, so
    // this fill exactly meets them.
    p.drawRect(QRectF(14.5, 40, 43, 6.5));

    // Arrow: gold like the suite's highlight, outlined so it holds on light grey.
    const QPolygonF arrow{{31, 3}, {41, 3}, {41, 22}, {50, 22}, {36, 38}, {22, 22}, {31, 22}};
    // The gradient spans the arrow's full height, from y 3 at the shaft's top to the tip at y 38.
    QLinearGradient gold(QPointF(0, 3), QPointF(0, 38));
    gold.setColorAt(0, QColor(SuiteGold).lighter(115));
    gold.setColorAt(1, QColor(0xD9A400));
    p.setPen(QPen(QColor(SuiteDarkGreen).darker(140), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    p.setBrush(gold);
    // Drawn after the tray, so the tip at y 38 lies over it rather than under it.
    p.drawPolygon(arrow);
    p.end();
    return QPixmap::fromImage(image);
}
