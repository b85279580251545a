#include "app/Pictures.h"

#include <QImage>
#include <QLineF>
#include <QLinearGradient>
#include <QPainter>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QRadialGradient>
#include <QTransform>
#include <QtMath>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

// The window's own colours, so the pictures sit in its palette.
constexpr QRgb SuiteGreen = 0x506050;
constexpr QRgb SuiteFrame = 0x101010;
constexpr QRgb SuiteGold = 0xFFD700;

// One tone per catalogue group, muted to sit beside the green-grey window.
constexpr QRgb Administrative = 0x3F6C93;
constexpr QRgb Technical = 0x4E8056;
constexpr QRgb SmallTools = 0xB27B2C;
constexpr QRgb SystemAdministration = 0x9A4646;
constexpr QRgb Neutral = 0x8C8C8C;

const QColor ShadowColour(0, 0, 0, 70);

constexpr QSize IconSize(50, 44);
constexpr QRectF TileRect(5.5, 2.5, 39, 39);
constexpr QPointF TileCentre(25, 22);

QImage Canvas(QSize size, qreal ratio = 1) {
    return PictureCanvas(size, ratio);
}

void Smooth(QPainter& p) {
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
}

QPen Stroke(const QColor& colour, qreal width) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void WhiteStroke(QPainter& p, qreal width = 2) {
    p.setPen(Stroke(Qt::white, width));
    p.setBrush(Qt::NoBrush);
}

void WhiteFill(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
}

// Holes in the white pictogram let the tile's gradient show through unchanged.
void Punch(QPainter& p) {
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
}
void Unpunch(QPainter& p) {
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void Tile(QPainter& p, const QRectF& rect, const QColor& tone, qreal radius) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(rect.translated(0, 1.5), radius, radius);
    QLinearGradient fill(rect.topLeft(), rect.bottomLeft());
    fill.setColorAt(0, tone.lighter(135));
    fill.setColorAt(1, tone.darker(118));
    p.setBrush(fill);
    p.setPen(QPen(tone.darker(170), 1));
    p.drawRoundedRect(rect, radius, radius);
    // A faint inner rim gives the tile some depth.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 60), 1));
    p.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
}

// White pictogram with a soft shadow, so it stays legible on the lighter top of the tile. The
// shadow falls one pixel down, or drop pixels where the picture is drawn scaled.
void Stamp(QPainter& p, const QImage& pictogram, QPointF drop = QPointF(0, 1)) {
    QImage shadow = pictogram;
    {
        QPainter s(&shadow);
        s.setCompositionMode(QPainter::CompositionMode_SourceIn);
        s.fillRect(shadow.rect(), ShadowColour);
    }
    p.drawImage(drop, shadow);
    p.drawImage(QPointF(0, 0), pictogram);
}

// --- Badge lettering: a pixel font, because 5 px letters must be crisp at 1x. ---

struct PixelLetter {
    char letter;
    int width;
    std::array<std::uint8_t, 5> rows; // leftmost pixel is bit 3
};

constexpr std::array<PixelLetter, 3> Letters{{
    {'N', 4, {0b1001, 0b1101, 0b1011, 0b1001, 0b1001}},
    {'O', 4, {0b0110, 0b1001, 0b1001, 0b1001, 0b0110}},
    {'E', 3, {0b1110, 0b1000, 0b1100, 0b1000, 0b1110}},
}};

const PixelLetter* FindLetter(char c) {
    for (const PixelLetter& l : Letters)
        if (l.letter == c) return &l;
    return nullptr;
}

int TextWidth(std::string_view text) {
    int width = 0;
    for (char c : text)
        if (const PixelLetter* l = FindLetter(c)) width += l->width + 1;
    return width > 0 ? width - 1 : 0;
}

void PixelText(QPainter& p, int x, int y, std::string_view text, const QColor& colour) {
    for (char c : text) {
        const PixelLetter* l = FindLetter(c);
        if (!l) continue;
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < l->width; ++col)
                if (l->rows[static_cast<std::size_t>(row)] & (0b1000 >> col))
                    p.fillRect(x + col, y + row, 1, 1, colour);
        x += l->width + 1;
    }
}

void Badge(QPainter& p, std::string_view text) {
    const int width = TextWidth(text) + 5;
    const QRectF pill(IconSize.width() - 1 - width, IconSize.height() - 11, width, 10);
    p.setPen(QPen(QColor(255, 255, 255, 200), 1));
    p.setBrush(QColor(SuiteFrame));
    p.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    PixelText(p, static_cast<int>(pill.left()) + 3, static_cast<int>(pill.top()) + 3, text, Qt::white);
}

// --- Pictograms: white, in a 24 x 24 box centred on the origin. ---

void Ledger(QPainter& p) {
    WhiteStroke(p);
    p.drawRoundedRect(QRectF(-10, -8, 20, 19), 2, 2);
    WhiteFill(p);
    p.drawRect(QRectF(-10, -8, 20, 5));
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawRect(QRectF(-7 + col * 5, -0.5 + row * 5, 4, 3));
    // The binder rings stand out from the page, so they are cut free of it.
    Punch(p);
    p.setPen(Stroke(Qt::black, 5));
    p.drawLine(QPointF(-5, -11), QPointF(-5, -6));
    p.drawLine(QPointF(5, -11), QPointF(5, -6));
    Unpunch(p);
    WhiteStroke(p, 2.5);
    p.drawLine(QPointF(-5, -11.5), QPointF(-5, -6));
    p.drawLine(QPointF(5, -11.5), QPointF(5, -6));
}

void Eye(QPainter& p) {
    QPainterPath outline;
    outline.moveTo(-12, 0);
    outline.quadTo(0, -13, 12, 0);
    outline.quadTo(0, 13, -12, 0);
    WhiteStroke(p);
    p.drawPath(outline);
    WhiteFill(p);
    p.drawEllipse(QPointF(0, 0), 5, 5);
    Punch(p);
    p.drawEllipse(QPointF(0, 0), 2, 2);
    Unpunch(p);
}

void Person(QPainter& p, QPointF head, qreal size) {
    p.drawEllipse(head, size, size);
    const QRectF shoulders(head.x() - 2 * size, head.y() + 1.6 * size, 4 * size, 4 * size);
    QPainterPath body;
    body.moveTo(shoulders.left(), shoulders.center().y());
    body.arcTo(shoulders, 180, -180);
    body.closeSubpath();
    p.drawPath(body);
}

void People(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 170));
    Person(p, QPointF(-5, -6), 3.5);
    // A ring cut around the front figure keeps the two apart.
    Punch(p);
    p.setBrush(Qt::black);
    p.setPen(Stroke(Qt::black, 3));
    Person(p, QPointF(3, -3), 4);
    Unpunch(p);
    WhiteFill(p);
    Person(p, QPointF(3, -3), 4);
    // Clip the figures where the box ends, as a bust.
    Punch(p);
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(-14, 11, 28, 6));
    Unpunch(p);
}

void Calculator(QPainter& p) {
    WhiteStroke(p);
    p.drawRoundedRect(QRectF(-8, -11, 16, 22), 2.5, 2.5);
    WhiteFill(p);
    p.drawRect(QRectF(-5, -8, 10, 4));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            p.drawRect(QRectF(-5 + col * 4, -1 + row * 3.5, 2, 2));
}

void BrickWall(QPainter& p) {
    // Whole-pixel joints, half a brick apart row to row, so the bond reads at 1x.
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(-12, -9, 24, 18));
    p.drawLine(QPointF(-12, -3), QPointF(12, -3));
    p.drawLine(QPointF(-12, 3), QPointF(12, 3));
    p.drawLine(QPointF(0, -9), QPointF(0, -3));
    p.drawLine(QPointF(-6, -3), QPointF(-6, 3));
    p.drawLine(QPointF(6, -3), QPointF(6, 3));
    p.drawLine(QPointF(0, 3), QPointF(0, 9));
}

void LineChart(QPainter& p) {
    const QPolygonF points{{-11, 8}, {-4, -1}, {2, 4}, {11, -8}};
    WhiteStroke(p, 2);
    p.drawPolyline(points);
    for (QPointF point : points) {
        Punch(p);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(point, 4, 4);
        Unpunch(p);
        WhiteStroke(p, 2);
        p.drawEllipse(point, 2.5, 2.5);
    }
}

void MapPin(QPainter& p) {
    WhiteStroke(p, 2);
    p.drawEllipse(QPointF(0, 8), 10, 3.5);
    QPainterPath pin;
    pin.moveTo(0, 9);
    pin.arcTo(QRectF(-7, -13, 14, 14), 215, -250);
    pin.closeSubpath();
    Punch(p);
    p.setPen(Stroke(Qt::black, 4));
    p.setBrush(Qt::black);
    p.drawPath(pin);
    Unpunch(p);
    WhiteFill(p);
    p.drawPath(pin);
    Punch(p);
    p.drawEllipse(QPointF(0, -6), 2.5, 2.5);
    Unpunch(p);
}

void Hammer(QPainter& p) {
    p.save();
    p.translate(1, 1);
    p.rotate(-40);
    WhiteFill(p);
    p.drawRoundedRect(QRectF(-1.75, -7, 3.5, 20), 1.5, 1.5);
    // Striking face on the left, head tapering to a peen on the right.
    p.drawRoundedRect(QRectF(-11, -13.5, 5, 9), 1, 1);
    p.drawPolygon(QPolygonF{{-7, -12}, {8, -10.75}, {9, -9}, {8, -7.25}, {-7, -6}});
    p.restore();
}

void SumSign(QPainter& p) {
    p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF{{8, -7}, {8, -10}, {-8, -10}, {1, 0}, {-8, 10}, {8, 10}, {8, 7}});
}

void Mirror(QPainter& p) {
    QPen axis(Qt::white, 1.5, Qt::CustomDashLine, Qt::FlatCap);
    axis.setDashPattern({2, 1.5});
    p.setPen(axis);
    p.drawLine(QPointF(0, -12), QPointF(0, 12));
    WhiteFill(p);
    p.drawPolygon(QPolygonF{{-3, -8}, {-3, 9}, {-12, 9}});
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 1.75, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.drawPolygon(QPolygonF{{3.9, -5.5}, {3.9, 8.1}, {10, 8.1}});
}

void Pen(QPainter& p) {
    WhiteStroke(p, 2);
    QPainterPath scribble;
    scribble.moveTo(-11, 10);
    scribble.cubicTo(-7, 6, -5, 13, -1, 10);
    scribble.cubicTo(2, 8, 4, 11, 7, 10);
    p.drawPath(scribble);
    p.save();
    p.translate(-6, 5);
    p.rotate(45);
    WhiteFill(p);
    // Nib at the origin, body running up and to the right.
    p.drawPolygon(QPolygonF{{0, 0}, {-3, -5}, {3, -5}});
    p.drawRoundedRect(QRectF(-3, -19, 6, 13), 1, 1);
    p.restore();
}

void Sliders(QPainter& p) {
    constexpr std::array<QPointF, 3> Knobs{{{-8, -4}, {0, 5}, {8, -7}}};
    WhiteStroke(p, 2);
    for (QPointF knob : Knobs)
        p.drawLine(QPointF(knob.x(), -11), QPointF(knob.x(), 11));
    for (QPointF knob : Knobs) {
        const QRectF cap(knob.x() - 3, knob.y() - 2.5, 6, 5);
        Punch(p);
        p.setPen(Stroke(Qt::black, 3));
        p.setBrush(Qt::black);
        p.drawRoundedRect(cap, 1.5, 1.5);
        Unpunch(p);
        WhiteFill(p);
        p.drawRoundedRect(cap, 1.5, 1.5);
    }
}

void Shield(QPainter& p) {
    QPainterPath shield;
    shield.moveTo(0, -12);
    shield.lineTo(10, -8.5);
    shield.lineTo(10, -1);
    shield.cubicTo(10, 6, 5, 10, 0, 12);
    shield.cubicTo(-5, 10, -10, 6, -10, -1);
    shield.lineTo(-10, -8.5);
    shield.closeSubpath();
    WhiteFill(p);
    p.drawPath(shield);
    Punch(p);
    p.setPen(QPen(Qt::black, 2.75, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF{{-5, 0}, {-1.5, 4}, {5.5, -4}});
    Unpunch(p);
}

void PingWaves(QPainter& p) {
    const QPointF source(-9, 9);
    WhiteFill(p);
    p.drawEllipse(source, 3, 3);
    WhiteStroke(p, 2.25);
    for (qreal radius : {8.0, 14.0, 20.0})
        p.drawArc(QRectF(source.x() - radius, source.y() - radius, 2 * radius, 2 * radius), 0, 90 * 16);
}

void Footprint(QPainter& p, QPointF at, qreal angle, bool left) {
    p.save();
    p.translate(at);
    p.rotate(angle);
    p.scale(left ? -1 : 1, 1);
    QPainterPath sole;
    sole.moveTo(0, -7);
    sole.cubicTo(3.5, -7, 4, -2, 3, 1);
    sole.cubicTo(2.5, 3, -2.5, 3, -3, 1);
    sole.cubicTo(-3.5, -2, -3, -7, 0, -7);
    p.drawPath(sole);
    p.drawEllipse(QPointF(0, 6), 2.5, 2.5);
    p.restore();
}

void Footprints(QPainter& p) {
    WhiteFill(p);
    Footprint(p, QPointF(-5.5, 3), -12, true);
    Footprint(p, QPointF(5.5, -5), 12, false);
}

void Window(QPainter& p) {
    p.setPen(Stroke(QColor(255, 255, 255, 210), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(-10, -8, 20, 16), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 210));
    p.drawRect(QRectF(-10, -8, 20, 5));
}

using Pictogram = void (*)(QPainter&);

struct Design {
    std::string_view file;
    QRgb tone;
    Pictogram draw;
    std::string_view badge;
};

constexpr std::array<Design, 17> Designs{{
    {"Ledv11.exe", Administrative, Ledger, "NO"},
    {"Ledv11en.exe", Administrative, Ledger, "EN"},
    {"Vokta.exe", Administrative, Eye, {}},
    {"Mennly.exe", Administrative, People, {}},
    {"tuvmain.exe", Technical, Calculator, {}},
    {"fugor8.exe", Technical, BrickWall, {}},
    {"Linor.exe", Technical, LineChart, {}},
    {"Markolt.exe", Technical, MapPin, {}},
    {"dunka.exe", SmallTools, Hammer, {}},
    {"regna.exe", SmallTools, SumSign, {}},
    {"speila32.exe", SmallTools, Mirror, {}},
    {"skrivo.exe", SmallTools, Pen, {}},
    {"Ledv6Styra.exe", SystemAdministration, Sliders, {}},
    {"Sikra.exe", SystemAdministration, Shield, {}},
    {"SikraEn.exe", SystemAdministration, Shield, "EN"},
    {"pingra.exe", SystemAdministration, PingWaves, {}},
    {"spora.exe", SystemAdministration, Footprints, {}},
}};

constexpr Design UnknownDesign{{}, Neutral, Window, {}};

const Design& FindDesign(std::string_view fileName) {
    for (const Design& d : Designs)
        if (d.file == fileName) return d;
    return UnknownDesign;
}

QImage PictogramLayer(QSize size, QPointF centre, Pictogram draw, qreal ratio) {
    QImage layer = Canvas(size, ratio);
    QPainter p(&layer);
    Smooth(p);
    p.translate(centre);
    draw(p);
    return layer;
}

// A circling arrow: an open arc with its head laid along the arc's end.
void RefreshArrow(QPainter& p, QPointF centre, qreal radius, const QColor& colour, qreal width) {
    constexpr qreal StartDegrees = 135;
    constexpr qreal SpanDegrees = 235;
    const QRectF circle(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(circle, static_cast<int>(StartDegrees * 16), static_cast<int>(SpanDegrees * 16));

    const qreal end = qDegreesToRadians(StartDegrees + SpanDegrees);
    const QPointF outward(std::cos(end), -std::sin(end));
    const QPointF ahead(-std::sin(end), -std::cos(end));
    const QPointF base = centre + outward * radius;
    const qreal h = width * 1.9;
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF{base + outward * h, base + ahead * h * 1.4, base - outward * h});
}

// The suite's letter on the header tile, in a box centred on the origin. Its strokes run past the
// box, which cuts them, so the letter ends square on its top and base lines.
constexpr QRectF LetterBox(-14, -14, 28, 28);
constexpr std::array<QLineF, 3> LetterStrokes{{
    {QPointF(-8, -16), QPointF(-8, 16)},
    {QPointF(11, -16), QPointF(-5.5, 1)},
    {QPointF(-1.5, -2.5), QPointF(10, 16)},
}};

QPen LetterPen() {
    return QPen(Qt::white, 5.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
}

void Letter(QPainter& p) {
    p.setClipRect(LetterBox);
    p.setPen(LetterPen());
    for (const QLineF& stroke : LetterStrokes)
        p.drawLine(stroke);
}

// The letter as one filled shape, for devices that keep shapes rather than pixels.
QPainterPath LetterOutline() {
    QPainterPathStroker stroker(LetterPen());
    QPainterPath outline;
    for (const QLineF& stroke : LetterStrokes) {
        QPainterPath line(stroke.p1());
        line.lineTo(stroke.p2());
        outline = outline.united(stroker.createStroke(line));
    }
    QPainterPath box;
    box.addRect(LetterBox);
    return outline.intersected(box);
}

// The letter, white with the pictograms' shadow. On pixels it goes through a layer as the
// pictograms do (where strokes overlap they stay one shape under the shadow), made at the
// device's own pixels (and pixel ratio) so a scaled picture stays sharp. An SVG gets the letter's
// outline, which looks the same and stays a shape.
void StampLetter(QPainter& p, QPointF centre) {
    if (p.paintEngine()->type() != QPaintEngine::Raster) {
        const QPainterPath letter = LetterOutline().translated(centre);
        p.fillPath(letter.translated(0, 1), ShadowColour);
        p.fillPath(letter, Qt::white);
        return;
    }
    // The device's pixel ratio stays under every transform of a painter, so the layer carries the
    // same ratio and the painters share the rest (the world transform).
    const QTransform toLayer = p.worldTransform();
    QImage layer = Canvas(QSize(p.device()->width(), p.device()->height()));
    layer.setDevicePixelRatio(p.device()->devicePixelRatio());
    {
        QPainter l(&layer);
        Smooth(l);
        l.setWorldTransform(toLayer);
        l.translate(centre);
        Letter(l);
    }
    p.save();
    p.resetTransform();
    Stamp(p, layer, toLayer.map(QPointF(0, 1)) - toLayer.map(QPointF(0, 0)));
    p.restore();
}

} // namespace

void PaintHeaderPicture(QPainter& p) {
    p.save();
    Smooth(p);
    // A dark rim keeps the tile apart from a header of the same green-grey.
    Tile(p, QRectF(4.5, 2.5, 47, 47), QColor(SuiteGreen).lighter(115), 9);
    p.setPen(QPen(QColor(SuiteFrame), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(4.5, 2.5, 47, 47), 9, 9);

    StampLetter(p, QPointF(23, 25));

    // The update mark: a gold disc with a circling arrow on the tile's corner.
    const QPointF disc(47, 45);
    QRadialGradient gold(disc + QPointF(-3, -3), 11);
    gold.setColorAt(0, QColor(SuiteGold).lighter(125));
    gold.setColorAt(1, QColor(0xD9A400));
    p.setPen(QPen(QColor(SuiteFrame), 1.25));
    p.setBrush(gold);
    p.drawEllipse(disc, 9, 9);
    RefreshArrow(p, disc, 4.5, QColor(SuiteFrame), 2);
    p.restore();
}

QPixmap HeaderPicture(qreal ratio) {
    QImage image = Canvas(QSize(58, 55), ratio);
    QPainter p(&image);
    PaintHeaderPicture(p);
    p.end();
    return QPixmap::fromImage(image);
}

namespace {

// The square the icon shows: centred on what the picture covers (58 x 55, with margins), and
// a pixel and a half wider on every side so the tile's rim is not cut at small sizes.
QRectF ProgramIconSquare() {
    QImage picture = Canvas(QSize(58, 55));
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

} // namespace

void PaintProgramIcon(QPainter& p, int size) {
    static const QRectF square = ProgramIconSquare();
    p.save();
    p.scale(size / square.width(), size / square.height());
    p.translate(-square.topLeft());
    PaintHeaderPicture(p);
    p.restore();
}

QImage ProgramIcon(int size) {
    QImage icon = Canvas(QSize(size, size));
    QPainter p(&icon);
    PaintProgramIcon(p, size);
    return icon;
}

QIcon ProgramWindowIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(ProgramIcon(size)));
    return icon;
}

QPixmap RowIcon(std::string_view fileName, qreal ratio) {
    const Design& design = FindDesign(fileName);
    QImage image = Canvas(IconSize, ratio);
    QPainter p(&image);
    Smooth(p);
    Tile(p, TileRect, QColor(design.tone), 8);
    Stamp(p, PictogramLayer(IconSize, TileCentre, design.draw, ratio));
    if (!design.badge.empty()) Badge(p, design.badge);
    p.end();
    return QPixmap::fromImage(image);
}
