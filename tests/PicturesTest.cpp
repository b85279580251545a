// The painted pictures: right sizes, one distinct icon per catalogue program, and pixels for the
// screen's pixel ratio.
#include "app/Pictures.h"
#include "dialogs/Glyphs.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 17> CatalogueFiles{
    "Ledv11.exe",     "Ledv11en.exe", "Vokta.exe",   "Mennly.exe", "tuvmain.exe",  "fugor8.exe",
    "Linor.exe",      "Markolt.exe",  "dunka.exe",   "regna.exe",  "speila32.exe", "skrivo.exe",
    "Ledv6Styra.exe", "Sikra.exe",    "SikraEn.exe", "pingra.exe", "spora.exe"};

QImage Pixels(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(Pictures, EveryCatalogueProgramHasItsOwnIcon) {
    std::array<QImage, CatalogueFiles.size()> icons;
    const QImage neutral = Pixels(RowIcon("unknown.exe"));
    for (std::size_t i = 0; i < CatalogueFiles.size(); ++i) {
        SCOPED_TRACE(std::string(CatalogueFiles[i]));
        const QPixmap icon = RowIcon(CatalogueFiles[i]);
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.size(), QSize(50, 44));
        icons[i] = Pixels(icon);
        EXPECT_NE(icons[i], neutral) << "falls back to the neutral tile";
    }
    for (std::size_t i = 0; i < icons.size(); ++i)
        for (std::size_t j = i + 1; j < icons.size(); ++j)
            EXPECT_NE(icons[i], icons[j]) << CatalogueFiles[i] << " looks like " << CatalogueFiles[j];
}

TEST(Pictures, NamesMatchExactlyElseNeutralTile) {
    const QImage neutral = Pixels(RowIcon("unknown.exe"));
    EXPECT_EQ(neutral.size(), QSize(50, 44));
    for (std::string_view name : {"", "ledv11.exe", "SIKRA.EXE", "Ledv11", "Ledv11.exe "}) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(Pixels(RowIcon(name)), neutral);
    }
}

TEST(Pictures, GlyphSizes) {
    const struct {
        const char* name;
        QPixmap picture;
        QSize size;
    } cases[] = {
        {"HeaderPicture", HeaderPicture(), {58, 55}}, {"CloseGlyph", CloseGlyph(), {40, 40}},
        {"MenuGlyph", MenuGlyph(), {40, 40}},         {"ApplyGlyph", ApplyGlyph(), {32, 32}},
        {"CancelGlyph", CancelGlyph(), {32, 32}},     {"DownloadPicture", DownloadPicture(), {72, 55}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.picture.isNull());
        EXPECT_EQ(c.picture.size(), c.size);
        EXPECT_TRUE(c.picture.hasAlphaChannel()) << "must sit on any header colour";
    }
}

// How much of the picture is covered, from 0 (transparent) to 1: the same at every ratio when the
// picture is drawn at that ratio, a quarter of it at ratio 2 when it was drawn at 1 into a corner.
double Coverage(const QPixmap& pixmap) {
    const QImage image = Pixels(pixmap);
    double alpha = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            alpha += qAlpha(image.pixel(x, y));
    return alpha / 255 / (image.width() * image.height());
}

struct Picture {
    const char* name;
    std::function<QPixmap(qreal)> draw;
    QSize size; // in logical pixels
};

const Picture Pictures[] = {
    {"HeaderPicture", [](qreal r) { return HeaderPicture(r); }, {58, 55}},
    {"RowIcon Ledv11.exe (badge)", [](qreal r) { return RowIcon("Ledv11.exe", r); }, {50, 44}},
    {"RowIcon Mennly.exe", [](qreal r) { return RowIcon("Mennly.exe", r); }, {50, 44}},
    {"RowIcon unknown.exe", [](qreal r) { return RowIcon("unknown.exe", r); }, {50, 44}},
    {"CloseGlyph", [](qreal r) { return CloseGlyph(r); }, {40, 40}},
    {"MenuGlyph", [](qreal r) { return MenuGlyph(r); }, {40, 40}},
    {"ApplyGlyph", [](qreal r) { return ApplyGlyph(r); }, {32, 32}},
    {"CancelGlyph", [](qreal r) { return CancelGlyph(r); }, {32, 32}},
    {"DownloadPicture", [](qreal r) { return DownloadPicture(r); }, {72, 55}},
};

TEST(Pictures, EachIsDrawnForThePixelRatioAskedFor) {
    for (const Picture& picture : Pictures) {
        const double atOne = Coverage(picture.draw(1));
        for (qreal ratio : {1.0, 1.25, 1.5, 2.0, 3.0}) {
            SCOPED_TRACE(std::string(picture.name) + " at " + std::to_string(ratio));
            const QPixmap pixmap = picture.draw(ratio);
            EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
            EXPECT_EQ(pixmap.size(), (QSizeF(picture.size) * ratio).toSize());
            EXPECT_NEAR(Coverage(pixmap), atOne, 0.04) << "not drawn to the size of its pixels";
        }
    }
}

// Without a ratio of their own the pictures take the screens' (scale 2 under windows_scale2).
TEST(Pictures, WithoutARatioTheyAreDrawnForTheScreen) {
    const qreal screen = qGuiApp->devicePixelRatio();
    for (const Picture& picture : Pictures)
        EXPECT_EQ(picture.draw(ScreenPixelRatio()).devicePixelRatio(), screen) << picture.name;
    for (const QPixmap& pixmap : {HeaderPicture(), RowIcon("Vokta.exe"), CloseGlyph(), DownloadPicture()})
        EXPECT_EQ(pixmap.devicePixelRatio(), screen);
}

// At a whole ratio the header picture is exactly its painting scaled up: the letter, which goes
// through a layer of its own, lands where it does at 1x.
TEST(Pictures, TheHeaderPictureAtAWholeRatioIsItsPaintingScaled) {
    for (int ratio : {2, 3}) {
        SCOPED_TRACE(ratio);
        QImage painted(QSize(58, 55) * ratio, QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        {
            QPainter p(&painted);
            p.scale(ratio, ratio);
            PaintHeaderPicture(p);
        }
        QImage drawn = HeaderPicture(ratio).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        drawn.setDevicePixelRatio(1);
        EXPECT_TRUE(drawn == painted);
    }
}

// Task bars and switchers ask for the icon at their size times the screen's ratio; it is never
// enlarged from a smaller picture.
TEST(Pictures, TheWindowIconHasPixelsForScreensUpToScale2) {
    const QIcon icon = ProgramWindowIcon();
    for (int size : {16, 32, 48, 64})
        for (qreal ratio : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(std::to_string(size) + " at " + std::to_string(ratio));
            const QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
            EXPECT_EQ(pixmap.size(), (QSizeF(size, size) * ratio).toSize());
            EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
        }
}

} // namespace
